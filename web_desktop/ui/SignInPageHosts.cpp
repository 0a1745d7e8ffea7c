/*
 * Supplies three page hosts with their route, interface object, console label and address, leaving
 * view creation and bridging to SecondaryPageHost. The feedback page and the login guide build
 * their address from the embedded server's port, while the cloud-binding page builds it from the
 * cloud domain and the connected device. Each address is worked out when pageAddress is called, so
 * a later call picks up a changed port or device.
 */
#include "web_desktop/ui/SignInPageHosts.h"

#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"
#include "web_desktop/SecondaryPageLogic.h"

using Logic = SecondaryPageLogic;

OVFeedbackViewController::OVFeedbackViewController(std::function<uint16_t()> port)
    : SecondaryPageHost(Logic::kFeedbackRoute, std::move(port),
                        std::make_shared<FeedbackInterface>(), NewWindows::LoadInThisView,
                        "用户反馈_") {
    set_expand(true);
}

// The response block captures nothing and ignores the answer, so it may run after this host is
// gone.
OVFeedbackViewController::~OVFeedbackViewController() {
    ZMFunctionTools::shareFunctionTools().userExistFeedbackPageWithResponseBlock(
        [](int64_t, const nlohmann::ordered_json&, const std::string&) {});
}

std::string OVFeedbackViewController::pageAddress() const {
    const uint16_t port = serverPort();
    // Port 0 stands for no server to load from and gives an empty address instead of one with a
    // port that cannot work.
    return port == 0 ? std::string() : Logic::feedbackPageAddress(port);
}

// The port function is null because pageAddress below does not ask for the server's port.
OVBindCloudAccountViewController::OVBindCloudAccountViewController()
    : SecondaryPageHost(Logic::kBindCloudAccountRoute, nullptr,
                        std::make_shared<BindCloudAccountInterface>(), NewWindows::LoadInThisView,
                        "绑定云账号_") {
    set_expand(true);
}

std::string OVBindCloudAccountViewController::pageAddress() const {
    // The cloud's own page: it does not need the program's server.
    auto device = ZMDeviceManager::shareDeviceManager().currentConnectDevice();
    std::string name;
    // The nickname wins when it is set: an empty nickname with dev_name "Cam" gives "Cam". With no
    // connected device the type, id and name all go out as empty strings.
    if (device)
        name = !device->device_nick_name.empty() ? device->device_nick_name : device->dev_name;
    return Logic::bindCloudAccountPageAddress(ZMHttpURL::appCloudRequestDomain(0),
                                              device ? device->device_type : std::string(),
                                              device ? device->device_id : std::string(), name);
}

OVLoginGuideViewController::OVLoginGuideViewController(std::function<uint16_t()> port)
    : SecondaryPageHost(Logic::kLoginGuideRoute, std::move(port),
                        std::make_shared<LoginGuideInterface>(), NewWindows::LoadInThisView,
                        "登录指南_") {
    set_expand(true);
}

std::string OVLoginGuideViewController::pageAddress() const {
    const uint16_t port = serverPort();
    return port == 0 ? std::string() : Logic::loginGuidePageAddress(port);
}
