// Where requests go and how they are signed: cloud bases per environment, the device request
// base, page routes, the application id and key, and the request and hello signatures.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

class ZMHttpURL {
  public:
    ZMHttpURL() = delete;

    static std::string appID();
    static std::string appKey();
    // The "ssig" values some device requests carry in their body.
    static std::string detailSsig();
    static std::string filePathSsig();

    // Production image base when the environment value is 4, else the test one.
    static std::string appCloudImageDomain();
    // Domain type 0: the cloud API base of the current environment. The first call logs it.
    static std::string appCloudRequestDomain(int64_t domainType);
    // The base of device API requests; every change is logged once.
    static std::string appDeviceRequestDomain();

    // The route of the gateway that forwards a request to one of the device's services (named by
    // the "X-Service" and "X-Route" headers), appended to a request base.
    static constexpr const char* kGatewayProxyPath = "/gateway/api/v2/proxy";
    // `address` + "?accessToken=<accessToken>&deviceId=<deviceId>": how gateway routes are told
    // the account and the device they act for.
    static std::string withAccessTokenAndDeviceId(const std::string& address,
                                                  const std::string& accessToken,
                                                  const std::string& deviceId);

    // Page route of a page type (0..7) in its local or remote form; "" for other types.
    static std::string webRelatePathFromType(uint64_t type, bool useLocalWeb);

    // Signature of a request's parameters (null or not a dictionary: signs the empty text) at a
    // timestamp in seconds. "" when the key derivation fails.
    static std::string signWithParams(const nlohmann::ordered_json* params, int64_t timestamp);
    static std::string signWithParams(const nlohmann::ordered_json& params, int64_t timestamp) {
        return signWithParams(&params, timestamp);
    }
    // Hello signature of the subscription socket; the timestamp is in milliseconds.
    static std::string signWithDeviceId(const std::string& deviceId, const std::string& nonce,
                                        int64_t timestampMillis);

    // The signature core, exposed so the simulator can verify with explicit settings:
    // PBKDF2-HMAC-SHA256(message, salt = key, iterations = timestamp % modulus + 1, 64 bytes),
    // Base64 with "+" -> "-" and "/" -> "_". "" on failure.
    static std::string deriveSignature(const std::string& message, const std::string& key,
                                       int64_t timestamp, int modulus);
};
