// Commands 52 (relay a page's request) and 53 (where a device port is reached) on the desktop
// page's interface object, against the simulated device.
#include "services/RoutingFixture.h"
#include "support/TestSupport.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/ScriptRecorder.h"

namespace {

using testing_support::ScriptRecorder;

// Keeps one interface object and one recorder per test. Replies pile up in the recorder, so a test
// must compare counts to tell a new reply from an older one.
class DesktopRelayCommands : public RoutingTest {
  protected:
    // Sends one request as webType 1 and returns the newest reply. The script count is taken
    // before sending, so a reply that arrives inside sendRequest counts too.
    json ask(const json& info, int64_t cmd) {
        const size_t before = view->scripts.size();
        native->sendRequest(json{{"webType", 1}, {"cmd", cmd}, {"requestInfo", info}}.dump(),
                            ScriptRecorder::handle(view));
        EXPECT_TRUE(testing_support::waitFor([&] { return view->scripts.size() > before; }));
        // A timed-out wait is a non-fatal failure, so this guard keeps the code from reading
        // back() of an empty list or passing off an older reply as the new one.
        if (view->scripts.size() <= before) return nullptr;
        return view->replies().back();
    }

    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::shared_ptr<ScriptRecorder> view = std::make_shared<ScriptRecorder>();
};

TEST_F(DesktopRelayCommands, RelayRepliesTakeShapeBAndCode28012CountsAsSuccess) {
    sim.device().script("POST", "/page/api/list",
                        sim::resultReply(sim::KeyConvention::Code, 0, "", json{{"n", 2}}));
    // The scripted data holds x = 1 while the expected data is empty, so this case shows that
    // 28012 becomes error_code 0, keeps its message and loses its data.
    sim.device().script(
        "POST", "/page/api/busy",
        sim::resultReply(sim::KeyConvention::Code, 28012, "busy now", json{{"x", 1}}));
    sim.device().script("POST", "/page/api/fail",
                        sim::resultReply(sim::KeyConvention::Code, 4001, "bad thing"));

    struct Case {
        const char* path;
        json expected;
    };
    const std::vector<Case> cases = {
        {"/page/api/list", {{"error_code", 0}, {"error_msg", ""}, {"data", {{"n", 2}}}}},
        {"/page/api/busy",
         {{"error_code", 0}, {"error_msg", "busy now"}, {"data", json::object()}}},
        // A failure's data is what the relay hands on: here the whole reply.
        {"/page/api/fail",
         {{"error_code", 4001},
          {"error_msg", "bad thing"},
          {"data", {{"code", 4001}, {"msg", "bad thing"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const json reply = ask(
            {{"relatePath", c.path}, {"method", "POST"}, {"params", {{"a", 1}}}, {"port", 80}}, 52);
        EXPECT_EQ(reply, (json{{"cmd", 52}, {"responseInfo", c.expected}}));
    }
    // Replies alone would not show what was sent on. The device must have seen the path once, with
    // the params in the body.
    const auto requests = sim.device().requestsTo("/page/api/list");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"a\":1"), std::string::npos) << requests[0].body;
}

TEST_F(DesktopRelayCommands, DevicePortAnswersTheAddressOrThatTheTunnelIsOpening) {
    manager().setIsLocalAreaDevice(true);
    const json found = ask({{"port", 80}}, 53);
    EXPECT_EQ(found["responseInfo"]["error_code"], 0);
    EXPECT_EQ(found["responseInfo"]["error_msg"], "");
    EXPECT_EQ(found["responseInfo"]["data"]["ip"], "127.0.0.1");
    EXPECT_TRUE(found["responseInfo"]["data"].contains("port"));

    // Away from the local network the answer is an error with empty data. The request is sent by
    // hand because ask() would start waiting before the clock could be advanced.
    manager().setIsLocalAreaDevice(false);
    testing_support::ManualClockScope clock;
    const size_t before = view->scripts.size();
    // Here the port is a string and webType is 4, where the first half used a number and 1.
    native->sendRequest(R"({"webType":4,"cmd":53,"requestInfo":{"port":"8443"}})",
                        ScriptRecorder::handle(view));
    clock.advance(6.0);
    ASSERT_TRUE(testing_support::waitFor([&] { return view->scripts.size() > before; }));
    EXPECT_EQ(view->replies().back(), (json{{"cmd", 53},
                                            {"responseInfo",
                                             {{"error_code", -30001},
                                              {"error_msg", localized("tunnel_opening")},
                                              {"data", json::object()}}}}));
}

}  // namespace
