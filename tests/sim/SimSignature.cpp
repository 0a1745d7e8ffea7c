/*
 * Recomputes the signature a request should carry from its method, body and timestamp, then
 * compares it with the header that was sent.
 */
#include "sim/SimSignature.h"

#include "platform/BuildSettings.h"
#include "services/ZMHttpURL.h"
#include "services/ZMSDKTools.h"

#include <cctype>

namespace sim {

namespace {

std::optional<int64_t> timestampOf(const SimRequest& request) {
    auto text = request.queryItem("timestamp");
    // Eighteen digits always fit in an int64_t, so the loop below cannot overflow.
    if (!text || text->empty() || text->size() > 18) return std::nullopt;
    int64_t value = 0;
    for (char c : *text) {
        // Rejects signs and spaces too; the cast is needed because isdigit is undefined for
        // negative chars.
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<std::string> SimSignature::expected(const SimRequest& request) {
    auto timestamp = timestampOf(request);
    if (!timestamp) return std::nullopt;
    std::string paramsText;
    if (request.method == "POST") {
        json body = request.jsonBody();
        // A body that is not a JSON object leaves the text empty, as for other methods.
        if (body.is_object()) paramsText = ZMSDKTools::dicToJsonString(body).value_or("");
    }
    const BuildSettings& settings = BuildSettings::shared();
    std::string message =
        settings.signaturePrefix + paramsText + settings.appKey + std::to_string(*timestamp);
    return ZMHttpURL::deriveSignature(message, settings.appKey, *timestamp,
                                      settings.signatureModulus);
}

bool SimSignature::verify(const SimRequest& request) {
    auto sent = request.header("X-API-SIGN");
    if (!sent || sent->empty()) return false;
    if (request.queryItem("appId") != BuildSettings::shared().appId) return false;
    auto wanted = expected(request);
    // An empty result never counts as a match.
    return wanted && !wanted->empty() && *wanted == *sent;
}

}  // namespace sim
