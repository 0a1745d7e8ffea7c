// The normalised reply of one HTTP exchange.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class ZMResponseInfo {
  public:
    using json = nlohmann::ordered_json;
    using Bytes = std::vector<uint8_t>;
    // Absent, a JSON value (null included), or raw reply bytes.
    using Data = std::variant<std::monostate, json, Bytes>;

    // Code -10004 and no data: for requests answered without an exchange.
    static ZMResponseInfo unknowErrorResponse();

    bool hasData() const { return !std::holds_alternative<std::monostate>(responseData); }
    const json* jsonData() const { return std::get_if<json>(&responseData); }
    const Bytes* rawData() const { return std::get_if<Bytes>(&responseData); }

    std::optional<std::string> contentType;  // MIME type without parameters
    int64_t responseCode = 0;                // 0, a server code, or -10001/-10002/-10004
    std::optional<std::string> responseMessage;
    std::optional<std::string> responseFullMsg;  // masked diagnostic text
    Data responseData;
};
