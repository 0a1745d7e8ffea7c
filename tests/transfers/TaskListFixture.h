// What the generic path makes of a "get_list" reply (the whole body parsed, then each entry
// mapped), to hold the reader of the raw bytes against. No test framework here: the fuzz target
// uses it too.
#pragma once

#include "services/ZMSDKTools.h"
#include "transfers/ZMDataTranmitManager.h"
#include "transfers/ZMTransmitTaskModel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace task_list_test {

using json = nlohmann::ordered_json;

inline std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Where the list lives: the "data" member, or the whole reply without one.
inline json* payloadOf(json& reply) {
    auto data = reply.find("data");
    return data != reply.end() ? &*data : &reply;
}

// The records of the body's list as the generic parse and the entry mapping give them (whatever
// the reply's code); none when the body is not a JSON object.
inline std::vector<ZMTransmitTaskModel> genericTasks(const std::string& body) {
    auto reply = ZMSDKTools::jsonDataToDictionary(body);
    if (!reply) return {};
    return ZMDataTranmitManager::tasksFromListPayload(*payloadOf(*reply));
}

// The parsed reply with its task list (when it is an array) emptied, as the reader gives it.
inline json withEmptyList(json reply) {
    json* payload = payloadOf(reply);
    if (payload->is_object()) {
        auto list = payload->find("task_list");
        if (list != payload->end() && list->is_array()) *list = json::array();
    }
    return reply;
}

}  // namespace task_list_test
