// The desktop page's commands of our own: the link's state and the user's space, answered at
// once in shape A under both desktop page types, and no commands under the cloud-disk type.
#include "web_desktop/MainJsCommandTable.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/MainJsOwnCommands.h"
#include "web_desktop/ScriptRecorder.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using testing_support::ScriptRecorder;
using LinkState = OVWebSocketManage::LinkState;

class OwnCommands : public ::testing::Test {
  protected:
    // Sends `cmd` under `webType`; the reply it got at once, or null.
    json ask(int webType, int64_t cmd) {
        const size_t before = view->scripts.size();
        native->sendRequest(json{{"webType", webType}, {"cmd", cmd}}.dump(),
                            ScriptRecorder::handle(view));
        return view->scripts.size() == before + 1 ? view->replies().back() : json();
    }
    static json shapeA(const json& data) {
        return json{{"error_code", 0}, {"message", ""}, {"data", data}};
    }

    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::shared_ptr<ScriptRecorder> view = std::make_shared<ScriptRecorder>();
    LinkState state = LinkState::Unknown;
    std::string space;
};

TEST_F(OwnCommands, LinkStateAndUserSpaceAreAnsweredAtOnceUnderBothDesktopPageTypes) {
    MainJsOwnCommands::install(*native, {[this] { return state; }, [this] { return space; }});
    const std::vector<std::pair<LinkState, const char*>> links = {
        {LinkState::Unknown, "unknown"}, {LinkState::Up, "up"}, {LinkState::Down, "down"}};
    for (int webType : {1, 4}) {
        for (const auto& [recorded, text] : links) {
            SCOPED_TRACE(std::string(text) + " under page type " + std::to_string(webType));
            state = recorded;
            EXPECT_EQ(ask(webType, MainJsCommandTable::kLinkState),
                      (json{{"cmd", MainJsCommandTable::kLinkState},
                            {"responseInfo", shapeA({{"link", text}})}}));
        }
        space = "";
        EXPECT_EQ(ask(webType, MainJsCommandTable::kUserSpace)["responseInfo"],
                  shapeA({{"path", ""}}));
        space = "/mnt/home";
        EXPECT_EQ(ask(webType, MainJsCommandTable::kUserSpace)["responseInfo"],
                  shapeA({{"path", "/mnt/home"}}));
    }
    // Under the cloud-disk page type they are no commands: the plain success of shape C.
    for (int64_t cmd : {MainJsCommandTable::kLinkState, MainJsCommandTable::kUserSpace}) {
        EXPECT_EQ(
            ask(0, cmd)["responseInfo"],
            (json{
                {"error_code", 0}, {"message", ""}, {"error_msg", ""}, {"data", json::object()}}));
    }
}

}  // namespace
