/*
 * Answers the page's question about the device link by asking a state function and turning the
 * result into a word. The function is called for each request, so the page gets the state of that
 * moment.
 */
#include "web_desktop/MainJsLinkState.h"

#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"

std::string MainJsLinkState::textOf(OVWebSocketManage::LinkState state) {
    switch (state) {
        case OVWebSocketManage::LinkState::Up:
            return "up";
        case OVWebSocketManage::LinkState::Down:
            return "down";
        case OVWebSocketManage::LinkState::Unknown:
            break;
    }
    // Unknown leaves the switch and ends here, as would a value outside the listed ones.
    return "unknown";
}

void MainJsLinkState::install(MainJsInterface& native,
                              std::function<OVWebSocketManage::LinkState()> state) {
    // The manager is reached only when a request comes, not at installation.
    if (!state) state = [] { return OVWebSocketManage::shareManager().linkState(); };
    native.setCommandHandler(
        MainJsCommandTable::kLinkState,
        [state](MainJsInterface& self, const PageCommandRequest& request,
                const MainJsInterface::CallBack& callBack) {
            const PageInterfaceObject::json data{{"link", textOf(state())}};
            self.responseRequestWithCmd(
                request.cmd, PageReply::responseInfo(PageReplyShape::A, 0, "", data), callBack);
        });
}
