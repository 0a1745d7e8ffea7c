#include "web_desktop/PageCommandRequest.h"

#include "services/ZMSDKTools.h"

#include <cctype>
#include <cmath>
#include <limits>

PageCommandRequest PageCommandRequest::parse(const std::optional<std::string>& text) {
    PageCommandRequest request;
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
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        return number > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isnan(number)) return 0;
        if (number >= 9.2e18) return kMax;
        if (number <= -9.2e18) return kMin;
        return static_cast<int64_t>(number);
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (!value.is_string()) return 0;
    const std::string& text = value.get_ref<const std::string&>();
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t result = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        if (!negative) {
            if (result > (kMax - digit) / 10) return kMax;
            result = result * 10 + digit;
        } else {
            if (result < (kMin + digit) / 10) return kMin;
            result = result * 10 - digit;
        }
    }
    return result;
}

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
    if (value->is_number_float()) return std::to_string(integerValue(*value));
    return std::nullopt;
}

std::string PageCommandRequest::consoleText() const {
    if (parsed.is_null()) return "(null)";
    return parsed.dump(-1, ' ', false, json::error_handler_t::replace);
}
