// The account-bind check and the device's disk requests through the cloud's gateway proxy, as the
// desktop and login pages ask for them (commands 1004 to 1008). Each uses only the values the page
// passed, never the signed-in session, and completes once on the main context with a code and a
// data object; the pages wrap these in their own reply shapes.
#pragma once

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
        // 1008's body repeats "x-service" and "x-route" beside "kid".
        bool infoBodyNamesRoute = false;
        // 1004: a failing bind list after the answer 28009 passes on the list's data (else {}).
        bool bindListFailureKeepsData = false;
    };

    static constexpr const char* kService = "lprocd";
    static constexpr const char* kDiskListRoute = "/pcnas/disk/list";
    static constexpr const char* kDiskStatusRoute = "/pcnas/disk/status";
    static constexpr const char* kDiskUpdateRoute = "/pcnas/disk/update";
    static constexpr const char* kInfoRoute = "/pcnas/info";
    static constexpr const char* kBindCheckPath = "/app/api/cloud/v3/accountIsBind";
    // Bind answers of the cloud.
    static constexpr int64_t kBoundToThisAccount = 28011;
    static constexpr int64_t kBoundElsewhere = 28009;

    CloudDiskRequests() = delete;

    // Runs command 1004 to 1008 with the page's "requestInfo"; other numbers complete with
    // -99999 and {}.
    static void run(int64_t cmd, const json& requestInfo, const Variant& variant,
                    Completion completion);

    // Whether the device's default disk is set: the disk-status request, its code and data.
    static void defaultDiskSetState(const std::string& deviceId, const std::string& accessToken,
                                    Completion completion);

    // The proxy address for a device, the token and the device id percent-encoded as query values.
    static std::string proxyAddress(const std::string& accessToken, const std::string& deviceId);

  private:
    static void bindCheck(const json& requestInfo, const Variant& variant, Completion completion);
    static void info(const json& requestInfo, const Variant& variant, Completion completion);
    static void proxyRequest(const std::string& accessToken, const std::string& deviceId,
                             const char* route, json body, Completion completion);
};
