// What the hosts of the photo-preview, camera-monitor, feedback, cloud-binding and login-guide
// pages decide apart from the toolkit: their page addresses and which device WebSocket messages
// the camera page gets. The hosts in web_desktop/ui apply them.
#pragma once

#include "web_desktop/ZMWebViewControllerLogic.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

class SecondaryPageLogic {
  public:
    using json = nlohmann::ordered_json;
    using SessionValues = ZMWebViewControllerLogic::SessionValues;
    SecondaryPageLogic() = delete;

    // Page routes of the endpoint table.
    static constexpr uint64_t kPhotoRoute = 2;
    static constexpr uint64_t kFeedbackRoute = 4;
    static constexpr uint64_t kCameraRoute = 5;
    static constexpr uint64_t kLoginGuideRoute = 6;
    static constexpr uint64_t kBindCloudAccountRoute = 7;

    // "http://127.0.0.1:<port>"
    static std::string localOrigin(uint16_t port);

    // The photo page on the embedded server, with the session values (the account's nickname
    // as "userName").
    static std::string photoPageAddress(uint16_t port, const SessionValues& values);

    // Where the camera page comes from: the embedded server (local form of the route) unless
    // the device has its own web server ("supportGlobalMode"), then that server (remote form).
    enum class CameraSource { EmbeddedServer, DeviceWebServer };
    static CameraSource cameraSource(bool supportGlobalMode);
    // The device web server's origin from the address lookup of its port 80 ({"ip", "port"}):
    // the device on this network, or 127.0.0.1 and the tunnel's local port. None for an answer
    // that does not name a usable host and port.
    static std::optional<std::string> deviceWebServerOrigin(const json& answer);
    // The camera page at `origin` (form of the route by source), with the session values.
    static std::string cameraPageAddress(const std::string& origin, CameraSource source,
                                         const SessionValues& values);

    // The sign-in pages: "...?isDeskApp=1&isMacOS=1&fromLogin=1", no session values.
    static std::string feedbackPageAddress(uint16_t port);
    static std::string loginGuidePageAddress(uint16_t port);
    // The cloud's web sign-in at the cloud API base, with the device's type and id, and the
    // name a person knows it by (its nickname, else its name) when it has one.
    static std::string bindCloudAccountPageAddress(const std::string& cloudBase,
                                                   const std::string& deviceType,
                                                   const std::string& deviceId,
                                                   const std::string& deviceName = {});

    // What a device WebSocket notification's object gives the camera page: the web-server
    // socket's JSON messages, except those that name another camera than `camera`'s "id" (as
    // "cameraId", at the top or in "data"). None: nothing for the page and nothing to log (a
    // missing object, another camera's message); a delivery without a script: only its log
    // line. `failureLogLine` is logged as well when the script reports an error.
    static std::optional<ZMWebViewControllerLogic::WebSocketDelivery> cameraWebsocketDelivery(
        const json& object, const std::optional<json>& camera);
    // The camera a WebSocket message names ("cameraId" at the top or in "data"), as text.
    static std::optional<std::string> cameraOfMessage(const json& message);
};
