// Reads a "get_list" reply from the bytes the HTTP client received straight into task records,
// without a parsed tree of the whole reply: a poll's list can hold thousands of tasks.
//
// The text is checked by simdjson as strictly as by the program's JSON parser (grammar, UTF-8,
// escapes, numbers). A body that it cannot read exactly as that parser would (not JSON, invalid
// UTF-8, nested deeper than kMaxDepth, whole numbers beyond 64 bits) is left to the generic
// parse, so every body gives the same reply and records either way.
#pragma once

#include "transfers/ZMTransmitTaskModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class ZMTaskListReader {
  public:
    using json = nlohmann::ordered_json;
    using Bytes = std::vector<uint8_t>;

    // Deepest nesting read here; deeper text goes to the generic parse, which refuses text
    // nested deeper than it walks (bounded_json::kMaxDepth).
    static constexpr size_t kMaxDepth = 128;

    // Reads `body`. On success: the reply object as the generic parse gives it, except that the
    // task list (the "task_list" array of the payload, which is "data" or else the whole reply)
    // is an empty array there; its entries are in tasks(), their records as JSON in records().
    // Nothing when the body is left to the generic parse. Reuses the parser of the calling
    // thread, so a poll of the same size allocates nothing new.
    std::optional<json> read(const Bytes& body);

    // Whether the last read() succeeded.
    bool hasRead() const { return read_; }
    std::vector<ZMTransmitTaskModel>& tasks() { return tasks_; }
    // An array of every task's ZMTransmitTaskModel::toJson(), in order.
    json& records() { return records_; }

  private:
    bool read_ = false;
    std::vector<ZMTransmitTaskModel> tasks_;
    json records_ = json::array();
};
