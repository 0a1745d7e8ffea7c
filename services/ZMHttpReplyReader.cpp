#include "services/ZMHttpReplyReader.h"

#include "platform/JsonFields.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <string_view>

namespace {

using json = nlohmann::ordered_json;
using Bytes = ZMResponseInfo::Bytes;

// How an absent value reads in a diagnostic text.
constexpr const char* kAbsent = "(null)";

std::string compactText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The length of the longest start of `text` of at most `limit` bytes that ends on a character
// boundary of UTF-8.
size_t utf8Cut(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

std::string cutMarker(size_t total) {
    return "... [" + std::to_string(total) + " bytes]";
}

// A body or value in a diagnostic text: at most a few KiB of it, the length of the rest noted.
std::string cutText(std::string text) {
    if (text.size() <= ZMHttpReplyReader::kDiagnosticBodyBytes) return text;
    size_t total = text.size();
    text.resize(utf8Cut(text, ZMHttpReplyReader::kDiagnosticBodyBytes));
    return text + cutMarker(total);
}

// Each piece is masked on its own after it was cut, so masking never reads more than the cut
// piece, and a secret that the cut ends inside cannot swallow the pieces after it.
std::string masked(const std::string& text) {
    return ZMSDKTools::maskSecretsInLogText(text);
}

std::string orAbsent(const std::optional<std::string>& text) {
    return text ? masked(cutText(*text)) : kAbsent;
}

std::string readable(const std::optional<json>& value) {
    return value ? masked(cutText(compactText(*value))) : kAbsent;
}

// The body as UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::string> bodyText(const Bytes& body) {
    return ZMSDKTools::objectTojsonString(body);
}

// The start of a reply body for a diagnostic text, masked; the placeholder when it is not UTF-8.
std::string diagnosticBody(const Bytes& body) {
    if (body.size() <= ZMHttpReplyReader::kDiagnosticBodyBytes) {
        auto text = bodyText(body);
        return text ? masked(*text) : kAbsent;
    }
    std::string_view whole(reinterpret_cast<const char*>(body.data()), body.size());
    std::string piece(whole.substr(0, utf8Cut(whole, ZMHttpReplyReader::kDiagnosticBodyBytes)));
    auto text = ZMSDKTools::objectTojsonString(Bytes(piece.begin(), piece.end()));
    return text ? masked(*text) + cutMarker(body.size()) : kAbsent;
}

std::optional<std::string> messageText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return std::nullopt;
    if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
    return compactText(value);
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool hasCodeMember(const json& reply) {
    return member(reply, "error_code") != nullptr || member(reply, "code") != nullptr;
}

// Code and message of a reply object in either key convention.
void takeCodeAndMessage(const json& reply, ZMResponseInfo& info) {
    const json* code = member(reply, "error_code");
    if (!code) code = member(reply, "code");
    info.responseCode = code ? json_fields::integerValue(*code) : 0;
    if (info.responseCode == 0) return;
    const json* message = member(reply, "error_msg");
    if (!message) message = member(reply, "msg");
    if (message) info.responseMessage = messageText(*message);
}

// The code of an exchange that brought no usable reply.
int64_t failureCode(const ZMHttpOutcome& outcome) {
    if (outcome.timedOut) return result_code::kTimedOut;
    if (outcome.tooLarge) return result_code::kReplyTooLarge;
    if (outcome.refused) return result_code::kRequestFailed;
    const NetworkStatus status = ZMDeviceManager::shareDeviceManager().networkStatus();
    return (status == network_status::kUnknown || status == network_status::kNoNetwork)
               ? result_code::kNoNetwork
               : result_code::kRequestFailed;
}

std::string errorText(const ZMHttpOutcome& outcome) {
    return outcome.failed ? masked(outcome.errorText) : "= nil";
}

// The texts of a reply as text and of a reply object differ in the reply piece and in the spaces
// before the end.
std::string replyDiagnostic(const ZMHttpExchangeContext& context, const std::string& replyPiece,
                            const char* ending) {
    return "ZMHttpRequest response.URL = " + masked(cutText(context.url)) + "\n" +
           " requestBody = " + readable(context.requestBody) + "\n" + replyPiece + " \n" +
           "xroute=" + orAbsent(context.xRoute) + " \n" + "xserver=" + orAbsent(context.xService) +
           ending;
}

// A reply whose body is told as text.
std::string replyText(const ZMHttpExchangeContext& context, const Bytes& body) {
    return replyDiagnostic(context, ", responseString = " + diagnosticBody(body), " \n\n");
}

// A reply object of the signed request.
std::string replyObjectText(const ZMHttpExchangeContext& context, const json& reply) {
    return replyDiagnostic(context, ", responseDict = " + masked(cutText(compactText(reply))),
                           "  \n\n");
}

// A plain request that brought no usable reply.
std::string failureText(const ZMHttpExchangeContext& context, const ZMHttpOutcome& outcome) {
    return "ZMHttpRequest requestURL = " + masked(cutText(context.url)) + "\n" +
           ", requestBody = " + readable(context.requestBody) + "\n" +
           ", error = " + errorText(outcome) +
           " httpResponseCode=" + std::to_string(outcome.status) + "\n\n";
}

// A signed request that brought no usable reply.
std::string signedFailureText(const ZMHttpExchangeContext& context, const ZMHttpOutcome& outcome) {
    return "ZMHttpRequest requestURL = " + masked(cutText(context.url)) + "\n" +
           ", requestBody = " + readable(context.requestBody) + "\n" +
           ", error=" + errorText(outcome) + "\n" +
           ", httpResponseCode = " + std::to_string(outcome.status) + " " + "\n\n";
}

}  // namespace

ZMResponseInfo ZMHttpReplyReader::plainReply(
    const ZMHttpExchangeContext& context, const ZMHttpOutcome& outcome,
    const std::function<std::optional<json>(const ZMHttpRequest::Bytes&)>& parser) {
    ZMResponseInfo info;
    bool completed = !outcome.failed;
    if (completed && !outcome.body.empty()) {
        info.contentType = outcome.mimeType;
        std::optional<json> reply;
        if (parser) reply = parser(outcome.body);
        if (!reply) reply = ZMSDKTools::jsonDataToDictionary(outcome.body);
        bool serverCode = reply && hasCodeMember(*reply);
        if (reply && (serverCode || outcome.status < 400)) {
            takeCodeAndMessage(*reply, info);
            // Moved, not copied: a reply can hold a list of thousands of entries.
            auto data = reply->find("data");
            if (data != reply->end()) {
                info.responseData = std::move(*data);
            } else {
                info.responseData = std::move(*reply);
            }
            if (info.responseCode != 0) info.responseFullMsg = replyText(context, outcome.body);
            return info;
        }
        // Not a JSON object, or an HTTP error without a code of the server's own.
        info.responseCode = result_code::kRequestFailed;
        info.responseMessage = bodyText(outcome.body);
        info.responseFullMsg = replyText(context, outcome.body);
        return info;
    }
    if (completed && outcome.status >= 400) {
        // An HTTP error with an empty body is a failure whatever the network status says.
        info.responseCode = result_code::kRequestFailed;
        info.responseFullMsg = replyText(context, outcome.body);
        return info;
    }
    info.responseCode = failureCode(outcome);
    info.responseFullMsg = failureText(context, outcome);
    return info;
}

ZMResponseInfo ZMHttpReplyReader::signedReply(const ZMHttpExchangeContext& context,
                                              const ZMHttpOutcome& outcome) {
    ZMResponseInfo info;
    if (outcome.failed || outcome.status != 200) {
        info.responseCode = failureCode(outcome);
        info.responseFullMsg = signedFailureText(context, outcome);
        return info;
    }
    info.contentType = outcome.mimeType;
    std::optional<json> reply = ZMSDKTools::jsonDataToDictionary(outcome.body);
    if (!reply) {
        // Not JSON: the bytes themselves are the reply (the local gateway passes them on).
        info.responseCode = 0;
        info.responseData = outcome.body;
        info.responseMessage = bodyText(outcome.body);
        info.responseFullMsg = replyText(context, outcome.body);
        return info;
    }
    takeCodeAndMessage(*reply, info);
    if (const json* data = member(*reply, "data")) {
        info.responseData = *data;
    } else {
        info.responseData = *reply;
        info.responseFullMsg = replyObjectText(context, *reply);
    }
    return info;
}
