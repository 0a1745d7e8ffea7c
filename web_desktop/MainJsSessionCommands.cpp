/*
 * Handles the page's commands that end, change or describe the session with the device. A handler
 * either answers within the call or first takes a responder from the page object and replies from
 * a later callback. Log-out, device switch, closing the viewers and quitting share one step that
 * tears the transfer module down and goes on in its callback. The shell, the transfer link and the
 * tunnel engine can be absent, so each use tests for them first. Opening a device port and asking
 * for the connection type both choose between the local network and the tunnel.
 */
#include "web_desktop/MainJsSessionCommands.h"

#include "engine/tunnel/ZMTutkEngine.h"
#include "media/BRPlayerWindowFactory.h"
#include "platform/Dispatch.h"
#include "platform/JsonFields.h"
#include "services/OVWebSocketManage.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/DeviceLoginChain.h"
#include "web_desktop/MainJsCommandSupport.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"

namespace {

using namespace main_js;

// Tears the transfer module down, then runs `done` on the main thread.
void tearDownTransferModule(std::function<void()> done) {
    // With no transfer link, `done` runs before this function returns and on the caller's thread,
    // so a caller must finish its own preparations before the call.
    if (auto link = ZMFunctionTools::transferLinkServices()) {
        link->destoryTransmitModuleWithComplate(std::move(done));
    } else {
        done();
    }
}

void showWindowWithType(uint64_t type) {
    if (auto shell = ZMFunctionTools::shellServices()) shell->showWindowWithType(type);
}

// 8, 13, 66, 101.
void logOut(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    // The flag lives on the page object and covers every number routed here: a 13 that arrives
    // while an 8 is still tearing down gets success at once and starts no second teardown.
    if (self.loading()) {
        // One log-out at a time: the second one only hears that it is under way.
        self.responseRequestWithCmd(request.cmd, PageReply::plainSuccess(Shape::A), callBack);
        return;
    }
    self.setLoading(true);
    // The teardown must not keep the page object alive. If the object is gone when the callback
    // runs, the callback stops there, with no reply and no login window.
    auto weak = std::weak_ptr<PageInterfaceObject>(self.weak_from_this());
    auto reply = self.responderFor(request, callBack);
    dispatch::main([weak, reply] {
        tearDownTransferModule([weak, reply] {
            auto object = std::static_pointer_cast<MainJsInterface>(weak.lock());
            if (!object) return;
            // Cleared before the reply, so that a log-out the page sends on hearing it counts as a
            // new one.
            object->setLoading(false);
            reply(json{{"error_code", 0}});
            // The login window opens; the main window closes and its host ends the session.
            showWindowWithType(1);
        });
    });
}

// 10.
void switchDevice(MainJsInterface& self, const PageCommandRequest& request,
                  const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    const json* given = request.member("device_info");
    // `device_info` wins when both spellings are present. A value that is not an object is
    // replaced by an empty one, so the record below is built from an object in every case.
    if (!given) given = request.member("deviceInfo");
    const json description = given && given->is_object() ? *given : json::object();
    // Only a local-account login is carried out here; anything else is refused before a record is
    // built or the running session is touched.
    if (!request.boolMember("localAccountLogin")) {
        reply(PageReply::responseInfo(Shape::A, result_code::kNotSupported, "---not support----"));
        return;
    }
    auto record =
        std::make_shared<ZMDeviceInfo>(ZMDeviceInfo::initWithCloudAreaDeviceInfo(description));
    const std::string kid = json_fields::textOr(request.requestInfo, "DeviceAccessToken");
    // The login to the new device comes before the teardown of the old module. When it fails, the
    // second callback only replies, so it changes neither the module nor the recorded device.
    DeviceLoginChain::run(
        record, DeviceLoginChain::deviceBase(*record), kid,
        [reply](const DeviceLoginChain::Outcome& outcome) {
            // The old device's module goes first; until then the old session stays recorded.
            tearDownTransferModule([reply, outcome] {
                // The outcome is recorded before the window opens and the module starts, so both
                // begin with the switch already noted.
                DeviceLoginChain::recordDevice(outcome);
                showWindowWithType(4);
                if (auto link = ZMFunctionTools::transferLinkServices()) {
                    // No callback is given, so the success reply below does not wait for the
                    // module to finish starting.
                    link->startTransmitModuleWithComplateBlock(nullptr);
                }
                reply(PageReply::plainSuccess(Shape::A));
            });
        },
        [reply](const ZMResponseInfo& failed) {
            // The failing step's own answer is the reply (local failures have none).
            const json* data = failed.jsonData();
            // An answer that is missing or not an object becomes an empty object, so the page
            // still hears something when the login fails locally.
            reply(data && data->is_object() ? *data : json::object());
        });
}

// 11.
void changeAccountPicture(MainJsInterface& self, const PageCommandRequest& request,
                          const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    tools().changeAccountHeaderWithComplateBlock(answerIn(Shape::A, reply));
}

// 12.
void sessionIdentity(MainJsInterface& self, const PageCommandRequest& request,
                     const CallBack& callBack) {
    // Device and account are looked up separately, and a missing one gives an empty id while the
    // error code stays 0. The page has to look at the ids to know whether a session exists.
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    auto device = manager.currentConnectDevice();
    auto account = manager.cloudAccountModel();
    self.responseRequestWithCmd(request.cmd,
                                json{{"error_code", 0},
                                     {"data",
                                      {{"port", "8888"},
                                       {"device_id", device ? device->device_id : std::string()},
                                       {"user_id", account ? account->userId : std::string()}}}},
                                callBack);
}

// 32.
void closeViewersAndStopTransfers(MainJsInterface& self, const PageCommandRequest& request,
                                  const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    // The viewers are told to close before the teardown begins, and the reply waits for the
    // teardown. Without a shell only the window steps are skipped.
    if (auto shell = ZMFunctionTools::shellServices()) {
        auto factory = BRPlayerWindowFactory::shared();
        for (auto kind :
             {ShellServices::PlayerWindowKind::Movie, ShellServices::PlayerWindowKind::Music}) {
            if (auto window = shell->playerWindow(kind); window && factory) {
                factory->closeWindow(window);
            }
        }
        shell->cameraHasDelelted(std::nullopt);
        shell->closePhotoBrowserWindow();
    }
    tearDownTransferModule([reply] { reply(PageReply::plainSuccess(Shape::A)); });
}

// 33.
void startTransfers(MainJsInterface& self, const PageCommandRequest& request,
                    const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    // The code handed to this callback is ignored: the reply says only that the start has run its
    // course. That is why the branch without a link can simply pass 0.
    auto done = [reply](int32_t) { reply(PageReply::plainSuccess(Shape::A)); };
    if (auto link = ZMFunctionTools::transferLinkServices()) {
        link->startTransmitModuleWithComplateBlock(done);
    } else {
        done(0);
    }
}

// 48.
void openDevicePort(MainJsInterface& self, const PageCommandRequest& request,
                    const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    const json* portValue = request.member("port");
    // A missing port counts as 0. The clamp below keeps a large number from wrapping in the 32-bit
    // cast: 4294967376 would turn into 80, which has a meaning of its own in devicePortAddress,
    // but is held at 2147483647 instead.
    const int64_t port = portValue ? PageCommandRequest::integerValue(*portValue) : 0;
    const auto address = MainJsSessionCommands::devicePortAddress(
        static_cast<int32_t>(std::clamp<int64_t>(port, INT32_MIN, INT32_MAX)),
        json_fields::textOr(request.requestInfo, "relatePath"));
    if (!address) {
        reply(PageReply::responseInfo(Shape::B, result_code::kTunnelOpening,
                                      localized("tunnel_opening")));
        return;
    }
    // The address is copied into the callback because the local optional is gone by the time the
    // delay ends. The reply waits for the attempt, so it can tell whether the browser really took
    // the address.
    dispatch::after(MainJsSessionCommands::kBrowserOpenDelay, [reply, address = *address] {
        if (ZMFunctionTools::openURLWithDefaultApplication(address)) {
            reply(PageReply::plainSuccess(Shape::B));
        } else {
            reply(PageReply::responseInfo(Shape::B, result_code::kUrlOpenFailed,
                                          localized("url_open_failed")));
        }
    });
}

// 49: no reply.
void quit(MainJsInterface&, const PageCommandRequest&, const CallBack&) {
    // The exit is asked for in the teardown's callback, so that the transfer module is dealt with
    // while the process still runs.
    tearDownTransferModule([] {
        if (auto shell = ZMFunctionTools::shellServices()) shell->exitWithoutShutdownSteps();
    });
}

// 75.
void sendSocketMessage(MainJsInterface& self, const PageCommandRequest& request,
                       const CallBack& callBack) {
    // A missing type counts as 0 and takes the first send below. A type such as 2 matches neither
    // test, so nothing is sent and the page gets the failure reply. A missing message is handed on
    // as JSON null.
    const json* typeValue = request.member("socketType");
    const int64_t type = typeValue ? PageCommandRequest::integerValue(*typeValue) : 0;
    const json* messageValue = request.member("message");
    const json message = messageValue ? *messageValue : json();
    bool sent = false;
    OVWebSocketManage& sockets = OVWebSocketManage::shareManager();
    if (type == 0) sent = sockets.sendNgMessage(message);
    if (type == 1) sent = sockets.sendDeviceInfoMessage(message);
    self.responseRequestWithCmd(
        request.cmd,
        sent ? PageReply::plainSuccess(Shape::C)
             : PageReply::responseInfo(Shape::C, result_code::kMessageSendFailed,
                                       localized("message_send_failed")),
        callBack);
}

// 100.
void openCloudBinding(MainJsInterface& self, const PageCommandRequest& request,
                      const CallBack& callBack) {
    const int64_t status = ZMDeviceManager::shareDeviceManager().networkStatus();
    // These status values are answered as no network, and the binding window does not open; any
    // other value goes on to it.
    if (status == 1 || status == 4 || status == 5) {
        self.responseRequestWithCmd(
            request.cmd,
            PageReply::responseInfo(Shape::C, result_code::kNoNetwork, localized("network_error")),
            callBack);
        return;
    }
    if (auto shell = ZMFunctionTools::shellServices()) shell->showBindCloudAccountWindow();
    self.responseRequestWithCmd(request.cmd, PageReply::plainSuccess(Shape::C), callBack);
}

// 102.
void connectionTypeCommand(MainJsInterface& self, const PageCommandRequest& request,
                           const CallBack& callBack) {
    std::string logLine;
    // The call yields both the number for the page and the line for the tunnel log. Negative types
    // are results too: they travel in `connectType` with error code 0.
    const int64_t type = MainJsSessionCommands::connectionType(&logLine);
    ZMSDKTools::writeTutkInfoToDownloadDir(logLine);
    self.responseRequestWithCmd(
        request.cmd, PageReply::responseInfo(Shape::A, 0, "", {{"connectType", type}}), callBack);
}

}  // namespace

// The local network is settled before the engine is looked at, so 0 comes back even when no engine
// exists. That 0 means a direct connection, while 3 means a tunnel that runs in its local mode.
int64_t MainJsSessionCommands::connectionType(std::string* logLine) {
    auto say = [logLine](const char* line) {
        // Callers that want only the number may pass null for the log line.
        if (logLine) *logLine = line;
    };
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    if (manager.isLocalAreaDevice()) {
        say("----局域网----");
        return 0;
    }
    auto engine = ZMTutkEngine::currentTunnelEngine();
    if (!engine || !engine->isOpenNormalTunnel()) {
        say("----tunnel未就绪1----");
        return -1;
    }
    auto device = manager.currentConnectDevice();
    // With no current device the engine is asked about an empty identifier. The result -2 means
    // that a tunnel is open but its mode is none of the three, which keeps it apart from -1 above.
    switch (engine->tunnelModelWithP2PUUID(device ? device->device_tutk_uuid : std::string())) {
        case 3:
            say("----lan----");
            return 3;
        case 2:
            say("----relay----");
            return 2;
        case 1:
            say("----p2p----");
            return 1;
        default:
            say("----tunnel未就绪2----");
            return -2;
    }
}

// On the local network the address names the device's own ip and port; otherwise it names the
// loopback host and the port the engine mapped. For example, port 5000 with `files` ends in
// `:5000/files` locally, and in `:40001/files` if the engine mapped 5000 to 40001.
std::optional<std::string> MainJsSessionCommands::devicePortAddress(int32_t port,
                                                                    const std::string& relatePath) {
    auto engine = ZMTutkEngine::currentTunnelEngine();
    // Port 80 is replaced by the port the engine reports for the device. This comes before the
    // choice of route, so it holds for the local address as well as for the mapped one.
    if (port == 80) port = engine ? engine->deviceNgixPort() : 0;
    // Whatever the page sends stays behind the port: it may start a path, a query or a fragment,
    // and anything else is taken as a path.
    std::string path = relatePath;
    // Without the added slash, a path of `1` behind port 5000 would read as port 50001. `admin`
    // becomes `/admin`, `?x=1` stays as it is, and an empty path adds nothing.
    if (!path.empty() && path.front() != '/' && path.front() != '?' && path.front() != '#') {
        path.insert(path.begin(), '/');
    }
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    auto device = manager.currentConnectDevice();
    if (manager.isLocalAreaDevice()) {
        return "http://" + (device ? device->ip : std::string()) + ":" + std::to_string(port) +
               path;
    }
    // The order counts: a mapping is requested only once the tunnel is known to be open, and the
    // table is read only after the request has succeeded.
    if (!engine || !engine->isOpenNormalTunnel() ||
        !engine->addMappingPortWithP2PUUID(device ? device->device_tutk_uuid : std::string(),
                                           port)) {
        return std::nullopt;
    }
    const auto mappings = engine->mappingPortsDic();
    // The table is keyed by the device port as an unsigned number. A negative port is treated as
    // not found, since a cast would turn -1 into 4294967295.
    auto mapped = port >= 0 ? mappings.find(static_cast<uint32_t>(port)) : mappings.end();
    if (mapped == mappings.end()) return std::nullopt;
    return "http://127.0.0.1:" + std::to_string(mapped->second) + path;
}

void MainJsSessionCommands::install(MainJsInterface& native) {
    // The handler does the same for all of these numbers and uses the number only to address its
    // reply.
    for (int64_t cmd : {8, 13, 66, 101}) native.setCommandHandler(cmd, logOut);
    native.setCommandHandler(10, switchDevice);
    native.setCommandHandler(11, changeAccountPicture);
    native.setCommandHandler(12, sessionIdentity);
    native.setCommandHandler(32, closeViewersAndStopTransfers);
    native.setCommandHandler(33, startTransfers);
    native.setCommandHandler(48, openDevicePort);
    native.setCommandHandler(49, quit);
    native.setCommandHandler(75, sendSocketMessage);
    native.setCommandHandler(100, openCloudBinding);
    native.setCommandHandler(102, connectionTypeCommand);
}
