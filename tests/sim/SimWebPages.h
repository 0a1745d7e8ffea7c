// Pages a simulated server serves from the program's web bundle under "/rozo/": the cloud's web
// sign-in that binds an account to a device, and the device's own copy of the camera page, as a
// real cloud and device serve theirs. "/rozo/" and every folder give "rozo/index.html"; paths with
// ".." segments, and files that are not there, get 404.
//
//   sim::SimWebPages::serve(sim.cloud());  // then http://127.0.0.1:<port>/rozo/#/web-login
#pragma once

#include "sim/SimServer.h"

#include <string>

namespace sim {

class SimWebPages {
  public:
    static constexpr const char* kPrefix = "/rozo/";

    // Serves the bundle found in the program's resources (or in `bundleRoot` when given) on
    // `server` from now on.
    static void serve(SimServer& server, const std::string& bundleRoot = {});

    // The file of the bundle at `bundleRoot` that a request path names, or "" when it names none.
    static std::string fileFor(const std::string& bundleRoot, const std::string& path);
    static std::string contentTypeOf(const std::string& file);
};

}  // namespace sim
