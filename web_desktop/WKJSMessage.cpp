/*
 * Holds the text formats shared with the page: decode reads a call coming in, while injectText and
 * callbackScript write the scripts going out. An incoming body is split at colons in two levels,
 * with percent-decoding between them, so encoded colons inside a value survive the outer split.
 * Callback ids travel both ways and are checked by isPageCallbackId, because callbackScript
 * inserts them without escaping. makePageToken and originOfUrl supply values for judging where a
 * message came from.
 */
#include "web_desktop/WKJSMessage.h"

#include "platform/GObjectRef.h"
#include "platform/TextEncoding.h"

#include <glib.h>
#include <openssl/rand.h>

namespace {

// Empty parts are kept, so type and value stay paired: "s::f:x" gives "s", "", "f", "x", an empty
// text followed by a function. Empty input gives one empty part.
std::vector<std::string> splitAtColons(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

// Checks the half-open range from..to. An empty range is false, which is how isPageCallbackId
// rejects an id with no digits before or after its dot.
bool allDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> WKJSMessage::percentDecode(const std::string& text) {
    std::optional<std::string> out = text_encoding::percentDecoded(text);
    // Decoded bytes can form invalid UTF-8 even when the escapes are well formed. The length is
    // passed explicitly, so an embedded zero byte fails the check and does not end it early.
    if (!out || !g_utf8_validate(out->data(), static_cast<gssize>(out->size()), nullptr)) {
        return std::nullopt;
    }
    return out;
}

std::optional<WKJSDecodedCall> WKJSMessage::decode(const std::string& body, std::string* why) {
    auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return std::optional<WKJSDecodedCall>();
    };
    // Interface name, method, and the argument list: the list itself is percent-encoded, so the
    // first two colons are the only separators at this level.
    size_t first = body.find(':');
    if (first == std::string::npos) return fail("no method part");
    // For "Native:sendRequest%3A%3A:s%3Ahi%3Af%3A__cb1" the method decodes to "sendRequest::" and
    // the list to "s:hi:f:__cb1", which makes two arguments.
    size_t second = body.find(':', first + 1);
    WKJSDecodedCall call;
    call.interfaceName = body.substr(0, first);
    const std::string method = body.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    auto decodedMethod = percentDecode(method);
    if (!decodedMethod) return fail("method name does not decode");
    call.methodName = *decodedMethod;
    // Without a second colon the call is valid and simply has no arguments.
    if (second == std::string::npos) return call;

    auto list = percentDecode(body.substr(second + 1));
    if (!list) return fail("argument list does not decode");
    const std::vector<std::string> items = splitAtColons(*list);
    // Consecutive (type, value) pairs; a trailing type without a value is ignored.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        WKJSArgument argument;
        if (items[i] == "f") {
            argument.type = WKJSArgument::Type::Function;
            argument.value = items[i + 1];
        } else if (items[i] == "s") {
            // Text is decoded a second time because its own colons must survive the split: "%253A"
            // is "%3A" after the list is decoded and ":" only here.
            if (auto text = percentDecode(items[i + 1])) {
                argument.type = WKJSArgument::Type::Text;
                argument.value = *text;
            }
        }
        // Added even when the type is unknown or the text does not decode, so that later arguments
        // keep their positions.
        call.arguments.push_back(std::move(argument));
    }
    return call;
}

bool WKJSMessage::isPageCallbackId(const std::string& id) {
    // "__cb" + Date.now() + Math.random(): digits, then "0", "0.<digits>" or "<d>.<digits>e-<n>"
    // for very small random numbers. Length is bounded well above what a page makes.
    constexpr size_t kMaxLength = 80;
    if (id.size() > kMaxLength || id.compare(0, 4, "__cb") != 0) return false;
    size_t exponent = id.find("e-");
    size_t end = exponent == std::string::npos ? id.size() : exponent;
    // A negative exponent has to be followed by digits up to the end: "__cb17000000000005.1e-7"
    // passes, "__cb17000000000005.1e-" does not.
    if (exponent != std::string::npos && !allDigits(id, exponent + 2, id.size())) return false;
    size_t dot = id.find('.', 4);
    if (dot == std::string::npos) return allDigits(id, 4, end);
    // A dot inside the exponent part is refused. A second dot before it fails the digit check
    // below.
    if (dot > end) return false;
    return allDigits(id, 4, dot) && allDigits(id, dot + 1, end);
}

// One entry comes out as EasyJS.inject("Native", ["sendRequest::"]); and names are inserted as
// they are, so they must contain no quotes or backslashes.
std::string WKJSMessage::injectText(const std::vector<WKJSInterfaceDeclaration>& interfaces) {
    std::string text;
    for (const auto& interface : interfaces) {
        text += "EasyJS.inject(\"" + interface.name + "\", [";
        for (size_t i = 0; i < interface.pageOperations.size(); ++i) {
            if (i > 0) text += ", ";
            text += "\"" + interface.pageOperations[i] + "\"";
        }
        text += "]);";
    }
    return text;
}

// Parameters must arrive escaped for single quotes, and the id must have passed isPageCallbackId,
// as WKJSDataFunction::executeWithParams ensures. One parameter "ok" gives
// EasyJS.invokeCallback("__cb1", false, 'ok');
std::string WKJSMessage::callbackScript(const std::string& funcID, bool removeAfterExecute,
                                        const std::vector<std::string>& params) {
    std::string script = "EasyJS.invokeCallback(\"" + funcID + "\", ";
    script += removeAfterExecute ? "true" : "false";
    for (const auto& param : params) script += ", '" + param + "'";
    script += ");";
    return script;
}

std::string WKJSMessage::makePageToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        for (auto& byte : bytes) byte = static_cast<unsigned char>(g_random_int_range(0, 256));
    }
    // Sixteen bytes become 32 hex characters, which cannot contain the newline that WKJSListener
    // uses to end the token.
    return text_encoding::hexLower(bytes, sizeof bytes);
}

std::string WKJSMessage::originOfUrl(const std::string& url) {
    GUriRef uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return {};
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (!scheme || !host || !*host) return {};
    // Scheme and host are lowercased because both are case-insensitive, so differently written
    // forms of one origin compare equal. Schemes other than http and https give an empty result.
    const std::string schemeText = takeChars(g_ascii_strdown(scheme, -1));
    if (schemeText != "http" && schemeText != "https") return {};
    std::string origin = schemeText + "://" + takeChars(g_ascii_strdown(host, -1));
    const int port = g_uri_get_port(uri.get());
    // GLib reports -1 when the URL names no port, and nothing is added then. An explicitly written
    // port is kept.
    if (port > 0) origin += ":" + std::to_string(port);
    return origin;
}
