/*
 * Hosts the camera page and picks its address by a source fixed at construction. With the embedded
 * server a request loads at once; with the device's server it first looks up the device's origin,
 * stores the finished address in deviceAddress_ and then loads, and pageAddress answers from that
 * field. Socket messages arrive through the notification center, are turned into a script and
 * evaluated in the page. The lookup and notification callbacks go through liveness_, because they
 * capture this object.
 */
#include "web_desktop/ui/OVCameraWiewController.h"

#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"
#include "shell/ui/PageUnavailableView.h"

using Logic = SecondaryPageLogic;

// The base is built first and takes the interface object; interface_ is that same object cast back
// to its own type, so page and host share one instance.
OVCameraWiewController::OVCameraWiewController(std::function<uint16_t()> port)
    : SecondaryPageHost(Logic::kCameraRoute, std::move(port), std::make_shared<CameraJsInterface>(),
                        NewWindows::OpenNothing, "摄像头地址："),
      interface_(std::static_pointer_cast<CameraJsInterface>(nativeObject())),
      source_(Logic::cameraSource(ZMDeviceManager::shareDeviceManager().supportFinalLocal())) {
    set_expand(true);
    interface_->setCameraVC(aliveAs<CameraMonitorHost>(this));
    // The camera window is a reason to keep the computer awake while it is open.
    ZMFunctionTools::computerKeepWake(KeepWakeReason::CameraWindow);
    if (ZMDeviceManager::shareDeviceManager().supportNgWebsocket()) {
        websocketObserver_ = NotificationCenter::defaultCenter().addObserver(
            OVReceiveWebsocketMessageNotification,
            liveness_.guard([this](const NotificationCenter::Object& object) {
                receiveWebsocketMessage(object);
            }));
    }
}

OVCameraWiewController::~OVCameraWiewController() {
    // The token is empty when the device lacks the socket and the constructor did not subscribe.
    if (websocketObserver_) NotificationCenter::defaultCenter().removeObserver(*websocketObserver_);
    // The other reasons (transfers, a video window) keep the computer awake on their own.
    ZMFunctionTools::destoryComputerKeepWakeAssertionID(KeepWakeReason::CameraWindow);
}

std::string OVCameraWiewController::pageAddress() const {
    // Stays empty until requestWebPage has resolved the device's server.
    if (source_ == Logic::CameraSource::DeviceWebServer) return deviceAddress_;
    const uint16_t port = serverPort();
    if (port == 0) return {};
    return Logic::cameraPageAddress(Logic::localOrigin(port), source_,
                                    ZMWebViewControllerLogic::currentSessionValues());
}

void OVCameraWiewController::requestWebPage() {
    // An address found once is reused by later requests. A failed lookup leaves it empty, so the
    // next request looks again.
    if (source_ == Logic::CameraSource::EmbeddedServer || !deviceAddress_.empty()) {
        ShellPageHost::requestWebPage();
        return;
    }
    // Requests made while a lookup is running are dropped; the running one loads the page when it
    // succeeds.
    if (resolving_) return;
    resolving_ = true;
    ZMFunctionTools::shareFunctionTools().accessIpAndPortFromPort(
        "80", liveness_.guard([this](int64_t code, const json& answer, const std::string&) {
            resolving_ = false;
            // A non-zero code and an answer that yields no origin end the same way, as an
            // unreachable device.
            const std::optional<std::string> origin =
                code == 0 ? Logic::deviceWebServerOrigin(answer) : std::nullopt;
            if (!origin) {
                showUnreachable();
                return;
            }
            // Must be set before the load, because pageAddress returns this field for a device
            // source.
            deviceAddress_ = Logic::cameraPageAddress(
                *origin, source_, ZMWebViewControllerLogic::currentSessionValues());
            ShellPageHost::requestWebPage();
        }));
}

void OVCameraWiewController::showUnreachable() {
    ZMSDKTools::consoleLog("camera page: the device's web server cannot be reached");
    // The notice is built on the first failure and kept; later failures add just the toast.
    if (!unreachable_) {
        unreachable_ = Gtk::make_managed<PageUnavailableView>(
            "camera-disabled-symbolic", "camera_unreachable_title", "camera_unreachable_detail");
        showInPlaceOfPage(*unreachable_);
    }
    showToastWithMessage(
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("tunnel_opening"),
        kUnreachableToastOffset);
}

void OVCameraWiewController::setCameraInfo(const std::optional<nlohmann::ordered_json>& info) {
    camera_ = info;
}

void OVCameraWiewController::receiveWebsocketMessage(const NotificationCenter::Object& object) {
    auto delivery = Logic::cameraWebsocketDelivery(object, camera_);
    // No delivery means the message is not for this page and is dropped without a log line. A
    // delivery that has no script, or finds no web view, is logged as failed instead.
    if (!delivery) return;
    if (!delivery->script || !bridgeView()) {
        ZMSDKTools::writeTransmitFileToDownloadDir(delivery->failureLogLine);
        return;
    }
    // Counts messages handed over, before the result is known, so one whose script fails is
    // counted too.
    ++delivered_;
    evaluate(*delivery->script,
             [line = delivery->failureLogLine](const std::optional<std::string>& error) {
                 if (error) ZMSDKTools::writeTransmitFileToDownloadDir(line);
             });
}
