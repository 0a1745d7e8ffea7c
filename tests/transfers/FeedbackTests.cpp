// Feedback with zipped logs against the simulated cloud and device: what the archive holds, that
// it is gone after sending, and what each sending form posts where.
#include "transfers/TransferFilesFixture.h"

#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "transfers/ZMLogArchive.h"

#include <minizip/unzip.h>

#include <set>

namespace {

using json = nlohmann::ordered_json;

// Entry name → contents of a zip archive held in memory.
std::map<std::string, std::string> unzipAll(const std::string& bytes, const std::string& scratch) {
    // The counter gives each archive its own file name, which matters because inner archives are
    // unpacked into the same scratch folder as the outer one.
    static int n = 0;
    std::string path = scratch + "/unzip-" + std::to_string(++n) + ".zip";
    testing_support::writeFile(path, bytes);
    std::map<std::string, std::string> entries;
    // The archive is opened by path, which is why the bytes were written to disk first.
    unzFile archive = unzOpen64(path.c_str());
    EXPECT_NE(archive, nullptr);
    if (!archive) return entries;
    // After the last entry unzGoToNextFile returns a code other than UNZ_OK, and that ends the
    // loop.
    for (int more = unzGoToFirstFile(archive); more == UNZ_OK; more = unzGoToNextFile(archive)) {
        char name[512];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // The buffer is sized from the entry's header so that one read can take the whole entry;
        // the check on got below catches a short or failed read.
        std::string contents(static_cast<size_t>(info.uncompressed_size), '\0');
        EXPECT_EQ(unzOpenCurrentFile(archive), UNZ_OK);
        int got =
            unzReadCurrentFile(archive, contents.data(), static_cast<unsigned>(contents.size()));
        EXPECT_EQ(got, static_cast<int>(contents.size()));
        unzCloseCurrentFile(archive);
        entries[name] = contents;
    }
    unzClose(archive);
    return entries;
}

std::set<std::string> keysOf(const std::map<std::string, std::string>& entries) {
    std::set<std::string> keys;
    for (const auto& [name, contents] : entries) keys.insert(name);
    return keys;
}

// Regular files under a folder, relative names.
std::set<std::string> filesUnder(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // is_regular_file() follows links, so a link to a file would pass without the second test.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            names.insert(entry.path().lexically_relative(folder).generic_string());
        }
    }
    return names;
}

std::vector<std::string> zipsIn(const std::string& folder) {
    std::vector<std::string> found;
    // This looks at the folder itself and not below it, so it finds archives left directly in the
    // cache folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".zip") found.push_back(entry.path().string());
    }
    return found;
}

}  // namespace

// SetUp puts known text into the three log folders, so that tests can compare unpacked archives
// with it. One app log lies in a subfolder, to show that relative paths survive the zipping.
class FeedbackTest : public TransferFilesTest {
  protected:
    void SetUp() override {
        TransferFilesTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        testing_support::writeFile(ZMSDKTools::appLogPath() + "/app-1.txt", "app log one");
        std::filesystem::create_directories(ZMSDKTools::appLogPath() + "/older");
        testing_support::writeFile(ZMSDKTools::appLogPath() + "/older/app-0.txt", "app log zero");
        testing_support::writeFile(ZMSDKTools::ppcLogPath() + "/engine.log", "engine");
        testing_support::writeFile(ZMSDKTools::tutkLogPath() + "/tunnel.log", "tunnel");
        // Not a log: a link out of the folder is not followed into the archive.
        std::filesystem::create_symlink(testing_support::sandboxRoot(),
                                        ZMSDKTools::tutkLogPath() + "/elsewhere");
        ZMSDKTools::flushLogFiles();
    }

    // Contact and text are fixed; the tests vary whether logs go along, the type, which is passed
    // as text, and whether the form was opened from the feedback page.
    Triple sendNewer(bool sendLog, const std::string& type, bool fromFeedbackPage) {
        return call(
            [&](auto block) {
                tools().userSendFeedbackWithContact("me@example.invalid", "It hangs", sendLog, type,
                                                    fromFeedbackPage, block);
            },
            20.0);
    }
};

// One send is followed through its steps: the three folders are zipped, those zips are packed into
// an outer one, and that is uploaded. The remote path from the upload's answer goes into the
// feedback record, and the device gets a report of its own.
TEST_F(FeedbackTest, ArchiveHoldsExactlyTheThreeLogFoldersAndIsRemovedAfterSending) {
    // Listed before sending, because the app log folder may hold files besides the two written in
    // SetUp. That folder is therefore checked for containing these names, while the other two must
    // match exactly.
    std::set<std::string> appFiles = filesUnder(ZMSDKTools::appLogPath());
    Triple sent = sendNewer(true, "2", false);
    ASSERT_EQ(sent.code, 0) << sent.message;

    auto upload = sim.cloud().lastRequest(sim::SimFileServices::kFeedbackUploadPath);
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->signatureValid.value_or(false));
    // The boundary is fixed, so the test can take the body apart without reading it from the
    // request's header.
    auto parts = sim::parseMultipart(upload->body, "AaB03x");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "file");
    EXPECT_TRUE((*parts)[0].fileName.ends_with(".zip"));

    // The outer archive holds three further archives, so each log folder takes a second round of
    // unpacking.
    auto outer = unzipAll((*parts)[0].data, scratch);
    EXPECT_EQ(keysOf(outer),
              (std::set<std::string>{"appLogPath.zip", "ppcLogPath.zip", "tutkLogPath.zip"}));
    auto app = unzipAll(outer["appLogPath.zip"], scratch);
    for (const auto& name : appFiles) EXPECT_TRUE(app.count(name)) << name;
    EXPECT_EQ(app["app-1.txt"], "app log one");
    EXPECT_EQ(app["older/app-0.txt"], "app log zero");
    EXPECT_EQ(unzipAll(outer["ppcLogPath.zip"], scratch),
              (std::map<std::string, std::string>{{"engine.log", "engine"}}));
    // An exact match also proves that the link named elsewhere, put into this folder by SetUp,
    // added no entry.
    EXPECT_EQ(unzipAll(outer["tutkLogPath.zip"], scratch),
              (std::map<std::string, std::string>{{"tunnel.log", "tunnel"}}));

    // Nothing stays behind in the cache folder.
    EXPECT_TRUE(testing_support::waitFor(
        [] { return zipsIn(ZMSDKTools::ourAppCacheArea()).empty(); }, 10.0));

    // The record carries the archive's remote path; the device hears of the report.
    auto record = sim.cloud().lastRequest(sim::SimFileServices::kFeedbackPath);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->signatureValid.value_or(false));
    // The whole body is compared, so an extra field would fail too. The type passed as the text
    // "2" arrives as the number 2, and the version is added to the end of what the user wrote.
    EXPECT_EQ(record->jsonBody(),
              (json{{"deviceId", kDeviceId},
                    {"contact", "me@example.invalid"},
                    {"content", "It hangs version:" + ZMFunctionTools::appInfoWithType(1) + "(" +
                                    ZMFunctionTools::appInfoWithType(2) + ")"},
                    {"type", 2},
                    {"logUrls", {"feedback/1.zip"}}}));
    auto report = sim.device().lastRequest(sim::SimFileServices::kLogReportPath);
    ASSERT_TRUE(report);
    // The device is given the account's access token in the query, where the cloud requests carry
    // a signature; the missing X-API-SIGN header below is the other half of this.
    EXPECT_EQ(report->queryItem("accessToken"), account->accessToken());
    EXPECT_EQ(report->queryItem("deviceId"), kDeviceId);
    // The description is compared with the record's content, so the device must get the text with
    // the version already added.
    EXPECT_EQ(report->jsonBody(), (json{{"kid", account->deviceToken()},
                                        {"description", record->jsonBody()["content"]},
                                        {"contact", "me@example.invalid"}}));
    EXPECT_FALSE(report->header("X-API-SIGN"));
}

// The table fixes three choices: logs are uploaded only if asked for, the report goes to the
// cloud, to the device or nowhere depending on the form, and the device id becomes "macOS" when
// the form was opened from the feedback page.
TEST_F(FeedbackTest, EachFormPostsWhereItShould) {
    struct Case {
        const char* what;
        bool older;
        bool sendLog;
        bool fromFeedbackPage;
        const char* reportTo;  // "cloud", "device" or nullptr
        const char* deviceId;
    };
    for (const Case& c : {
             Case{"older form with logs", true, true, false, "cloud", kDeviceId},
             Case{"newer form from the desktop", false, true, false, "device", kDeviceId},
             Case{"newer form from the feedback page", false, true, true, nullptr, "macOS"},
             Case{"no logs", false, false, false, nullptr, kDeviceId},
         }) {
        SCOPED_TRACE(c.what);
        // The request counts below are per case, so what earlier cases sent has to be cleared
        // first.
        sim.cloud().clearLog();
        sim.device().clearLog();
        Triple sent =
            c.older
                ? call([](auto block) { tools().sendFeedbackWithContact("", "d", true, block); },
                       20.0)
                : sendNewer(c.sendLog, "not a number", c.fromFeedbackPage);
        EXPECT_EQ(sent.code, 0);
        EXPECT_EQ(sim.cloud().requestCount(sim::SimFileServices::kFeedbackUploadPath),
                  c.sendLog ? 1u : 0u);
        auto record = sim.cloud().lastRequest(sim::SimFileServices::kFeedbackPath);
        ASSERT_TRUE(record);
        json body = record->jsonBody();
        EXPECT_EQ(body.value("deviceId", ""), c.deviceId);
        // The older form has no type field at all; the newer one always sends one.
        EXPECT_EQ(body.contains("type"), !c.older);
        if (!c.older) {
            // The type passed in was "not a number", and text that is no number is sent as 0.
            EXPECT_EQ(body["type"], 0);
        }
        EXPECT_EQ(body.contains("logUrls"), c.sendLog);
        size_t onCloud = sim.cloud().requestCount(sim::SimFileServices::kLogReportPath);
        size_t onDevice = sim.device().requestCount(sim::SimFileServices::kLogReportPath);
        // The null test comes first because a std::string cannot be built from nullptr. The
        // conditional applies to the whole comparison, giving 1 for the named target and 0
        // otherwise.
        EXPECT_EQ(onCloud, c.reportTo && std::string(c.reportTo) == "cloud" ? 1u : 0u);
        EXPECT_EQ(onDevice, c.reportTo && std::string(c.reportTo) == "device" ? 1u : 0u);
        EXPECT_TRUE(testing_support::waitFor(
            [] { return zipsIn(ZMSDKTools::ourAppCacheArea()).empty(); }, 10.0));
    }
}

// The steps are made to fail one after another, to show which failures reach the caller. A failed
// report is swallowed; a failed upload, a failed archive and a refused record each come back with
// a code and a message.
TEST_F(FeedbackTest, FailuresOfEachStep) {
    // The report failing does not fail the feedback.
    sim.device().script("POST", sim::SimFileServices::kLogReportPath,
                        sim::resultReply(sim::KeyConvention::ErrorCode, 77, "busy"));
    EXPECT_EQ(sendNewer(true, "1", false).code, 0);

    // The upload failing stops before the record; the archive is removed all the same.
    sim.cloud().clearLog();
    // A send stops at this step with the cloud's own code and text, which is why 5005 and "storage
    // full" are expected unchanged.
    sim.cloud().script("POST", sim::SimFileServices::kFeedbackUploadPath,
                       sim::resultReply(sim::KeyConvention::Code, 5005, "storage full"));
    Triple upload = sendNewer(true, "1", false);
    EXPECT_EQ(upload.code, 5005);
    EXPECT_EQ(upload.message, "storage full");
    EXPECT_EQ(sim.cloud().requestCount(sim::SimFileServices::kFeedbackPath), 0u);
    EXPECT_TRUE(testing_support::waitFor(
        [] { return zipsIn(ZMSDKTools::ourAppCacheArea()).empty(); }, 10.0));

    // No archive can be made: nothing is uploaded or posted.
    sim.cloud().clearLog();
    std::string blocker = ZMSDKTools::ourAppCacheArea() + "/realLog.zip";
    // A folder stands where the archive should be written. The child inside it matters, since a
    // plain remove could clear away an empty folder but not this one.
    std::filesystem::create_directories(blocker + "/in-the-way");
    Triple noArchive = sendNewer(true, "1", false);
    EXPECT_EQ(noArchive.code, result_code::kMediaFailed);
    EXPECT_TRUE(noArchive.data.is_null());
    EXPECT_EQ(noArchive.message, tools().localizedStringFromKeyString("unknow_error"));
    // Called without a path, the count covers all requests to the cloud, so neither upload nor
    // record may have been tried.
    EXPECT_EQ(sim.cloud().requestCount(), 0u);
    // Left in place, the folder would make later archives fail too, and zipsIn() would count it
    // because of its .zip ending.
    std::filesystem::remove_all(blocker);

    // The record refused: the cloud's code and text come back.
    sim.cloud().script("POST", sim::SimFileServices::kFeedbackPath,
                       sim::resultReply(sim::KeyConvention::Code, 6006, "too many"));
    // Sent without logs, so the upload refusal scripted above plays no part and the record is the
    // step that fails.
    Triple record = sendNewer(false, "1", false);
    EXPECT_EQ(record.code, 6006);
    EXPECT_EQ(record.message, "too many");
}

// This calls the archive functions directly, without the cloud or the device, to check file mode
// and cleanup on their own.
TEST(LogArchiveTest, ArchivesAreOwnerOnlyAndAFailedOneIsRemoved) {
    std::string root = testing_support::sandboxRoot() + "/archive-test";
    std::filesystem::create_directories(root + "/logs");
    testing_support::writeFile(root + "/logs/a.txt", "a");
    ::umask(022);
    ASSERT_TRUE(log_archive::zipFolder(root + "/logs", root + "/a.zip"));
    struct stat st {};
    ASSERT_EQ(::stat((root + "/a.zip").c_str(), &st), 0);
    // Under the umask 022 set above, a file created with the usual 0666 would end up as 0644, so
    // 0600 shows that the archive code narrows the mode itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A missing folder or file makes no archive, and leaves none behind.
    EXPECT_FALSE(log_archive::zipFolder(root + "/none", root + "/b.zip"));
    EXPECT_FALSE(std::filesystem::exists(root + "/b.zip"));
    // The ordinary case for zipFiles, so that the failure below is known to come from its input.
    EXPECT_TRUE(log_archive::zipFiles({root + "/a.zip"}, root + "/c.zip"));
    // The path exists but is a folder, so it passes a mere check for existence and fails when it
    // is to be read as a file.
    std::filesystem::create_directories(root + "/dir.txt");
    EXPECT_FALSE(log_archive::zipFiles({root + "/dir.txt"}, root + "/d.zip"));
    EXPECT_FALSE(std::filesystem::exists(root + "/d.zip"));
}

TEST_F(FeedbackTest, TwoSendsAtOnceEachUploadAWholeArchive) {
    // Enough log data that making one archive takes a moment: the two sends share the archives'
    // file names, so the second must not start zipping over the first.
    testing_support::writeFile(ZMSDKTools::appLogPath() + "/big.txt",
                               std::string(4u * 1024 * 1024, 'x'));
    // Each send has its own catcher, so the two results cannot be mixed up whichever finishes
    // first.
    TripleCatcher first, second;
    tools().sendFeedbackWithContact("a", "first", true, first.block());
    // Started without waiting for the first, so both sends are under way together and would meet
    // at the shared file names if they were not kept apart.
    tools().sendFeedbackWithContact("b", "second", true, second.block());
    ASSERT_TRUE(testing_support::waitFor([&] { return *first.calls && *second.calls; }, 30.0));
    EXPECT_EQ(first.last->code, 0) << first.last->message;
    EXPECT_EQ(second.last->code, 0) << second.last->message;

    auto uploads = sim.cloud().requestsTo(sim::SimFileServices::kFeedbackUploadPath);
    ASSERT_EQ(uploads.size(), 2u);
    // Either upload could be the damaged one if the zipping overlapped, so both are unpacked
    // completely: all three inner archives must be there, and big.txt must have its full 4 MiB, or
    // 4,194,304 bytes.
    for (const auto& upload : uploads) {
        auto parts = sim::parseMultipart(upload.body, "AaB03x");
        ASSERT_TRUE(parts);
        ASSERT_EQ(parts->size(), 1u);
        auto outer = unzipAll((*parts)[0].data, scratch);
        ASSERT_EQ(keysOf(outer),
                  (std::set<std::string>{"appLogPath.zip", "ppcLogPath.zip", "tutkLogPath.zip"}));
        EXPECT_EQ(unzipAll(outer["appLogPath.zip"], scratch)["big.txt"].size(), 4u * 1024 * 1024);
    }
    EXPECT_TRUE(testing_support::waitFor(
        [] { return zipsIn(ZMSDKTools::ourAppCacheArea()).empty(); }, 10.0));
}
