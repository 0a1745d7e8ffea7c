// The desktop page's binding and disk commands (1004 to 1008, "webType" 0) against the simulated
// cloud: the requests as the cloud sees them, the bind-state table and the replies in shape E.
#include "platform/WallTime.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpURL.h"
#include "sim/SimAccountServices.h"
#include "sim/SimCloudDiskServices.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "web_desktop/MainJsCloudDiskCommands.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/ScriptRecorder.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using testing_support::ScriptRecorder;

constexpr const char* kGateway = "/gateway/api/v2/proxy";
constexpr const char* kBindCheck = "/app/api/cloud/v3/accountIsBind";

class CloudDiskCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        sim.pointBuildSettingsAtCloud();
        account = std::make_unique<sim::SimAccountServices>(sim);
        disks = std::make_unique<sim::SimCloudDiskServices>(sim);
        account->setBoundDevices(json::array({{{"deviceId", "sim-device-1"}, {"uuid", "u-1"}}}));
        MainJsCloudDiskCommands::installOn(*native);
        // The signed-in session holds other values: the commands must not use them.
        auto& manager = ZMDeviceManager::shareDeviceManager();
        manager.setAccessToken("session-token");
        manager.setDeviceToken("session-kid");
    }
    void TearDown() override {
        auto& manager = ZMDeviceManager::shareDeviceManager();
        manager.setAccessToken("");
        manager.setDeviceToken("");
    }

    static json pageInfo(json extra = json::object()) {
        json info = {{"accessToken", "sim-access-token"}, {"deviceId", "sim-device-1"}};
        for (const auto& [key, value] : extra.items()) info[key] = value;
        return info;
    }

    // Sends one command and waits for its reply's "responseInfo".
    json ask(int64_t cmd, const json& info) {
        const size_t before = view->scripts.size();
        native->sendRequest(json{{"webType", 0}, {"cmd", cmd}, {"requestInfo", info}}.dump(),
                            ScriptRecorder::handle(view));
        EXPECT_TRUE(testing_support::waitFor([&] { return view->scripts.size() > before; }));
        if (view->scripts.size() <= before) return nullptr;
        const json reply = view->replies().back();
        EXPECT_EQ(reply["cmd"], cmd);
        return reply["responseInfo"];
    }

    static json shapeE(int64_t code, const json& data) {
        return {{"error_code", code},
                {"code", code},
                {"message", ""},
                {"error_msg", ""},
                {"data", data}};
    }

    std::vector<sim::SimRequest> storageRequests() { return sim.cloud().requestsTo(kGateway); }

    sim::Simulator sim;
    std::unique_ptr<sim::SimAccountServices> account;
    std::unique_ptr<sim::SimCloudDiskServices> disks;
    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::shared_ptr<ScriptRecorder> view = std::make_shared<ScriptRecorder>();
};

TEST_F(CloudDiskCommands, StorageCommandsSendThePageValuesThroughTheCloudGateway) {
    struct Case {
        int64_t cmd;
        json extra;
        const char* xRoute;
        json body;
    };
    const std::vector<Case> cases = {
        {1005, json::object(), "/pcnas/disk/list", {{"kid", ""}}},
        {1006, json::object(), "/pcnas/disk/status", {{"kid", ""}}},
        {1007, {{"diskLable", "sdb1"}}, "/pcnas/disk/update", {{"diskRoot", "sdb1"}, {"kid", ""}}},
        {1007, json::object(), "/pcnas/disk/update", {{"diskRoot", ""}, {"kid", ""}}},
        {1008, json::object(), "/pcnas/info", {{"kid", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cmd) + " " + c.body.dump());
        sim.cloud().clearLog();
        const json reply = ask(c.cmd, pageInfo(c.extra));
        EXPECT_EQ(reply["error_code"], 0);
        auto seen = storageRequests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].header("x-service"), "lprocd");
        EXPECT_EQ(seen[0].header("x-route"), c.xRoute);
        EXPECT_EQ(seen[0].queryItem("accessToken"), "sim-access-token");
        EXPECT_EQ(seen[0].queryItem("deviceId"), "sim-device-1");
        EXPECT_EQ(seen[0].jsonBody(), c.body);
        EXPECT_FALSE(seen[0].header("X-API-SIGN"));
    }
    EXPECT_EQ(disks->diskUpdates(), (std::vector<std::string>{"sdb1", ""}));
}

TEST_F(CloudDiskCommands, StorageRepliesCarryTheRecordsCodeAndDataWithEmptyTexts) {
    EXPECT_EQ(ask(1005, pageInfo()),
              shapeE(0, json{{"disks", json::array({{{"diskLable", "sda1"}, {"size", 1000}},
                                                    {{"diskLable", "sdb1"}, {"size", 2000}}})}}));
    disks->setDefaultDiskSet(false);
    EXPECT_EQ(ask(1006, pageInfo()), shapeE(0, json{{"status", false}}));
    // 1008 adds the device's "uuid" from the account's device list.
    EXPECT_EQ(ask(1008, pageInfo()),
              shapeE(0, json{{"model", "sim-nas"}, {"version", "1.0"}, {"uuid", "u-1"}}));
    account->setBoundDevices(json::array({{{"deviceId", "sim-device-1"}}}));
    EXPECT_EQ(ask(1008, pageInfo()), shapeE(0, json{{"model", "sim-nas"}, {"version", "1.0"}}));

    // Failures keep the failing record's data (1005, 1007, 1008) and never put text in.
    disks->failRoute("/pcnas/disk/list", 4711, json{{"why", "busy"}});
    EXPECT_EQ(ask(1005, pageInfo()), shapeE(4711, json{{"why", "busy"}}));
    const json refused = ask(1007, pageInfo({{"accessToken", "wrong"}}));
    EXPECT_EQ(refused["code"], sim::SimCloudDiskServices::kBadAccessToken);
    EXPECT_EQ(refused["error_code"], sim::SimCloudDiskServices::kBadAccessToken);
    EXPECT_EQ(refused["message"], "");
    EXPECT_EQ(refused["error_msg"], "");
    disks->failRoute("/pcnas/info", 4712, json{{"why", "down"}});
    EXPECT_EQ(ask(1008, pageInfo()), shapeE(4712, json{{"why", "down"}}));
}

TEST_F(CloudDiskCommands, ValuesFromThePageAreEncodedAndNeverTakenFromTheSession) {
    // A device id with query syntax in it stays one query value.
    disks->setDeviceId("dev&accessToken=x");
    EXPECT_EQ(ask(1006, pageInfo({{"deviceId", "dev&accessToken=x"}}))["error_code"], 0);
    auto seen = storageRequests().back();
    EXPECT_EQ(seen.queryItem("deviceId"), "dev&accessToken=x");
    EXPECT_EQ(seen.queryItem("accessToken"), "sim-access-token");

    // Nothing passed: empty values, not the session's token.
    sim.cloud().clearLog();
    ask(1006, json::object());
    seen = storageRequests().back();
    EXPECT_EQ(seen.queryItem("accessToken"), "");
    EXPECT_EQ(seen.queryItem("deviceId"), "");
    ask(1004, json::object());
    auto bind = sim.cloud().lastRequest(kBindCheck);
    ASSERT_TRUE(bind);
    EXPECT_EQ(
        bind->jsonBody(),
        (json{{"ak", ""}, {"userId", ""}, {"deviceId", ""}, {"deviceType", ""}, {"bindType", 1}}));
}

TEST_F(CloudDiskCommands, BindCheckRequestCarriesTheAccountAndDevice) {
    ask(1004, pageInfo({{"userId", "u-9"}, {"deviceType", 3}}));
    auto bind = sim.cloud().lastRequest(kBindCheck);
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->method, "POST");
    EXPECT_EQ(bind->queryItem("appId"), ZMHttpURL::appID());
    const std::string timestamp = bind->queryItem("timestamp").value_or("");
    ASSERT_FALSE(timestamp.empty());
    EXPECT_NEAR(std::stoll(timestamp), wall_time::nowSeconds(), 60);
    EXPECT_FALSE(bind->header("x-service"));
    EXPECT_EQ(bind->jsonBody(), (json{{"ak", "sim-access-token"},
                                      {"userId", "u-9"},
                                      {"deviceId", "sim-device-1"},
                                      {"deviceType", 3},
                                      {"bindType", 1}}));
}

TEST_F(CloudDiskCommands, BindStateTable) {
    const json bindData = {{"area", "86"}, {"phone", "13800000000"}, {"nickname", "x"}};
    const json bindInfo = {{"area", "86"}, {"phone", "13800000000"}, {"email", ""}};
    const json listed = json::array({{{"deviceId", "sim-device-1"}}});
    const json notListed = json::array({{{"deviceId", "other"}}});
    struct Case {
        const char* name;
        int64_t bindCode;
        json devices;
        std::optional<bool> diskSet;  // none: the disk-status request fails with 4713
        json expected;
    };
    const std::vector<Case> cases = {
        {"bound, disk set", 28011, listed, true, shapeE(0, {{"bindStatus", 1}})},
        {"bound, no disk", 28011, listed, false, shapeE(0, {{"bindStatus", 2}})},
        {"bound, status fails", 28011, listed, std::nullopt, shapeE(4713, json::object())},
        {"elsewhere, not listed", 28009, notListed, true,
         shapeE(0, {{"bindStatus", 3}, {"bindInfo", bindInfo}})},
        {"elsewhere, listed, disk set", 28009, listed, true,
         shapeE(0, {{"bindStatus", 4}, {"bindInfo", bindInfo}})},
        {"elsewhere, listed, no disk", 28009, listed, false,
         shapeE(0, {{"bindStatus", 5}, {"bindInfo", bindInfo}})},
        {"elsewhere, listed, status fails", 28009, listed, std::nullopt,
         shapeE(4713, json::object())},
        {"answer 0", 0, listed, true, shapeE(0, json::object())},
        {"other answer", 4001, listed, true, shapeE(4001, json::object())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disks = std::make_unique<sim::SimCloudDiskServices>(sim);
        disks->setBindAnswer(c.bindCode, bindData);
        account->setBoundDevices(c.devices);
        if (c.diskSet) {
            disks->setDefaultDiskSet(*c.diskSet);
        } else {
            disks->failRoute("/pcnas/disk/status", 4713);
        }
        EXPECT_EQ(ask(1004, pageInfo()), c.expected);
    }
}

TEST_F(CloudDiskCommands, BindCheckChainEndsAtTheFirstFailure) {
    // The device list fails: its code, {} and no disk-status request.
    disks->setBindAnswer(28009, json{{"email", "a@b"}});
    account->setAccessToken("another-token");
    sim.cloud().clearLog();
    EXPECT_EQ(ask(1004, pageInfo()),
              shapeE(sim::SimAccountServices::kBadAccessToken, json::object()));
    EXPECT_EQ(storageRequests().size(), 0u);

    // Nothing answers: the HTTP client's own code.
    sim.stop();
    const json reply = ask(1004, pageInfo());
    EXPECT_LT(reply["error_code"].get<int64_t>(), 0);
    EXPECT_EQ(reply["data"], json::object());
}

TEST_F(CloudDiskCommands, StatusReadsAsAPageSwitch) {
    const std::vector<std::pair<json, bool>> cases = {
        {true, true},           {false, false}, {1, true},     {0, false},   {"true", true},
        {"YES", true},          {"0", false},   {"no", false}, {" 7", true}, {nullptr, false},
        {json::array(), false},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(MainJsCloudDiskCommands::boolValue(&value), expected) << value.dump();
    }
    EXPECT_FALSE(MainJsCloudDiskCommands::boolValue(nullptr));
}

}  // namespace
