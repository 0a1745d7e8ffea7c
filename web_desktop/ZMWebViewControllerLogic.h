// What the desktop page's host decides, apart from the toolkit: the page address with the session
// values, what a navigation does, and the scripts that hand native events and device WebSocket
// messages to the page. ZMWebViewController (web_desktop/ui) applies them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

class ZMWebViewControllerLogic {
  public:
    using json = nlohmann::ordered_json;
    ZMWebViewControllerLogic() = delete;

    // The values the desktop page's address carries (empty: not set).
    struct SessionValues {
        std::string kid;         // device token
        std::string ak;          // cloud access token
        std::string deviceId;    // chosen device's id
        std::string userId;      // signed-in account's id
        std::string userName;    // the account's phone number
        std::string deviceType;  // chosen device's type
    };
    // The device manager's current values; `userName` is the account's phone number, or its
    // nickname when `nickNameAsUserName` (the photo-preview page's address).
    static SessionValues currentSessionValues(bool nickNameAsUserName = false);

    // `originAndRoute` followed by "?kid=..&ak=..&deviceId=..&userId=..&userName=..&deviceType=..
    // &isDeskApp=1&isMacOS=1"; every value percent-encoded, a value that is not set written as "".
    static std::string sessionPageAddress(const std::string& originAndRoute,
                                          const SessionValues& values);
    // `value` with everything but the unreserved characters percent-encoded.
    static std::string encodedQueryValue(const std::string& value);

    // "http://127.0.0.1:<port>/rozo/index.html/#/desktop?kid=..&ak=..&deviceId=..&userId=..
    // &userName=..&deviceType=..&isDeskApp=1&isMacOS=1"; every value percent-encoded, a value
    // that is not set written as "".
    static std::string desktopPageAddress(uint16_t port, const SessionValues& values);
    // The address for the console, tokens masked.
    static std::string addressForLog(const std::string& address);

    enum class Navigation {
        Allow,           // the page navigates as it asked
        OpenInBrowser,   // a new-window request for the outside sign-in address
        LoadInThisView,  // any other new-window request: loaded here instead
    };
    static Navigation decideNavigation(bool hasTargetFrame, const std::string& url,
                                       const std::string& externalSignInAddress);

    // `text` as one double-quoted script string: backslash, quote, line feed, carriage return,
    // form feed, U+2028 and U+2029 escaped, nothing else changed.
    static std::string scriptStringLiteral(const std::string& text);
    // A script that calls the page function `function` with `argument` (script text) when the
    // page defines it, and evaluates to whether it did.
    static std::string guardedCallScript(const std::string& function, const std::string& argument);
    static std::string backHomePositionScript(int position);
    static std::string receiveCloudBindTokenScript(const std::string& token);
    static std::string openFolderLocationScript(const std::string& path,
                                                const std::string& isSecret);

    // What a WebSocket notification's object turns into: a script for the page, or (none) only
    // a transfer-log line. `failureLogLine` is logged when the script reports an error.
    struct WebSocketDelivery {
        std::optional<std::string> script;
        std::string function;        // the page function the script calls
        std::string failureLogLine;  // the script failed (or, without a script, the line to log)
    };
    // Nothing at all for a notification without an object (null).
    static std::optional<WebSocketDelivery> websocketDelivery(const json& object);
};
