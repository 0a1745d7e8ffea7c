// The cloud's sign-in services that the login page calls (through the program's gateway):
//  - POST "/account/app/cloud/v1/signIn" {"account", "password"}: data {"accessToken",
//    "userInfo": {"userId", "phone", "email", "nickName"}}; a wrong pair gets kWrongPassword;
//  - POST "/account/app/cloud/v1/userInfo" {"ak"}: data {"userInfo"} as the sign-in gives it
//    (the desktop page shows the account's nickname and e-mail from it);
//  - POST "/app/api/cloud/v1/deviceToken" {"ak", "deviceId"}: data {"kid"} for a device bound to
//    the account; a wrong "ak" gets kBadAccessToken, another device kNotBound;
//  - POST "/account/app/cloud/v1/demoAccount": the demo account's sign-in values, answered only
//    when the demo is on (otherwise 404, as for any unknown path), with "autoSignIn" when the
//    page should sign in and open the first device by itself.
// The account's devices are the bind list of SimDeviceServices, which this sets to the account's
// devices; the device's services then accept only the tokens this hands out, and describe the
// device whose token they were sent.
//
//   sim::Simulator sim; sim.start();
//   sim::SimDeviceServices device(sim);
//   sim::SimLoginServices login(sim, device);
#pragma once

#include "sim/SimDeviceServices.h"
#include "sim/Simulator.h"

#include <map>
#include <memory>
#include <string>

namespace sim {

class SimLoginServices {
  public:
    static constexpr int64_t kBadAccessToken = 10010;  // "access token invalid"
    static constexpr int64_t kMissingValues = 20100;   // "account and password are required"
    static constexpr int64_t kWrongPassword = 20101;   // "wrong account or password"
    static constexpr int64_t kNotBound = 20102;        // "device not bound to this account"

    static constexpr const char* kSignInPath = "/account/app/cloud/v1/signIn";
    static constexpr const char* kDeviceTokenPath = "/app/api/cloud/v1/deviceToken";
    static constexpr const char* kUserInfoPath = "/account/app/cloud/v1/userInfo";
    static constexpr const char* kDemoAccountPath = "/account/app/cloud/v1/demoAccount";

    // The account and its device.
    struct Account {
        std::string account = "demo@orvalle.test";
        std::string password = "orvalle-demo";
        std::string accessToken = "sim-demo-access-token";
        std::string userId = "demo-user-1";
        std::string phone = "";
        std::string nickName = "Demo";
        std::string deviceToken = "sim-demo-kid";
        json devices;  // bind-list entries; empty: the simulated device
        // Devices with a token of their own (device id -> token); the others get deviceToken.
        std::map<std::string, std::string> deviceTokens;
    };

    SimLoginServices(Simulator& sim, SimDeviceServices& device);
    SimLoginServices(Simulator& sim, SimDeviceServices& device, Account account);

    const Account& account() const;
    // Answers the demo account's values to the login page.
    void setDemo(bool demo);
    // The demo's answer also asks the page to sign in and open the first device by itself (a
    // smoke run of the demo).
    void setAutoSignIn(bool autoSignIn);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
