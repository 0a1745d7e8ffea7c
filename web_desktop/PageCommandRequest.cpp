/*
 * Turns the text a page sends into a request whose members can be read without further type
 * checks. Parsing starts from default values and overwrites a field only when its member is
 * present and usable, so bad input leaves defaults instead of failing. The arguments are read
 * later, on demand, through one shared lookup, and each reader decides which JSON types it
 * accepts.
 */
#include "web_desktop/PageCommandRequest.h"

#include "platform/JsonFields.h"
#include "services/ZMSDKTools.h"

PageCommandRequest PageCommandRequest::parse(const std::optional<std::string>& text) {
    PageCommandRequest request;
    // Kept before the early returns below, so a text that fails to parse can still be logged as it
    // came.
    request.rawText = text.value_or("");
    if (!text) return request;
    auto object = ZMSDKTools::jsonToDictionary(*text);
    if (!object || !object->is_object()) return request;
    request.parsed = *object;
    if (auto it = object->find("webType"); it != object->end()) {
        request.webType = integerValue(*it);
    }
    if (auto it = object->find("cmd"); it != object->end()) request.cmd = integerValue(*it);
    if (auto it = object->find("requestInfo"); it != object->end() && it->is_object()) {
        request.requestInfo = *it;
    }
    return request;
}

int64_t PageCommandRequest::integerValue(const json& value) {
    // A page's true and false stand for 1 and 0; everything else reads as the services read it.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return json_fields::integerValue(value);
}

bool PageCommandRequest::boolValue(const json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        return text == "true" || text == "YES" || text == "yes" || integerValue(*value) != 0;
    }
    return false;
}

std::optional<std::string> PageCommandRequest::textMember(const char* name) const {
    const json* value = member(name);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// The pointer leads into requestInfo itself: it holds only while this request lives and its
// arguments stay unchanged.
const PageCommandRequest::json* PageCommandRequest::member(const char* name) const {
    auto it = requestInfo.find(name);
    return it == requestInfo.end() ? nullptr : &*it;
}

std::optional<std::string> PageCommandRequest::textOrNumberMember(const char* name) const {
    const json* value = member(name);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_integer()) return std::to_string(value->get<int64_t>());
    if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
    // Going through the integer cuts the fraction: 8080.7 gives "8080", where std::to_string on
    // the double would give "8080.700000".
    if (value->is_number_float()) return std::to_string(integerValue(*value));
    return std::nullopt;
}

std::string PageCommandRequest::consoleText() const {
    if (parsed.is_null()) return "(null)";
    // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
    // would throw, and logging a request would then stop it from running.
    return parsed.dump(-1, ' ', false, json::error_handler_t::replace);
}
