// Request and hello signatures.
#include "platform/BuildSettings.h"
#include "services/ZMHttpURL.h"
#include "services/ZMSDKTools.h"

#include <openssl/evp.h>

#include <vector>

std::string ZMHttpURL::appID() {
    return BuildSettings::shared().appId;
}
std::string ZMHttpURL::appKey() {
    return BuildSettings::shared().appKey;
}
std::string ZMHttpURL::detailSsig() {
    return BuildSettings::shared().ssigDetail;
}
std::string ZMHttpURL::filePathSsig() {
    return BuildSettings::shared().ssigFilePath;
}

// The 64 derived bytes become 88 characters of Base64, the last two of them "=" padding, which is
// kept. Whoever compares signatures must keep it too.
std::string ZMHttpURL::deriveSignature(const std::string& message, const std::string& key,
                                       int64_t timestamp, int modulus) {
    // A zero modulus would divide by zero in the next step.
    if (modulus <= 0) return {};
    int64_t remainder = timestamp % modulus;
    // In C++ the remainder takes the sign of the timestamp. With modulus 10, timestamp -3 gives
    // -3, then 7, then 8 iterations; timestamp 34 gives 5. The count thus stays within 1..modulus,
    // and PBKDF2 needs at least 1.
    if (remainder < 0) remainder += modulus;
    int iterations = static_cast<int>(remainder) + 1;
    unsigned char derived[64];
    if (PKCS5_PBKDF2_HMAC(message.data(), static_cast<int>(message.size()),
                          reinterpret_cast<const unsigned char*>(key.data()),
                          static_cast<int>(key.size()), iterations, EVP_sha256(), sizeof derived,
                          derived) != 1) {
        return {};
    }
    // Room for 4 * 22 = 88 characters and the closing NUL that EVP_EncodeBlock writes but leaves
    // out of the length it returns.
    unsigned char encoded[4 * ((sizeof derived + 2) / 3) + 1];
    int length = EVP_EncodeBlock(encoded, derived, sizeof derived);
    std::string text(reinterpret_cast<char*>(encoded), static_cast<size_t>(length));
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::string ZMHttpURL::signWithParams(const nlohmann::ordered_json* params, int64_t timestamp) {
    const BuildSettings& settings = BuildSettings::shared();
    std::string paramsText;
    // Null parameters and parameters that give no JSON text both sign as empty text, not as an
    // error.
    if (params) paramsText = ZMSDKTools::dicToJsonString(*params).value_or("");
    std::string message =
        settings.signaturePrefix + paramsText + settings.appKey + std::to_string(timestamp);
    // The timestamp counts twice, as the end of the message and through the iteration count, so
    // the verifier needs exactly the same value.
    return deriveSignature(message, settings.appKey, timestamp, settings.signatureModulus);
}

std::string ZMHttpURL::signWithDeviceId(const std::string& deviceId, const std::string& nonce,
                                        int64_t timestampMillis) {
    const BuildSettings& settings = BuildSettings::shared();
    // Unlike the request signature, this message has neither the prefix nor the app key, which
    // enters as the salt alone. The fields are joined without separators, so their order matters.
    std::string message = deviceId + std::to_string(timestampMillis) + nonce;
    return deriveSignature(message, settings.appKey, timestampMillis, settings.signatureModulus);
}
