/*
 * Turns the arguments of a call into an outgoing request plus a context for reading its reply,
 * then starts the exchange on a session. Both public request methods run prepare() first and
 * start() second, and differ by a signed flag that decides header precedence, time-outs and the
 * reply reader. A request that cannot be built still goes to the session, carrying a refusal, so
 * the failure reaches the caller through the completion like a network error. The state shared
 * between calls is the time-out scale and the sessions.
 */
#include "services/ZMHttpRequest.h"

#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/JsonFields.h"
#include "platform/WallTime.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpReplyReader.h"
#include "services/ZMHttpSession.h"
#include "services/ZMSDKTools.h"

#include <glib.h>
#include <strings.h>
#include <atomic>
#include <cmath>
#include <ctime>

namespace {

using json = ZMHttpRequest::json;
using Bytes = ZMHttpRequest::Bytes;
using Headers = ZMHttpRequest::Headers;

constexpr const char* kJsonContentType = "application/json;charset=UTF-8";
constexpr const char* kCRLF = "\r\n";

// Atomic because a test may change it while another thread prepares a request. It is read once per
// request, so an exchange keeps the scale it started with.
std::atomic<double> gTimeoutScale{1.0};

// A non-empty dictionary whose upload member holds bytes: sent as a multipart upload.
bool isUploadDictionary(const json& params) {
    if (!params.is_object() || params.empty()) return false;
    auto it = params.find(ZMHttpRequest::kUploadDataKey);
    // A string or array under the upload key does not count; such a dictionary goes out as
    // ordinary JSON.
    return it != params.end() && it->is_binary();
}

// True for an upload dictionary too, so callers that treat uploads differently must test for those
// first. A binary, string or number value is not a container.
bool isJsonContainer(const ZMHttpRequest::Params& params) {
    const json* value = std::get_if<json>(&params);
    return value && (value->is_object() || value->is_array());
}

// Sets a header field, replacing every earlier field of the same name (any letter case).
void setHeader(Headers& headers, const std::string& name, const std::string& value) {
    // Erasing before appending leaves one field per name, so the last call wins: "content-type"
    // set after "Content-Type" replaces it and moves to the end.
    std::erase_if(headers, [&](const auto& field) {
        return strcasecmp(field.first.c_str(), name.c_str()) == 0;
    });
    headers.emplace_back(name, value);
}

void append(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

std::string delimiter() {
    return std::string("--") + ZMHttpRequest::kMultipartBoundary;
}

// The local time of building, "yyyyMMddHHmmss": the name of an uploaded file.
std::string uploadFileStamp() {
    return wall_time::localText("%Y%m%d%H%M%S");
}

// Strings go out without JSON quotes and true becomes 1. Other values become compact JSON text,
// such as 1.5 or {"a":1}, with invalid UTF-8 replaced because dump() would otherwise throw.
std::string fieldText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Ends with the blank line that closes the part's header, so the file's bytes must be appended
// directly after this call.
void appendFileHead(Bytes& out, const std::string& fileName, const std::string& contentType) {
    append(out, delimiter() + kCRLF);
    append(out,
           "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"" + kCRLF);
    append(out, "Content-Type: " + contentType + kCRLF + kCRLF);
}

// A name or file name goes between double quotes in a part's header line: one that holds a
// quote or a line end would end that line early and could add header lines of its own.
bool usablePartName(const std::string& name) {
    return name.find_first_of("\"\r\n") == std::string::npos;
}

// The multipart body, or nothing when a field or the file name cannot be written safely.
std::optional<Bytes> multipartFromDictionary(const json& dictionary) {
    Bytes out;
    auto params = dictionary.find("params");
    if (params != dictionary.end() && params->is_object()) {
        for (const auto& [name, value] : params->items()) {
            // Returning here drops the parts already written; prepare() turns the empty result
            // into a refusal.
            if (!usablePartName(name)) return std::nullopt;
            append(out, delimiter() + kCRLF);
            append(out, "Content-Disposition: form-data; name=\"" + name + "\"" + kCRLF + kCRLF);
            append(out, fieldText(value) + kCRLF);
        }
    }
    // Stays "zip" when the extension is missing, empty or not a string. A given "png" yields a
    // file name ending in ".png" and the type image/png.
    std::string extension = "zip";
    auto given = dictionary.find("extension");
    if (given != dictionary.end() && given->is_string() &&
        !given->get_ref<const std::string&>().empty()) {
        extension = given->get<std::string>();
    }
    if (!usablePartName(extension)) return std::nullopt;
    appendFileHead(out, uploadFileStamp() + "." + extension,
                   ZMHttpRequest::contentTypeFromExtension(extension));
    // Requires that isUploadDictionary() accepted the dictionary: at() throws when the member is
    // missing, and get_binary() when it holds another type.
    const auto& data = dictionary.at(ZMHttpRequest::kUploadDataKey).get_binary();
    out.insert(out.end(), data.begin(), data.end());
    append(out, std::string(kCRLF) + delimiter() + "--" + kCRLF);
    return out;
}

Bytes multipartFromData(const Bytes& data) {
    Bytes out;
    appendFileHead(out, uploadFileStamp() + ".jpg", "image/jpg");
    out.insert(out.end(), data.begin(), data.end());
    append(out, std::string(kCRLF) + delimiter() + "--");  // no line end after the last delimiter
    return out;
}

// The body must be complete first, since the length covers the part headers and delimiters as well
// as the file. The boundary is named here without the two leading dashes that delimiter() adds.
void setMultipartHeaders(Headers& headers, size_t length) {
    setHeader(headers, "Content-Type",
              std::string("multipart/form-data; boundary=") + ZMHttpRequest::kMultipartBoundary);
    setHeader(headers, "Content-Length", std::to_string(length));
}

// The first half is handed to the session; the second stays behind until the outcome arrives and
// the reply is read.
struct Prepared {
    ZMHttpOutgoing outgoing;
    ZMHttpExchangeContext context;
};

Prepared prepare(bool signedRequest, const std::string& url, uint64_t method,
                 const ZMHttpRequest::Params& params, const std::string& codeSign,
                 const Headers& callerHeaders, const std::optional<std::string>& xService,
                 const std::optional<std::string>& xRoute) {
    Prepared prepared;
    ZMHttpOutgoing& out = prepared.outgoing;
    out.url = url;
    out.method = method == 0 ? "POST" : "GET";
    // Scaled once here: a signed GET of 10 s with a scale of 0.1 may stay idle for 1 s.
    out.idleTimeout =
        ZMHttpRequest::timeoutInterval(signedRequest, method, url, params) * gTimeoutScale.load();
    prepared.context = {url, std::nullopt, xService, xRoute};

    // Nothing is answered from a cache: this session keeps none, and a GET asks the caches on
    // the way not to answer either.
    if (method != 0) setHeader(out.headers, "Cache-Control", "no-cache");

    if (method == 0) {
        const json* value = std::get_if<json>(&params);
        // Must come before the container test, which an upload dictionary also passes; in the
        // other order its bytes would go out as JSON.
        if (value && isUploadDictionary(*value)) {
            out.body = multipartFromDictionary(*value);
            if (!out.body) {
                out.refusal = "a field name or the file extension holds a quote or a line end";
                return prepared;
            }
            setMultipartHeaders(out.headers, out.body->size());
        } else if (isJsonContainer(params)) {
            setHeader(out.headers, "Content-Type", kJsonContentType);
            // A signed POST of [] keeps its JSON content type but has no body; an empty
            // dictionary, or an unsigned [], is still serialised. The value is non-null here
            // because isJsonContainer() found it.
            bool emptySignedArray = signedRequest && value->is_array() && value->empty();
            if (!emptySignedArray) {
                out.body = ZMSDKTools::jsonOjbectToData(*value);
                if (out.body)
                    prepared.context.requestBody = ZMSDKTools::jsonDataToDictionary(*out.body);
            }
        } else if (const Bytes* data = std::get_if<Bytes>(&params)) {
            out.body = multipartFromData(*data);
            setMultipartHeaders(out.headers, out.body->size());
        } else if (value && value->is_binary()) {
            // A bare binary JSON value is treated like raw bytes. Other scalars match no branch
            // and give a POST without a body.
            out.body = multipartFromData(value->get_binary());
            setMultipartHeaders(out.headers, out.body->size());
        }
        // No parameters at all: a POST without a body.
    }

    // The order decides who wins, as later fields replace earlier ones. With a caller header
    // "x-route: a" and xRoute "b", a signed request sends b and a plain one sends a.
    if (signedRequest) {
        for (const auto& [name, field] : callerHeaders) setHeader(out.headers, name, field);
        if (xService) setHeader(out.headers, "x-service", *xService);
        if (xRoute) setHeader(out.headers, "x-route", *xRoute);
        // With an empty signature, an "X-API-SIGN" among the caller's headers stays as it is.
        if (!codeSign.empty()) setHeader(out.headers, "X-API-SIGN", codeSign);
    } else {
        if (xRoute) setHeader(out.headers, "x-route", *xRoute);
        if (xService) setHeader(out.headers, "x-service", *xService);
        for (const auto& [name, field] : callerHeaders) setHeader(out.headers, name, field);
    }
    return prepared;
}

// The session is reached through here so that the device manager, which the replies read, is
// built before it and therefore outlives it at exit.
ZMHttpSession& session() {
    // The comma operator guarantees that the device manager is evaluated first, and a
    // function-local static is initialised once even when several threads arrive together.
    static ZMHttpSession& shared = (ZMDeviceManager::shareDeviceManager(), ZMHttpSession::shared());
    return shared;
}

std::shared_ptr<ZMHttpTask> start(bool signedRequest, Prepared prepared,
                                  ZMHttpRequest::ResponseBlock responseBlock,
                                  const ZMHttpRequestOptions& options) {
    prepared.outgoing.maxReplyBytes = options.maxReplyBytes;
    prepared.outgoing.idempotent = options.idempotent;
    if (options.wholeExchangeDeadline) {
        // Copies the idle limit, already scaled, so a 30 s request ends after 30 s even if bytes
        // keep arriving.
        prepared.outgoing.totalTimeout = prepared.outgoing.idleTimeout;
    }
    auto context = std::make_shared<ZMHttpExchangeContext>(std::move(prepared.context));
    // The caller's context stays alive until the completion is posted to it.
    std::shared_ptr<GMainContext> target;
    if (options.completionContext) {
        target.reset(g_main_context_ref(options.completionContext),
                     GRelease<g_main_context_unref>());
    }
    // The shared session is created on the first request that names no session of its own. A named
    // one is borrowed, not owned.
    ZMHttpSession& sender = options.session ? *options.session : session();
    return sender.send(
        std::move(prepared.outgoing),
        [signedRequest, context, target, parser = options.replyParser,
         responseBlock = std::move(responseBlock)](ZMHttpOutcome outcome) mutable {
            // The reply is read here, on the session's thread, so parsing does not burden the
            // completion's context. The custom parser reaches plain replies only.
            auto info = std::make_shared<ZMResponseInfo>(
                signedRequest ? ZMHttpReplyReader::signedReply(*context, outcome)
                              : ZMHttpReplyReader::plainReply(*context, outcome, parser));
            // Already on the caller's context (a session that runs there): answered now, which
            // is never inside the call that sent the request.
            if (target && g_main_context_is_owner(target.get())) {
                if (responseBlock) responseBlock(*info);
                return;
            }
            // Without a named context the target is null and the completion is posted even if this
            // already runs on the main thread. An empty block is allowed: the result is then
            // dropped.
            dispatch::onContext(target.get(), [info, responseBlock = std::move(responseBlock)] {
                if (responseBlock) responseBlock(*info);
            });
        });
}

}  // namespace

std::shared_ptr<ZMHttpTask> ZMHttpRequest::requestURL(const std::string& url, uint64_t method,
                                                      const Params& params, const Headers& headers,
                                                      const std::optional<std::string>& xService,
                                                      const std::optional<std::string>& xRoute,
                                                      ResponseBlock responseBlock,
                                                      const ZMHttpRequestOptions& options) {
    return start(false, prepare(false, url, method, params, {}, headers, xService, xRoute),
                 std::move(responseBlock), options);
}

std::shared_ptr<ZMHttpTask> ZMHttpRequest::nimRequestURL(
    const std::string& url, uint64_t method, const Params& params, const std::string& codeSign,
    const Headers& headers, const std::optional<std::string>& xService,
    const std::optional<std::string>& xRoute, ResponseBlock responseBlock,
    const ZMHttpRequestOptions& options) {
    return start(true, prepare(true, url, method, params, codeSign, headers, xService, xRoute),
                 std::move(responseBlock), options);
}

// The match is exact: "PNG" or ".png" falls through to application/octet-stream.
std::string ZMHttpRequest::contentTypeFromExtension(const std::string& extension) {
    static const std::vector<std::pair<std::string, std::string>> kTypes = {
        {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"}, {"png", "image/png"},
        {"gif", "image/gif"},      {"webp", "image/webp"}, {"tiff", "image/tiff"},
        {"svg", "image/svg"},      {"bmp", "image/bmp"},   {"avi", "video/avi"},
        {"mp4", "video/mp4"},      {"mpeg", "video/mpeg"}, {"mov", "video/quicktime"},
        {"zip", "application/zip"}};
    for (const auto& [known, type] : kTypes) {
        if (extension == known) return type;
    }
    return "application/octet-stream";
}

// Returns unscaled seconds. It looks at the same parameters as prepare(), so the limit follows the
// kind of body sent.
double ZMHttpRequest::timeoutInterval(bool signedRequest, uint64_t method, const std::string& url,
                                      const Params& params) {
    if (method != 0) {
        // Tests the end of the whole URL, so a query string after the file name brings back the
        // usual 10 or 60 s.
        if (url.ends_with("list_interface.json")) return 5.0;
        return signedRequest ? 10.0 : 60.0;
    }
    // Upload dictionaries count as containers and get 30 s, whereas raw bytes get 60 s.
    if (isJsonContainer(params)) {
        if (!signedRequest &&
            url.find("/gateway/api/v1/basic/task/get_task") != std::string::npos) {
            return 4.0;
        }
        return 30.0;
    }
    return 60.0;  // raw bytes (or nothing at all)
}

void ZMHttpRequest::setTimeoutScaleForTesting(double scale) {
    // Zero, negative and NaN all fail the comparison and restore 1.0, so a time-out is never
    // scaled to nothing or below. Exchanges already prepared are unaffected.
    gTimeoutScale.store(scale > 0 ? scale : 1.0);
}
