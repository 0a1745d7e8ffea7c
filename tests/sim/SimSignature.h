// Checks the "X-API-SIGN" of a request the simulator received, with the program's own build
// settings and signature code, the way the real servers check it.
#pragma once

#include "sim/SimServer.h"

#include <optional>
#include <string>

namespace sim {

class SimSignature {
  public:
    SimSignature() = delete;

    // The signature a correct client sends for this request: a POST whose body is a JSON object
    // signs that object's compact text, any other request signs nothing; the timestamp is the
    // "timestamp" query item. Nothing when the request has no usable timestamp.
    static std::optional<std::string> expected(const SimRequest& request);

    // True when "X-API-SIGN" matches and the "appId" query item names the program.
    static bool verify(const SimRequest& request);
};

}  // namespace sim
