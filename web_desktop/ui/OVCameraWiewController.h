// The camera-monitor page's host, content of the camera window. While it lives it keeps the
// computer awake (one reason among the others). Its page comes from the embedded server, or,
// when the device has its own web server ("supportGlobalMode"), from that server (on this
// network, or through the tunnel's local port); a device server that cannot be reached leaves a
// notice in place of the page. With the device's server, the web-server socket's messages for
// the camera shown reach the page ("receiveWebsocketMsg"). Its interface object is
// CameraJsInterface.
#pragma once

#include "platform/Liveness.h"
#include "platform/NotificationCenter.h"
#include "web_desktop/CameraJsInterface.h"
#include "web_desktop/SecondaryPageHosts.h"
#include "web_desktop/SecondaryPageLogic.h"
#include "web_desktop/ui/SecondaryPageHost.h"

class OVCameraWiewController : public SecondaryPageHost, public CameraMonitorHost {
  public:
    static constexpr double kUnreachableToastOffset = 120.0;

    explicit OVCameraWiewController(std::function<uint16_t()> port);
    ~OVCameraWiewController() override;

    // Where the page comes from, decided once when the host is made.
    SecondaryPageLogic::CameraSource source() const { return source_; }
    std::string pageAddress() const override;
    // Resolves the device's web server first when the page comes from there.
    void requestWebPage() override;
    // The device's web server could not be reached: nothing was loaded.
    bool deviceServerUnreachable() const { return unreachable_ != nullptr; }

    void setCameraInfo(const std::optional<nlohmann::ordered_json>& info) override;
    std::optional<json> readCameraInfo() const override { return camera_; }

    // A device WebSocket notification's object ({"webType", "message"}).
    void receiveWebsocketMessage(const NotificationCenter::Object& object);
    // Messages handed to the page so far.
    int deliveredMessages() const { return delivered_; }

  private:
    void showUnreachable();

    std::shared_ptr<CameraJsInterface> interface_;
    SecondaryPageLogic::CameraSource source_;
    std::optional<json> camera_;
    std::string deviceAddress_;
    bool resolving_ = false;
    Gtk::Widget* unreachable_ = nullptr;
    int delivered_ = 0;
    std::optional<NotificationCenter::Token> websocketObserver_;
    Liveness liveness_;
};
