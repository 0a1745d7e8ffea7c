// The cloud's side of binding an account to a device from the cloud-binding window: the cloud
// serves its web sign-in at "/rozo/#/web-login" (the program's web bundle, SimWebPages), which
// signs in with the account's own sign-in service and then asks for a bind token:
//  - POST "/app/api/cloud/v1/bindToken" {"ak", "deviceId"}: data {"bindToken"} for the signed-in
//    account's access token and a device id; a wrong "ak" gets kBadAccessToken, no device id
//    kMissingDevice.
// The token is what the page hands to the program, which passes it to the desktop page.
//
//   sim::SimCloudBindServices bind(sim, login);
//   bind.setBindToken("a token with \"quotes\"");
#pragma once

#include "sim/SimLoginServices.h"
#include "sim/Simulator.h"

#include <memory>
#include <string>

namespace sim {

class SimCloudBindServices {
  public:
    static constexpr const char* kBindTokenPath = "/app/api/cloud/v1/bindToken";
    static constexpr int64_t kBadAccessToken = SimLoginServices::kBadAccessToken;
    static constexpr int64_t kMissingDevice = 20103;  // "device id is required"

    // Serves the sign-in page and the token service on the simulated cloud for the account of
    // `login`.
    SimCloudBindServices(Simulator& sim, const SimLoginServices& login);

    std::string bindToken() const;
    void setBindToken(const std::string& token);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
