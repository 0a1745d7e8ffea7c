// The binding and disk commands (1004 to 1008) of the desktop page ("webType" 0, replies in shape
// E) and of the login page (replies in the login shape) against the simulated cloud: the requests
// as the cloud sees them, the bind-state table, the failures that end a chain, and the two points
// where the pages differ (1008's body, the data of a failing bind list).
#include "platform/WallTime.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpURL.h"
#include "sim/SimAccountServices.h"
#include "sim/SimCloudDiskServices.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "web_desktop/CloudDiskRequests.h"
#include "web_desktop/LoginJsInterface.h"
#include "web_desktop/MainJsCloudDiskCommands.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/ScriptRecorder.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using sim::KeyConvention;
using testing_support::ScriptRecorder;

constexpr const char* kGateway = "/gateway/api/v2/proxy";
constexpr const char* kBindCheck = "/app/api/cloud/v3/accountIsBind";
constexpr const char* kBindList = "/app/api/cloud/v2/accountBindList";

// The parameter of the suite: which page's interface object receives the commands.
enum class Page { Desktop, Login };

// Gives the instances readable names in the test output. GoogleTest accepts no spaces or
// punctuation such as dashes in these names.
std::string pageName(const ::testing::TestParamInfo<Page>& info) {
    return info.param == Page::Desktop ? "Desktop" : "Login";
}

// Runs each TEST_P once per page against a freshly started simulator. A test sends commands with
// ask, compares the reply with expected, and looks at the simulated cloud's log for what was
// really requested.
class CloudDiskCommands : public ::testing::TestWithParam<Page> {
  protected:
    void SetUp() override {
        // A failed assertion here leaves SetUp at once and GoogleTest skips the test body, so
        // nothing runs against a cloud that did not start.
        ASSERT_TRUE(sim.start());
        sim.pointBuildSettingsAtCloud();
        account = std::make_unique<sim::SimAccountServices>(sim);
        disks = std::make_unique<sim::SimCloudDiskServices>(sim);
        // The "uuid" given here is the one the reply to 1008 must carry for sim-device-1.
        account->setBoundDevices(json::array({{{"deviceId", "sim-device-1"}, {"uuid", "u-1"}}}));
        if (login()) {
            native = std::make_shared<LoginJsInterface>();
        } else {
            // The desktop object gets its disk commands from a separate installer, while the login
            // object is used as constructed. The typed pointer is needed for installOn before it
            // is stored as the common base.
            auto desktop = std::make_shared<MainJsInterface>();
            MainJsCloudDiskCommands::installOn(*desktop);
            native = desktop;
        }
        // The signed-in session holds other values: the commands must not use them.
        auto& manager = ZMDeviceManager::shareDeviceManager();
        // These differ on purpose from the values in pageInfo, so a command that read the session
        // would show "session-token" in the logged request.
        manager.setAccessToken("session-token");
        manager.setDeviceToken("session-kid");
    }
    void TearDown() override {
        // The device manager is shared by the whole process, so the session values have to be
        // cleared or they would reach later tests.
        auto& manager = ZMDeviceManager::shareDeviceManager();
        manager.setAccessToken("");
        manager.setDeviceToken("");
    }

    bool login() const { return GetParam() == Page::Login; }

    // What a page passes by default. A key in `extra` replaces the default of the same name, as
    // {"accessToken", "wrong"} does, and a new key is added after the defaults.
    static json pageInfo(json extra = json::object()) {
        json info = {{"accessToken", "sim-access-token"}, {"deviceId", "sim-device-1"}};
        for (const auto& [key, value] : extra.items()) info[key] = value;
        return info;
    }

    // Sends one command and waits for its reply's "responseInfo".
    json ask(int64_t cmd, const json& info) {
        // Counted before sending, so a reply that arrives while sendRequest is still running is
        // not missed.
        const size_t before = view->scripts.size();
        native->sendRequest(json{{"webType", 0}, {"cmd", cmd}, {"requestInfo", info}}.dump(),
                            ScriptRecorder::handle(view));
        // The ASSERT macros cannot be used in a function that returns a value, so a timeout is
        // recorded here and the next line returns null instead of reading a reply that is not
        // there.
        EXPECT_TRUE(testing_support::waitFor([&] { return view->scripts.size() > before; }));
        if (view->scripts.size() <= before) return nullptr;
        const json reply = view->replies().back();
        EXPECT_EQ(reply["cmd"], cmd);
        return reply["responseInfo"];
    }

    // The page's reply: shape E on the desktop page, the login shape on the login page; the
    // texts are always empty.
    json expected(int64_t code, const json& data) const {
        // The pages differ in one key, "errMsg" against "message", and in the order of the first
        // ones. The order matters: ordered_json keeps its members in a sequence and compares them
        // in that sequence.
        if (login()) {
            return {{"code", code},
                    {"error_code", code},
                    {"errMsg", ""},
                    {"error_msg", ""},
                    {"data", data}};
        }
        return {{"error_code", code},
                {"code", code},
                {"message", ""},
                {"error_msg", ""},
                {"data", data}};
    }

    // The storage commands share one gateway path; the "x-route" header tells them apart.
    std::vector<sim::SimRequest> storageRequests() { return sim.cloud().requestsTo(kGateway); }

    // Declared before the account and disk services, which are built on it, so that it is
    // destroyed after them.
    sim::Simulator sim;
    std::unique_ptr<sim::SimAccountServices> account;
    std::unique_ptr<sim::SimCloudDiskServices> disks;
    std::shared_ptr<PageInterfaceObject> native;
    std::shared_ptr<ScriptRecorder> view = std::make_shared<ScriptRecorder>();
};

INSTANTIATE_TEST_SUITE_P(BothPages, CloudDiskCommands,
                         ::testing::Values(Page::Desktop, Page::Login), pageName);

TEST_P(CloudDiskCommands, StorageCommandsSendThePageValuesThroughTheCloudGateway) {
    // The login page's 1008 repeats the service and route in its body.
    const json infoBody =
        login() ? json{{"x-service", "lprocd"}, {"x-route", "/pcnas/info"}, {"kid", ""}}
                : json{{"kid", ""}};
    // One command with the extra values the page passes, and the route and body the cloud must
    // then see.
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
        {1008, json::object(), "/pcnas/info", infoBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cmd) + " " + c.body.dump());
        // Emptied for each case, so that the count of one below covers this command's requests
        // alone.
        sim.cloud().clearLog();
        const json reply = ask(c.cmd, pageInfo(c.extra));
        EXPECT_EQ(reply["error_code"], 0);
        auto seen = storageRequests();
        // Must stop the test on failure, because the lines below index the first request.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].header("x-service"), "lprocd");
        EXPECT_EQ(seen[0].header("x-route"), c.xRoute);
        EXPECT_EQ(seen[0].queryItem("accessToken"), "sim-access-token");
        EXPECT_EQ(seen[0].queryItem("deviceId"), "sim-device-1");
        // The page's "diskLable" leaves as "diskRoot": passing "sdb1" sends {"diskRoot": "sdb1"}.
        // The token and device id travel in the query and are not repeated in the body.
        EXPECT_EQ(seen[0].jsonBody(), c.body);
        EXPECT_FALSE(seen[0].header("X-API-SIGN"));
    }
    // The simulated cloud recorded the two 1007 cases in order; the one without a label still
    // reached it, as an empty text.
    EXPECT_EQ(disks->diskUpdates(), (std::vector<std::string>{"sdb1", ""}));
}

TEST_P(CloudDiskCommands, StorageRepliesCarryTheRecordsCodeAndDataWithEmptyTexts) {
    EXPECT_EQ(ask(1005, pageInfo()),
              expected(0, json{{"disks", json::array({{{"diskLable", "sda1"}, {"size", 1000}},
                                                      {{"diskLable", "sdb1"}, {"size", 2000}}})}}));
    // Changes the simulated state between two commands, so "status" must come from the cloud's
    // answer and not from a fixed value.
    disks->setDefaultDiskSet(false);
    EXPECT_EQ(ask(1006, pageInfo()), expected(0, json{{"status", false}}));
    // 1008 adds the device's "uuid" from the account's device list.
    EXPECT_EQ(ask(1008, pageInfo()),
              expected(0, json{{"model", "sim-nas"}, {"version", "1.0"}, {"uuid", "u-1"}}));
    // The device is still listed but has no "uuid" now. The reply must then leave the member out
    // rather than send it empty or null.
    account->setBoundDevices(json::array({{{"deviceId", "sim-device-1"}}}));
    EXPECT_EQ(ask(1008, pageInfo()), expected(0, json{{"model", "sim-nas"}, {"version", "1.0"}}));

    // Failures keep the failing record's data (1005, 1007, 1008) and never put text in.
    disks->failRoute("/pcnas/disk/list", 4711, json{{"why", "busy"}});
    EXPECT_EQ(ask(1005, pageInfo()), expected(4711, json{{"why", "busy"}}));
    // The wrong token is refused by the simulated gateway itself, not by a scripted failure. Its
    // data is not compared here, only the code in both fields and the empty texts.
    const json refused = ask(1007, pageInfo({{"accessToken", "wrong"}}));
    EXPECT_EQ(refused["code"], sim::SimCloudDiskServices::kBadAccessToken);
    EXPECT_EQ(refused["error_code"], sim::SimCloudDiskServices::kBadAccessToken);
    EXPECT_EQ(refused[login() ? "errMsg" : "message"], "");
    EXPECT_EQ(refused["error_msg"], "");
    disks->failRoute("/pcnas/info", 4712, json{{"why", "down"}});
    EXPECT_EQ(ask(1008, pageInfo()), expected(4712, json{{"why", "down"}}));
}

TEST_P(CloudDiskCommands, ValuesFromThePageAreEncodedAndNeverTakenFromTheSession) {
    // A device id or token with query syntax in it stays one query value.
    disks->setDeviceId("dev&accessToken=x");
    // Pasted in unencoded, this id would end at "dev" and add a second accessToken item with the
    // value x. The cloud is told to expect the odd id, so code 0 also shows that it arrived whole.
    EXPECT_EQ(ask(1006, pageInfo({{"deviceId", "dev&accessToken=x"}}))["error_code"], 0);
    auto seen = storageRequests().back();
    EXPECT_EQ(seen.queryItem("deviceId"), "dev&accessToken=x");
    EXPECT_EQ(seen.queryItem("accessToken"), "sim-access-token");
    disks->setAccessToken("tok&en=1");
    EXPECT_EQ(ask(1006, pageInfo({{"deviceId", "dev&accessToken=x"},
                                  {"accessToken", "tok&en=1"}}))["error_code"],
              0);
    seen = storageRequests().back();
    EXPECT_EQ(seen.queryItem("accessToken"), "tok&en=1");
    // An "en" item would exist if the & inside the token had split the query.
    EXPECT_FALSE(seen.queryItem("en"));

    // Nothing passed: empty values, not the session's token.
    sim.cloud().clearLog();
    // Replies are not checked for these two commands; what counts is the request sent when the
    // page passes nothing.
    ask(1006, json::object());
    seen = storageRequests().back();
    EXPECT_EQ(seen.queryItem("accessToken"), "");
    EXPECT_EQ(seen.queryItem("deviceId"), "");
    // The bind check sends its members even when the page gave none of them, and "bindType" is 1
    // regardless.
    ask(1004, json::object());
    auto bind = sim.cloud().lastRequest(kBindCheck);
    ASSERT_TRUE(bind);
    EXPECT_EQ(
        bind->jsonBody(),
        (json{{"ak", ""}, {"userId", ""}, {"deviceId", ""}, {"deviceType", ""}, {"bindType", 1}}));
}

TEST_P(CloudDiskCommands, BindCheckRequestCarriesTheAccountAndDevice) {
    // The device type is passed as a number and must come out as the number 3 in the body, not as
    // text.
    ask(1004, pageInfo({{"userId", "u-9"}, {"deviceType", 3}}));
    auto bind = sim.cloud().lastRequest(kBindCheck);
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->method, "POST");
    EXPECT_EQ(bind->queryItem("appId"), ZMHttpURL::appID());
    const std::string timestamp = bind->queryItem("timestamp").value_or("");
    // std::stoll throws on an empty text, so a missing timestamp has to end the test here.
    ASSERT_FALSE(timestamp.empty());
    // The timestamp is in seconds. The margin of 60 allows for the time between building the
    // request and this check.
    EXPECT_NEAR(std::stoll(timestamp), wall_time::nowSeconds(), 60);
    // Unlike the storage commands, the bind check goes straight to its own path, without the
    // gateway's routing headers.
    EXPECT_FALSE(bind->header("x-service"));
    EXPECT_FALSE(bind->header("X-API-SIGN"));
    EXPECT_EQ(bind->jsonBody(), (json{{"ak", "sim-access-token"},
                                      {"userId", "u-9"},
                                      {"deviceId", "sim-device-1"},
                                      {"deviceType", 3},
                                      {"bindType", 1}}));
}

// Command 1004 combines up to three answers. Bind code 28011 leads to the disk status, giving 1
// with a disk set and 2 without. Code 28009 leads to the device list: 3 if this device is not in
// it, otherwise the disk status chooses 4 or 5. A failing disk status replaces the result with its
// own code, and bind code 4001 is handed on with empty data.
TEST_P(CloudDiskCommands, BindStateTable) {
    const json bindData = {{"area", "86"}, {"phone", "13800000000"}, {"nickname", "x"}};
    // Built from bindData above: area and phone are copied, the nickname is dropped, and the email
    // the cloud did not send appears as an empty text.
    const json bindInfo = {{"area", "86"}, {"phone", "13800000000"}, {"email", ""}};
    const json listed = json::array({{{"deviceId", "sim-device-1"}}});
    const json notListed = json::array({{{"deviceId", "other"}}});
    // How the simulated cloud answers the disk-status request in a row. NoStatus is a success
    // without the member, which counts as no disk; Fails is an error code.
    enum class Disk { Set, NotSet, NoStatus, Fails };
    struct Case {
        const char* name;
        int64_t bindCode;
        json devices;
        Disk disk;
        int64_t code;
        json data;
    };
    const std::vector<Case> cases = {
        {"bound, disk set", 28011, listed, Disk::Set, 0, {{"bindStatus", 1}}},
        {"bound, no disk", 28011, listed, Disk::NotSet, 0, {{"bindStatus", 2}}},
        {"bound, status fails", 28011, listed, Disk::Fails, 4713, json::object()},
        {"elsewhere, not listed",
         28009,
         notListed,
         Disk::Set,
         0,
         {{"bindStatus", 3}, {"bindInfo", bindInfo}}},
        {"elsewhere, nothing listed",
         28009,
         json::array(),
         Disk::Set,
         0,
         {{"bindStatus", 3}, {"bindInfo", bindInfo}}},
        {"elsewhere, listed, disk set",
         28009,
         listed,
         Disk::Set,
         0,
         {{"bindStatus", 4}, {"bindInfo", bindInfo}}},
        {"elsewhere, listed, no disk",
         28009,
         listed,
         Disk::NotSet,
         0,
         {{"bindStatus", 5}, {"bindInfo", bindInfo}}},
        {"elsewhere, listed, no status",
         28009,
         listed,
         Disk::NoStatus,
         0,
         {{"bindStatus", 5}, {"bindInfo", bindInfo}}},
        {"elsewhere, listed, status fails", 28009, listed, Disk::Fails, 4713, json::object()},
        {"answer 0", 0, listed, Disk::Set, 0, json::object()},
        {"other answer", 4001, listed, Disk::Set, 4001, json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service object for each row, because the rows for Set and NotSet change nothing
        // but the default-disk flag and do not themselves withdraw a route failure from an earlier
        // row.
        disks = std::make_unique<sim::SimCloudDiskServices>(sim);
        disks->setBindAnswer(c.bindCode, bindData);
        account->setBoundDevices(c.devices);
        switch (c.disk) {
            case Disk::Set:
            case Disk::NotSet:
                // The two cases share this line; the comparison gives true for Set and false for
                // NotSet.
                disks->setDefaultDiskSet(c.disk == Disk::Set);
                break;
            case Disk::NoStatus:  // a success whose data has no "status"
                disks->failRoute("/pcnas/disk/status", 0, json::object());
                break;
            case Disk::Fails:
                disks->failRoute("/pcnas/disk/status", 4713);
                break;
        }
        EXPECT_EQ(ask(1004, pageInfo()), expected(c.code, c.data));
    }
}

TEST_P(CloudDiskCommands, BindCheckChainEndsAtTheFirstFailure) {
    // The device list fails after the answer 28009: its code, no disk-status request, and the
    // list's data on the login page ({} on the desktop page).
    disks->setBindAnswer(28009, json{{"email", "a@b"}});
    // Scripts the device list alone. The bind check before it still answers 28009, so the chain
    // gets as far as its second request.
    sim.cloud().script(
        "POST", kBindList,
        sim::resultReply(KeyConvention::ErrorCode, 7001, "down", {{"why", "maintenance"}}));
    // Cleared after the setup, so the check for storage requests below sees nothing but this
    // command.
    sim.cloud().clearLog();
    EXPECT_EQ(ask(1004, pageInfo()),
              expected(7001, login() ? json{{"why", "maintenance"}} : json::object()));
    // Had the list succeeded with this device in it, the chain would have gone on to the disk
    // status through the gateway.
    EXPECT_EQ(storageRequests().size(), 0u);

    // Nothing answers: the HTTP client's own code.
    sim.stop();
    const json reply = ask(1004, pageInfo());
    // Only the sign is checked, since the exact code depends on how the connection fails. A
    // negative value cannot be confused with the positive codes the simulated cloud uses here.
    EXPECT_LT(reply["error_code"].get<int64_t>(), 0);
    EXPECT_EQ(reply["code"], reply["error_code"]);
    EXPECT_EQ(reply["data"], json::object());
}

TEST(CloudDiskRequestsStatus, ReadsAsAPageSwitch) {
    // Numbers count by being non-zero. Texts are read too: " 7" is true despite its leading space,
    // and "no" is false. JSON null and an array are false rather than an error.
    const std::vector<std::pair<json, bool>> cases = {
        {true, true},           {false, false}, {1, true},     {0, false},   {"true", true},
        {"YES", true},          {"0", false},   {"no", false}, {" 7", true}, {nullptr, false},
        {json::array(), false},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(CloudDiskRequests::boolValue(&value), expected) << value.dump();
    }
    // A null pointer is a different case from the JSON null in the table, which is passed as the
    // address of a real value.
    EXPECT_FALSE(CloudDiskRequests::boolValue(nullptr));
}

}  // namespace
