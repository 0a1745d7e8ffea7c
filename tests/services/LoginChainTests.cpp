// The login chain, the disk-status and space-path check and the bind-list check, against the
// simulated device and cloud.
#include "services/DeviceServicesFixture.h"

#include "platform/BuildSettings.h"

namespace {

using json = nlohmann::ordered_json;
using Endpoint = sim::SimDeviceServices::Endpoint;
using sim::KeyConvention;

// Function-list data that makes the chain ask for the local user as its fourth step. The default
// reply carries newUploadMode but no supportGlobalMode, so tests that need that step must set this
// one.
const json kGlobalMode = {{"func", {{"supportGlobalMode", 1}, {"newUploadMode", 1}}}};

// Turns the manager's callback calls into plain return values, so each test reads as call, reply,
// then a look at what the simulated services received. The simulators and the manager come from
// the base fixture.
class LoginChainTest : public DeviceServicesTest {
  protected:
    // The record is shared with the manager, so after the return a test can check what the
    // identity step wrote into the caller's own object.
    ZMResponseInfo runChain(const std::shared_ptr<ZMDeviceInfo>& record,
                            const std::string& kid = "kid-1") {
        std::string base = sim.deviceBaseUrl();
        return awaitReply([&](ZMDeviceManager::ResponseBlock done) {
            manager().getDeviceDetailInfoWithDeviceInfo(record, base, kid, done);
        });
    }

    // The token argument is the word "unused" on purpose: the address checks below show that the
    // token in the requests is the one set on the manager, not this one.
    ZMResponseInfo runStatus(bool storageTool, bool spaceListV2) {
        std::string base = sim.deviceBaseUrl();
        return awaitReply([&](ZMDeviceManager::ResponseBlock done) {
            manager().getDeviceStatusWithCloudAccessToken("unused", "kid-1", "sim-dev-001",
                                                          storageTool, spaceListV2, base, done);
        });
    }

    // The id and type differ from what the simulated device reports (sim-dev-001, N2), so a later
    // request shows which of the two sources it was built from.
    static std::shared_ptr<ZMDeviceInfo> callerRecord() {
        auto record = std::make_shared<ZMDeviceInfo>();
        record->device_id = "caller-id";
        record->device_type = "N1";
        record->ip = "127.0.0.9";
        return record;
    }

    // Adds up all three ways to ask for a space path, so a total of 0 or 1 also rules out a second
    // attempt through another endpoint.
    size_t spaceRequests() const {
        return services->count(Endpoint::StorageList) + services->count(Endpoint::SpacesV2) +
               services->count(Endpoint::SpaceList);
    }
};

// With the default function list the chain stops after three steps, and the result has no userInfo
// key at all rather than an empty one.
TEST_F(LoginChainTest, WithoutGlobalModeReadsIdentityDetailAndFunctionsOnly) {
    auto record = callerRecord();
    ZMResponseInfo info = runChain(record);

    ASSERT_EQ(info.responseCode, 0);
    // The order is fixed by the data: detail needs the device id from identity, and functions
    // needs the type from identity and the version from detail.
    EXPECT_EQ(services->trail(),
              (std::vector<std::string>{"device:identity", "device:detail", "device:functions"}));
    const json* data = info.jsonData();
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->contains("userInfo"));
    EXPECT_EQ((*data)["func"], json({{"newUploadMode", 1}}));
    auto detail = ZMDeviceManager::detailInfoFromLoginChainData(info.responseData);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->versionCode, "2.4.1");
    EXPECT_EQ(detail->totalCapacity, 2048 * 1024);

    // The identity reply updated the caller's record in place; the rest of it stays.
    EXPECT_EQ(record->device_id, "sim-dev-001");
    EXPECT_EQ(record->dev_name, "Study NAS");
    EXPECT_EQ(record->device_nick_name, "Study NAS");
    EXPECT_EQ(record->device_type, "N2");
    EXPECT_EQ(record->sn, "SN-SIM-0001");
    EXPECT_EQ(record->device_tutk_uuid, "SIMP2PUUID0001");
    EXPECT_EQ(record->ip, "127.0.0.9");

    auto identity = services->requestsTo(Endpoint::Identity).at(0);
    EXPECT_EQ(identity.header("x-service"), "device-control");
    EXPECT_EQ(identity.jsonBody(), json({{"kid", "kid-1"}}));
    // Without a cloud sign-in the accessToken key is still sent, with an empty value. The deviceId
    // is already the one from the identity reply, not "caller-id".
    auto detailRequest = services->requestsTo(Endpoint::Detail).at(0);
    EXPECT_EQ(detailRequest.query, "accessToken=&deviceId=sim-dev-001");
    EXPECT_EQ(detailRequest.jsonBody(),
              json({{"kid", "kid-1"}, {"ssig", BuildSettings::shared().ssigDetail}}));
    auto functions = services->requestsTo(Endpoint::Functions).at(0);
    // N2 comes from the identity reply and 2.4.1 from the detail reply, so this one query shows
    // that both earlier results were carried forward.
    EXPECT_EQ(functions.query, "deviceType=N2&version=2.4.1");
    EXPECT_FALSE(functions.header("X-API-SIGN"));
}

// Global mode adds the local user as the last step, and its data joins the detail and the
// functions in the same result. The empty kid shows that a missing id is sent as "" and not left
// out of the body.
TEST_F(LoginChainTest, WithGlobalModeAlsoReadsTheLocalUser) {
    services->setData(Endpoint::Functions, kGlobalMode);
    ZMResponseInfo info = runChain(callerRecord(), "");

    ASSERT_EQ(info.responseCode, 0);
    EXPECT_EQ(services->trail(),
              (std::vector<std::string>{"device:identity", "device:detail", "device:functions",
                                        "device:localUser"}));
    const json* data = info.jsonData();
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["userInfo"], json({{"user_id", "local-7"}, {"cloud_phone", ""}}));
    EXPECT_EQ((*data)["func"], kGlobalMode["func"]);
    EXPECT_TRUE(data->contains("detailInfo"));
    auto user = services->requestsTo(Endpoint::LocalUser).at(0);
    EXPECT_EQ(user.query, "accessToken=&deviceId=sim-dev-001");
    EXPECT_EQ(user.header("x-service"), "olm-cloud");
    EXPECT_EQ(user.jsonBody(), json({{"kid", ""}}));
}

// Identity is the one step that may fail. Both an error code in the body and a bare HTTP 500 leave
// the caller's record as it was, and the later steps run on its id and type.
TEST_F(LoginChainTest, AFailedIdentityStepIsToleratedAndTheCallersRecordIsUsed) {
    for (auto reply : {sim::resultReply(KeyConvention::Code, 5001, "busy"), sim::emptyReply(500)}) {
        services->setReply(Endpoint::Identity, reply);
        // Without this, at(0) below would return the first round's request in the second round.
        sim.device().clearLog();
        auto record = callerRecord();
        ZMResponseInfo info = runChain(record);
        EXPECT_EQ(info.responseCode, 0);
        EXPECT_EQ(record->device_id, "caller-id");
        EXPECT_EQ(record->device_type, "N1");
        EXPECT_EQ(services->requestsTo(Endpoint::Detail).at(0).queryItem("deviceId"), "caller-id");
        EXPECT_EQ(services->requestsTo(Endpoint::Functions).at(0).queryItem("deviceType"), "N1");
    }
}

// After identity, the first failing step ends the chain and the later endpoints are not asked.
TEST_F(LoginChainTest, AFailedLaterStepEndsTheChainWithItsOwnReply) {
    struct Case {
        Endpoint failing;
        sim::SimReply reply;
        // A device's own error code passes through unchanged. -10004 stands for a reply that says
        // 0 but can't be used.
        int64_t code;
        // Length of the trail including the failing request: 2 for detail, 3 for functions, 4 for
        // the local user.
        size_t requests;
    };
    const std::vector<Case> cases = {
        {Endpoint::Detail, sim::resultReply(KeyConvention::Code, 1001, "no device"), 1001, 2},
        // A detail reply that claims success without a record is no success.
        {Endpoint::Detail, sim::resultReply(KeyConvention::Code, 0, "", json::array()), -10004, 2},
        // The function list counts only with HTTP 200.
        {Endpoint::Functions, sim::resultReply(KeyConvention::Code, 0, "", kGlobalMode, 502),
         -10004, 3},
        {Endpoint::Functions, sim::resultReply(KeyConvention::Code, 3003, "old firmware"), 3003, 3},
        {Endpoint::LocalUser, sim::resultReply(KeyConvention::Code, 4004, "no user"), 4004, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::SimDeviceServices::name(c.failing));
        // Every step is put back to a good reply before one is made to fail. Otherwise the detail
        // failure of the second case would stop the functions cases after two requests.
        services->setData(Endpoint::Detail, sim::SimDeviceServices::defaultData(Endpoint::Detail));
        // Global mode is needed in each round, or the local user step would not be reached and its
        // failure could not show.
        services->setData(Endpoint::Functions, kGlobalMode);
        services->setData(Endpoint::LocalUser,
                          sim::SimDeviceServices::defaultData(Endpoint::LocalUser));
        services->setReply(c.failing, c.reply);
        sim.device().clearLog();

        ZMResponseInfo info = runChain(callerRecord());
        EXPECT_EQ(info.responseCode, c.code);
        EXPECT_EQ(services->trail().size(), c.requests);
        // Holds even where the detail step itself succeeded, as in the functions and local user
        // cases: a failed chain hands out no partial detail.
        EXPECT_FALSE(ZMDeviceManager::detailInfoFromLoginChainData(info.responseData));
    }
    EXPECT_EQ(manager().mySpacePath(), "") << "a failed chain changes nothing";
}

// The disk status is a gate in front of the space request: status 2 ends the check before any path
// is looked up or stored.
TEST_F(LoginChainTest, DiskNotReadyGivesMinus40002AndNoSpaceRequest) {
    services->setData(Endpoint::DiskStatus, {{"disk_status", {{"status", 2}}}});
    ZMResponseInfo info = runStatus(false, false);
    EXPECT_EQ(info.responseCode, -40002);
    // The manager builds this body itself. Since json is the ordered variant here, the order of
    // the keys is part of the comparison.
    EXPECT_EQ(*info.jsonData(), json({{"error_code", -40002},
                                      {"message", ""},
                                      {"error_msg", ""},
                                      {"data", json::object()}}));
    EXPECT_EQ(services->count(Endpoint::DiskStatus), 1u);
    EXPECT_EQ(spaceRequests(), 0u);
    EXPECT_EQ(manager().mySpacePath(), "");

    // A failing disk-status reply ends the check with that reply.
    services->setReply(Endpoint::DiskStatus,
                       sim::resultReply(KeyConvention::ErrorCode, 7007, "offline"));
    // Now with the other space list chosen, to show that the gate stands before both routes. The
    // log was not cleared, so the zero below covers both runs.
    info = runStatus(false, true);
    EXPECT_EQ(info.responseCode, 7007);
    EXPECT_EQ(info.responseMessage, "offline");
    EXPECT_EQ(spaceRequests(), 0u);
}

TEST_F(LoginChainTest, StoragePoolDevicesSkipTheDiskStatus) {
    // A status that would fail the check with -40002 if it were read, so the success below proves
    // that it is skipped.
    services->setData(Endpoint::DiskStatus, {{"disk_status", {{"status", 2}}}});
    // Both flags are set: storageTool takes precedence, and the storage list is asked instead of
    // the V2 spaces.
    ZMResponseInfo info = runStatus(true, true);
    ASSERT_EQ(info.responseCode, 0);
    EXPECT_EQ(*info.jsonData(), "/mnt/pool1");
    EXPECT_EQ(services->count(Endpoint::DiskStatus), 0u);
    EXPECT_EQ(services->count(Endpoint::StorageList), 1u);
    EXPECT_EQ(services->count(Endpoint::SpacesV2), 0u);
    EXPECT_EQ(manager().mySpacePath(), "/mnt/pool1");
    // The secret path is derived from the space path by adding "/.efs", and both are set by the
    // same successful check.
    EXPECT_EQ(manager().secretSpacePath(), "/mnt/pool1/.efs");
}

TEST_F(LoginChainTest, SpacePathSelection) {
    struct Case {
        const char* name;
        bool storageTool;
        bool spaceListV2;
        json data;
        const char* path;  // nullptr: -10004
        // The endpoint that must get the single space request of this case; the flags above decide
        // it.
        Endpoint asked;
    };
    // Each of these three wraps a list in the reply shape of its own endpoint, so the table shows
    // just the entries that matter.
    auto storage = [](json list) { return json{{"storage_list", list}}; };
    auto partitions = [](json list) { return json{{"user", {{"partitions", list}}}}; };
    auto spaces = [](json list) { return json{{"space_list", list}}; };
    // Storage takes the last system disk, where "1" counts like 1. If that last one has no path
    // the check fails and does not fall back to "/a". Partitions take the first entry. The plain
    // list takes the first entry that is neither public nor external: "/pub" and "/usb" are passed
    // over, "/home" wins and "/home2" is not reached.
    const std::vector<Case> cases = {
        {"last system disk wins", true, true,
         storage({{{"path", "/a"}, {"is_system_disk", 1}},
                  {{"path", "/x"}, {"is_system_disk", 0}},
                  {{"path", "/b"}, {"is_system_disk", "1"}}}),
         "/b", Endpoint::StorageList},
        {"no system disk", true, false, storage({{{"path", "/a"}, {"is_system_disk", 0}}}), nullptr,
         Endpoint::StorageList},
        {"system disk without path", true, false,
         storage({{{"path", "/a"}, {"is_system_disk", 1}}, {{"is_system_disk", 1}}}), nullptr,
         Endpoint::StorageList},
        {"empty storage list", true, false, storage(json::array()), nullptr, Endpoint::StorageList},
        {"first partition", false, true, partitions({{{"path", "/p1"}}, {{"path", "/p2"}}}), "/p1",
         Endpoint::SpacesV2},
        {"empty partitions", false, true, partitions(json::array()), nullptr, Endpoint::SpacesV2},
        {"first private internal space", false, false,
         spaces({{{"path", "/pub"}, {"is_public", true}, {"is_external", false}},
                 {{"path", "/usb"}, {"is_public", false}, {"is_external", true}},
                 {{"path", "/home"}, {"is_public", false}, {"is_external", false}},
                 {{"path", "/home2"}}}),
         "/home", Endpoint::SpaceList},
        {"absent flags count as false", false, false, spaces({{{"path", "/bare"}}}), "/bare",
         Endpoint::SpaceList},
        {"only external spaces", false, false,
         spaces(
             {{{"path", "/usb1"}, {"is_external", true}}, {{"path", "/usb2"}, {"is_external", 1}}}),
         nullptr, Endpoint::SpaceList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Known old values, so that a failed selection can be told from one that cleared or
        // replaced the path.
        manager().setMySpacePath("/before");
        manager().setSecretSpacePath("/before/.efs");
        services->setData(c.asked, c.data);
        // Both logs are cleared because the plain space list is answered by the cloud and the
        // other two by the device while no token is set.
        sim.cloud().clearLog();
        sim.device().clearLog();

        ZMResponseInfo info = runStatus(c.storageTool, c.spaceListV2);
        EXPECT_EQ(services->count(c.asked), 1u);
        // One request even when the selection fails: an unusable list does not lead to a try at
        // another endpoint.
        EXPECT_EQ(spaceRequests(), 1u);
        if (c.path) {
            EXPECT_EQ(info.responseCode, 0);
            EXPECT_EQ(*info.jsonData(), c.path);
            EXPECT_EQ(manager().mySpacePath(), c.path);
            EXPECT_EQ(manager().secretSpacePath(), std::string(c.path) + "/.efs");
        } else {
            EXPECT_EQ(info.responseCode, -10004);
            EXPECT_FALSE(info.hasData());
            EXPECT_EQ(manager().mySpacePath(), "/before");
        }
    }
}

// The same calls are made before and after a token is set on the manager; only the token changes
// where they go and what their queries hold.
TEST_F(LoginChainTest, RequestAddressesFollowTheAccessToken) {
    // Not signed in to the cloud: the device's own services, except the plain space list,
    // which only the cloud answers.
    ASSERT_EQ(runStatus(false, false).responseCode, 0);
    auto status = services->requestsTo(Endpoint::DiskStatus).at(0);
    EXPECT_EQ(sim.device().requestCount("/app/api/cloud/v3/devStatus"), 1u);
    EXPECT_EQ(status.query, "");
    EXPECT_EQ(status.jsonBody(), json({{"deviceId", "sim-dev-001"}}));
    EXPECT_EQ(sim.cloud().requestCount("/gateway/api/v1/basic/file/get_space_list"), 1u);
    auto plain = services->requestsTo(Endpoint::SpaceList).at(0);
    EXPECT_EQ(plain.query, "accessToken=&deviceId=sim-dev-001");
    EXPECT_EQ(plain.jsonBody(),
              json({{"kid", "kid-1"}, {"ssig", BuildSettings::shared().ssigFilePath}}));
    ASSERT_EQ(runStatus(false, true).responseCode, 0);
    // The device's gateway gets no query at all, unlike the cloud. The log still holds older
    // requests, so the last one is read.
    EXPECT_EQ(sim.device().requestsTo(sim::SimDevice::kGatewayPath).back().query, "");

    // Signed in: disk status and gateway services through the cloud.
    sim.cloud().clearLog();
    // Needed for the zero counts below, which show that nothing goes to the device once a token is
    // set.
    sim.device().clearLog();
    manager().setAccessToken("tok-9");
    ASSERT_EQ(runStatus(false, true).responseCode, 0);
    EXPECT_EQ(sim.device().requestCount(), 0u);
    status = services->requestsTo(Endpoint::DiskStatus).at(0);
    // Disk status identifies the program by appId, while the gateway services below identify the
    // device by deviceId.
    EXPECT_EQ(status.query, "accessToken=tok-9&appId=" + BuildSettings::shared().appId);
    auto v2 = services->requestsTo(Endpoint::SpacesV2).at(0);
    EXPECT_EQ(v2.query, "accessToken=tok-9&deviceId=sim-dev-001");
    EXPECT_EQ(v2.header("x-service"), "olm-cloud");
    ASSERT_EQ(runStatus(true, false).responseCode, 0);
    // The gateway services are told apart by this header: olm-storage for the storage list,
    // olm-cloud for the V2 spaces.
    EXPECT_EQ(services->requestsTo(Endpoint::StorageList).at(0).header("x-service"), "olm-storage");
    EXPECT_EQ(sim.device().requestCount(), 0u);
}

// One page of 100 is read and no more. A bound device further down the list is reported as not
// allowed.
TEST_F(LoginChainTest, BindListReadsTheFirstPageOnly) {
    json devices = json::array();
    // 120 entries put dev-110 beyond the limit of 100 and dev-42 within it.
    for (int i = 1; i <= 120; ++i) {
        devices.push_back({{"deviceId", "dev-" + std::to_string(i)}, {"n", i}});
    }
    services->setBoundDevices(devices);
    // Here the token argument does matter: tok-3 turns up in the query and again as "ak" in the
    // body.
    auto check = [&](const std::string& deviceId) {
        return awaitReply([&](ZMDeviceManager::ResponseBlock done) {
            manager().userDevicesContainCurrentConnectDeviceWithAccesstoken("tok-3", deviceId,
                                                                            done);
        });
    };

    ZMResponseInfo late = check("dev-110");
    ASSERT_EQ(late.responseCode, 0);
    // A device that isn't found is still a successful reply with code 0, and the deviceInfo key is
    // absent.
    EXPECT_EQ(*late.jsonData(), json({{"allowUser", false}}));
    ASSERT_EQ(services->count(Endpoint::BindList), 1u);
    auto request = services->requestsTo(Endpoint::BindList).at(0);
    EXPECT_EQ(request.query,
              "appId=" + BuildSettings::shared().appId + "&accessToken=tok-3&page=1&limit=100");
    EXPECT_EQ(request.jsonBody(), json({{"ak", "tok-3"}}));

    // On a match the whole bind-list entry is handed back, including fields such as n that the
    // check itself does not use.
    ZMResponseInfo early = check("dev-42");
    ASSERT_EQ(early.responseCode, 0);
    EXPECT_EQ(*early.jsonData(),
              json({{"allowUser", true}, {"deviceInfo", {{"deviceId", "dev-42"}, {"n", 42}}}}));
    EXPECT_EQ(services->count(Endpoint::BindList), 2u) << "one request per check";

    // A failed request is passed on with its own code and message, so callers can tell it from
    // "not allowed".
    services->setReply(Endpoint::BindList,
                       sim::resultReply(KeyConvention::ErrorCode, 2201, "token expired"));
    ZMResponseInfo failed = check("dev-42");
    EXPECT_EQ(failed.responseCode, 2201);
    EXPECT_EQ(failed.responseMessage, "token expired");
}

}  // namespace
