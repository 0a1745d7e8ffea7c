// The page command protocol on the desktop page's interface object, headless: the common
// commands (preferences with the pages' own namespace, language, page log, fallback) and the
// dispatcher's table of page types and command numbers.
#include "platform/DefaultApplication.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"
#include "web_desktop/DesktopPageHarness.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageCommandRequest.h"
#include "web_desktop/ScriptRecorder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

namespace {

using json = nlohmann::ordered_json;
using testing_support::ScriptRecorder;

// Gives the tests the page harness with a keychain file inside the sandbox, so the identity checks
// leave the user's own keychain alone.
class DesktopCommands : public ::testing::Test, public desktop_test::DesktopPageHarness {
  protected:
    void SetUp() override {
        // Without a bus address in the environment, code that looks there for the session bus
        // doesn't find the user's.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ZMFunctionTools::setKeychainForTesting(std::make_shared<Keychain>(Keychain::Options{
            testing_support::sandboxRoot() + "/identity/Orvalle.keychain", false, 5.0}));
    }
    void TearDown() override { ZMFunctionTools::setKeychainForTesting(nullptr); }

    // The shape of preference replies, with the error text under both spellings. The order of the
    // members matters: ordered_json compares objects in sequence, so the same members in another
    // order would not be equal.
    static json shapeD(const json& data = json::object()) {
        return json{
            {"code", 0}, {"message", ""}, {"error_msg", ""}, {"errorMsg", ""}, {"data", data}};
    }
    // The success without content that the fallback gives, with the harness's default code, texts
    // and data.
    static json plainC() { return shapeC(); }
};

// Writes go through command 4 and reads through command 5, and each request is followed by taking
// its reply, so a missing or surplus one shows up at the next check or in the final silent().
TEST_F(DesktopCommands, PreferencesArePostedAndKeptInThePagesOwnNamespace) {
    // "cmd" as a text of digits, nothing stored yet.
    EXPECT_EQ(send(request(1, "5", {{"key", "k"}})), 0u) << "preference replies are posted";
    // The command came in as the text "5" but is echoed as the number 5.
    EXPECT_EQ(nextReply(), (json{{"cmd", 5}, {"responseInfo", shapeD({{"value", ""}})}}));

    EXPECT_EQ(send(request(1, 4, {{"key", "k"}, {"value", 3}})), 0u);
    EXPECT_EQ(nextReply(), (json{{"cmd", 4}, {"responseInfo", shapeD()}}));
    send(request(1, 4, {{"key", "k"}}));  // no value: nothing stored, still a success
    EXPECT_EQ(nextReply()["responseInfo"], shapeD());
    // Written under page type 1 and read under 4: both types share one store, and the value comes
    // back as the number 3, not as text.
    send(request(4, 5, {{"key", "k"}}));
    EXPECT_EQ(nextReply()["responseInfo"]["data"]["value"], 3);
    send(request(1, 5, json::object()));  // no key: the empty text
    EXPECT_EQ(nextReply()["responseInfo"]["data"]["value"], "");

    // A page cannot overwrite or read the program's own preferences through its keys.
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kMainWindowFactorKey, 1.5);
    send(request(1, 4, {{"key", ZMFunctionTools::kMainWindowCloseQuitAppKey}, {"value", true}}));
    nextReply();
    // The page stored true under the same key name, yet the program still reads false.
    EXPECT_FALSE(ZMFunctionTools::mainWindowCloseQuitApp());
    send(request(1, 5, {{"key", ZMFunctionTools::kMainWindowCloseQuitAppKey}}));
    EXPECT_EQ(nextReply()["responseInfo"]["data"]["value"], true) << "the page's own value";
    send(request(1, 5, {{"key", ZMFunctionTools::kMainWindowFactorKey}}));
    EXPECT_EQ(nextReply()["responseInfo"]["data"]["value"], "");

    // Under "webType" 0 the preference commands behave alike.
    send(request(0, 5, {{"key", "k"}}));
    // Still the 3 stored at the start, so the later write without a value didn't erase it either.
    EXPECT_EQ(nextReply()["responseInfo"]["data"]["value"], 3);
    EXPECT_TRUE(silent());
}

// The language chosen in the pages' settings is the program's too: its own texts follow it, and
// "the system's" gives the system's back.
TEST_F(DesktopCommands, TheProgramsOwnTextsFollowTheLanguageChosenInThePages) {
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Keeps the language list found at the start, if there was one, and removes it so that the
    // next text fetched is the system's.
    const auto before = defaults.objectForKey(ZMFunctionTools::kAppleLanguagesKey);
    defaults.removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
    const auto& tools = ZMFunctionTools::shareFunctionTools();
    const std::string system = tools.localizedStringFromKeyString("file_operate_cancel");

    struct Case {
        json chosen;
        std::string expected;  // "" for the system's text
    };
    // The cases build on each other. The empty text takes back the first choice; the second
    // zh-Hans is there so that the malformed tag has something to leave unchanged; null then
    // clears it again.
    const std::vector<Case> cases = {{"zh-Hans", "操作已取消。"},
                                     {"", ""},
                                     {"zh-Hans", "操作已取消。"},
                                     {"zh\"Hans; rm", "操作已取消。"},  // no tag: nothing changes
                                     {nullptr, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.dump());
        // An ordinary preference write from the page; the effect is checked on the program's own
        // text, through the same tools object, without a restart.
        send(request(1, 4, {{"key", "desktop-language"}, {"value", c.chosen}}));
        nextReply();
        EXPECT_EQ(tools.localizedStringFromKeyString("file_operate_cancel"),
                  c.expected.empty() ? system : c.expected);
    }
    // Puts back only a list that existed before. The last case has already returned to the
    // system's language.
    if (before) defaults.setObject(ZMFunctionTools::kAppleLanguagesKey, *before);
}

TEST_F(DesktopCommands, SpecialPreferenceKeysAreAnsweredAsThePagesExpect) {
    // The identity is an optional, so the assertion has to stop the test before it is dereferenced
    // below.
    const auto identity = ZMFunctionTools::computerInfoWithType(3);
    ASSERT_TRUE(identity);
    // The write is answered like any other, but the read returns the computer's identity instead
    // of the planted text.
    send(request(1, 4, {{"key", "computerUniqueIdentifierKey"}, {"value", "planted"}}));
    nextReply();
    send(request(1, 5, {{"key", "computerUniqueIdentifierKey"}}));
    EXPECT_EQ(nextReply()["responseInfo"]["data"]["value"], *identity);

    struct Case {
        const char* name;
        json loginParam;
        json deviceInfo;  // null: not stored
        json expected;
    };
    // The device info is added only if login-param is stored as JSON text with autoLogin true and
    // the device info isn't empty. It goes in as a text, so {"id":"d1"} appears with escaped
    // quotes and not as a nested object. A login-param stored as an object is returned unchanged.
    const std::vector<Case> cases = {
        {"auto login off", R"({"autoLogin":false,"u":"a"})", "dev",
         R"({"autoLogin":false,"u":"a"})"},
        {"not JSON", "not json", "dev", "not json"},
        {"no device info", R"({"autoLogin":true})", nullptr, R"({"autoLogin":true})"},
        {"empty device info", R"({"autoLogin":true})", "", R"({"autoLogin":true})"},
        {"auto login on", R"({"autoLogin":true,"u":"a"})", R"({"id":"d1"})",
         R"({"autoLogin":true,"u":"a","userDeviceInfo":"{\"id\":\"d1\"}"})"},
        {"stored as an object", json{{"autoLogin", true}}, "dev", json{{"autoLogin", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send(request(1, 4, {{"key", "login-param"}, {"value", c.loginParam}}));
        // Sent in each case, null included, because a value from the case before would otherwise
        // still be stored.
        send(request(1, 4, {{"key", "user-device-info"}, {"value", c.deviceInfo}}));
        // Both write replies are taken first; otherwise the check below would read one of them
        // instead of the answer to the read.
        nextReply();
        nextReply();
        send(request(1, 5, {{"key", "login-param"}}));
        EXPECT_EQ(nextReply()["responseInfo"]["data"]["value"], c.expected);
    }
}

TEST_F(DesktopCommands, LanguagePageLogFallbackAndUnreadableRequests) {
    // Of the stored languages the reply carries the first, here zh-Hans-CN, region included.
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"zh-Hans-CN", "en"}));
    EXPECT_EQ(send(request(1, 1000)), 1u);
    EXPECT_EQ(
        nextReply(),
        (json{{"cmd", 1000},
              {"responseInfo",
               {{"error_code", 0}, {"message", ""}, {"data", {{"language", "zh-Hans-CN"}}}}}}));

    // The page log: the raw text goes to the HTTP log, the page hears nothing.
    const std::string raw = R"({"webType":1,"cmd":3000,"requestInfo":{"line":"page says hi"}})";
    // Sent as raw text because the log has to contain what the page wrote, not a rebuilt request.
    EXPECT_EQ(sendText(raw), 0u);
    EXPECT_TRUE(silent());
    const std::string httpLog = ZMSDKTools::appLogPath() + "/HttpRequstLog.txt";
    // The log file is polled, so the test doesn't depend on the line being written before the call
    // returns.
    EXPECT_TRUE(testing_support::waitFor([&] {
        return testing_support::readFile(httpLog).find("page says hi") != std::string::npos;
    }));

    struct Case {
        const char* name;
        std::optional<std::string> text;
        int64_t cmd;
    };
    // Text that can't be read as an object gives command 0, while "19x" is read up to its last
    // leading digit and gives 19. A requestInfo of the wrong type doesn't spoil the command
    // number.
    const std::vector<Case> cases = {
        {"unused number", request(1, 9).dump(), 9},
        {"beyond the table", request(1, 500).dump(), 500},
        {"not JSON", "cmd=5", 0},
        {"not an object", "[1,2,3]", 0},
        {"no text", std::nullopt, 0},
        {"requestInfo not an object", R"({"webType":1,"cmd":"19x","requestInfo":[1]})", 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sendText(c.text), 1u) << "answered at once";
        EXPECT_EQ(nextReply(), (json{{"cmd", c.cmd}, {"responseInfo", plainC()}}));
    }
}

// Numbers that do not fit clamp to the nearest end instead of being cast or wrapping around.
TEST(PageCommandRequest, IntegerValuesOutOfRangeClamp) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // 18446744073709551615 is 2^64 - 1, above the int64_t maximum of 2^63 - 1; wrapping would make
    // it -1. A fraction loses its decimals, so 2.9 gives 2, and a number written as text follows
    // the same limits.
    const std::pair<const char*, int64_t> cases[] = {
        {"1e300", kMax}, {"-1e300", kMin}, {"18446744073709551615", kMax},
        {"-3", -3},      {"2.9", 2},       {"\"99999999999999999999\"", kMax},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(PageCommandRequest::integerValue(json::parse(text)), expected) << text;
    }
}

// Sends one request for each pair of page type and command and checks which of five outcomes
// follows.
TEST_F(DesktopCommands, DispatchByPageTypeAndCommandNumber) {
    std::vector<int64_t> handled;
    // Notes the number and never uses the callback, so a command that reaches it leaves the page
    // without a reply. That is why the Handler cases also expect silence.
    auto handler = [&](MainJsInterface&, const PageCommandRequest& r,
                       const PageInterfaceObject::CallBack&) { handled.push_back(r.cmd); };
    for (int64_t cmd : {0, 27, 49, 76, 105}) native->setCommandHandler(cmd, handler);
    native->setCommandHandler(9, handler);  // not a handler row: ignored
    // Registered for the cloud-disk table: 1004 reaches it under page type 0 but takes the
    // fallback under 1.
    native->setCloudDiskHandler(1004, handler);

    enum class Expect { Handler, PlainA, PlainC, Language, Silence };
    struct Case {
        int64_t webType;
        int64_t cmd;
        Expect expect;
    };
    // Page types other than 0, 1 and 4 get no reply. Command 27 shows that the tables are
    // separate: it has a handler under type 1 and only the plain answer under 0. Command 9 stays
    // with the fallback although a handler was offered for it.
    const std::vector<Case> cases = {
        {1, 0, Expect::Handler},     {4, 0, Expect::Handler},    {2, 0, Expect::Silence},
        {7, 5, Expect::Silence},     {-1, 0, Expect::Silence},   {1, 3, Expect::Silence},
        {1, 9, Expect::PlainC},      {1, 18, Expect::PlainA},    {4, 34, Expect::PlainA},
        {1, 27, Expect::Handler},    {1, 49, Expect::Handler},   {4, 76, Expect::Handler},
        {1, 105, Expect::Handler},   {1, 106, Expect::PlainC},   {1, -1, Expect::PlainC},
        {4, 1000, Expect::Language}, {0, 1000, Expect::PlainC},  {1, 2000, Expect::PlainC},
        {1, 3000, Expect::Silence},  {0, 3000, Expect::Silence}, {0, 1004, Expect::Handler},
        {0, 1009, Expect::PlainC},   {1, 1004, Expect::PlainC},  {0, 0, Expect::PlainC},
        {0, 27, Expect::PlainC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("webType " + std::to_string(c.webType) + " cmd " + std::to_string(c.cmd));
        // The list is shared by all cases, so a call from an earlier one must not count here.
        handled.clear();
        send(request(c.webType, c.cmd));
        if (c.expect == Expect::Handler) {
            EXPECT_EQ(handled, std::vector<int64_t>{c.cmd});
            EXPECT_TRUE(silent());
            continue;
        }
        EXPECT_TRUE(handled.empty());
        if (c.expect == Expect::Silence) {
            EXPECT_TRUE(silent());
            continue;
        }
        const json reply = nextReply();
        EXPECT_EQ(reply["cmd"], c.cmd);
        if (c.expect == Expect::PlainC) {
            EXPECT_EQ(reply["responseInfo"], plainC());
        }
        if (c.expect == Expect::PlainA) {
            EXPECT_EQ(reply["responseInfo"],
                      (json{{"error_code", 0}, {"message", ""}, {"data", json::object()}}));
        }
        if (c.expect == Expect::Language) {
            // Only the presence of the member is checked, since the language itself depends on the
            // preferences and the system.
            EXPECT_TRUE(reply["responseInfo"]["data"].contains("language"));
        }
    }
}

// Every command of the table that a handler answers has its handler from the start: none of
// them takes the fallback.
TEST_F(DesktopCommands, EveryHandlerRowHasItsHandler) {
    for (int64_t cmd = 0; cmd <= MainJsCommandTable::kLastCommand; ++cmd) {
        const bool handlerRow = MainJsCommandTable::row(cmd).kind == MainJsCommand::Kind::Handler;
        // Compared for equality, so a handler on a row that should have none fails just like a
        // missing one.
        EXPECT_EQ(native->hasCommandHandler(cmd), handlerRow) << cmd;
    }
    for (const auto& row : MainJsCommandTable::cloudDiskCommands()) {
        EXPECT_TRUE(native->hasCloudDiskHandler(row.cmd)) << row.cmd;
    }
}

// The whole table sent as a page can send it, each command without members, with the desktop
// shell and the transfer module in place: under page types 0, 1 and 4 nothing the table names
// reaches the fallback (only the numbers it leaves unused do), and every command but the silent
// ones answers exactly once.
class WholeTable : public desktop_test::DesktopCommandTest {
  protected:
    // Cuts off what the commands could reach outside the test: the transfer link, the session bus
    // and the two openers.
    void SetUp() override {
        DesktopCommandTest::SetUp();
        // The transfer middleware's requests are refused at once.
        link->port = refusing.port();
        // The value is copied into a string at once, because the pointer from getenv may no longer
        // be valid after setenv.
        const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus) savedBus = bus;
        // Nothing is opened or shown outside the test: no file manager, no browser.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvalle-test-bus", 1);
        // Reports success without opening anything and keeps the address for the check at the end
        // of the test.
        default_application::setOpenerForTesting([this](const std::string& uri) {
            opened.push_back(uri);
            return true;
        });
        ZMFunctionTools::setDocumentOpenerForTesting([this](const std::string& uri) {
            opened.push_back(uri);
            return true;
        });
    }
    // The base fixture is taken down while the recording openers are still in place, so work that
    // ends then can't open anything real. They capture this and have to be removed before the
    // fixture is destroyed.
    void TearDown() override {
        DesktopCommandTest::TearDown();
        default_application::setOpenerForTesting(nullptr);
        ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
        if (savedBus) {
            setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    testing_support::ManualClockScope clock;
    testing_support::RefusingPort refusing;
    // Empty if the variable wasn't set, so that TearDown can tell "restore" from "remove".
    std::optional<std::string> savedBus;
    std::vector<std::string> opened;
};

TEST_F(WholeTable, NoCommandOfTheTableTakesTheFallback) {
    // One request with its two expectations: unused means that it must raise the fallback counter,
    // replies that it must be answered once.
    struct Sent {
        int64_t webType;
        int64_t cmd;
        bool unused;
        bool replies;
    };
    std::vector<Sent> all;
    for (int64_t webType : {1, 4}) {
        for (int64_t cmd = 0; cmd <= MainJsCommandTable::kLastCommand; ++cmd) {
            const MainJsCommand& row = MainJsCommandTable::row(cmd);
            // Both expectations come from the table row, so the test holds the dispatcher to what
            // the table says of itself.
            all.push_back({webType, cmd, row.kind == MainJsCommand::Kind::Unused, row.replies});
        }
        all.push_back({webType, 1000, false, true});
        for (const auto& row : MainJsCommandTable::ownCommands()) {
            all.push_back({webType, row.cmd, false, true});
        }
    }
    all.push_back({0, 4, false, true});
    all.push_back({0, 5, false, true});
    for (const auto& row : MainJsCommandTable::cloudDiskCommands()) {
        all.push_back({0, row.cmd, false, true});
    }

    // A multiset because the same number is sent under several page types: 1000 goes in once for
    // type 1 and once for type 4, and one answer would not cover both.
    std::multiset<int64_t> expected;
    for (const Sent& sent : all) {
        SCOPED_TRACE("webType " + std::to_string(sent.webType) + " cmd " +
                     std::to_string(sent.cmd));
        // The counter runs on over the whole test, so only the difference around one request tells
        // whether this command took the fallback.
        const uint64_t before = native->fallbackReplies();
        send(request(sent.webType, sent.cmd));
        // Work the command posted runs before the next one is sent (a log-out ends first).
        desktop_test::drainMainContext();
        EXPECT_EQ(native->fallbackReplies() - before, sent.unused ? 1u : 0u);
        if (sent.replies) expected.insert(sent.cmd);
    }
    // The replies that come from background work, a refused connection or the end of a wait for
    // the tunnel arrive later.
    EXPECT_TRUE(testing_support::waitFor(
        [&] {
            // Time stands still unless it is moved here. Each poll adds a second, so waits
            // measured on this clock run out without taking that long.
            clock.advance(1.0);
            return view->scripts.size() >= expected.size();
        },
        20.0));
    // The wait ends as soon as enough replies are there. Running what is still queued lets a
    // surplus reply arrive, and the comparison below then fails on it.
    desktop_test::drainMainContext();
    std::multiset<int64_t> answered;
    // A reply without a command number counts as -1, which is never expected, so it fails the
    // comparison instead of being skipped.
    for (const json& reply : view->replies()) answered.insert(reply.value("cmd", int64_t{-1}));
    EXPECT_EQ(answered, expected);
    EXPECT_FALSE(std::any_of(opened.begin(), opened.end(), [](const std::string& uri) {
        // Tests for the prefix, so https addresses match as well; other addresses may be opened.
        return uri.rfind("http", 0) == 0;
    })) << "no command without members opens a web address";
}

TEST_F(DesktopCommands, ConsoleShowsEveryTableRequestButTheTaskListPoll) {
    // An empty handler replaces the real one, so that sending 27 does no work that could write to
    // the console itself.
    native->setCommandHandler(27, [](auto&, auto&, auto&) {});
    ::testing::internal::CaptureStderr();
    // The markers make each request recognizable in the captured text: the one of 27 must be
    // absent, the one of 26 present.
    send(request(1, 27, {{"marker", "poll-27"}}));
    send(request(4, 26, {{"marker", "version-26"}, {"kid", "secret-kid"}}));
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("poll-27"), std::string::npos);
    EXPECT_NE(console.find("sendRequest:"), std::string::npos);
    EXPECT_NE(console.find("version-26"), std::string::npos);
    EXPECT_EQ(console.find("secret-kid"), std::string::npos) << "console lines are masked";
}

TEST_F(DesktopCommands, ScriptErrorsOfRepliesAreLoggedWithTheTextSent) {
    // Makes the recorder report a script error for the replies it is given.
    view->failWith = "ReferenceError: EasyJS is gone";
    // An unused number is enough: its plain reply is sent at once and meets the error.
    send(request(1, 9));
    const std::string transferLog = ZMSDKTools::appLogPath() + "/DataTransmit.txt";
    EXPECT_TRUE(testing_support::waitFor([&] {
        const std::string log = testing_support::readFile(transferLog);
        // The log holds the script's text with its quotes escaped, so the search looks for a
        // backslash before each quote around cmd.
        return log.find("js_execute_err____cmd=9 \n responseString={\\\"cmd\\\":9") !=
               std::string::npos;
    })) << testing_support::readFile(transferLog);
}

}  // namespace
