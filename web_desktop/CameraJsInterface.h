// The camera-monitor page's interface object ("Native" of the camera window's page): the
// description of the camera the window shows (1), a message on the device's web-server WebSocket
// (75) and the common commands; command 3000 only goes to the HTTP log. Main thread only.
#pragma once

#include "web_desktop/PageInterfaceObject.h"
#include "web_desktop/SecondaryPageHosts.h"

#include <functional>
#include <memory>

class CameraJsInterface : public PageInterfaceObject {
  public:
    // Sends a message on the device's web-server socket; true when it went out.
    using SocketSender = std::function<bool(const json& message)>;

    static PageInterfaceTraits cameraTraits();

    CameraJsInterface();

    void sendRequest(const std::optional<std::string>& requestText, CallBack callBack) override;

    // The host, held weakly (its replies stop once it has gone).
    std::shared_ptr<CameraMonitorHost> cameraVC() const { return cameraVC_.lock(); }
    void setCameraVC(const std::shared_ptr<CameraMonitorHost>& host);

    // The web-server socket's sender (the program's WebSocket manager unless replaced).
    void setSocketSender(SocketSender sender) { sender_ = std::move(sender); }

  private:
    void runCommand(const PageCommandRequest& request, const CallBack& callBack);
    void sendSocketMessage(const PageCommandRequest& request, const CallBack& callBack);

    std::weak_ptr<CameraMonitorHost> cameraVC_;
    SocketSender sender_;
};
