// What the desktop page's host decides: its address, navigations and the scripts that carry native
// events and WebSocket messages to the page.
#include "platform/BoundedJson.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "web_desktop/ZMWebViewControllerLogic.h"

#include <gtest/gtest.h>

namespace {

using Logic = ZMWebViewControllerLogic;
using json = nlohmann::ordered_json;

// The port must match the 8123 the tests pass to desktopPageAddress. The query stands after the #,
// so it belongs to the fragment, which a browser does not send to the server.
constexpr const char* kBase = "http://127.0.0.1:8123/rozo/index.html/#/desktop?";

TEST(DesktopHostAddress, ValuesArePercentEncodedAndMissingOnesEmpty) {
    // The rows fill the session values by position: device token, access token, device id, user
    // id, user name, device type. Changing the order of those members would silently shift every
    // row.
    struct Case {
        const char* name;
        Logic::SessionValues values;
        const char* query;
    };
    const std::vector<Case> cases = {
        {"all set",
         {"kid-1", "ak-1", "dev-1", "u-1", "13800000000", "7"},
         "kid=kid-1&ak=ak-1&deviceId=dev-1&userId=u-1&userName=13800000000&deviceType=7"
         "&isDeskApp=1&isMacOS=1"},
        {"nothing set",
         {},
         "kid=&ak=&deviceId=&userId=&userName=&deviceType=&isDeskApp=1&isMacOS=1"},
        {"no account",
         {"kid-1", "ak-1", "dev-1", "", "", "7"},
         "kid=kid-1&ak=ak-1&deviceId=dev-1&userId=&userName=&deviceType=7&isDeskApp=1&isMacOS=1"},
        {"awkward characters",
         {"a&b=c", "x y+z", "d#1?", "100%", "+86 138", "\xE4\xB8\xAD/'\""},
         "kid=a%26b%3Dc&ak=x%20y%2Bz&deviceId=d%231%3F&userId=100%25&userName=%2B86%20138"
         "&deviceType=%E4%B8%AD%2F%27%22&isDeskApp=1&isMacOS=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole address is compared, so the order of the parameters is fixed too. A space must
        // become %20 and a plus sign %2B, and a character outside ASCII is encoded byte by byte
        // from its UTF-8 form, as in %E4%B8%AD.
        EXPECT_EQ(Logic::desktopPageAddress(8123, c.values), std::string(kBase) + c.query);
    }
}

TEST(DesktopHostAddress, TakesTheSessionFromTheDeviceManagerAndMasksTokensInTheLog) {
    auto& manager = ZMDeviceManager::shareDeviceManager();
    manager.setDeviceToken("secret-kid");
    manager.setAccessToken("secret-ak");
    auto device = std::make_shared<ZMDeviceInfo>();
    device->device_id = "dev-9";
    device->device_type = "12";
    manager.setCurrentConnectDevice(device);
    auto account = std::make_shared<ZMCloudAccountModel>();
    account->userId = "user-9";
    account->phoneNumber = "555";
    manager.setCloudAccountModel(account);

    // Two steps are tested together: reading the shared manager, where the account's phone number
    // becomes userName, and building the address from the result.
    const std::string address = Logic::desktopPageAddress(8123, Logic::currentSessionValues());
    EXPECT_EQ(address, std::string(kBase) +
                           "kid=secret-kid&ak=secret-ak&deviceId=dev-9&userId=user-9&userName=555"
                           "&deviceType=12&isDeskApp=1&isMacOS=1");
    const std::string logged = Logic::addressForLog(address);
    EXPECT_EQ(logged.find("secret-kid"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret-ak"), std::string::npos) << logged;
    // Masking must be limited to the tokens; the device id stays readable in the log.
    EXPECT_NE(logged.find("deviceId=dev-9"), std::string::npos) << logged;

    // The manager outlives this test, so the session is put back to nothing. The checks above are
    // EXPECTs, which do not return early, so this is reached even when one fails.
    manager.setDeviceToken("");
    manager.setAccessToken("");
    manager.setCurrentConnectDevice(nullptr);
    manager.setCloudAccountModel(nullptr);
}

// A navigation that has a target frame is allowed even to the sign-in address. Without one, an
// address that contains the sign-in setting goes to the browser, and other addresses load in the
// same view. The wrap.invalid row shows that the setting may stand anywhere in the address, not
// just at its start.
TEST(DesktopHostNavigation, DecisionTable) {
    using N = Logic::Navigation;
    const std::string signIn = "http://signin.storage.invalid/login";
    struct Case {
        bool hasTarget;
        std::string url;
        std::string signInSetting;
        N expected;
    };
    const std::vector<Case> cases = {
        {true, "http://127.0.0.1:8123/rozo/index.html/#/desktop", signIn, N::Allow},
        {true, signIn + "?next=1", signIn, N::Allow},
        {false, signIn + "?next=1", signIn, N::OpenInBrowser},
        {false, "https://wrap.invalid/?u=" + signIn, signIn, N::OpenInBrowser},
        {false, "http://127.0.0.1:8123/rozo/index.html/#/other", signIn, N::LoadInThisView},
        {false, "https://example.invalid/", "", N::LoadInThisView},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Logic::decideNavigation(c.hasTarget, c.url, c.signInSetting), c.expected)
            << c.url;
    }
}

TEST(DesktopHostScripts, TextsReachThePageUnchanged) {
    // The position is a number and goes into the call without quotes, unlike the texts below.
    EXPECT_EQ(Logic::backHomePositionScript(0), "backHomePosition(0)");
    EXPECT_EQ(Logic::backHomePositionScript(1), "backHomePosition(1)");
    // U+2028 and U+2029 are legal in JSON texts but ended a line inside older JavaScript string
    // literals, so they have to be escaped. The percent sign and the single quote need no escape
    // between double quotes.
    EXPECT_EQ(Logic::receiveCloudBindTokenScript("t\"o\\k\ne%n'\r\f\u2028\u2029"),
              "receiveCloudBindToken(\"t\\\"o\\\\k\\ne%n'\\r\\f\\u2028\\u2029\")");
    EXPECT_EQ(Logic::openFolderLocationScript("/My \"Docs\"", "1"),
              "openFolderLocation(\"/My \\\"Docs\\\"\",\"1\")");
}

TEST(DesktopHostWebSocket, NotificationToPageFunctionTable) {
    // A webType of 0 or 1 chooses the page function, and the text "1" works like the number. The
    // message must itself parse as JSON, since it becomes the call's argument as it stands, not as
    // a quoted string.
    struct Case {
        const char* name;
        json object;
        const char* function;  // nullptr: only logged
        const char* argument;
        const char* logPrefix;
    };
    const std::vector<Case> cases = {
        {"link opened, web-server socket",
         {{"webType", 0}, {"message", "{\"code\":-2000}"}},
         "receiveWebsocketMsg",
         "{\"code\":-2000}",
         "-1-ngWebsocket----:"},
        {"subscription socket",
         {{"webType", 1}, {"message", "{\"a\":[1,\"x\"]}"}},
         "receiveDeviceInfosocketMsg",
         "{\"a\":[1,\"x\"]}",
         "-1-deviceInfoWebsocket----:"},
        {"webType as text",
         {{"webType", "1"}, {"message", "[1]"}},
         "receiveDeviceInfosocketMsg",
         "[1]",
         "-1-deviceInfoWebsocket----:"},
        {"other webType",
         {{"webType", 2}, {"message", "{\"code\":-2000}"}},
         nullptr,
         "",
         "--Websocket----:"},
        {"not JSON", {{"webType", 0}, {"message", "hello"}}, nullptr, "", "--Websocket----:"},
        {"no webType", {{"message", "{}"}}, nullptr, "", "--Websocket----:"},
        {"not an object", json::array({1}), nullptr, "", "--Websocket----:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result has two levels: no delivery at all, or a delivery whose script may be absent
        // when the message is just logged.
        auto delivery = Logic::websocketDelivery(c.object);
        ASSERT_TRUE(delivery);
        // rfind with position 0 tests whether the line starts with the prefix, without searching
        // further.
        EXPECT_EQ(delivery->failureLogLine.rfind(c.logPrefix, 0), 0u) << delivery->failureLogLine;
        if (!c.function) {
            EXPECT_FALSE(delivery->script);
            continue;
        }
        ASSERT_TRUE(delivery->script);
        EXPECT_EQ(delivery->function, c.function);
        const std::string f = c.function;
        // The typeof test lets the script end in false, instead of throwing, while the page has
        // not yet defined the function.
        EXPECT_EQ(*delivery->script, "if(typeof window." + f + " === 'function'){window." + f +
                                         "(" + c.argument + ");true;}else{false;}");
    }
    // Null gives no delivery, unlike the array in the table, which still gives a line for the log.
    EXPECT_FALSE(Logic::websocketDelivery(nullptr));
}

// A device message nested deeper than any reply the program walks is refused like text that is
// not JSON: it is logged, never handed to the page.
TEST(DesktopHostWebSocket, AMessageNestedTooDeepIsOnlyLogged) {
    // One level past the limit. The brackets are closed again below, so the text is well-formed
    // JSON and depth is the sole reason to refuse it.
    const std::string deep(bounded_json::kMaxDepth + 1, '[');
    const std::string message = deep + std::string(deep.size(), ']');
    // With webType 0 a shallower message would go to receiveWebsocketMsg; here it must get the
    // same log prefix as text that is not JSON.
    auto delivery = Logic::websocketDelivery(json{{"webType", 0}, {"message", message}});
    ASSERT_TRUE(delivery);
    EXPECT_FALSE(delivery->script);
    EXPECT_EQ(delivery->failureLogLine.rfind("--Websocket----:", 0), 0u);
}

}  // namespace
