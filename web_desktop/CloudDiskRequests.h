// The account-bind check and the device's disk requests through the cloud's gateway proxy, as the
// desktop and login pages ask for them (commands 1004 to 1008): 1004 whether the account is bound
// to the device and in which state, 1005 the disk list, 1006 whether a default disk is set, 1007
// set the default disk, 1008 the storage service's information. Each uses only the values the
// page passed, never the signed-in session, and completes once on the main context with a code
// and a data object; the pages answer these in their own reply shapes, always with empty texts.
#pragma once

#include "web_desktop/PageInterfaceObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

class CloudDiskRequests {
  public:
    using json = nlohmann::ordered_json;
    using Completion = std::function<void(int64_t code, const json& data)>;

    // Where the two pages differ.
    struct Variant {
        // The reply's "responseInfo" members.
        PageReplyShape replyShape = PageReplyShape::E;
        // 1008's body repeats "x-service" and "x-route" beside "kid".
        bool infoBodyNamesRoute = false;
        // 1004: a failing bind list after the answer 28009 passes on the list's data (else {}).
        bool bindListFailureKeepsData = false;

        static Variant desktopPage();
        static Variant loginPage();
    };

    static constexpr const char* kService = "lprocd";
    static constexpr const char* kDiskListRoute = "/pcnas/disk/list";
    static constexpr const char* kDiskStatusRoute = "/pcnas/disk/status";
    static constexpr const char* kDiskUpdateRoute = "/pcnas/disk/update";
    static constexpr const char* kInfoRoute = "/pcnas/info";
    static constexpr const char* kBindCheckPath = "/app/api/cloud/v3/accountIsBind";
    // Bind answers of the cloud that lead on.
    static constexpr int64_t kBoundToThisAccount = 28011;
    static constexpr int64_t kBoundElsewhere = 28009;

    CloudDiskRequests() = delete;

    static bool isCloudDiskCommand(int64_t cmd) { return cmd >= 1004 && cmd <= 1008; }

    // Runs the page's command and answers it through `page` in the variant's shape with empty
    // texts; the page object stays alive until the reply is sent.
    static void answer(PageInterfaceObject& page, const PageCommandRequest& request,
                       const PageInterfaceObject::CallBack& callBack, const Variant& variant);

    // Runs command 1004 to 1008 with the page's "requestInfo"; other numbers complete with
    // -99999 and {}.
    static void run(int64_t cmd, const json& requestInfo, const Variant& variant,
                    Completion completion);

    // Whether the device's default disk is set: the disk-status request, its code and data ({}
    // when the reply has none). Without a completion the answer is dropped.
    static void defaultDiskSetState(const std::string& deviceId, const std::string& accessToken,
                                    Completion completion);

    // The proxy address for a device, the token and the device id percent-encoded as query
    // values (a token or id from the page cannot add query items of its own).
    static std::string proxyAddress(const std::string& accessToken, const std::string& deviceId);

    // A JSON "status" or "allowUser" read as a switch: true, a non-zero number, or a text
    // starting with "y", "t" or a digit 1 to 9 (after blanks, sign and zeros); anything else,
    // and a missing value, is false.
    static bool boolValue(const json* value);

  private:
    static void bindCheck(const json& requestInfo, const Variant& variant, Completion completion);
    static void info(const json& requestInfo, const Variant& variant, Completion completion);
    static void proxyRequest(const std::string& accessToken, const std::string& deviceId,
                             const char* route, json body, Completion completion);
};
