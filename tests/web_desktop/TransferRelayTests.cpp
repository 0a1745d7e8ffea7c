// The desktop page's relay to the transfer middleware (commands 27 to 31): what the middleware
// receives and what the page gets back.
#include "engine/transfer/ZMPPCEngine.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "support/TestSupport.h"
#include "transfers/TransmitFixture.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/ScriptRecorder.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using testing_support::ScriptRecorder;

// Page commands go through a MainJsInterface whose transfer link points at a fake middleware's
// port, and the tests compare what the middleware received with what the view was given. SetUp
// supplies the device, account and token that the relay mixes into the page's members. relay()
// notes the script count, sends one command, waits for a further script and takes the last reply,
// so only one command may be under way at a time. Middleware, interface and view are new for each
// test. The device manager is shared and keeps its values, while the link is removed in TearDown.
class TransferRelay : public ::testing::Test {
  protected:
    void SetUp() override {
        // The link below is built from the port, so the middleware has to be running first.
        ASSERT_TRUE(middleware.start());
        ZMFunctionTools::setTransferLinkServices(
            std::make_shared<transfers_test::PortOnlyLink>(middleware.port()));
        auto& dm = ZMDeviceManager::shareDeviceManager();
        auto device = std::make_shared<ZMDeviceInfo>();
        device->device_id = "dev-1";
        dm.setCurrentConnectDevice(device);
        auto account = std::make_shared<ZMCloudAccountModel>();
        account->userId = "user-9";
        dm.setCloudAccountModel(account);
        dm.setDeviceToken("kid-42");
    }
    void TearDown() override { ZMFunctionTools::setTransferLinkServices(nullptr); }

    json relay(int64_t cmd, const json& info) {
        // The count is taken before sending, since a reply could arrive before sendRequest()
        // returns.
        const size_t before = view->scripts.size();
        native->sendRequest(json{{"webType", 1}, {"cmd", cmd}, {"requestInfo", info}}.dump(),
                            ScriptRecorder::handle(view));
        EXPECT_TRUE(testing_support::waitFor([&] { return view->scripts.size() > before; }));
        // The EXPECT above does not leave the function. Without this return an older reply would
        // pass for this command's, or back() would be called on an empty list.
        if (view->scripts.size() <= before) return nullptr;
        return view->replies().back();
    }

    transfers_test::FakeMiddleware middleware;
    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::shared_ptr<ScriptRecorder> view = std::make_shared<ScriptRecorder>();
};

}  // namespace

TEST_F(TransferRelay, EachCommandReachesItsOperationWithTheMembersItAdds) {
    struct Case {
        int64_t cmd;
        const char* opt;
        json sent;
    };
    // The page's own kid and user_id differ from the native ones, so the body shows which side
    // won. Command 27 keeps "page-kid" but replaces the user with "user-9" and adds "dev-1".
    // Commands 28 to 31 replace the kid with "kid-42" and leave "page-user" alone.
    const json page{{"task_ids", {3, 4}}, {"kid", "page-kid"}, {"user_id", "page-user"}};
    const std::vector<Case> cases = {
        {27, "get_list",
         json{{"task_ids", {3, 4}},
              {"kid", "page-kid"},
              {"user_id", "user-9"},
              {"device_id", "dev-1"}}},
        {28, "del", json{{"task_ids", {3, 4}}, {"kid", "kid-42"}, {"user_id", "page-user"}}},
        {29, "clear", json{{"task_ids", {3, 4}}, {"kid", "kid-42"}, {"user_id", "page-user"}}},
        {30, "start", json{{"task_ids", {3, 4}}, {"kid", "kid-42"}, {"user_id", "page-user"}}},
        {31, "stop", json{{"task_ids", {3, 4}}, {"kid", "kid-42"}, {"user_id", "page-user"}}},
    };
    middleware.reply("get_list",
                     sim::jsonReply(json{{"error_code", 0},
                                         {"data", {{"task_list", {{{"id", 3}, {"speed", 9}}}}}}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opt);
        json reply = relay(c.cmd, page);
        auto sent = middleware.requests(c.opt);
        // Exactly one request is required before sent[0] is read, which also rules out a repeated
        // send.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].jsonBody(), c.sent);
        EXPECT_EQ(sent[0].header(ZMPPCEngine::kRequestSecretHeader).value_or("<none>"),
                  ZMPPCEngine::singlePPCEngine()->requestSecret());
        EXPECT_EQ(reply["cmd"], c.cmd);
        if (c.cmd == 27) {
            // The middleware's own task list reaches the page unchanged.
            EXPECT_EQ(reply["responseInfo"],
                      (json{{"error_code", 0},
                            {"message", ""},
                            {"data", {{"task_list", {{{"id", 3}, {"speed", 9}}}}}}}));
        } else {
            EXPECT_EQ(reply["responseInfo"],
                      (json{{"error_code", 0}, {"message", ""}, {"data", json::object()}}));
        }
    }
}

TEST_F(TransferRelay, FailuresReachThePageWithTheirCodeAndText) {
    middleware.reply("stop", sim::resultReply(sim::KeyConvention::ErrorCode, 3301, "task busy"));
    json reply = relay(31, json::object());
    // A reply without "data" is its own payload, as the HTTP client records it.
    EXPECT_EQ(reply["responseInfo"],
              (json{{"error_code", 3301},
                    {"message", "task busy"},
                    {"data", {{"error_code", 3301}, {"error_msg", "task busy"}}}}));
    // With the middleware gone the page gets the HTTP client's own code and its local text.
    middleware.stop();
    reply = relay(30, json::object());
    // Only the sign is fixed, which keeps the client's own codes apart from a middleware code such
    // as 3301.
    EXPECT_LT(reply["responseInfo"]["error_code"].get<int64_t>(), 0);
    EXPECT_FALSE(reply["responseInfo"]["message"].get<std::string>().empty());
}

TEST_F(TransferRelay, ThePagesListPollsShareOneConnection) {
    // relay() waits for each reply, so the polls run one after another and the connection is free
    // again for the next.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(relay(27, json::object())["responseInfo"]["error_code"], 0);
    }
    // Three requests must have arrived, or the single connection could merely mean that some polls
    // were never sent.
    EXPECT_EQ(middleware.requests("get_list").size(), 3u);
    EXPECT_EQ(middleware.server().connectionCount(), 1u);
}

TEST_F(TransferRelay, NothingLeavesWhileTheModuleIsNotStarted) {
    // Another program may serve that port meanwhile: it must not get the page's requests.
    ZMFunctionTools::setTransferLinkServices(
        std::make_shared<transfers_test::PortOnlyLink>(middleware.port(), false));
    // The fake middleware is still listening on that port, so its empty request lists come from
    // the relay holding back and not from a failed connection. The page still gets a reply to each
    // command, with a code and a text.
    for (int64_t cmd = 27; cmd <= 31; ++cmd) {
        SCOPED_TRACE(cmd);
        json reply = relay(cmd, json::object());
        EXPECT_EQ(reply["cmd"], cmd);
        EXPECT_EQ(reply["responseInfo"]["error_code"], result_code::kRelayRefused);
        EXPECT_FALSE(reply["responseInfo"]["message"].get<std::string>().empty());
    }
    for (const char* opt : {"get_list", "del", "clear", "start", "stop"}) {
        EXPECT_TRUE(middleware.requests(opt).empty()) << opt;
    }
    // Without a transfer manager at all, the same.
    ZMFunctionTools::setTransferLinkServices(nullptr);
    // This also shows that a null link is answered with a code like the others, so the page is not
    // left waiting.
    EXPECT_EQ(relay(27, json::object())["responseInfo"]["error_code"], result_code::kRelayRefused);
    EXPECT_TRUE(middleware.requests("get_list").empty());
}
