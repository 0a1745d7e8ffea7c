// The device's services that the program reads before it switches to a device and while it
// routes requests to it: identity, detail record, function list, local user, disk status, the
// three space lists, the account's bind list, the remote domain, the health check and the file
// addresses. They answer on both simulated servers, because the program reaches them through the
// cloud (its gateway and account services) or the device itself, depending on how it is signed
// in; a test edits one model and sees every request in one place.
//
//   sim::Simulator sim; sim.start();
//   sim::SimDeviceServices services(sim);
//   services.setData(sim::SimDeviceServices::Endpoint::Functions, {{"func", {{"supportGlobalMode",
//   1}}}}); services.setReply(sim::SimDeviceServices::Endpoint::LocalUser, sim::resultReply(...));
//   ... run the program ...
//   services.requestsTo(sim::SimDeviceServices::Endpoint::Detail)
//
// Gateway services ("/gateway/api/v2/proxy") are told apart by their "x-route" header; a test can
// add more with addGatewayRoute().
#pragma once

#include "sim/Simulator.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class SimDeviceServices {
  public:
    enum class Endpoint {
        Identity,      // gateway "/fixer/v1/deviceInfo"
        Detail,        // "/gateway/api/v1/device/dev/get_info"
        Functions,     // GET "/user/other/v1/funclist"
        LocalUser,     // gateway "/olmcloud/v1/local/user/getUserInfo"
        DiskStatus,    // "/app/api/cloud/v3/devStatus"
        StorageList,   // gateway "/olmcloud/v1/storage/list"
        SpacesV2,      // gateway "/olmcloud/v1/basic/file/spaces"
        SpaceList,     // "/gateway/api/v1/basic/file/get_space_list"
        BindList,      // "/app/api/cloud/v2/accountBindList", paged by "page" and "limit"
        RemoteDomain,  // gateway "/fixer/v1/transfer/detail"
        HealthCheck,   // POST "/olmcloud/v1/device/healthCheck"
        FileUrls,      // "/gateway/api/v1/file/downloadUrls"
    };

    // Registers the services on both servers of `sim` (which must outlive this object's use).
    explicit SimDeviceServices(Simulator& sim);

    // The data of an endpoint's success reply ({"code": 0, "msg": "", "data": data}); replaces
    // any reply set with setReply(). Bind list and file addresses build their data themselves
    // (see below) unless a reply is set.
    void setData(Endpoint endpoint, const json& data);
    // The whole reply of an endpoint (failures, delays, other statuses).
    void setReply(Endpoint endpoint, SimReply reply);
    // The account's bound devices; the bind list answers the requested page of them.
    void setBoundDevices(const json& devices);
    // The address text the file-address service answers for a device path; paths without one
    // get "/gateway/api/v1/file/download?path=<path>".
    void setFileAddress(const std::string& devicePath, const std::string& address);
    // The device token ("kid" of the body) the identity, detail and local-user services accept;
    // others get code 10011 "kid invalid". Empty (the default): any token.
    void setRequiredDeviceToken(const std::string& kid);
    // The tokens accepted, each for one device of the account: the identity and detail services
    // then describe the device of the token they were sent. Replaces the required token.
    void setDeviceTokens(const std::map<std::string, std::string>& deviceIdByKid);
    // The next `count` requests to an endpoint get `reply`; later ones are answered as before (a
    // failure on demand).
    void setReplyOnce(Endpoint endpoint, SimReply reply, size_t count = 1);
    // Another gateway service, answered on both servers.
    void addGatewayRoute(const std::string& xRoute, SimHandler handler);

    // Requests to an endpoint on either server, in arrival order per server (cloud first).
    std::vector<SimRequest> requestsTo(Endpoint endpoint) const;
    size_t count(Endpoint endpoint) const { return requestsTo(endpoint).size(); }
    // Every request to any of these endpoints, cloud first then device, as "<server> <name>".
    std::vector<std::string> trail() const;
    // The same requests of both servers in the order they arrived.
    std::vector<std::string> orderedTrail() const;

    // The device the default answers describe.
    static constexpr const char* kDeviceId = "sim-dev-001";
    static constexpr const char* kP2PUUID = "SIMP2PUUID0001";
    static json defaultData(Endpoint endpoint);
    static const char* name(Endpoint endpoint);

  private:
    struct State;
    Simulator& sim_;
    std::shared_ptr<State> state_;
};

}  // namespace sim
