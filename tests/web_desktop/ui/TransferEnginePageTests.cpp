// The desktop page's transfer list on the real transfer engine, started by the transfer manager
// on its loopback port as the program starts it: tasks the test queues against the simulated
// device's file service show in the page with their progress, and pause and resume pressed in
// the page stop and restart the transfer in the engine.
#include "web_desktop/ui/BridgeWebViewFixture.h"

#include "engine/transfer/ZMPPCEngine.h"
#include "platform/KeepWakeAssertion.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/TransferTestSupport.h"
#include "transfers/EnginePlatform.h"
#include "transfers/TransmitFixture.h"
#include "web_desktop/MainJsInterface.h"

namespace {

using testing_support::BridgeWebViewFixture;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::ordered_json;

constexpr uint64_t kMiB = 1024 * 1024;

class TransferEnginePage : public BridgeWebViewFixture {
  protected:
    void SetUp() override {
        BridgeWebViewFixture::SetUp();
        bundle = startGateway(ZMLocalGateway::bundledDocumentRoot());
        ASSERT_TRUE(bundle);
        KeepWakeAssertion::shared().setBackend(
            std::make_shared<transfers_test::NullPowerBackend>());
        transfers_test::chooseTestDevice();
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                       json::array({"en-GB"}));
        ASSERT_TRUE(sim.start());
        files = std::make_unique<sim::SimFileService>(sim.device(), root);
        files->requireToken("kid-42");

        transmit = ZMNetWorkTransmitManager::create(
            std::make_shared<transfers_test::EnginePlatform>(sim.device().port()));
        ZMFunctionTools::setTransferLinkServices(transmit);
        auto port = std::make_shared<int32_t>(-1);
        transmit->startTransmitModuleWithComplateBlock([port](int32_t p) { *port = p; });
        ASSERT_TRUE(testing_support::waitFor([&] { return *port != -1; }));
        ASSERT_GE(*port, 9090);
        ASSERT_TRUE(
            testing_support::waitFor([&] { return transmit->hasStartUploadDownloadTasks(); }));
    }

    void TearDown() override {
        BridgeWebViewFixture::TearDown();
        if (transmit) {
            auto done = std::make_shared<bool>(false);
            transmit->destoryTransmitModuleWithComplate([done] { *done = true; });
            EXPECT_TRUE(testing_support::waitFor([&] { return *done; }));
        }
        ZMFunctionTools::setTransferLinkServices(nullptr);
        transmit.reset();
        files.reset();
        sim.stop();
        if (bundle) bundle->stop();
    }

    // Queues downloads of device files or folders into the download folder, as a person's
    // choice in the page would.
    void queue(const std::vector<ZMFileInfo>& files) {
        std::vector<ZMNetWorkTransmitManager::TaskItem> items(files.begin(), files.end());
        auto code = std::make_shared<int64_t>(1);
        transmit->insertTaskWithDiskFileModel(
            items, 0, downloads, 0,
            [code](int64_t c, const json&, const std::string&) { *code = c; });
        ASSERT_TRUE(testing_support::waitFor([&] { return *code != 1; }));
        ASSERT_EQ(*code, 0);
    }

    // The engine's own record of a task, found by its shown name.
    std::optional<TransferTask> engineTask(const std::string& name) {
        TransferEngineCore* core = ZMPPCEngine::singlePPCEngine()->coreForTesting();
        if (!core) return std::nullopt;
        auto found =
            core->store().list([&](const TransferTask& t) { return t.name == name; }, 0, 1);
        if (found.empty()) return std::nullopt;
        return found.front();
    }
    int engineStatus(const std::string& name) {
        auto task = engineTask(name);
        return task ? task->status : -1;
    }

    // Clicks the pause or resume button of a task's row, as a person would.
    std::string click(int64_t id) {
        return readJson(web(), "(() => { const b = document.querySelector('[data-task-id=\"" +
                                   std::to_string(id) +
                                   "\"] .transfer-action'); if (!b || b.disabled) return ''; "
                                   "const text = b.textContent; b.click(); return text; })()")
            .get<std::string>();
    }
    std::string rowScript(int64_t id) const {
        return "document.querySelector('[data-task-id=\"" + std::to_string(id) + "\"]')";
    }

    std::string barScript(int64_t id) const {
        return rowScript(id) + ".querySelector('.transfer-bar > span').style.width";
    }
    std::string metaText(int64_t id) {
        return readJson(web(), rowScript(id) + ".querySelector('.transfer-meta').textContent")
            .get<std::string>();
    }

    sim::Simulator sim;
    std::string root = testing_support::freshFolder("device");
    std::string downloads = testing_support::freshFolder("downloads");
    std::unique_ptr<sim::SimFileService> files;
    std::shared_ptr<ZMNetWorkTransmitManager> transmit;
    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::unique_ptr<ZMLocalGateway> bundle;
};

TEST_F(TransferEnginePage, PauseAndResumeInThePageStopAndRestartTheEngineTransfer) {
    testing_support::generateFile(root + "/holiday-2026.mkv", 24 * kMiB, 11);
    g_mkdir_with_parents((root + "/Photos/Day 2").c_str(), 0755);
    testing_support::generateFile(root + "/Photos/beach.jpg", 300 * 1024, 12);
    testing_support::generateFile(root + "/Photos/Day 2/harbour.jpg", 200 * 1024, 13);
    // The film stops a third of the way until the test lets it go on.
    files->stallDownloadsAfter(8 * kMiB);
    ZMFileInfo movie;
    movie.path = "/holiday-2026.mkv";
    movie.name = "holiday-2026.mkv";
    movie.fileType = 1;
    ZMFileInfo photos;
    photos.path = "/Photos";
    photos.name = "Photos";
    photos.fileType = 6;
    queue({movie, photos});
    ASSERT_TRUE(testing_support::waitFor([&] { return files->stalledDownloads() > 0; }, 20.0));
    ASSERT_TRUE(testing_support::waitFor([&] { return engineStatus("Photos") >= 4; }, 20.0));
    ASSERT_EQ(engineStatus("Photos"), 5);
    const int64_t movieId = engineTask("holiday-2026.mkv")->id;
    const int64_t photosId = engineTask("Photos")->id;

    view = std::make_unique<WKJSWebView>(WKJSWebView::Interfaces{{"Native", native}});
    window = std::make_unique<testing_support::TestWindow>(view->widget(), 1180, 760);
    view->loadURL(origin(*bundle) + "/rozo/index.html/#/desktop?isDeskApp=1");
    ASSERT_TRUE(testing_support::waitForLoadFinished(web()));

    // Both tasks appear: the film under way, the folder done with every byte of its tree.
    ASSERT_TRUE(waitForScript(web(), rowScript(movieId) + "?.dataset.status === '0'", 15.0));
    ASSERT_TRUE(waitForScript(web(), rowScript(photosId) + "?.dataset.status === '5'", 15.0));
    EXPECT_EQ(readJson(web(), barScript(photosId)), "100%");
    EXPECT_EQ(readJson(web(), rowScript(movieId) + ".querySelector('.transfer-name').textContent"),
              "holiday-2026.mkv");

    // Pause in the page: the engine stops the transfer and keeps its part; the page shows how far
    // it got.
    EXPECT_EQ(click(movieId), "Pause");
    ASSERT_TRUE(testing_support::waitFor([&] { return engineStatus("holiday-2026.mkv") == 3; }));
    EXPECT_EQ(testing_support::fileSizeOf(downloads + "/holiday-2026.mkv.part"),
              static_cast<int64_t>(8 * kMiB));
    ASSERT_TRUE(waitForScript(web(), rowScript(movieId) + ".dataset.status === '3'", 10.0));
    EXPECT_EQ(readJson(web(), barScript(movieId)), "33%");
    EXPECT_NE(metaText(movieId).find("8.0 MB / 24.0 MB"), std::string::npos) << metaText(movieId);

    // Resume in the page: the engine runs it again from the part (held once more part-way, so
    // the list can be seen with a running task).
    files->stallDownloadsAfter(4 * kMiB);
    EXPECT_EQ(click(movieId), "Resume");
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return engineStatus("holiday-2026.mkv") == 0 && files->stalledDownloads() > 0; },
        20.0));
    auto running = engineTask("holiday-2026.mkv");
    ASSERT_TRUE(running);
    const std::string width =
        std::to_string(running->completedBytes * 100 / running->totalBytes) + "%";
    ASSERT_TRUE(waitForScript(web(),
                              rowScript(movieId) + ".dataset.status === '0' && " +
                                  barScript(movieId) + " === '" + width + "'",
                              10.0));
    EXPECT_GE(running->completedBytes, 8 * kMiB);
    EXPECT_EQ(
        readJson(web(), rowScript(movieId) + ".querySelector('.transfer-action').textContent"),
        "Pause");
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "transfer-list-engine-running").empty());

    files->releaseStalledDownloads();
    ASSERT_TRUE(
        testing_support::waitFor([&] { return engineStatus("holiday-2026.mkv") == 5; }, 30.0));
    EXPECT_EQ(testing_support::sha256OfFile(downloads + "/holiday-2026.mkv"),
              testing_support::sha256OfFile(root + "/holiday-2026.mkv"));
    EXPECT_EQ(files->rangesSeen().back(), "bytes=" + std::to_string(8 * kMiB) + "-");
    ASSERT_TRUE(waitForScript(web(), rowScript(movieId) + ".dataset.status === '5'", 10.0));
    EXPECT_EQ(readJson(web(), barScript(movieId)), "100%");
    EXPECT_EQ(readJson(web(), rowScript(movieId) + ".querySelector('.transfer-action').hidden"),
              true);
}

}  // namespace
