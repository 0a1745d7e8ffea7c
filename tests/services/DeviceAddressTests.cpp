// The device's address refresh, its remote domain and the HTTP addresses of its files.
#include "services/RoutingFixture.h"

#include "engine/transfer/LanDiscovery.h"
#include "platform/BuildSettings.h"
#include "services/ZMSDKTools.h"
#include "sim/SimLanResponder.h"

namespace {

using json = nlohmann::ordered_json;
using Endpoint = sim::SimDeviceServices::Endpoint;
using sim::KeyConvention;
using testing_support::ManualClockScope;
using testing_support::waitFor;

// Adds a simulated local network to the routing fixture. The probe that normally looks for devices
// on the network is pointed at a responder in this process, and each test decides which devices
// answer there.
class DeviceAddressTest : public RoutingTest {
  protected:
    void SetUp() override {
        RoutingTest::SetUp();
        // Copied after the base SetUp and changed in one field, so all other settings stay as they
        // were.
        BuildSettings settings = BuildSettings::shared();
        settings.lanProbeTargets = {responder.target()};
        BuildSettings::replaceSharedForTesting(settings);
    }

    // Runs the address refresh: lets the probe's answers come in, closes its window on the
    // manual clock and waits for the hand-over to the transfer link.
    void refresh(ManualClockScope& clock, size_t answers) {
        // Both counters are noted first and compared as differences, so a test may call refresh
        // more than once.
        int before = link->calls.load();
        size_t probes = responder.probesAnswered();
        ZMFunctionTools::updateDeviceIp();
        ASSERT_TRUE(waitFor([&] { return responder.probesAnswered() == probes + 1; }));
        // The responder having answered does not mean the program has read the answers yet. Only
        // after this wait may the clock move: closing the window sooner would lose datagrams still
        // on their way, and the refresh would take the branch for a device not found.
        ASSERT_TRUE(waitFor(
            [&] { return ZMFunctionTools::localDiscoveryDatagramsForTesting() >= answers; }));
        clock.advance(LanDiscovery::kDefaultWindowSeconds);
        ASSERT_TRUE(waitFor([&] { return link->calls.load() > before; }));
        // The wait above ends at the first hand-over. This pause gives a second, unwanted one time
        // to show itself before the exact count is checked.
        testing_support::spinFor(0.05);
        EXPECT_EQ(link->calls.load(), before + 1) << "told exactly once";
    }

    // The address is kept in three places, two fields of the connected device and one of the
    // detail record. Joined into one string, a single comparison shows which of them fell behind.
    std::string addressOfRecords() const {
        auto device = manager().currentConnectDevice();
        auto detail = manager().currentConnectDetailDevice();
        return device->ip + "|" + device->deviceIp + "|" + detail->wan_wired_ip;
    }

    static std::string transmitLog() {
        return testing_support::readLogFile(ZMSDKTools::appLogPath() + "/DataTransmit.txt");
    }

    // As a member it is built before SetUp runs, and SetUp needs its target.
    SimLanResponder responder;
};

TEST_F(DeviceAddressTest, AnAddressFoundOnTheLocalNetworkIsStoredAndTheLinkRestarted) {
    ManualClockScope clock;
    // A foreign device is registered first, so taking whichever answer comes first would store
    // 127.0.0.8. The match has to be made by device id.
    responder.addDevice("another-device", "127.0.0.8");
    responder.addDevice(sim::SimDeviceServices::kDeviceId, "127.0.0.5");
    refresh(clock, 2);
    EXPECT_EQ(addressOfRecords(), "127.0.0.5|127.0.0.5|127.0.0.5");
    EXPECT_NE(transmitLog().find("发现异常1--保存ip:127.0.0.1 当前ip:127.0.0.5"),
              std::string::npos);
    EXPECT_EQ(services->count(Endpoint::Detail), 0u) << "no need to ask the device";
    EXPECT_EQ(manager().currentConnectDevice()->device_id, sim::SimDeviceServices::kDeviceId);

    // The same address again changes nothing, and still restarts the link.
    refresh(clock, 2);
    EXPECT_EQ(addressOfRecords(), "127.0.0.5|127.0.0.5|127.0.0.5");
    // The counter runs over the whole test: one restart for each of the two refreshes, although
    // the second found nothing new.
    EXPECT_EQ(link->calls.load(), 2);
}

TEST_F(DeviceAddressTest, OtherwiseTheDetailRecordGivesTheAddress) {
    ManualClockScope clock;
    // The probe does get an answer here, but from the wrong device. That must count as not found
    // and lead on to asking the device itself.
    responder.addDevice("another-device", "127.0.0.8");
    services->setData(Endpoint::Functions, {{"func", {{"supportGlobalMode", 1}}}});
    // Starts from the complete default record and changes one field, so the address is the only
    // difference and the rest of the record stays valid.
    json detail = sim::SimDeviceServices::defaultData(Endpoint::Detail);
    detail["wan_wired_ip"] = "127.0.0.7";
    services->setData(Endpoint::Detail, detail);

    refresh(clock, 1);
    EXPECT_EQ(addressOfRecords(), "127.0.0.7|127.0.0.7|127.0.0.7");
    EXPECT_NE(transmitLog().find("发现异常2--保存ip:127.0.0.1 当前ip:127.0.0.7"),
              std::string::npos);
    // The whole login chain ran against the device request base with the device token.
    EXPECT_EQ(services->trail(),
              (std::vector<std::string>{"device:identity", "device:detail", "device:functions",
                                        "device:localUser"}));
    EXPECT_EQ(services->requestsTo(Endpoint::Detail).at(0).jsonBody()["kid"], "kid-77");
}

TEST_F(DeviceAddressTest, AFailedDetailFetchKeepsTheAddressAndStillRestartsTheLink) {
    ManualClockScope clock;
    services->setReply(Endpoint::Detail, sim::resultReply(KeyConvention::Code, 1001, "gone"));
    // No device is registered with the responder, so there is no datagram to wait for and 0 is met
    // at once.
    refresh(clock, 0);
    EXPECT_EQ(addressOfRecords(), "127.0.0.1|127.0.0.1|127.0.0.1");
    // The number in the log line tells the branches apart: 1 for an address found by the probe, 2
    // for one taken from the detail record, 3 when neither gave one. Finding 3 without 2 shows
    // that the failed reply was not used as an address.
    EXPECT_NE(transmitLog().find("发现异常3"), std::string::npos);
    EXPECT_EQ(transmitLog().find("发现异常2"), std::string::npos);
}

TEST_F(DeviceAddressTest, LocalDevicesAreListedAsTheProbeFoundThem) {
    ManualClockScope clock;
    responder.addDevice("dev-a", "127.0.0.2", {{"name", "Study"}});
    RoutingTest::TripleCatcher catcher;
    tools().acquireLocalDeviceWithResponseBlock(catcher.block());
    // The answer must be in before the window is closed on the next line; otherwise the list would
    // come back empty.
    ASSERT_TRUE(waitFor([] { return ZMFunctionTools::localDiscoveryDatagramsForTesting() == 1; }));
    clock.advance(LanDiscovery::kDefaultWindowSeconds);
    ASSERT_TRUE(catcher.arrived());
    EXPECT_EQ(catcher.value->code, 0);
    EXPECT_EQ(catcher.value->data,
              json::parse(R"([{"id":"dev-a","ip":"127.0.0.2","name":"Study"}])"));
}

TEST_F(DeviceAddressTest, RemoteDomainIsAskedOnlyOfGlobalModeDevices) {
    // Fetches the record anew on each call, since the domain changes while the test is waiting.
    auto remoteDomain = [] { return manager().currentConnectDevice()->remoteDomain; };
    ZMFunctionTools::acquireDeviceRemoteDomain();
    ASSERT_TRUE(waitFor([&] { return remoteDomain() == "sim-dev-001.relay.invalid"; }));
    auto request = services->requestsTo(Endpoint::RemoteDomain).at(0);
    EXPECT_EQ(request.header("x-service"), "device-control");
    EXPECT_EQ(request.jsonBody(), json({{"kid", "kid-77"}}));
    EXPECT_EQ(sim.device().requestCount(), 1u) << "the device request base is the device";

    // Not enabled yet, or a failure: the domain stays.
    for (auto reply : {sim::resultReply(KeyConvention::Code, 0, "",
                                        {{"status", 0}, {"domain", "other.invalid"}}),
                       sim::resultReply(KeyConvention::Code, 500, "down")}) {
        services->setReply(Endpoint::RemoteDomain, reply);
        size_t before = services->count(Endpoint::RemoteDomain);
        ZMFunctionTools::acquireDeviceRemoteDomain();
        // Seeing the request arrive is not enough, as its reply still has to travel back. The
        // short spin that follows gives a wrong overwrite the chance to happen before the domain
        // is compared.
        ASSERT_TRUE(waitFor([&] { return services->count(Endpoint::RemoteDomain) > before; }));
        testing_support::spinFor(0.1);
        EXPECT_EQ(remoteDomain(), "sim-dev-001.relay.invalid");
    }

    // This list lacks "supportGlobalMode", which is what switches the request off. The count
    // therefore stays at 3: the first success and the two replies of the loop.
    manager().setDeviceSupportFunctionsDic(json{{"newUploadMode", 1}});
    ZMFunctionTools::acquireDeviceRemoteDomain();
    testing_support::spinFor(0.1);
    EXPECT_EQ(services->count(Endpoint::RemoteDomain), 3u);
}

// Media types 1 and 7 give 2, the even ones 2, 4 and 6 give 1, and 0, 3 and 5 give 0. Outside that
// range -1 is treated like 0, while -2 and 100 give 2, so a negative number is not one single
// case.
TEST(DeviceFileAddresses, SourceTypeByMediaType) {
    const std::vector<std::pair<int64_t, int64_t>> table = {
        {-1, 0}, {0, 0}, {1, 2}, {2, 1}, {3, 0}, {4, 1}, {5, 0}, {6, 1}, {7, 2}, {-2, 2}, {100, 2}};
    for (const auto& [media, source] : table) {
        EXPECT_EQ(ZMFunctionTools::sourceTypeFromMediaType(media), source) << media;
    }
}

class FileAddressTest : public RoutingTest {
  protected:
    // Turns the callback into a return value, so the tests can compare the map of original path to
    // address directly.
    json addresses(const json& paths, int64_t mediaType) {
        return await<json>([&](std::function<void(const json&)> done) {
            ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(paths, mediaType, true, done);
        });
    }
};

TEST_F(FileAddressTest, DeviceAddressesAreCompletedEncodedOnceAndTyped) {
    manager().setIsLocalAreaDevice(true);
    // The three replies need different handling. The first is relative with a bare space, the
    // second is relative and already encoded, the third is a full address that must not get the
    // base put in front.
    services->setFileAddress("/home/a b.mp4", "/files/a b.mp4?sig=1");
    services->setFileAddress("/home/x%20y.mkv", "/files/x%20y.mkv?sig=2");
    services->setFileAddress("/home/abs.flac", "http://127.0.0.1:1/abs.flac?sig=3");
    const json paths = {"/home/a b.mp4", "/home/x%20y.mkv", "/home/abs.flac"};
    std::string base = sim.deviceBaseUrl();

    json found = addresses(paths, 7);
    // "a b" becomes "a%20b", while "x%20y" stays as it is; encoding it again would give "x%2520y".
    // The type is joined with "&" because each address already has a query, and 2 follows from
    // media type 7.
    EXPECT_EQ(found, json({{"/home/a b.mp4", base + "/files/a%20b.mp4?sig=1&type=2"},
                           {"/home/x%20y.mkv", base + "/files/x%20y.mkv?sig=2&type=2"},
                           {"/home/abs.flac", "http://127.0.0.1:1/abs.flac?sig=3&type=2"}}));
    found = addresses(json::array({"/home/abs.flac"}), 3);
    EXPECT_EQ(found["/home/abs.flac"], "http://127.0.0.1:1/abs.flac?sig=3&type=0");

    // One request carries all the paths together. The token and device id are in the query, the
    // device token in the body.
    auto request = services->requestsTo(Endpoint::FileUrls).at(0);
    EXPECT_EQ(request.query, "accessToken=tok-5&deviceId=sim-dev-001");
    EXPECT_EQ(request.jsonBody(), json({{"paths", paths},
                                        {"kid", "kid-77"},
                                        {"ssig", BuildSettings::shared().ssigFilePath}}));

    // A failed reply gives an empty object, not a null and not the original paths.
    services->setReply(Endpoint::FileUrls, sim::resultReply(KeyConvention::Code, 9, "no"));
    EXPECT_EQ(addresses(paths, 3), json::object());
}

TEST_F(FileAddressTest, ThroughTheTunnelTheMappedWebServerPortIsTheBase) {
    openTunnel();
    json found = addresses(json::array({"/m.mp3"}), 4);
    // Asked of the engine after the tunnel is open, as the local port is known only from then on.
    // Media type 4 gives the "type=1" at the end of the address.
    std::string mapped = "http://127.0.0.1:" + std::to_string(engine->mappingNgixPort());
    EXPECT_EQ(found,
              json({{"/m.mp3", mapped + "/gateway/api/v1/file/download?path=/m.mp3&type=1"}}));
    EXPECT_EQ(services->count(Endpoint::FileUrls), 1u) << "carried by the tunnel to the device";
}

TEST_F(FileAddressTest, WithoutALinkTheAnswerIsEmpty) {
    ManualClockScope clock;
    // Shared ownership lets the callback keep its counter and result alive by itself, even if it
    // were to run after the test body has ended.
    auto calls = std::make_shared<int>(0);
    auto found = std::make_shared<json>();
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(json::array({"/m.mp3"}), 4, false,
                                                         [calls, found](const json& value) {
                                                             ++*calls;
                                                             *found = value;
                                                         });
    // No real time passes: moving the manual clock 5.5 seconds ends the wait for a link. The
    // answer must be there as soon as advance returns, once and empty, with no request sent.
    clock.advance(5.5);
    ASSERT_EQ(*calls, 1);
    EXPECT_EQ(*found, json::object());
    EXPECT_EQ(services->count(Endpoint::FileUrls), 0u);
}

}  // namespace
