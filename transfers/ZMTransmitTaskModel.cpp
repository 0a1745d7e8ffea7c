#include "transfers/ZMTransmitTaskModel.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using json = ZMTransmitTaskModel::json;

// The integer value of a member: a whole number, a fractional number cut toward zero, a numeric
// text (leading blanks and a sign allowed, trailing junk ignored), a boolean as 1 or 0; anything
// else is 0. Out-of-range values are clamped.
int64_t integerValue(const json& entry, const char* key) {
    if (!entry.is_object()) return 0;
    auto it = entry.find(key);
    if (it == entry.end()) return 0;
    const json& value = *it;
    if (value.is_number_unsigned()) {
        uint64_t v = value.get<uint64_t>();
        return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return 0;
        if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str()) return 0;
        return static_cast<int64_t>(v);
    }
    return 0;
}

// Unsigned fields take a negative value as 0 rather than wrapping around.
uint64_t unsignedValue(const json& entry, const char* key) {
    if (entry.is_object()) {
        auto it = entry.find(key);
        if (it != entry.end() && it->is_number_unsigned()) return it->get<uint64_t>();
        if (it != entry.end() && it->is_string()) {
            const std::string& text = it->get_ref<const std::string&>();
            if (!text.empty() && text.find('-') == std::string::npos) {
                char* end = nullptr;
                unsigned long long v = std::strtoull(text.c_str(), &end, 10);
                if (end != text.c_str()) return static_cast<uint64_t>(v);
            }
        }
    }
    int64_t v = integerValue(entry, key);
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

int32_t int32Value(const json& entry, const char* key) {
    int64_t v = integerValue(entry, key);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

std::string textValue(const json& entry, const char* key) {
    if (!entry.is_object()) return {};
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

ZMTransmitTaskModel ZMTransmitTaskModel::modelWithTaskEntry(const json& entry) {
    ZMTransmitTaskModel model;
    model.taskId = int32Value(entry, "id");
    model.fileName = textValue(entry, "task_name");
    model.srcPath = textValue(entry, "src");
    model.desPath = textValue(entry, "des");
    model.sourceFileIsDir = integerValue(entry, "is_dir") == 1;
    model.taskStatus = unsignedValue(entry, "status");
    model.errorCode = int32Value(entry, "err_no");
    model.taskType = integerValue(entry, "type") != 0 ? 1 : 0;
    model.completed_bytes = unsignedValue(entry, "completed_size");
    model.total_bytes = unsignedValue(entry, "total_size");
    model.completed_fileCount = int32Value(entry, "completed_files");
    model.total_fileCount = int32Value(entry, "total_files");
    model.completed_time = integerValue(entry, "completed_date");
    uint64_t speed = unsignedValue(entry, "speed");
    model.speed = speed > std::numeric_limits<uint32_t>::max()
                      ? std::numeric_limits<uint32_t>::max()
                      : static_cast<uint32_t>(speed);
    return model;
}

json ZMTransmitTaskModel::addEntry() const {
    return json{{"path", srcPath}, {"is_dir", sourceFileIsDir ? 1 : 0}};
}

json ZMTransmitTaskModel::toJson() const {
    // Built member by member into a reserved object: an initializer list copies every value
    // through a temporary and costs several times more, and a poll turns thousands of tasks
    // into records.
    json out(json::value_t::object);
    auto& members = out.get_ref<json::object_t&>();
    members.reserve(19);
    members.emplace("taskType", taskType);
    members.emplace("taskStatus", taskStatus);
    members.emplace("handleType", handleType);
    members.emplace("taskId", taskId);
    members.emplace("completed_time", completed_time);
    members.emplace("speed", speed);
    members.emplace("sourceFileIsDir", sourceFileIsDir);
    members.emplace("userId", userId);
    members.emplace("deviceId", deviceId);
    members.emplace("fileName", fileName);
    members.emplace("desPath", desPath);
    members.emplace("desBuckedId", desBuckedId);
    members.emplace("srcPath", srcPath);
    members.emplace("srcBuckedId", srcBuckedId);
    members.emplace("completed_bytes", completed_bytes);
    members.emplace("total_bytes", total_bytes);
    members.emplace("completed_fileCount", completed_fileCount);
    members.emplace("total_fileCount", total_fileCount);
    members.emplace("errorCode", errorCode);
    return out;
}
