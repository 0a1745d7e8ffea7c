// JSON conversions of the toolbox. Request bodies, signature texts and page replies all go through
// the same compact serialisation, so a body and its signature always agree byte for byte.
#include "services/ZMSDKTools.h"

#include "platform/BoundedJson.h"

#include <utility>
#include <vector>

namespace {

using json = ZMSDKTools::json;
using Bytes = ZMSDKTools::Bytes;

bool isValidUtf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else
            return false;
        if (i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool finiteNumber(const json& value) {
    double d = value.get<double>();
    return d == d && d - d == 0.0;  // neither NaN nor infinite
}

// True when every key and string of the value is valid UTF-8, every number is finite and the
// value nests no deeper than the parser accepts, so the value can be written as JSON text (and
// written without running out of stack). Walks the value without recursion.
bool expressible(const json& root) {
    std::vector<std::pair<const json*, size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        switch (value->type()) {
            case json::value_t::object:
            case json::value_t::array:
                if (depth >= bounded_json::kMaxDepth) return false;
                for (auto it = value->begin(); it != value->end(); ++it) {
                    if (value->is_object() && !isValidUtf8(it.key())) return false;
                    pending.emplace_back(&it.value(), depth + 1);
                }
                break;
            case json::value_t::string:
                if (!isValidUtf8(value->get_ref<const std::string&>())) return false;
                break;
            case json::value_t::number_float:
                if (!finiteNumber(*value)) return false;
                break;
            case json::value_t::binary:
            case json::value_t::discarded:
                return false;
            default:
                break;
        }
    }
    return true;
}

std::string compact(const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // The solidus only ever stands inside strings in JSON text, so escaping every one is exact.
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

Bytes toBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Parses an object or array; anything else (or broken text) is nothing.
std::optional<json> parseContainer(const std::string& text) {
    json value = bounded_json::parse<json>(text);
    if (value.is_discarded() || !(value.is_object() || value.is_array())) return std::nullopt;
    return value;
}

// Drops the bytes that cannot start or continue a UTF-8 sequence of the right shape.
std::string repairUtf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    size_t n = in.size(), i = 0;
    auto cont = [&](size_t k) { return (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80; };
    while (i < n) {
        auto c = static_cast<unsigned char>(in[i]);
        size_t extra = 0;
        if (c < 0x80) {
            out.push_back(in[i]);
            ++i;
            continue;
        }
        if (c >= 0xC0 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF7)
            extra = 3;
        bool ok = extra > 0 && i + extra < n;
        for (size_t k = 1; ok && k <= extra; ++k) ok = cont(i + k);
        if (ok) {
            out.append(in, i, extra + 1);
            i += extra + 1;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<Bytes> ZMSDKTools::jsonOjbectToData(const json& object) {
    if (!(object.is_object() || object.is_array()) || !expressible(object)) return std::nullopt;
    return toBytes(compact(object));
}

Bytes ZMSDKTools::objectToJsonData(const std::string& text) {
    return toBytes(text);
}
Bytes ZMSDKTools::objectToJsonData(const Bytes& bytes) {
    return bytes;
}
std::optional<Bytes> ZMSDKTools::objectToJsonData(const json& object) {
    if (object.is_string()) return toBytes(object.get_ref<const std::string&>());
    return jsonOjbectToData(object);
}

std::optional<std::string> ZMSDKTools::dicToJsonString(const json& object) {
    if (!object.is_object() || !expressible(object)) return std::nullopt;
    return compact(object);
}

std::string ZMSDKTools::objectTojsonString(const std::string& text) {
    return text;
}
std::optional<std::string> ZMSDKTools::objectTojsonString(const Bytes& bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}
std::optional<std::string> ZMSDKTools::objectTojsonString(const json& object) {
    auto data = objectToJsonData(object);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

std::optional<ZMSDKTools::json> ZMSDKTools::jsonDataToDictionary(const std::string& bytes) {
    if (auto value = parseContainer(bytes)) {
        if (value->is_object()) return value;
        return std::nullopt;  // valid JSON but not an object: no second attempt
    }
    auto repaired = parseContainer(repairUtf8(bytes));
    if (repaired && repaired->is_object()) return repaired;
    return std::nullopt;
}

std::optional<ZMSDKTools::json> ZMSDKTools::jsonDataToDictionary(const Bytes& bytes) {
    return jsonDataToDictionary(std::string(bytes.begin(), bytes.end()));
}

std::optional<ZMSDKTools::json> ZMSDKTools::jsonToDictionary(const std::string& text) {
    return parseContainer(text);
}
