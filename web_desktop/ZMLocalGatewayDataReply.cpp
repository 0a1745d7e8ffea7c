/*
 * Turns the HTTP client's response record into what the gateway sends back to a page. The checks
 * run from the most to the least specific: failed exchange, raw bytes, a JSON object passed on as
 * it is, and last an envelope around the data.
 */
#include "web_desktop/ZMLocalGatewayDataReply.h"

#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

namespace {

using json = ZMResponseInfo::json;

ZMLocalGatewayDataReply jsonReply(const json& object) {
    std::optional<std::vector<uint8_t>> bytes = ZMSDKTools::jsonOjbectToData(object);
    // An object that cannot be serialised becomes a 404.
    if (!bytes) return ZMLocalGatewayDataReply::notFound();
    ZMLocalGatewayDataReply reply;
    reply.body = std::move(*bytes);
    reply.contentType = "application/json";
    return reply;
}

}  // namespace

ZMLocalGatewayDataReply ZMLocalGatewayDataReply::notFound() {
    ZMLocalGatewayDataReply reply;
    reply.status = 404;
    return reply;
}

ZMLocalGatewayDataReply ZMLocalGatewayDataReply::fromResponse(bool isPost,
                                                              const ZMResponseInfo& info,
                                                              const ErrorText& errorText) {
    const int64_t code = info.responseCode;
    // These codes mean there is no usable answer, so any data in the record is ignored.
    if (code == result_code::kTimedOut || code == result_code::kNoNetwork ||
        code == result_code::kRequestFailed)
        return notFound();

    if (const auto* raw = info.rawData()) {
        ZMLocalGatewayDataReply reply;
        reply.body = *raw;
        reply.contentType = info.contentType;
        return reply;
    }
    const json* data = info.jsonData();
    // Missing data and bare JSON values such as 5 or null give 404.
    if (!data || !(data->is_object() || data->is_array())) return notFound();
    if (data->is_object() && data->contains("fwVersion") && data->contains("func")) {
        return jsonReply(*data);
    }

    // `errorText` may be unset; a text it returns wins over the response's own message.
    std::optional<std::string> local = errorText ? errorText(code) : std::nullopt;
    std::string text = local ? *local : info.responseMessage.value_or("");
    json wrapped = json::object();
    wrapped["error_code"] = code;
    wrapped["message"] = text;
    wrapped["error_msg"] = text;
    // A POST answered with {"error_code":5} gets no "data"; the same answer to a GET keeps it.
    if (!(isPost && data->is_object() && data->contains("error_code"))) wrapped["data"] = *data;
    return jsonReply(wrapped);
}
