// The feedback page's picture and video uploads: task keys, progress polling, cancel, and the
// size limit to the byte.
#include "transfers/TransferFilesFixture.h"

#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

namespace {

using json = nlohmann::ordered_json;

}  // namespace

// Starting an upload answers at once with a task key, and what becomes of the upload is learned by
// polling that key. The helpers follow this split: upload() returns the key, and pollUntil()
// repeats progressOf() until the entry looks as wanted.
class FeedbackMediaTest : public TransferFilesTest {
  protected:
    void SetUp() override {
        TransferFilesTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be checked here before going on.
        ASSERT_FALSE(HasFatalFailure());
        // The page must be entered first, because uploads are kept for polling only while it is
        // open; the test that leaves the page shows the difference.
        EXPECT_EQ(call([](auto b) { tools().userEnterFeedbackPageWithResponseBlock(b); }).code, 0);
    }

    Triple upload(const std::string& path) {
        // This is what the file panel will answer when the upload call opens it, so it has to be
        // set before the call.
        shell->answer = std::vector<std::string>{path};
        return call([](auto b) { tools().userUploadFeedbackMediaWithResponseBlock(b); }, 20.0);
    }

    // An empty key asks for all entries instead of one.
    Triple progressOf(const std::string& key) {
        return call([&](auto b) { tools().userUploadFeedbackMediaProgressWithTaskKey(key, b); });
    }

    // Polls one key until `done` holds for its entry; its last state.
    json pollUntil(const std::string& key, const std::function<bool(const json&)>& done) {
        // Stays null if the key never answers. The result of the wait is not reported here, so it
        // is the caller's checks on the returned entry that fail after a timeout.
        json last;
        testing_support::waitFor(
            [&] {
                Triple now = progressOf(key);
                if (now.code != 0 || now.data.size() != 1) return false;
                last = now.data[0];
                return done(last);
            },
            40.0);
        return last;
    }
};

// The limit is 30 * 1024 * 1024 = 31,457,280 bytes, and a file of exactly that size is already
// refused; one byte less passes.
TEST_F(FeedbackMediaTest, SizeLimitToTheByteWithSparseFiles) {
    // The task key is the MD5 of the path, an underscore and the start time in whole seconds, so a
    // fixed clock lets the test work out the same key.
    testing_support::ManualClockScope clock(1'700'000'123.0);
    std::string tooLarge = sparseFile("big.MOV", 31'457'280);
    Triple refused = upload(tooLarge);
    EXPECT_EQ(refused.code, result_code::kFileTooLarge);
    EXPECT_EQ(refused.message, tools().localizedStringFromKeyString("file_size_more_than_30M"));
    // The size is checked before anything is sent, so a refused file causes no request.
    EXPECT_EQ(sim.cloud().requestCount(sim::SimFileServices::kFeedbackUploadPath), 0u);

    // A fixed answer: the simulator need not take 30 MiB apart to answer it.
    sim.cloud().script(
        "POST", sim::SimFileServices::kFeedbackUploadPath,
        sim::resultReply(sim::KeyConvention::Code, 0, "", {{"ossPath", "feedback/1.mov"}}));
    std::string justFits = sparseFile("fits.MOV", 31'457'279);
    Triple accepted = upload(justFits);
    ASSERT_EQ(accepted.code, 0);
    std::string key = ZMSDKTools::md5ForString(justFits + "_1700000123");
    EXPECT_EQ(accepted.data, (json{{"taskKey", key}}));

    // A taskStatus of 0 means still running; 1 is finished and -1 failed, so this wait ends on
    // either outcome.
    json done = pollUntil(key, [](const json& e) { return e.value("taskStatus", 0) != 0; });
    EXPECT_EQ(done, (json{{"taskStatus", 1},
                          {"progress", 100},
                          {"errMsg", ""},
                          {"remoteFilePath", "feedback/1.mov"},
                          {"taskKey", key},
                          {"type", 1}}));
    auto seen = sim.cloud().lastRequest(sim::SimFileServices::kFeedbackUploadPath);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->signatureValid.value_or(false));
    EXPECT_EQ(seen->queryItem("timestamp"), "1700000123");
    // The multipart framing comes on top of the file's 31,457,279 bytes, so the body has to be
    // larger than the file.
    EXPECT_GT(seen->body.size(), 31'457'279u);

    // The finished upload's remote path travels with the feedback.
    EXPECT_EQ(call([](auto b) {
                  tools().userSendFeedbackWithContact("", "pictures", false, "3", false, b);
              }).code,
              0);
    auto record = sim.cloud().lastRequest(sim::SimFileServices::kFeedbackPath);
    ASSERT_TRUE(record);
    // The send call names no picture; the path has to come from the finished upload that the page
    // keeps.
    EXPECT_EQ(record->jsonBody()["imgURLs"], (json{"feedback/1.mov"}));
}

TEST_F(FeedbackMediaTest, ProgressIsPolledWhileTheUploadRunsAndCancelRemovesIt) {
    testing_support::ManualClockScope clock(1'700'000'000.0);
    // The stalled reply holds the upload between sent and answered, the state this test looks at.
    sim.cloud().script(
        "POST", sim::SimFileServices::kFeedbackUploadPath,
        sim::resultReply(sim::KeyConvention::Code, 0, "", {{"ossPath", "o/a.png"}}).stalled());
    std::string picture = sparseFile("a.png", 2 * 1024 * 1024);
    Triple first = upload(picture);
    ASSERT_EQ(first.code, 0);
    std::string key = first.data.value("taskKey", "");

    // Running: the body reaches the server, the reply has not come.
    json running = pollUntil(key, [](const json& e) { return e.value("progress", 0) == 100; });
    // The fallback 9 is not a value expected here, so a missing field fails the check instead of
    // passing as 0.
    EXPECT_EQ(running.value("taskStatus", 9), 0);
    EXPECT_EQ(running.value("type", 9), 0);

    // Without this step both uploads would start at the same clock reading, and the strict
    // comparison of addTime below would fail.
    clock.advance(5);
    std::string other = sparseFile("b.jpg", 1000);
    Triple second = upload(other);
    ASSERT_EQ(second.code, 0);
    std::string otherKey = second.data.value("taskKey", "");
    // Waiting until the server holds both requests makes sure that neither upload ends before the
    // list is read.
    ASSERT_TRUE(testing_support::waitFor([&] { return sim.cloud().stalledCount() == 2; }, 20.0));

    // All entries, oldest first, each with its start time.
    Triple all = progressOf("");
    ASSERT_EQ(all.code, 0);
    ASSERT_EQ(all.data.size(), 2u);
    EXPECT_EQ(all.data[0].value("taskKey", ""), key);
    EXPECT_EQ(all.data[1].value("taskKey", ""), otherKey);
    EXPECT_LT(all.data[0].value("addTime", 0.0), all.data[1].value("addTime", 0.0));

    // Cancelling one removes it; the other finishes when the server answers.
    EXPECT_EQ(call([&](auto b) { tools().userCancelFeedbackMediaWithTaskKey(otherKey, b); }).code,
              0);
    EXPECT_EQ(progressOf(otherKey).code, result_code::kMediaKeyUnknown);
    // Cancelling a key that does not exist also answers 0, so the caller need not know whether the
    // upload is still there.
    EXPECT_EQ(call([](auto b) { tools().userCancelFeedbackMediaWithTaskKey("unknown", b); }).code,
              0);
    sim.cloud().releaseStalled();
    json finished = pollUntil(key, [](const json& e) { return e.value("taskStatus", 0) == 1; });
    EXPECT_EQ(finished.value("remoteFilePath", ""), "o/a.png");
    // The cancelled upload must not come back into the list once the server has answered.
    EXPECT_EQ(progressOf("").data.size(), 1u);
}

// A refusal by the cloud does not show in the call that starts the upload, which still returns 0
// and a key. It appears in the polled entry, with progress set back to 0 and the cloud's text as
// errMsg.
TEST_F(FeedbackMediaTest, FailedUploadAndLeavingThePage) {
    sim.cloud().script("POST", sim::SimFileServices::kFeedbackUploadPath,
                       sim::resultReply(sim::KeyConvention::Code, 4100, "type not allowed"));
    Triple started = upload(sparseFile("c.webp", 10));
    ASSERT_EQ(started.code, 0);
    std::string key = started.data.value("taskKey", "");
    json failed = pollUntil(key, [](const json& e) { return e.value("taskStatus", 0) != 0; });
    EXPECT_EQ(failed.value("taskStatus", 0), -1);
    EXPECT_EQ(failed.value("progress", 9), 0);
    EXPECT_EQ(failed.value("errMsg", ""), "type not allowed");

    // After leaving the page an upload still answers its key, but nothing is kept for it.
    EXPECT_EQ(call([](auto b) { tools().userExistFeedbackPageWithResponseBlock(b); }).code, 0);
    EXPECT_TRUE(tools().feedbackUploadImgsDic().is_null());
    // The scripted refusal is taken away first, so that the unknown key below comes from having
    // left the page and not from a failed upload.
    sim.cloud().unscript("POST", sim::SimFileServices::kFeedbackUploadPath);
    Triple later = upload(sparseFile("d.png", 10));
    ASSERT_EQ(later.code, 0);
    Triple progress = progressOf(later.data.value("taskKey", ""));
    EXPECT_EQ(progress.code, result_code::kMediaKeyUnknown);
    EXPECT_EQ(progress.data, json::array());
    EXPECT_EQ(progressOf("").data, json::array());
}

TEST_F(FeedbackMediaTest, PickerOutcomes) {
    struct Case {
        const char* what;
        // No value stands for a closed panel, which has its own result code; a list holds the
        // chosen paths.
        std::optional<std::vector<std::string>> answer;
        int64_t code;
    };
    // Each of these choices is turned down before an upload starts, with an empty object as data.
    // A folder counts as a missing file, and two paths count as nothing selected.
    for (const Case& c :
         {Case{"cancelled", std::nullopt, result_code::kCancelled},
          Case{"two chosen", std::vector<std::string>{"/a", "/b"}, result_code::kNothingSelected},
          Case{"missing", std::vector<std::string>{scratch + "/none.png"},
               result_code::kFileMissing},
          Case{"a folder", std::vector<std::string>{scratch}, result_code::kFileMissing}}) {
        SCOPED_TRACE(c.what);
        shell->answer = c.answer;
        Triple result = call([](auto b) { tools().userUploadFeedbackMediaWithResponseBlock(b); });
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.data, json::object());
    }
    EXPECT_EQ(sim.cloud().requestCount(sim::SimFileServices::kFeedbackUploadPath), 0u);
    EXPECT_EQ(shell->parents.back(), shell->mainWindow());
    // The panel is asked for a single file, yet the case with two paths above shows that the
    // answer is checked as well.
    EXPECT_FALSE(shell->panels.back().allowsMultipleSelection);
}
