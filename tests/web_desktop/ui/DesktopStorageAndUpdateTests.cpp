// Settings' storage and update groups, by clicks against the simulator and the program's own
// commands: the cache's size shows and drops to 0 once cleared (the folder on disk is empty);
// a newer version offered by the cloud downloads over HTTPS to 100% with the simulator's bytes
// into the Downloads folder and is handed to the desktop's default handler (a fake one in the
// sandbox), after which the program ends; an up-to-date program and a failing check say so.
#include "platform/ProcessEnd.h"
#include "web_desktop/ui/DesktopFilesFixture.h"

#include "platform/Folders.h"
#include "services/AppUpdateServices.h"
#include "services/ZMSDKTools.h"
#include "sim/SimFileServices.h"
#include "sim/SimUpdateOffer.h"
#include "support/ui/FakeDefaultHandler.h"
#include "transfers/ZMAppUpdateService.h"
#include "transfers/ZMDownloadSession.h"

#include <atomic>

namespace {

using testing_support::DesktopFilesFixture;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::ordered_json;

const std::string kCertificate = std::string(ORVALLE_TEST_DATA_DIR) + "/tls/loopback-cert.pem";
const std::string kKey = std::string(ORVALLE_TEST_DATA_DIR) + "/tls/loopback-key.pem";
constexpr const char* kPackageType = "application/vnd.debian.binary-package";
constexpr const char* kPackagePath = "/release/orvalle_99.0.0_amd64.deb";

// An installer's bytes: a package's signature, then a pattern no two offsets share for long.
std::string installerBytes(size_t size) {
    std::string bytes = "!<arch>\ndebian-binary   ";
    bytes.reserve(size);
    for (size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>(i * 131 + 7));
    return bytes;
}

class DesktopStorageAndUpdate : public DesktopFilesFixture {
  protected:
    void SetUp() override {
        DesktopFilesFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ZMDownloadSession::setTrustedCertificateForTesting(kCertificate);
        images = std::make_unique<sim::SimImageServer>(kCertificate, kKey);
        ASSERT_TRUE(images->start());
        offer = std::make_unique<sim::SimUpdateOffer>(sim);
        AppUpdateServices::install(std::make_shared<ZMAppUpdateService>());
        ZMFunctionTools::setDownloadsFreeSpaceForTesting(
            [](const std::string&) -> std::optional<uint64_t> { return uint64_t(1) << 40; });
        // The program ends a moment after handing the update on: here it only says so.
        process_end::setExitForTesting([this](int status) { exitStatus = status; });
    }
    void TearDown() override {
        DesktopFilesFixture::TearDown();
        process_end::setExitForTesting(nullptr);
        ZMFunctionTools::setDownloadsFreeSpaceForTesting(nullptr);
        AppUpdateServices::install(nullptr);
        images->stop();
    }

    void openSettings() {
        openDesktop();
        ASSERT_TRUE(input->click("#nav-settings"));
        ASSERT_TRUE(waitForScript(web(),
                                  "document.getElementById('settings-view') && "
                                  "document.getElementById('settings-view').dataset.loaded === '1'",
                                  10));
    }
    std::string text(const std::string& selector) {
        json value =
            readJson(web(), "(document.querySelector('" + selector + "') || {}).textContent || ''");
        return value.is_string() ? value.get<std::string>() : "";
    }
    bool updateState(const std::string& state, double seconds = 15) {
        return waitForScript(web(), "DesktopPage.settings().update.state === '" + state + "'",
                             seconds);
    }
    // Brings the settings' last groups into sight for a screenshot.
    void showUpdateGroup() {
        testing_support::evaluate(web(),
                                  "for (var e = document.getElementById('setting-update-panel'); "
                                  "e; e = e.parentElement) "
                                  "e.scrollTo({top: e.scrollHeight, behavior: 'instant'});");
        testing_support::spinFor(0.3);
    }

    std::unique_ptr<sim::SimImageServer> images;
    std::unique_ptr<sim::SimUpdateOffer> offer;
    std::atomic<int> exitStatus{-1};
};

TEST_F(DesktopStorageAndUpdate, TheCacheSizeDropsToZeroOnceCleared) {
    const std::string cache = ZMSDKTools::ourAppCacheArea();
    std::filesystem::create_directories(cache + "/zembra.small.image");
    std::ofstream(cache + "/zembra.small.image/a.jpg", std::ios::binary) << std::string(40960, 'a');
    std::ofstream(cache + "/b.log", std::ios::binary) << std::string(2048, 'b');
    // What the folder takes on disk, its folder entries included.
    const int64_t size = ZMSDKTools::folderSizeAtPath(cache);
    ASSERT_GE(size, 43008);
    openSettings();
    ASSERT_TRUE(
        waitForScript(web(), "DesktopPage.settings().cacheSize === " + std::to_string(size)))
        << readJson(web(), "DesktopPage.settings()").dump();
    EXPECT_EQ(text("#setting-cache-subtitle"),
              readJson(web(), "(" + std::to_string(size) +
                                  " / 1024).toFixed(1) + ' KB used on this computer'"));
    showUpdateGroup();
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "settings-storage-light-en").empty());

    ASSERT_TRUE(input->click("#setting-cache-clear"));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.settings().cacheSize === 0", 10));
    EXPECT_EQ(text("#setting-cache-subtitle"), "0 B used on this computer");
    EXPECT_EQ(readJson(web(), "DesktopPage.notice()"),
              (json{{"text", "The cache was cleared."}, {"level", "success"}}));
    EXPECT_EQ(ZMSDKTools::folderSizeAtPath(cache), 0);
    EXPECT_FALSE(std::filesystem::exists(cache + "/b.log"));
}

TEST_F(DesktopStorageAndUpdate, AnOfferedUpdateDownloadsAndGoesToTheDefaultHandler) {
    testing_support::FakeDefaultHandler handler(kPackageType);
    const std::string bytes = installerBytes(3 * 1024 * 1024 + 5);
    offer->offer("99.0.0", *images, kPackagePath, bytes, "Faster transfers");
    openSettings();
    EXPECT_EQ(text("#setting-update-title"), "Check for updates");

    ASSERT_TRUE(input->click("#setting-update-action"));
    ASSERT_TRUE(updateState("offered"));
    EXPECT_EQ(offer->askedVersion(), ZMFunctionTools::appInfoWithType(1));
    EXPECT_EQ(text("#setting-update-title"), "Version 99.0.0 is available");
    EXPECT_EQ(text("#setting-update-detail"), "Faster transfers · 3.0 MB");
    showUpdateGroup();
    EXPECT_FALSE(
        testing_support::saveScreenshot(web(), "settings-update-offered-light-en").empty());

    ASSERT_TRUE(input->click("#setting-update-action"));
    ASSERT_TRUE(updateState("downloaded", 30));
    EXPECT_EQ(readJson(web(), "DesktopPage.settings().update.percent"), 100);
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('#setting-update-panel .progress')"
                       ".getAttribute('aria-valuenow')"),
              "100");
    const std::string saved = folders::userDownloads() + "/orvalle_99.0.0_amd64.deb";
    // The very bytes the simulator served (compared whole, reported by size).
    const std::string got = testing_support::readFile(saved);
    EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();
    // Never made executable: the default handler decides what to do with it.
    EXPECT_EQ(std::filesystem::status(saved).permissions() &
                  (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                   std::filesystem::perms::others_exec),
              std::filesystem::perms::none);
    showUpdateGroup();
    EXPECT_FALSE(
        testing_support::saveScreenshot(web(), "settings-update-downloaded-light-en").empty());

    ASSERT_TRUE(input->click("#setting-update-action"));
    ASSERT_TRUE(testing_support::waitFor([&] { return !handler.opened().empty(); }, 20));
    EXPECT_EQ(handler.opened(), saved + "\n");
    EXPECT_TRUE(updateState("opening"));
    EXPECT_EQ(text("#setting-update-detail"),
              "Orvalle closes in a moment so that the new version can be installed.");
    ASSERT_TRUE(testing_support::waitFor([&] { return exitStatus.load() != -1; }, 10));
    EXPECT_EQ(exitStatus.load(), 0);
}

// An up-to-date program and a failing check, in Chinese and the dark scheme.
TEST_F(DesktopStorageAndUpdate, UpToDateAndAFailingCheckSayWhy) {
    setLanguage("zh-Hans");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    openSettings();
    ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'", 10));

    ASSERT_TRUE(input->click("#setting-update-action"));
    ASSERT_TRUE(updateState("current"));
    EXPECT_EQ(text("#setting-update-title"), "Orvalle 已是最新版本");
    EXPECT_EQ(readJson(web(), "document.getElementById('setting-update-action').disabled"), false);

    offer->setFailure(30001, "服务维护中");
    ASSERT_TRUE(input->click("#setting-update-action"));
    ASSERT_TRUE(updateState("failed"));
    EXPECT_EQ(text("#setting-update-error").rfind("无法检查更新：", 0), 0u)
        << text("#setting-update-error");
    EXPECT_EQ(
        readJson(web(), "document.getElementById('setting-update-error').getAttribute('role')"),
        "alert");
    showUpdateGroup();
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "settings-update-dark-zh").empty());

    // Offered again: the download's failure is said too (the image server has no such file).
    offer->setFailure(0, "");
    offer->offer("99.0.0", *images, kPackagePath, installerBytes(4096));
    images->script("GET", kPackagePath, sim::emptyReply(404));
    ASSERT_TRUE(input->click("#setting-update-action"));
    ASSERT_TRUE(updateState("offered"));
    ASSERT_TRUE(input->click("#setting-update-action"));
    ASSERT_TRUE(updateState("failed", 20));
    EXPECT_EQ(text("#setting-update-error").rfind("无法下载更新：", 0), 0u)
        << text("#setting-update-error");
    EXPECT_EQ(text("#setting-update-action"), "重试");
}

}  // namespace
