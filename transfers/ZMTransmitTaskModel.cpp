/*
 * Turns the members of a "get_list" entry into a task record, and a record back into JSON. Every
 * member value is first brought into a ZMTaskEntryValue, so entries from a parsed tree and entries
 * read directly by another parser meet in takeEntryMember() and follow the same rules. That method
 * picks the field by key and uses the helpers above it to convert, clamping numbers to the field's
 * range instead of failing. The functions keep no shared state, so separate records can be filled
 * on different threads.
 */
#include "transfers/ZMTransmitTaskModel.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

namespace {

using json = ZMTransmitTaskModel::json;
using Kind = ZMTaskEntryValue::Kind;

// The integer value of a member: a whole number, a fractional number cut toward zero, a numeric
// text (leading blanks and a sign allowed, trailing junk ignored), a boolean as 1 or 0; anything
// else is 0. Out-of-range values are clamped.
int64_t integerValue(const ZMTaskEntryValue& value) {
    switch (value.kind) {
        case Kind::Unsigned:
            // Compared while still unsigned, because a value above the int64_t maximum has no
            // faithful cast.
            return value.unsignedNumber > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? std::numeric_limits<int64_t>::max()
                       : static_cast<int64_t>(value.unsignedNumber);
        case Kind::Integer:
            return value.integerNumber;
        case Kind::Float: {
            double d = value.floatNumber;
            if (!std::isfinite(d)) return 0;
            // Casting a double outside the range of int64_t is undefined behavior, so the limits
            // sit slightly inside it (the maximum is about 9.223e18). A value such as 9.21e18
            // therefore also becomes the maximum.
            if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
            if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
            return static_cast<int64_t>(d);
        }
        case Kind::Boolean:
            return value.boolean ? 1 : 0;
        case Kind::Text: {
            errno = 0;
            char* end = nullptr;
            // strtoll() stops at the first character that does not fit: "12abc" gives 12 and "3.9"
            // gives 3. Too large a number comes back as the nearest limit. When nothing was read,
            // as for "abc" or "", `end` has not moved and the result is 0.
            long long v = std::strtoll(value.text, &end, 10);
            if (end == value.text) return 0;
            return static_cast<int64_t>(v);
        }
        default:
            return 0;
    }
}

// Unsigned fields take a negative value as 0 rather than wrapping around.
uint64_t unsignedValue(const ZMTaskEntryValue& value) {
    if (value.kind == Kind::Unsigned) return value.unsignedNumber;
    // strtoull() accepts a minus sign and wraps, so "-1" would become 18446744073709551615. Texts
    // containing a minus go through integerValue() instead, where "-5" ends as 0. The others are
    // read here to keep the upper half of the range, which int64_t cannot hold.
    if (value.kind == Kind::Text && value.textSize > 0 &&
        std::memchr(value.text, '-', value.textSize) == nullptr) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(value.text, &end, 10);
        if (end != value.text) return static_cast<uint64_t>(v);
    }
    // Floats and booleans also end here, so a float of 1.5e19 is capped at the int64_t maximum
    // although uint64_t could hold it.
    int64_t v = integerValue(value);
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// Narrowed by clamping, since a plain cast would change the number: 3000000000 becomes 2147483647,
// not a negative value.
int32_t int32Value(const ZMTaskEntryValue& value) {
    int64_t v = integerValue(value);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Numbers are not turned into text: a member holding 5 gives "". The explicit size keeps NULs
// inside the text, whereas the numeric conversions stop at the first one.
std::string textValue(const ZMTaskEntryValue& value) {
    if (value.kind != Kind::Text) return {};
    return std::string(value.text, value.textSize);
}

// A member of a parsed entry in the kinds of ZMTaskEntryValue.
ZMTaskEntryValue entryValue(const json& value) {
    ZMTaskEntryValue out;
    // The unsigned test has to come first, because nlohmann's is_number_integer() is true for
    // unsigned numbers as well.
    if (value.is_number_unsigned()) {
        out.kind = Kind::Unsigned;
        out.unsignedNumber = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        out.kind = Kind::Integer;
        out.integerNumber = value.get<int64_t>();
    } else if (value.is_number_float()) {
        out.kind = Kind::Float;
        out.floatNumber = value.get<double>();
    } else if (value.is_boolean()) {
        out.kind = Kind::Boolean;
        out.boolean = value.get<bool>();
    } else if (value.is_string()) {
        // Only a pointer into `value` is kept, not a copy, so the result must not outlive the JSON
        // string or be used after that string changes.
        const std::string& text = value.get_ref<const std::string&>();
        out.kind = Kind::Text;
        out.text = text.c_str();
        out.textSize = text.size();
    } else {
        // Null, arrays and objects end here and later read as 0 or "".
        out.kind = Kind::Other;
    }
    return out;
}

}  // namespace

ZMTransmitTaskModel ZMTransmitTaskModel::modelWithTaskEntry(const json& entry) {
    ZMTransmitTaskModel model;
    if (!entry.is_object()) return model;
    // Each converted value is used up within its call, while `entry` still holds the text it
    // points to.
    for (const auto& [key, value] : entry.items()) model.takeEntryMember(key, entryValue(value));
    return model;
}

// Fields without an entry member (handleType, userId, deviceId and both BuckedId fields) keep what
// they had. Matching is exact and case-sensitive, and a new key must be added under the case of
// its own length or it will never match.
void ZMTransmitTaskModel::takeEntryMember(std::string_view key, const ZMTaskEntryValue& value) {
    // By length first: a poll reads fifteen members of each of thousands of entries.
    switch (key.size()) {
        case 2:
            if (key == "id") taskId = int32Value(value);
            break;
        case 3:
            if (key == "src") {
                srcPath = textValue(value);
            } else if (key == "des") {
                desPath = textValue(value);
            }
            break;
        case 4:
            // Any nonzero number counts as an upload, so 7 is stored as 1. The test for is_dir
            // below is stricter: only 1 means a directory, and 2 does not.
            if (key == "type") taskType = integerValue(value) != 0 ? 1 : 0;
            break;
        case 5:
            if (key == "speed") {
                uint64_t v = unsignedValue(value);
                // Capped to 32 bits after the unsigned conversion: 5000000000 is stored as
                // 4294967295.
                speed = v > std::numeric_limits<uint32_t>::max()
                            ? std::numeric_limits<uint32_t>::max()
                            : static_cast<uint32_t>(v);
            }
            break;
        case 6:
            if (key == "is_dir") {
                sourceFileIsDir = integerValue(value) == 1;
            } else if (key == "status") {
                taskStatus = unsignedValue(value);
            } else if (key == "err_no") {
                errorCode = int32Value(value);
            }
            break;
        case 9:
            if (key == "task_name") fileName = textValue(value);
            break;
        case 10:
            if (key == "total_size") total_bytes = unsignedValue(value);
            break;
        case 11:
            if (key == "total_files") total_fileCount = int32Value(value);
            break;
        case 14:
            if (key == "completed_size") {
                completed_bytes = unsignedValue(value);
            } else if (key == "completed_date") {
                completed_time = integerValue(value);
            }
            break;
        case 15:
            if (key == "completed_files") completed_fileCount = int32Value(value);
            break;
        default:
            break;
    }
}

json ZMTransmitTaskModel::addEntry() const {
    // The flag is sent as the number 1 or 0, the form takeEntryMember() reads back, while toJson()
    // writes it as a boolean.
    return json{{"path", srcPath}, {"is_dir", sourceFileIsDir ? 1 : 0}};
}

json ZMTransmitTaskModel::toJson() const {
    // Appended member by member to a reserved object: an initializer list copies every value
    // through a temporary, and emplace() first looks for an equal key among the members already
    // there, which for nineteen keys costs more than building them. A poll turns thousands of
    // tasks into records.
    json out(json::value_t::object);
    auto& members = out.get_ref<json::object_t&>();
    // Matches the number of add() calls below, so the storage is allocated once; a new field
    // should raise it too.
    members.reserve(19);
    auto add = [&members](const char* key, json value) {
        // Nothing checks for an equal key here, so each name passed to add() must be distinct or
        // the object would hold it twice.
        members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                             std::forward_as_tuple(std::move(value)));
    };
    // The order of these calls is the order of members in the output, because ordered_json keeps
    // insertion order.
    add("taskType", taskType);
    add("taskStatus", taskStatus);
    add("handleType", handleType);
    add("taskId", taskId);
    add("completed_time", completed_time);
    add("speed", speed);
    add("sourceFileIsDir", sourceFileIsDir);
    add("userId", userId);
    add("deviceId", deviceId);
    add("fileName", fileName);
    add("desPath", desPath);
    add("desBuckedId", desBuckedId);
    add("srcPath", srcPath);
    add("srcBuckedId", srcBuckedId);
    add("completed_bytes", completed_bytes);
    add("total_bytes", total_bytes);
    add("completed_fileCount", completed_fileCount);
    add("total_fileCount", total_fileCount);
    add("errorCode", errorCode);
    return out;
}
