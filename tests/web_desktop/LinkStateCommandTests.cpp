// The desktop page's question of where the link to the device stands: answered at once in
// shape A under both desktop page types, from the WebSocket manager's record of the link.
#include "support/TestSupport.h"
#include "web_desktop/MainJsCommandTable.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/MainJsLinkState.h"
#include "web_desktop/ScriptRecorder.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using testing_support::ScriptRecorder;
using LinkState = OVWebSocketManage::LinkState;

TEST(LinkStateCommand, AnswersTheRecordedStateInShapeAUnderBothDesktopPageTypes) {
    auto native = std::make_shared<MainJsInterface>();
    LinkState state = LinkState::Unknown;
    MainJsLinkState::install(*native, [&state] { return state; });
    auto view = std::make_shared<ScriptRecorder>();

    const std::vector<std::pair<LinkState, const char*>> cases = {
        {LinkState::Unknown, "unknown"}, {LinkState::Up, "up"}, {LinkState::Down, "down"}};
    for (int webType : {1, 4}) {
        for (const auto& [recorded, text] : cases) {
            SCOPED_TRACE(std::string(text) + " under page type " + std::to_string(webType));
            state = recorded;
            const size_t before = view->scripts.size();
            native->sendRequest(
                json{{"webType", webType}, {"cmd", MainJsCommandTable::kLinkState}}.dump(),
                ScriptRecorder::handle(view));
            ASSERT_EQ(view->scripts.size(), before + 1) << "answered at once";
            EXPECT_EQ(view->replies().back(),
                      (json{{"cmd", MainJsCommandTable::kLinkState},
                            {"responseInfo",
                             {{"error_code", 0}, {"message", ""}, {"data", {{"link", text}}}}}}));
        }
    }
    // Under the cloud-disk page type it is no command: the plain success of shape C.
    native->sendRequest(json{{"webType", 0}, {"cmd", MainJsCommandTable::kLinkState}}.dump(),
                        ScriptRecorder::handle(view));
    EXPECT_EQ(
        view->replies().back()["responseInfo"],
        (json{{"error_code", 0}, {"message", ""}, {"error_msg", ""}, {"data", json::object()}}));
}

}  // namespace
