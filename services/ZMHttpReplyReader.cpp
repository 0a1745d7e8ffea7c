#include "services/ZMHttpReplyReader.h"

#include "services/JsonFields.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

namespace {

using json = nlohmann::ordered_json;
using Bytes = ZMResponseInfo::Bytes;

// How an absent value reads in a diagnostic text.
constexpr const char* kAbsent = "(null)";

std::string compactText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string orAbsent(const std::optional<std::string>& text) {
    return text ? *text : kAbsent;
}

std::string readable(const std::optional<json>& value) {
    return value ? compactText(*value) : kAbsent;
}

// The body as UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::string> bodyText(const Bytes& body) {
    return ZMSDKTools::objectTojsonString(body);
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
    int64_t status = ZMDeviceManager::shareDeviceManager().networkStatus();
    return (status == 0 || status == 1) ? result_code::kNoNetwork : result_code::kRequestFailed;
}

std::string errorText(const ZMHttpOutcome& outcome) {
    return outcome.failed ? outcome.errorText : "= nil";
}

// Forms R and D differ in the reply piece and in the spaces before the end.
std::string replyForm(const ZMHttpExchangeContext& context, const std::string& replyPiece,
                      const char* ending) {
    return "ZMHttpRequest response.URL = " + context.url + "\n" +
           " requestBody = " + readable(context.requestBody) + "\n" + replyPiece + " \n" +
           "xroute=" + orAbsent(context.xRoute) + " \n" + "xserver=" + orAbsent(context.xService) +
           ending;
}

std::string formR(const ZMHttpExchangeContext& context, const Bytes& body) {
    return replyForm(context, ", responseString = " + orAbsent(bodyText(body)), " \n\n");
}

std::string formD(const ZMHttpExchangeContext& context, const json& reply) {
    return replyForm(context, ", responseDict = " + compactText(reply), "  \n\n");
}

std::string formF(const ZMHttpExchangeContext& context, const ZMHttpOutcome& outcome) {
    return "ZMHttpRequest requestURL = " + context.url + "\n" +
           ", requestBody = " + readable(context.requestBody) + "\n" +
           ", error = " + errorText(outcome) +
           " httpResponseCode=" + std::to_string(outcome.status) + "\n\n";
}

std::string formG(const ZMHttpExchangeContext& context, const ZMHttpOutcome& outcome) {
    return "ZMHttpRequest requestURL = " + context.url + "\n" +
           ", requestBody = " + readable(context.requestBody) + "\n" +
           ", error=" + errorText(outcome) + "\n" +
           ", httpResponseCode = " + std::to_string(outcome.status) + " " + "\n\n";
}

std::string masked(const std::string& text) {
    return ZMSDKTools::maskSecretsInLogText(text);
}

}  // namespace

ZMResponseInfo ZMHttpReplyReader::plainReply(const ZMHttpExchangeContext& context,
                                             const ZMHttpOutcome& outcome) {
    ZMResponseInfo info;
    bool completed = !outcome.failed;
    if (completed && !outcome.body.empty()) {
        info.contentType = outcome.mimeType;
        std::optional<json> reply = ZMSDKTools::jsonDataToDictionary(outcome.body);
        bool serverCode = reply && hasCodeMember(*reply);
        if (reply && (serverCode || outcome.status < 400)) {
            takeCodeAndMessage(*reply, info);
            const json* data = member(*reply, "data");
            info.responseData = data ? *data : *reply;
            if (info.responseCode != 0) info.responseFullMsg = masked(formR(context, outcome.body));
            return info;
        }
        // Not a JSON object, or an HTTP error without a code of the server's own.
        info.responseCode = result_code::kRequestFailed;
        info.responseMessage = bodyText(outcome.body);
        info.responseFullMsg = masked(formR(context, outcome.body));
        return info;
    }
    if (completed && outcome.status >= 400) {
        // An HTTP error with an empty body is a failure whatever the network status says.
        info.responseCode = result_code::kRequestFailed;
        info.responseFullMsg = masked(formR(context, outcome.body));
        return info;
    }
    info.responseCode = failureCode(outcome);
    info.responseFullMsg = masked(formF(context, outcome));
    return info;
}

ZMResponseInfo ZMHttpReplyReader::signedReply(const ZMHttpExchangeContext& context,
                                              const ZMHttpOutcome& outcome) {
    ZMResponseInfo info;
    if (outcome.failed || outcome.status != 200) {
        info.responseCode = failureCode(outcome);
        info.responseFullMsg = masked(formG(context, outcome));
        return info;
    }
    info.contentType = outcome.mimeType;
    std::optional<json> reply = ZMSDKTools::jsonDataToDictionary(outcome.body);
    if (!reply) {
        // Not JSON: the bytes themselves are the reply (the local gateway passes them on).
        info.responseCode = 0;
        info.responseData = outcome.body;
        info.responseMessage = bodyText(outcome.body);
        info.responseFullMsg = masked(formR(context, outcome.body));
        return info;
    }
    takeCodeAndMessage(*reply, info);
    if (const json* data = member(*reply, "data")) {
        info.responseData = *data;
    } else {
        info.responseData = *reply;
        info.responseFullMsg = masked(formD(context, *reply));
    }
    return info;
}
