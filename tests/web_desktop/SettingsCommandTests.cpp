// The desktop page's settings, window, feedback and update commands, headless: addresses opened
// in the browser, the cache folder, start at login (and its failure), the main window's controls
// and zoom, closing quits, the feedback media progress, and the update commands passed through.
#include "platform/Folders.h"
#include "platform/LoginItem.h"
#include "services/AppUpdateServices.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/DesktopPageHarness.h"
#include "web_desktop/MainJsSettingsCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using namespace desktop_test;
namespace fs = std::filesystem;

using SettingsCommands = DesktopCommandTest;

// Each test sends the page's numbered commands and compares the JSON answer, then looks at the
// effect behind it: recorded shell calls, a setting read back by its companion command, files on
// disk, or calls on a substitute service. ask() gives the answer directly, while send() followed
// by nextInfo() splits the two where the count that send() returns matters. The document opener
// and the update service are replaced for the whole process, so the tests that install one put
// null back at their end.
TEST_F(SettingsCommands, OnlyWebAddressesOpenWithTheRedirectDecodedOnceMore) {
    std::vector<std::string> opened;
    bool opens = true;
    // The opener holds both locals by reference, so it must be removed before the test returns.
    // Flipping opens later changes its answer without installing another.
    ZMFunctionTools::setDocumentOpenerForTesting([&](const std::string& uri) {
        opened.push_back(uri);
        return opens;
    });
    const json failed = shapeA(result_code::kUrlOpenFailed, localized("url_open_failed"));
    struct Case {
        json url;
        std::string opens;  // "": refused, nothing opened
    };
    // In the first address "%253D" decodes to "%3D" and then to "=", which is written back as
    // "%3D", while "%252F" ends as a bare "/". The state value comes out as it went in. The number
    // and the null must end as an ordinary refusal, not as a JSON type error.
    const std::vector<Case> cases = {
        {"https://auth.example.test/login?client=7&redirect_uri=https%253A%252F%252Fapp.test"
         "%252Fcb%253Fx%253D1&state=a%20b",
         // Encoded once, as a query needs it: the "=" inside the value, not the ":" or "/".
         "https://auth.example.test/login?client=7&redirect_uri=https://app.test/cb?x%3D1"
         "&state=a%20b"},
        {"http://example.test/plain", "http://example.test/plain"},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"not an address", ""},
        {42, ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.dump());
        opened.clear();
        // Zero means that no answer had arrived when the send returned, so nextInfo() has to fetch
        // it.
        EXPECT_EQ(send(6, {{"url", c.url}}), 0u) << "answered from the main queue";
        if (c.opens.empty()) {
            EXPECT_EQ(nextInfo(6), failed);
            EXPECT_TRUE(opened.empty());
        } else {
            EXPECT_EQ(nextInfo(6), (json{{"error_code", 0}}));
            EXPECT_EQ(opened, std::vector<std::string>{c.opens});
        }
    }
    // A browser that cannot be started is a failure too.
    opens = false;
    // This address is acceptable and does reach the opener. The page gets the same code as for a
    // refused address, so it cannot tell the two apart.
    EXPECT_EQ(ask(6, {{"url", "https://example.test/"}}), failed);
    ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
}

TEST_F(SettingsCommands, CacheSizeAndEmptying) {
    const std::string cache = ZMSDKTools::ourAppCacheArea();
    ASSERT_TRUE(folders::ensureFolder(cache + "/zembra.small.image"));
    testing_support::writeFile(cache + "/zembra.small.image/a.jpg", std::string(1500, 'a'));
    testing_support::writeFile(cache + "/b.bin", std::string(500, 'b'));
    EXPECT_EQ(send(20), 0u);
    // Folders count with their own entry.
    const int64_t folderEntry = ZMSDKTools::fileSizeAtPath(cache + "/zembra.small.image");
    // The files give 1500 + 500 = 2000 bytes. The size of the folder's own entry depends on the
    // file system, so it is measured, and that must happen before command 21 empties the cache.
    EXPECT_EQ(nextInfo(20), shapeA(0, "", {{"size", 2000 + folderEntry}}));
    // Emptying answers with the size that is left, in the same form as the query.
    EXPECT_EQ(ask(21), shapeA(0, "", {{"size", 0}}));
    EXPECT_FALSE(fs::exists(cache + "/b.bin"));
    EXPECT_TRUE(fs::is_directory(ZMSDKTools::ourAppCacheArea()));
}

// Command 23 answers with the state that resulted, not the one asked for, so a failed attempt
// carries isOpen false beside its error code. The login entry is checked on its own, since the
// stored setting alone would not show that the system was told.
TEST_F(SettingsCommands, StartAtLoginIsStoredOnlyWhenItTakes) {
    const std::string autostart = folders::userConfigHome() + "/autostart";
    EXPECT_EQ(ask(22), shapeA(0, "", {{"isOpen", false}}));
    EXPECT_EQ(ask(23, {{"isOpen", true}}), shapeA(0, "", {{"isOpen", true}}));
    EXPECT_TRUE(login_item::isEnabled("com.orvalle.desktop"));
    EXPECT_EQ(ask(22), shapeA(0, "", {{"isOpen", true}}));
    EXPECT_EQ(ask(23), shapeA(0, "", {{"isOpen", false}})) << "absent means off";
    EXPECT_FALSE(login_item::isEnabled("com.orvalle.desktop"));

    // The entry cannot be written (its folder is a file): the page hears so, and the setting
    // stays off.
    fs::remove_all(autostart);
    // A plain file under the folder's name blocks the entry whatever rights the user running the
    // test has, which a read-only folder would not do for root.
    testing_support::writeFile(autostart, "in the way");
    EXPECT_EQ(
        ask(23, {{"isOpen", true}}),
        shapeA(result_code::kAutoStartFailed, localized("auto_start_failed"), {{"isOpen", false}}));
    EXPECT_EQ(ask(22), shapeA(0, "", {{"isOpen", false}}));
    EXPECT_FALSE(ZMFunctionTools::shareFunctionTools().autoStartApp());
    // Whatever uses the same config home afterwards can then create its folder again.
    fs::remove(autostart);
}

TEST_F(SettingsCommands, MainWindowControlsAndVersion) {
    struct Case {
        json info;
        const char* call;  // nullptr: nothing
    };
    // A missing controlType acts as 0, and the text "2" is read as the number 2. Values outside 0
    // to 3 reach no window call, yet they are answered like the others.
    const std::vector<Case> cases = {
        {json::object(), "main window enter full screen"},
        {{{"controlType", 0}}, "main window enter full screen"},
        {{{"controlType", 1}}, "main window leave full screen"},
        {{{"controlType", "2"}}, "main window close"},
        {{{"controlType", 3}}, "main window miniaturize"},
        {{{"controlType", 7}}, nullptr},
        {{{"controlType", -1}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info.dump());
        shell->calls.clear();
        // Unlike the address command, this one has already answered when the send returns.
        EXPECT_EQ(send(54, c.info), 1u);
        EXPECT_EQ(nextInfo(54), shapeB());
        EXPECT_EQ(shell->calls,
                  c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    const json version = ask(26);
    EXPECT_EQ(version, shapeA(0, "", {{"version", ZMFunctionTools::appInfoWithType(1)}}));
    // The comparison above would also hold if both sides were empty, which this rules out.
    EXPECT_FALSE(version["data"]["version"].get<std::string>().empty());
}

TEST_F(SettingsCommands, ZoomIsAppliedStoredReadAndHeldInItsRange) {
    EXPECT_EQ(ask(56), shapeB(0, "", {{"factor", 1.0}}));
    struct Case {
        json factor;
        double applied;
    };
    // Positive factors are held between 0.5 and 3.0, so 40 becomes 3.0 and 0.01 becomes 0.5. Zero,
    // negatives and anything that is not a number give 1.0 instead of the lower bound. The factor
    // passes through a float, so 1.1 comes back as 1.1f, while 1.25 and 0.75 are exact in both
    // widths.
    const std::vector<Case> cases = {
        {1.25, 1.25}, {0.75, 0.75}, {1.1, static_cast<double>(1.1f)},
        {40, 3.0},    {0.01, 0.5},  {-2, 1.0},
        {0, 1.0},     {"1.5", 1.0}, {nullptr, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor.dump());
        shell->calls.clear();
        EXPECT_EQ(ask(55, {{"factor", c.factor}}), shapeB());
        // std::to_string writes six decimals, as in "zoom 1.250000", which hides the float
        // rounding of 1.1. The exact value is compared in the read that follows.
        EXPECT_EQ(shell->calls, std::vector<std::string>{"zoom " + std::to_string(c.applied)});
        EXPECT_EQ(ask(56), shapeB(0, "", {{"factor", c.applied}}));
    }
}

TEST_F(SettingsCommands, ClosingTheMainWindowQuits) {
    EXPECT_EQ(ask(64), shapeB(0, "", {{"quit", false}}));
    EXPECT_EQ(ask(65, {{"quit", true}}), shapeB());
    EXPECT_TRUE(ZMFunctionTools::mainWindowCloseQuitApp());
    EXPECT_EQ(ask(64), shapeB(0, "", {{"quit", true}}));
    // A missing member stores false instead of keeping the true set above.
    EXPECT_EQ(ask(65), shapeB()) << "absent means no";
    EXPECT_EQ(ask(64), shapeB(0, "", {{"quit", false}}));
}

TEST_F(SettingsCommands, FeedbackMediaProgressIsAList) {
    EXPECT_EQ(ask(57), shapeB());
    // The data stays an array with no key, and with an unknown key that brings an error code.
    EXPECT_EQ(ask(60), shapeB(0, "", json::array()));
    EXPECT_EQ(ask(60, {{"taskKey", "nope"}}),
              shapeB(result_code::kMediaKeyUnknown, localized("unknow_error"), json::array()));
    // The key that command 60 reports as unknown is no error here.
    EXPECT_EQ(ask(61, {{"taskKey", "nope"}}), shapeB());
    EXPECT_EQ(ask(58), shapeB());
}

TEST(FeedbackTypeText, IsWhatThePageSentWrittenAsText) {
    const std::pair<json, const char*> cases[] = {
        {"3", "3"}, {3, "3"}, {true, "true"}, {nullptr, "null"}, {json::array({1}), "[1]"},
    };
    for (const auto& [type, text] : cases) {
        EXPECT_EQ(MainJsSettingsCommands::feedbackTypeText(&type), text) << type.dump();
    }
    // A null pointer and a JSON null give different texts, "(null)" and "null". Strings come
    // without their JSON quotes.
    EXPECT_EQ(MainJsSettingsCommands::feedbackTypeText(nullptr), "(null)");
}

// An update service that records what it was asked and answers from another thread.
class RecordingUpdate final : public AppUpdateServices {
  public:
    void downloadNewAppWithDownloadUrl(const std::string& url, const std::string& name,
                                       uint64_t size, Completion done) override {
        // The call is noted before the answer is started, so the entry is in place once the test
        // has its reply.
        calls.push_back("download " + url + " " + name + " " + std::to_string(size));
        answer(done, -70003, {}, "no space");
    }
    void downloadNewAppProgressWithResponseBlock(Completion done) override {
        calls.push_back("progress");
        if (downloading) {
            answer(done, 0,
                   {{"status", 0}, {"totalSize", 100}, {"receiveSize", 40}, {"errMsg", ""}}, "");
        } else {
            answer(done, kTaskNotExist, {}, "task_not_exist");
        }
    }
    void openNewAppWithResponseBlock(Completion done) override {
        calls.push_back("open");
        answer(done, kTaskNotExist, {}, "no download");
    }
    std::vector<std::string> calls;
    bool downloading = false;

  private:
    // Everything is captured by value because the caller's arguments may be gone when the thread
    // runs. The function is static, so the detached thread does not need the service to be alive.
    static void answer(Completion done, int64_t code, json data, std::string message) {
        std::thread([=] { done(code, data, message); }).detach();
    }
};

TEST_F(SettingsCommands, UpdateCommandsArePassedThrough) {
    auto update = std::make_shared<RecordingUpdate>();
    AppUpdateServices::install(update);
    // The page sends the size as text and the service receives it as the number 2048. The
    // service's code and message come back unaltered.
    EXPECT_EQ(ask(103, {{"downloadUrl", "https://updates.test/o.deb"},
                        {"fileName", "o.deb"},
                        {"fileSize", "2048"}}),
              shapeB(-70003, "no space"));
    EXPECT_EQ(ask(104), json::object()) << "no download: an empty progress, no code";
    update->downloading = true;
    EXPECT_EQ(ask(104),
              (json{{"status", 0}, {"totalSize", 100}, {"receiveSize", 40}, {"errMsg", ""}}));
    // The same kTaskNotExist that command 104 turns into an empty object is passed on here with
    // its message.
    EXPECT_EQ(ask(105), shapeB(AppUpdateServices::kTaskNotExist, "no download"));
    EXPECT_EQ(update->calls,
              (std::vector<std::string>{"download https://updates.test/o.deb o.deb 2048",
                                        "progress", "progress", "open"}));
    AppUpdateServices::install(nullptr);
}

}  // namespace
