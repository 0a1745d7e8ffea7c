/*
 * Answers the page's questions about the device link and the user's folder, each from a source
 * that is called anew for every request. Installing fills the sources the caller left empty, then
 * wraps each one in a handler that replies with its value in shape A. The handlers keep copies of
 * the sources, so whatever a source captures must stay valid for as long as its handler is
 * installed.
 */
#include "web_desktop/MainJsOwnCommands.h"

#include "services/ZMDeviceManager.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"

std::string MainJsOwnCommands::textOf(OVWebSocketManage::LinkState state) {
    switch (state) {
        case OVWebSocketManage::LinkState::Up:
            return "up";
        case OVWebSocketManage::LinkState::Down:
            return "down";
        // Leaves the switch for the final return, which also covers a value outside the
        // enumeration.
        case OVWebSocketManage::LinkState::Unknown:
            break;
    }
    return "unknown";
}

void MainJsOwnCommands::install(MainJsInterface& native, Sources sources) {
    if (!sources.linkState) {
        sources.linkState = [] { return OVWebSocketManage::shareManager().linkState(); };
    }
    if (!sources.userSpace) {
        sources.userSpace = [] { return ZMDeviceManager::shareDeviceManager().mySpacePath(); };
    }
    const auto answer = [](auto data) {
        return [data](MainJsInterface& self, const PageCommandRequest& request,
                      const MainJsInterface::CallBack& callBack) {
            self.responseRequestWithCmd(
                request.cmd, PageReply::responseInfo(PageReplyShape::A, 0, "", data()), callBack);
        };
    };
    native.setCommandHandler(MainJsCommandTable::kLinkState, answer([state = sources.linkState] {
                                 return PageReply::json{{"link", textOf(state())}};
                             }));
    native.setCommandHandler(MainJsCommandTable::kUserSpace, answer([space = sources.userSpace] {
                                 return PageReply::json{{"path", space()}};
                             }));
}
