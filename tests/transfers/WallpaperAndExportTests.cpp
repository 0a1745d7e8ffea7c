// The wallpaper upload and the container-log export against the simulated device.
#include "transfers/TransferFilesFixture.h"

#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <sys/resource.h>

#include <csignal>

namespace {

using json = nlohmann::ordered_json;

// Reads the file afresh on each call, so call it after the step whose lines are wanted.
std::string transferLog() {
    return testing_support::readLogFile(ZMSDKTools::appLogPath() + "/DataTransmit.txt");
}

}  // namespace

class WallpaperTest : public TransferFilesTest {};

// The limit is 8 * 1024 * 1024 = 8,388,608 bytes, and a file of exactly that size is already
// refused. One byte less goes through whole.
TEST_F(WallpaperTest, SizeLimitToTheByteAndWhatTheDeviceReceives) {
    struct Case {
        int64_t size;
        int64_t code;
        bool uploaded;
    };
    for (const Case& c :
         {Case{8'388'608, result_code::kFileTooLarge, false}, Case{8'388'607, 0, true}}) {
        SCOPED_TRACE(c.size);
        // Empties the device's request log, so lastRequest() below can find only what this round
        // sent.
        sim.device().clearLog();
        shell->answer = std::vector<std::string>{sparseFile("Picture.PNG", c.size)};
        Triple result = call([](auto block) {
            tools().uploadDeskBackgroudImageFromComputerWithResponseBlock(block);
        });
        EXPECT_EQ(result.code, c.code);
        auto seen = sim.device().lastRequest(sim::SimFileServices::kWallpaperPath);
        ASSERT_EQ(seen.has_value(), c.uploaded);
        // A file that is too large is turned down before any request is made, so the user gets the
        // localized text and the device sees nothing.
        if (!c.uploaded) {
            EXPECT_EQ(result.message,
                      tools().localizedStringFromKeyString("file_size_more_than_8M"));
            continue;
        }
        // The device's data passes unchanged.
        EXPECT_TRUE(result.data.value("wallpaper_path", "").starts_with("/wallpaper/"));
        EXPECT_EQ(seen->queryItem("appId"), ZMHttpURL::appID());
        EXPECT_TRUE(seen->signatureValid.value_or(false));
        EXPECT_FALSE(seen->header("x-service"));
        // The boundary is fixed, so the test can split the body with the same string. The token
        // part comes before the file part, and the order is checked by index.
        auto parts = sim::parseMultipart(seen->body, "AaB03x");
        ASSERT_TRUE(parts);
        ASSERT_EQ(parts->size(), 2u);
        EXPECT_EQ((*parts)[0].name, "kid");
        EXPECT_EQ((*parts)[0].data, account->deviceToken());
        EXPECT_EQ((*parts)[1].name, "file");
        // The chosen file is called Picture.PNG, so this also checks that the extension is sent in
        // lower case.
        EXPECT_TRUE((*parts)[1].fileName.ends_with(".png"));
        EXPECT_EQ((*parts)[1].data.size(), static_cast<size_t>(c.size));
    }
    // The picker offered pictures only, on the main window.
    ASSERT_FALSE(shell->panels.empty());
    EXPECT_EQ(shell->panels[0].allowedContentTypes,
              (std::vector<std::string>{"image/png", "image/jpeg", "image/webp"}));
    EXPECT_EQ(shell->parents[0], shell->mainWindow());
}

TEST_F(WallpaperTest, PickerOutcomesAndDeviceRefusal) {
    struct Case {
        const char* what;
        // No value stands for a dismissed picker, an empty list for one confirmed without a
        // choice. The two lead to different codes.
        std::optional<std::vector<std::string>> answer;
        int64_t code;
    };
    std::string missing = scratch + "/gone.png";
    for (const Case& c :
         {Case{"cancelled", std::nullopt, result_code::kCancelled},
          Case{"nothing chosen", std::vector<std::string>{}, result_code::kNothingSelected},
          Case{"unreadable", std::vector<std::string>{missing}, result_code::kFileMissing}}) {
        SCOPED_TRACE(c.what);
        shell->answer = c.answer;
        Triple result = call([](auto block) {
            tools().uploadDeskBackgroudImageFromComputerWithResponseBlock(block);
        });
        EXPECT_EQ(result.code, c.code);
        // Callers get an empty object on failure, not null.
        EXPECT_EQ(result.data, json::object());
    }
    // Counted before the scripted refusal below, so the zero covers all three picker outcomes.
    EXPECT_EQ(sim.device().requestCount(sim::SimFileServices::kWallpaperPath), 0u);

    // Once the file passes the local checks, the device's own code, message and data must reach
    // the caller unchanged.
    sim.device().script("POST", sim::SimFileServices::kWallpaperPath,
                        sim::resultReply(sim::KeyConvention::ErrorCode, 4321, "disk is read-only",
                                         json{{"why", "ro"}}));
    shell->answer = std::vector<std::string>{sparseFile("w.jpg", 10)};
    Triple refused = call(
        [](auto block) { tools().uploadDeskBackgroudImageFromComputerWithResponseBlock(block); });
    EXPECT_EQ(refused.code, 4321);
    EXPECT_EQ(refused.message, "disk is read-only");
    EXPECT_EQ(refused.data, (json{{"why", "ro"}}));
}

// An export reports in two stages: the response block tells only that it started, and its entry
// leaving the download table tells that it ended. Tests therefore call exportLog() first, then
// exportEnded(), and only then look at the folder.
class ContainerLogTest : public TransferFilesTest {
  protected:
    // Also sets the answer the next folder picker gives, so it must run before exportLog(). The
    // answer stays in place for further exports.
    std::string chooseFolder(const std::string& name) {
        std::string folder = scratch + "/" + name;
        std::filesystem::create_directories(folder);
        shell->answer = std::vector<std::string>{folder};
        return folder;
    }

    Triple exportLog(const std::string& containerId) {
        return call([&](auto block) {
            tools().exportDockerContainerLogWithContainerId(containerId, block);
        });
    }

    // Waits until the export's entry has left the table (the export ended).
    bool exportEnded() {
        // An empty table also counts as ended, so this means something only after exportLog() has
        // returned. The result says nothing about success.
        return testing_support::waitFor([] { return tools().downloadTaskInfo().empty(); }, 20.0);
    }
};

TEST_F(ContainerLogTest, StreamsIntoTheChosenFolderAndNumbersTakenNames) {
    std::string log;
    // Each line carries its own number, so a lost, repeated or swapped piece would show in the
    // comparison. The whole log comes to 548,890 bytes.
    for (int i = 0; i < 20'000; ++i) log += "line " + std::to_string(i) + " of the container\n";
    files->setContainerLog("c0ffee", log);
    std::string folder = chooseFolder("logs");
    // Takes the plain name in advance. The first round then has to use 1_c0ffee.log, and the
    // second finds both names taken and uses 2_c0ffee.log.
    testing_support::writeFile(folder + "/c0ffee.log", "mine");

    for (int round = 0; round < 2; ++round) {
        Triple started = exportLog("c0ffee");
        EXPECT_EQ(started.code, 0);
        EXPECT_EQ(started.data, json::object());
        ASSERT_TRUE(exportEnded());
    }
    EXPECT_EQ(testing_support::readFile(folder + "/c0ffee.log"), "mine");
    EXPECT_EQ(testing_support::readFile(folder + "/1_c0ffee.log"), log);
    EXPECT_EQ(testing_support::readFile(folder + "/2_c0ffee.log"), log);
    // Only the owner may read or write the exported log.
    EXPECT_EQ(modeOf(folder + "/1_c0ffee.log"), 0600);

    auto seen = sim.device().lastRequest(sim::SimFileServices::kContainerLogPath);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->jsonBody(),
              (json{{"kid", account->deviceToken()}, {"container_id", "c0ffee"}}));
    // A folder chooser that may make folders, over the main window.
    EXPECT_FALSE(shell->panels[0].canChooseFiles);
    EXPECT_TRUE(shell->panels[0].canChooseDirectories);
    EXPECT_TRUE(shell->panels[0].canCreateDirectories);
}

// The device proposes a name that climbs two levels out of the folder. The export must still
// succeed, with its one file directly inside the chosen folder; the name it ends up with is left
// open.
TEST_F(ContainerLogTest, NamesFromTheDeviceStayInTheChosenFolder) {
    std::string folder = chooseFolder("safe");
    sim.device().script("POST", sim::SimFileServices::kContainerLogPath, [] {
        sim::SimReply reply = sim::textReply("escaped?");
        reply.headers.emplace_back("Content-Disposition",
                                   "attachment; filename=\"../../outside.log\"");
        return reply;
    }());
    EXPECT_EQ(exportLog("x").code, 0);
    ASSERT_TRUE(exportEnded());
    EXPECT_FALSE(std::filesystem::exists(scratch + "/outside.log"));
    EXPECT_FALSE(std::filesystem::exists(testing_support::sandboxRoot() + "/outside.log"));
    int inside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++inside;
        EXPECT_EQ(testing_support::readFile(entry.path().string()), "escaped?");
    }
    EXPECT_EQ(inside, 1);
}

// Whatever goes wrong after the start, the chosen folder must end up empty: a log without an
// announced length, a write that stops part way, or a container the device does not know.
TEST_F(ContainerLogTest, FailedExportsLeaveNoPartialFile) {
    struct Case {
        const char* what;
        int pieces;          // > 1: no length announced, so the length cannot match
        rlim_t fileSizeCap;  // RLIM_INFINITY: none
    };
    // The 262,144 bytes are well above the 100,000-byte cap, so the capped write fails after part
    // of the log is on disk.
    std::string log(256 * 1024, 'L');
    // A write past the cap fails like a full disk (short write, then EFBIG); the signal that
    // would end the process is ignored, so the write reports the failure instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : {Case{"length mismatch", 4, RLIM_INFINITY}, Case{"disk full", 1, 100'000},
                          Case{"unknown container", 1, RLIM_INFINITY}}) {
        SCOPED_TRACE(c.what);
        files->setContainerLog("box", log, c.pieces);
        // Pieces and cap together differ for each case, so every case gets a folder of its own and
        // leftovers cannot be blamed on the wrong one.
        std::string folder = chooseFolder(std::string("fail-") + std::to_string(c.pieces) + "-" +
                                          std::to_string(c.fileSizeCap));
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Only the soft limit is changed. The hard limit stays as it was, which lets the process
        // raise the soft one again afterwards. The cap applies to the whole process, so it is kept
        // just around the export.
        struct rlimit capped = saved;
        capped.rlim_cur = c.fileSizeCap;
        ::setrlimit(RLIMIT_FSIZE, &capped);
        // Code 0 is expected even for the unknown container, because the block reports the start
        // and the failure comes later, in the log.
        EXPECT_EQ(exportLog(std::string(c.what) == "unknown container" ? "nobody" : "box").code, 0);
        // The result is kept and checked only after the limit is restored: a failing ASSERT_TRUE
        // leaves the test at once and would let the cap hit later tests.
        bool ended = exportEnded();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    std::signal(SIGXFSZ, previous);
    std::string logText = transferLog();
    EXPECT_NE(logText.find("container log export failed"), std::string::npos);
    EXPECT_NE(logText.find("write failed"), std::string::npos);
}

// Both outcomes end before the device is contacted, so the request count stays at zero for the two
// calls together.
TEST_F(ContainerLogTest, PickerOutcomes) {
    shell->answer = std::nullopt;
    EXPECT_EQ(exportLog("c").code, result_code::kCancelled);
    shell->answer = std::vector<std::string>{};
    EXPECT_EQ(exportLog("c").code, result_code::kNothingSelected);
    EXPECT_EQ(sim.device().requestCount(sim::SimFileServices::kContainerLogPath), 0u);
}
