// The application-update download: HTTPS only (a local TLS server with the test's certificate),
// streamed into the Downloads folder, never executable, handed to the default handler.
#include "transfers/TransferFilesFixture.h"

#include "platform/ProcessEnd.h"
#include "services/ZMResultCodes.h"
#include "transfers/ZMAppUpdateService.h"
#include "transfers/ZMDownloadSession.h"

#include <atomic>

namespace {

using json = nlohmann::ordered_json;

// These tests download an application image from a local TLS server and then open it, through the
// static hooks of ZMFunctionTools and process_end. A test calls start(), whose answer says only
// whether the download was accepted, then polls progress until the status leaves 0: 1 is a
// finished image, -1 a failed one. Opening comes last, because it needs a finished download. Hooks
// replace the free space, the opener and the process exit, and a manual clock controls the delay
// before that exit. TearDown clears the hooks, since they outlast a single test.
const std::string kCertificate = std::string(ORVALLE_TEST_DATA_DIR) + "/tls/loopback-cert.pem";
const std::string kKey = std::string(ORVALLE_TEST_DATA_DIR) + "/tls/loopback-key.pem";

// Remembers that the module was torn down, then finishes at once.
class TeardownLink : public TransferLinkServices {
  public:
    std::atomic<int> teardowns{0};
    void networkStateChanged() override {}
    // The callback runs inside the call itself, so opening the image is never held up by the
    // teardown.
    void destoryTransmitModuleWithComplate(std::function<void()> done) override {
        ++teardowns;
        if (done) done();
    }
};

// Fills the buffer with a pattern that repeats every 256 bytes and holds each byte value once per
// round, because 31 is odd. Byte 0 is 7, byte 8 is 255 and byte 9 is 286 - 256 = 30. Data shifted
// by fewer than 256 bytes therefore no longer compares equal.
std::string image(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    return bytes;
}

}  // namespace

class AppUpdateTest : public TransferFilesTest {
  protected:
    void SetUp() override {
        TransferFilesTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure is
        // looked up here before more is built on it.
        ASSERT_FALSE(HasFatalFailure());
        // Sessions made from here on trust the test's certificate.
        ZMDownloadSession::setTrustedCertificateForTesting(kCertificate);
        images = std::make_unique<sim::SimImageServer>(kCertificate, kKey);
        ASSERT_TRUE(images->start());
        downloads = ZMFunctionTools::systemDownloadPath();
        // Reports 2^40 free bytes, so the space check does not depend on the disk of the machine
        // that runs the tests.
        ZMFunctionTools::setDownloadsFreeSpaceForTesting(
            [](const std::string&) -> std::optional<uint64_t> { return uint64_t(1) << 40; });
    }

    void TearDown() override {
        // The tests' hooks capture local variables by reference, so none may stay installed once
        // the test body has ended.
        ZMFunctionTools::setDownloadsFreeSpaceForTesting(nullptr);
        ZMFunctionTools::setAppImageOpenerForTesting(nullptr);
        process_end::setExitForTesting(nullptr);
        ZMFunctionTools::setTransferLinkServices(nullptr);
        images->stop();
        TransferFilesTest::TearDown();
    }

    // Waits for the answer to the request, not for the download. Code 0 means that a task now
    // runs, and its end shows only through progress().
    Triple start(const std::string& url, std::optional<std::string> name, uint64_t size) {
        return call(
            [&](auto block) { tools().downloadNewAppWithDownloadUrl(url, name, size, block); });
    }

    Triple progress() {
        return call([](auto block) { tools().downloadNewAppProgressWithResponseBlock(block); });
    }

    // Polls progress as the login page does until the download has ended; every answer seen.
    std::vector<json> pollUntilEnded() {
        std::vector<json> seen;
        testing_support::waitFor(
            [&] {
                Triple now = progress();
                seen.push_back(now.data);
                // The code is tested first because value() throws on data that is not an object. A
                // missing status reads as 0 and so counts as still running. The answer that ends
                // the wait is already stored, which is why callers look at back().
                return now.code == 0 && now.data.value("status", 0) != 0;
            },
            20.0);
        return seen;
    }

    std::unique_ptr<sim::SimImageServer> images;
    std::string downloads;
};

TEST_F(AppUpdateTest, DownloadsOverHttpsWithProgressAndOpensWithTheDefaultHandler) {
    // 3,145,745 bytes: large enough to arrive in many reads, and the odd 17 bytes leave a last
    // piece that is not a round size.
    const std::string bytes = image(3 * 1024 * 1024 + 17);
    images->serveFile("/release/orvalle-2.0.img", bytes);
    EXPECT_EQ(progress().code, result_code::kUpdateMissing);  // nothing asked for yet

    Triple started =
        start(images->baseUrl() + "/release/orvalle-2.0.img", "orvalle-2.0.img", bytes.size());
    ASSERT_EQ(started.code, 0);

    std::vector<json> seen = pollUntilEnded();
    ASSERT_FALSE(seen.empty());
    json last = seen.back();
    // An ordered_json object compares its members in order, so this also fixes the sequence
    // status, totalSize, receiveSize, errMsg.
    EXPECT_EQ(last, (json{{"status", 1},
                          {"totalSize", bytes.size()},
                          {"receiveSize", bytes.size()},
                          {"errMsg", ""}}));
    std::string path = downloads + "/orvalle-2.0.img";
    EXPECT_EQ(testing_support::readFile(path), bytes);
    // 0111 masks the execute bits of owner, group and others: a mode of 0644 gives 0, while 0755
    // would give 0111.
    EXPECT_EQ(modeOf(path) & 0111, 0) << "the image must never be executable";

    auto link = std::make_shared<TeardownLink>();
    ZMFunctionTools::setTransferLinkServices(link);
    std::vector<std::string> opened;
    ZMFunctionTools::setAppImageOpenerForTesting([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    // -1 stands for "has not exited"; the hook overwrites it with the status the process would
    // have ended with.
    std::atomic<int> exitStatus{-1};
    process_end::setExitForTesting([&](int status) { exitStatus = status; });
    // The clock must be under manual control before the open call, because that call starts the
    // one-second delay. On the real clock the check that nothing has exited yet would depend on
    // timing.
    testing_support::ManualClockScope clock;
    Triple open = call([](auto block) { tools().openNewAppWithResponseBlock(block); });
    EXPECT_EQ(open.code, 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "file://" + path);
    // The transfer module is already torn down, exactly once, when the page gets its answer.
    EXPECT_EQ(link->teardowns.load(), 1);
    // The process ends one second after the page got its answer.
    testing_support::spinFor(0.05);
    // The loop has run for 0.05 real seconds, but the manual clock has not moved, so the exit must
    // still be pending.
    EXPECT_EQ(exitStatus.load(), -1);
    clock.advance(1.0);
    EXPECT_TRUE(testing_support::waitFor([&] { return exitStatus.load() == 0; }, 10.0));
    // Handing the image to the opener must not have added an execute bit either.
    EXPECT_EQ(modeOf(path) & 0111, 0);
}

TEST_F(AppUpdateTest, TakenNamesAreNumberedAndAFailureToOpenIsReported) {
    const std::string bytes = image(1000);
    images->serveFile("/u.img", bytes);
    // Occupies the default name, which a download without a name of its own would take. The older
    // file has to keep its content, and the new image gets "(1)" before the extension.
    testing_support::writeFile(downloads + "/OrvalleCloud.dmg", "older");
    ASSERT_EQ(start(images->baseUrl() + "/u.img", std::nullopt, bytes.size()).code, 0);
    ASSERT_EQ(pollUntilEnded().back().value("status", 0), 1);
    EXPECT_EQ(testing_support::readFile(downloads + "/OrvalleCloud.dmg"), "older");
    EXPECT_EQ(testing_support::readFile(downloads + "/OrvalleCloud(1).dmg"), bytes);

    // A name from the page cannot leave the Downloads folder.
    ASSERT_EQ(start(images->baseUrl() + "/u.img", "../escape.img", bytes.size()).code, 0);
    ASSERT_EQ(pollUntilEnded().back().value("status", 0), 1);
    // The download itself succeeds, so the image was stored, but not one level above the Downloads
    // folder where "../" points.
    EXPECT_FALSE(std::filesystem::exists(downloads + "/../escape.img"));

    std::atomic<int> exitStatus{-1};
    process_end::setExitForTesting([&](int status) { exitStatus = status; });
    ZMFunctionTools::setAppImageOpenerForTesting([](const std::string&) { return false; });
    testing_support::ManualClockScope clock;
    Triple open = call([](auto block) { tools().openNewAppWithResponseBlock(block); });
    EXPECT_EQ(open.code, result_code::kUpdateOpenFailed);
    EXPECT_EQ(open.message, tools().localizedStringFromKeyString("app_update_open_failed"));
    // Two seconds is past the one-second delay of a successful open, so an exit that had been
    // scheduled would show up in the spin that follows.
    clock.advance(2.0);
    testing_support::spinFor(0.05);
    EXPECT_EQ(exitStatus.load(), -1) << "nothing quits over an update that could not be opened";
}

TEST_F(AppUpdateTest, PlainHttpAndRedirectsToHttpAreRefused) {
    // An http address makes no task at all.
    sim.device().script("GET", "/plain.img", sim::textReply("plain", "application/octet-stream"));
    Triple plain = start(sim.deviceBaseUrl() + "/plain.img", "plain.img", 5);
    EXPECT_EQ(plain.code, result_code::kUnknown);
    // The refusal comes before any connection: the device's server has a reply ready for this
    // path, yet sees no request.
    EXPECT_EQ(sim.device().requestCount("/plain.img"), 0u);

    // An https address that sends the download elsewhere over http fails without fetching it.
    sim::SimReply redirect = sim::emptyReply(302);
    redirect.headers.emplace_back("Location", sim.deviceBaseUrl() + "/plain.img");
    images->script("GET", "/moved.img", redirect);
    // The first address is https, so the task is accepted with code 0. The refusal can come only
    // once the redirect is read, and so it shows in the progress.
    ASSERT_EQ(start(images->baseUrl() + "/moved.img", "moved.img", 5).code, 0);
    json last = pollUntilEnded().back();
    EXPECT_EQ(last.value("status", 0), -1);
    EXPECT_NE(last.value("errMsg", "").find("not https"), std::string::npos);
    // Still zero after both attempts, so the http target was not contacted through the redirect
    // either.
    EXPECT_EQ(sim.device().requestCount("/plain.img"), 0u);
    EXPECT_FALSE(std::filesystem::exists(downloads + "/moved.img"));

    // A redirect that stays on https is followed.
    sim::SimReply onward = sim::emptyReply(302);
    // A Location without scheme and host is resolved against the current address, so this one
    // stays on https.
    onward.headers.emplace_back("Location", "/final.img");
    images->script("GET", "/hop.img", onward);
    images->serveFile("/final.img", "final");
    ASSERT_EQ(start(images->baseUrl() + "/hop.img", "hop.img", 5).code, 0);
    EXPECT_EQ(pollUntilEnded().back().value("status", 0), 1);
    // The file is named after the request, not after the address that finally delivered it.
    EXPECT_EQ(testing_support::readFile(downloads + "/hop.img"), "final");
}

TEST_F(AppUpdateTest, EndingsThatAreNotTheRequestedFile) {
    struct Case {
        const char* what;
        std::string served;
        // More than one piece makes the server send the body without announcing its length.
        int pieces;
        uint64_t requested;
        int64_t status;
        const char* errKey;  // nullptr: the transport's description
        bool fileKept;
    };
    // The order matters for the end of the test: opening takes the latest download, so the case
    // that finishes has to be last. After a failed one, the open call would answer kUpdateMissing.
    for (const Case& c : {
             // 4000 bytes arrive whole but 3999 were asked for, so the download fails while its
             // file stays. In the next case the size matches, yet without an announced length the
             // end cannot be told from a broken connection: it fails and no file stays.
             Case{"complete but not the size asked for", image(4000), 1, 3999, -1,
                  "file_judge_error", true},
             Case{"no length announced", image(4000), 4, 4000, -1, "unknow_error", false},
             Case{"not found", "", 1, 10, -1, nullptr, false},
             Case{"whole", image(4000), 1, 4000, 1, nullptr, true},
         }) {
        SCOPED_TRACE(c.what);
        std::string name = std::string(c.what) + ".img";
        // Keeps spaces out of the address and the file name: "not found.img" becomes
        // "not-found.img".
        std::replace(name.begin(), name.end(), ' ', '-');
        if (c.served.empty()) {
            images->script("GET", "/" + name, sim::emptyReply(404));
        } else {
            images->serveFile("/" + name, c.served, c.pieces);
        }
        ASSERT_EQ(start(images->baseUrl() + "/" + name, name, c.requested).code, 0);
        json last = pollUntilEnded().back();
        EXPECT_EQ(last.value("status", 0), c.status);
        // Errors the tools word themselves are compared with the localized text. A transport
        // failure only has to say something, as its wording is not fixed here.
        if (c.errKey) {
            EXPECT_EQ(last.value("errMsg", ""), tools().localizedStringFromKeyString(c.errKey));
        } else if (c.status == -1) {
            EXPECT_FALSE(last.value("errMsg", "").empty());
        }
        EXPECT_EQ(std::filesystem::exists(downloads + "/" + name), c.fileKept);
    }
    // Open takes the latest download, which finished.
    ZMFunctionTools::setAppImageOpenerForTesting([](const std::string&) { return true; });
    std::atomic<int> exitStatus{-1};
    process_end::setExitForTesting([&](int status) { exitStatus = status; });
    testing_support::ManualClockScope clock;
    EXPECT_EQ(call([](auto block) { tools().openNewAppWithResponseBlock(block); }).code, 0);
    // The end of the process that follows a second later comes while the hook still listens.
    clock.advance(1.0);
    EXPECT_TRUE(testing_support::waitFor([&] { return exitStatus.load() == 0; }, 10.0));
}

TEST_F(AppUpdateTest, RefusalsBeforeAnythingStarts) {
    const uint64_t size = 1'000'000;
    // The hook reads this variable by reference, so a later assignment changes the free space for
    // the next call without a new hook.
    uint64_t freeBytes = 0;
    ZMFunctionTools::setDownloadsFreeSpaceForTesting(
        [&](const std::string&) -> std::optional<uint64_t> { return freeBytes; });
    images->serveFile("/s.img", image(10));

    // Free space is still 0 here, yet the answer is kUpdateEmpty, so the size of zero is judged
    // before the space.
    EXPECT_EQ(start(images->baseUrl() + "/s.img", "s.img", 0).code, result_code::kUpdateEmpty);
    // One byte less than the image plus the spare bytes, the largest free space that must still be
    // refused.
    freeBytes = size + ZMFunctionTools::kUpdateSpareBytes - 1;
    EXPECT_EQ(start(images->baseUrl() + "/s.img", "s.img", size).code, result_code::kUpdateNoSpace);
    // Adding the spare bytes to this size in 64 bits would wrap round to a small number that seems
    // to fit; the answer must still be kUpdateNoSpace.
    EXPECT_EQ(start(images->baseUrl() + "/s.img", "s.img", UINT64_MAX).code,
              result_code::kUpdateNoSpace);
    // Refused requests leave no task behind, so progress and open answer as if nothing had been
    // asked for.
    EXPECT_EQ(progress().code, result_code::kUpdateMissing);
    EXPECT_EQ(call([](auto block) { tools().openNewAppWithResponseBlock(block); }).code,
              result_code::kUpdateMissing);
    EXPECT_EQ(images->requestCount("/s.img"), 0u);
    EXPECT_TRUE(tools().downloadTaskInfo().empty());

    // Exactly the image plus the spare bytes is enough, which together with the refusal above pins
    // the limit to the byte.
    freeBytes = size + ZMFunctionTools::kUpdateSpareBytes;
    // The stalled reply keeps the first download running for as long as the checks below need it.
    images->script("GET", "/s.img",
                   sim::textReply(image(10), "application/octet-stream").stalled());
    EXPECT_EQ(start(images->baseUrl() + "/s.img", "s.img", size).code, 0);
    // A second one while the first runs is refused.
    EXPECT_EQ(start(images->baseUrl() + "/s.img", "t.img", 5).code, result_code::kUpdateRunning);
    // The fallback 9 is no status, so a missing member fails here instead of passing for a running
    // download.
    EXPECT_EQ(progress().data.value("status", 9), 0);
    // The reply is released only after the server reports that it holds one, so the release meets
    // a request that has really arrived.
    ASSERT_TRUE(testing_support::waitFor([&] { return images->stalledCount() == 1; }, 20.0));
    images->releaseStalled();
    // Open before the download finished finds no finished image.
    EXPECT_EQ(pollUntilEnded().back().value("status", 0), -1);  // 10 bytes, not 1,000,000
    EXPECT_EQ(call([](auto block) { tools().openNewAppWithResponseBlock(block); }).code,
              result_code::kUpdateMissing);
}

// The login page reaches the download through the installed update service; a page that names no
// file gets the image's default name.
TEST_F(AppUpdateTest, TheInstalledServiceServesTheLoginPagesUpdateCommands) {
    const std::string bytes = image(256 * 1024 + 3);
    images->serveFile("/release/latest", bytes);
    AppUpdateServices::install(std::make_shared<ZMAppUpdateService>());
    auto service = AppUpdateServices::current();
    // Wraps a command of the service so that call() can wait for it: call() supplies the block,
    // and `ask` passes it on as the service's Completion.
    auto viaService = [&](std::function<void(AppUpdateServices::Completion)> ask) {
        return call([&](auto block) { ask(block); });
    };

    Triple none = viaService([&](auto block) { service->openNewAppWithResponseBlock(block); });
    EXPECT_EQ(none.code, result_code::kUpdateMissing);
    Triple started = viaService([&](auto block) {
        // The empty name counts as no name: the file gets the default name, not "latest" from the
        // address.
        service->downloadNewAppWithDownloadUrl(images->baseUrl() + "/release/latest", "",
                                               bytes.size(), block);
    });
    ASSERT_EQ(started.code, 0);
    EXPECT_TRUE(testing_support::waitFor(
        [&] {
            Triple now = viaService(
                [&](auto block) { service->downloadNewAppProgressWithResponseBlock(block); });
            // Only status 1 ends the wait, so a failed download shows as a timeout after 20
            // seconds.
            return now.code == 0 && now.data.value("status", 0) == 1;
        },
        20.0));
    EXPECT_EQ(testing_support::readFile(downloads + "/" + ZMFunctionTools::kDefaultAppImageName),
              bytes);
    // The installed service is shared by the whole process, so it is removed again before other
    // tests run.
    AppUpdateServices::install(nullptr);
}
