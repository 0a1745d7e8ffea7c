/*
 * Reads members of JSON objects leniently, whichever type the sender chose for them. A value that
 * is not an object is treated as if the member were missing. The integer readers share
 * integerValue for the conversion and differ in what they give when there is nothing to convert.
 */
#include "platform/JsonFields.h"

#include "platform/NumericClamp.h"

#include <cctype>
#include <limits>

namespace json_fields {

std::optional<std::string> text(const json& dict, const char* key) {
    if (!dict.is_object()) return std::nullopt;
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    const json& v = *it;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) return v.dump();
    if (v.is_boolean()) return std::string(v.get<bool>() ? "1" : "0");
    return std::nullopt;
}

std::string textOr(const json& dict, const char* key) {
    return text(dict, key).value_or("");
}

int64_t integerValue(const json& v) {
    // Comes before the is_number_integer test, which is true for unsigned values as well and would
    // bypass the clamp.
    if (v.is_number_unsigned()) return numeric_clamp::toInt64(v.get<uint64_t>());
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) return numeric_clamp::toInt64(v.get<double>());
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        int64_t value = 0;
        // Stops at the first other character: " -42px" gives -42, and a text without leading
        // digits gives 0.
        for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
            int digit = s[i] - '0';
            // Tested before multiplying, so the product cannot overflow: after 922337203685477580
            // a 7 still fits, while an 8 returns the limit.
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
                return negative ? std::numeric_limits<int64_t>::min()
                                : std::numeric_limits<int64_t>::max();
            }
            value = value * 10 + digit;
        }
        return negative ? -value : value;
    }
    return 0;
}

int64_t integer(const json& dict, const char* key) {
    if (!dict.is_object()) return 0;
    auto it = dict.find(key);
    return it == dict.end() ? 0 : integerValue(*it);
}

int64_t integerOr(const json& dict, const char* key, int64_t fallback) {
    if (!dict.is_object()) return fallback;
    auto it = dict.find(key);
    // A null or boolean takes the fallback, whereas a text without digits goes on and gives 0.
    if (it == dict.end() || !(it->is_number() || it->is_string())) return fallback;
    return integerValue(*it);
}

bool has(const json& dict, const char* key) {
    return dict.is_object() && dict.contains(key);
}

}  // namespace json_fields
