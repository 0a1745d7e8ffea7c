/*
 * Takes the page's request text, parses it and routes it by "webType" and command number to an
 * installed handler, a built-in operation of the base class or the fallback reply. The constructor
 * has each topic install its handlers, and the setters accept only numbers that the command table
 * allows. Handlers for "webType" 0 are kept in a map apart from those for 1 and 4. Replies that
 * come later go through responderFor, which holds the object only weakly.
 */
#include "web_desktop/MainJsInterface.h"

#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/CloudDiskRequests.h"
#include "web_desktop/MainJsCloudDiskCommands.h"
#include "web_desktop/MainJsFileCommands.h"
#include "web_desktop/MainJsMediaCommands.h"
#include "web_desktop/MainJsOwnCommands.h"
#include "web_desktop/MainJsSessionCommands.h"
#include "web_desktop/MainJsSettingsCommands.h"
#include "web_desktop/MainJsTransferRelay.h"

// It has to be static: the constructor calls it to build the base class, before this object's own
// members exist.
PageInterfaceTraits MainJsInterface::desktopTraits() {
    PageInterfaceTraits traits;
    traits.name = "MainJsInterface";
    traits.preferenceShape = PageReplyShape::D;
    traits.fallbackShape = PageReplyShape::C;
    traits.relayShape = PageReplyShape::B;
    traits.relay28012IsSuccess = true;
    traits.relayPassesText = true;
    traits.servesDevicePort = true;
    traits.servesLanguage = true;
    traits.dropsReplyFor3000 = true;
    traits.logsScriptErrors = true;
    return traits;
}

// The handler maps are ready when this body runs, but no shared pointer owns the object yet. An
// installer may therefore register handlers but must not call responderFor, whose weak pointer
// would be empty for good.
MainJsInterface::MainJsInterface() : PageInterfaceObject(desktopTraits()) {
    MainJsCloudDiskCommands::installOn(*this);
    MainJsSessionCommands::install(*this);
    MainJsFileCommands::install(*this);
    MainJsSettingsCommands::install(*this);
    MainJsMediaCommands::install(*this);
    // The page's transfer list talks to the middleware through these.
    MainJsTransferRelay::install(*this);
    // The page asks where the link stands and where the user's space is when it loads.
    MainJsOwnCommands::install(*this);
}

void MainJsInterface::getNasDefaultDiskSetStateWithDeviceId(
    const std::string& deviceId, const std::string& accessToken,
    std::function<void(int64_t code, const json& data)> complateB) {
    CloudDiskRequests::defaultDiskSetState(deviceId, accessToken, std::move(complateB));
}

MainJsInterface::Responder MainJsInterface::responderFor(const PageCommandRequest& request,
                                                         const CallBack& callBack) {
    // The object must be owned by a shared pointer, or replies made here would go nowhere. The
    // number and the callback are copied, so the responder can outlive the request.
    std::weak_ptr<PageInterfaceObject> weak = weak_from_this();
    const int64_t cmd = request.cmd;
    return [weak, cmd, callBack](const json& responseInfo) {
        // The lock keeps the object alive during the reply. If it is already gone, the reply is
        // dropped and the page's callback is not called.
        if (auto object = weak.lock()) object->responseRequestWithCmd(cmd, responseInfo, callBack);
    };
}

void MainJsInterface::setCommandHandler(int64_t cmd, CommandHandler handler) {
    // Own commands are looked up first, because numbers such as 1001 lie above kLastCommand and
    // the range test below would reject them.
    if (MainJsCommandTable::ownRow(cmd)) {
        handlers_[cmd] = std::move(handler);
        return;
    }
    // row takes only 0 to kLastCommand, so the range has to be tested before the row's kind is
    // read.
    if (cmd < 0 || cmd > MainJsCommandTable::kLastCommand) return;
    if (MainJsCommandTable::row(cmd).kind != MainJsCommand::Kind::Handler) return;
    handlers_[cmd] = std::move(handler);
}

void MainJsInterface::setCloudDiskHandler(int64_t cmd, CommandHandler handler) {
    // A number outside the cloud-disk list is ignored. The handler is moved at the match while the
    // loop goes on, so the list must hold each number once.
    for (const auto& row : MainJsCommandTable::cloudDiskCommands()) {
        if (row.cmd == cmd) cloudDiskHandlers_[cmd] = std::move(handler);
    }
}

void MainJsInterface::sendRequest(const std::optional<std::string>& requestText,
                                  CallBack callBack) {
    const PageCommandRequest request = PageCommandRequest::parse(requestText);
    if (request.cmd == 3000) ZMSDKTools::writeHttpResponseToDownloadDir(request.rawText);
    // Completes at once, on this thread.
    ZMDeviceManager::shareDeviceManager().acquireGlobalDomainWithComplate(
        [&](const json&) { dispatchRequest(request, callBack); });
}

void MainJsInterface::dispatchRequest(const PageCommandRequest& request, const CallBack& callBack) {
    switch (request.webType) {
        case 0:
            // A number in this range without a handler still gets the fallback reply, from
            // runHandler. Commands 4 and 5 are served here without the table.
            if (request.cmd >= 1004 && request.cmd <= 1008) {
                runHandler(cloudDiskHandlers_, request, callBack);
            } else if (request.cmd == 4) {
                storePreference(request, callBack);
            } else if (request.cmd == 5) {
                readPreference(request, callBack);
            } else {
                answerFallback(request, callBack);
            }
            return;
        case 1:
        case 4: {
            if (request.cmd != 27) {
                ZMSDKTools::consoleLog("sendRequest:" + request.consoleText());
            }
            // Compared as unsigned: a negative number lies beyond the table.
            const uint64_t number = static_cast<uint64_t>(request.cmd);
            // As unsigned, -1 becomes 18446744073709551615, far above 105, so row is not called
            // with it and the request ends in the fallback.
            if (number <= static_cast<uint64_t>(MainJsCommandTable::kLastCommand)) {
                runRow(MainJsCommandTable::row(request.cmd), request, callBack);
            } else if (request.cmd == 1000) {
                answerLanguage(request, callBack);
            } else if (MainJsCommandTable::ownRow(request.cmd)) {
                runHandler(handlers_, request, callBack);
            } else {
                answerFallback(request, callBack);
            }
            return;
        }
        default:
            // Other page types are not served; the page's callback stays pending.
            return;
    }
}

void MainJsInterface::runRow(const MainJsCommand& row, const PageCommandRequest& request,
                             const CallBack& callBack) {
    switch (row.kind) {
        case MainJsCommand::Kind::Handler:
            // runHandler would send the fallback for a missing handler, so commands that must stay
            // unanswered leave here first. With a handler installed they run like the others.
            if (!row.replies && handlers_.count(request.cmd) == 0) return;
            runHandler(handlers_, request, callBack);
            return;
        case MainJsCommand::Kind::Preference:
            // The table gives this kind to 4 and 5 only, so whatever is not 4 is the read.
            if (request.cmd == 4) {
                storePreference(request, callBack);
            } else {
                readPreference(request, callBack);
            }
            return;
        case MainJsCommand::Kind::Relay:
            relayRequest(request, callBack);
            return;
        case MainJsCommand::Kind::DevicePort:
            resolveDevicePort(request, callBack);
            return;
        case MainJsCommand::Kind::Silent:
            return;
        case MainJsCommand::Kind::PlainSuccessA:
            responseRequestWithCmd(request.cmd, PageReply::plainSuccess(PageReplyShape::A),
                                   callBack);
            return;
        case MainJsCommand::Kind::Unused:
            answerFallback(request, callBack);
            return;
    }
}

void MainJsInterface::runHandler(const std::map<int64_t, CommandHandler>& handlers,
                                 const PageCommandRequest& request, const CallBack& callBack) {
    auto handler = handlers.find(request.cmd);
    // An empty function can be stored under a number; calling it would throw, so it counts as no
    // handler.
    if (handler == handlers.end() || !handler->second) {
        answerFallback(request, callBack);
        return;
    }
    // A copy: the handler may replace itself while it runs.
    CommandHandler run = handler->second;
    run(*this, request, callBack);
}
