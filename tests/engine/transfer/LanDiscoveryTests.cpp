/*
 * Checks LAN discovery end to end over loopback: simulated responders answer the probe while a
 * manual clock holds the answer window open. A test first waits for the datagrams it expects, then
 * advances the clock to close the window, then waits for the completion to deliver a JSON array of
 * devices. That order matters, since moving the clock early could cut off answers still on their
 * way. The last tests check target parsing and probe recognition as plain functions, with no
 * network.
 */
#include "engine/transfer/LanDiscovery.h"
#include "engine/transfer/ZMPPCEngine.h"
#include "platform/BuildSettings.h"
#include "sim/SimLanResponder.h"
#include "support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
using testing_support::waitFor;

// Runs one discovery against loopback targets on the manual clock: waits until `expected`
// datagrams came back, closes the window and returns what the completion got.
class DiscoveryRun {
  public:
    // Discovery starts in the body, not the initializer list, because the members declared after
    // run_ must be initialised before a callback can touch them. The callback captures this, so
    // the object has to stay in place until the completion has run.
    DiscoveryRun(testing_support::ManualClockScope& clock, std::vector<std::string> targets)
        : clock_(clock) {
        run_ = LanDiscovery::discover(targets, LanDiscovery::kDefaultWindowSeconds,
                                      [this](const json& devices) { complete(devices); });
    }

    // The count covers datagrams received, not devices accepted, so duplicates and rejected
    // answers must be included in it. With 0 the first wait passes at once and the window closes
    // straight away.
    json finish(size_t expectedDatagrams) {
        EXPECT_TRUE(waitFor([&] { return run_->datagramsReceived() >= expectedDatagrams; }));
        EXPECT_EQ(calls_, 0) << "completed before the window closed";
        // The flag is up only while the clock moves, so complete() can tell a completion run
        // inside advance() from one delivered later by the main context.
        advancing_ = true;
        clock_.advance(LanDiscovery::kDefaultWindowSeconds);
        advancing_ = false;
        EXPECT_TRUE(waitFor([&] { return calls_ > 0; }));
        return devices_;
    }

    int calls() const { return calls_; }

  private:
    // Counts before checking, so that finish() stops waiting even when one of the expectations
    // here fails.
    void complete(const json& devices) {
        ++calls_;
        EXPECT_FALSE(advancing_) << "the completion must be posted to the main context";
        EXPECT_EQ(std::this_thread::get_id(), testThread_);
        devices_ = devices;
    }

    testing_support::ManualClockScope& clock_;
    std::shared_ptr<const LanDiscovery::Run> run_;
    // Taken when the object is built, so the object must be created on the thread that runs the
    // main context.
    std::thread::id testThread_ = std::this_thread::get_id();
    bool advancing_ = false;
    int calls_ = 0;
    json devices_;
};

// A device without an id shows up as "?", which makes a comparison fail visibly instead of
// throwing.
std::vector<std::string> ids(const json& devices) {
    std::vector<std::string> out;
    for (const auto& device : devices) out.push_back(device.value("id", "?"));
    return out;
}

// Goes through the engine instead of DiscoveryRun, so the targets have to come from the build
// settings.
TEST(LanDiscovery, EngineReturnsTheDevicesThatAnswerOnTheConfiguredTargets) {
    testing_support::ManualClockScope clock;
    SimLanResponder responder;
    responder.addDevice("dev-a", "127.0.0.2", {{"name", "Study"}, {"model", "N2"}});
    responder.addDevice("dev-b", "127.0.0.3");
    // A copy of the shared settings, so only the probe targets differ once it replaces them.
    BuildSettings settings = BuildSettings::shared();
    settings.lanProbeTargets = {responder.target()};
    BuildSettings::replaceSharedForTesting(settings);

    int calls = 0;
    json devices;
    bool advancing = false;
    auto run = ZMPPCEngine::singlePPCEngine()->ppcAcquireLocalAreaDevicesWithComplateB(
        [&](const json& found) {
            ++calls;
            EXPECT_FALSE(advancing);
            devices = found;
        });
    // Both answers must be in before the clock moves, or the result could lack a device.
    ASSERT_TRUE(waitFor([&] { return run->datagramsReceived() == 2; }));
    EXPECT_EQ(calls, 0);
    advancing = true;
    clock.advance(LanDiscovery::kDefaultWindowSeconds);
    advancing = false;
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    EXPECT_EQ(devices, json::parse(R"([{"id":"dev-a","ip":"127.0.0.2","name":"Study","model":"N2"},
                                       {"id":"dev-b","ip":"127.0.0.3"}])"));
    EXPECT_EQ(responder.othersIgnored(), 0u);

    // Exactly once, however long the clock runs on.
    clock.advance(60);
    // Runs whatever is still queued without blocking, so a second completion posted by the extra
    // 60 seconds would be counted below.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(calls, 1);
}

TEST(LanDiscovery, DuplicateIdsAreDroppedFirstAnswerWins) {
    testing_support::ManualClockScope clock;
    SimLanResponder first;
    first.addDevice("dev-a", "127.0.0.2");
    first.addDevice("dev-a", "127.0.0.9");
    first.addDevice("dev-b", "127.0.0.3");
    SimLanResponder second;
    second.addDevice("dev-b", "127.0.0.4");
    second.addDevice("dev-c", "127.0.0.5");

    DiscoveryRun run(clock, {first.target(), second.target()});
    // Three answers from the first responder and two from the second make 5 datagrams, which
    // reduce to 3 devices.
    json devices = run.finish(5);
    auto found = ids(devices);
    // Sorted because answers from two responders may arrive in either order. For the same reason
    // the address kept for dev-b is not checked, only that of dev-a, whose two answers share one
    // responder.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"dev-a", "dev-b", "dev-c"}));
    for (const auto& device : devices) {
        if (device["id"] == "dev-a") {
            EXPECT_EQ(device["ip"], "127.0.0.2");
        }
    }
}

TEST(LanDiscovery, MalformedAnswersAreIgnored) {
    testing_support::ManualClockScope clock;
    SimLanResponder responder;
    const std::vector<std::string> malformed = {
        "not json at all",
        R"(["dev-x","127.0.0.2"])",
        R"({"id":"dev-x"})",
        R"({"ip":"127.0.0.2"})",
        R"({"id":"","ip":"127.0.0.2"})",
        R"({"id":42,"ip":"127.0.0.2"})",
        R"({"id":"dev-x","ip":7})",
        R"({"id":"dev-x","ip":"not-an-address"})",
        R"({"id":"dev-x","ip":""})",
        "",
    };
    // The malformed answers are registered ahead of the good one, which shows that a bad datagram
    // does not end the discovery.
    for (const auto& answer : malformed) responder.addRawAnswer(answer);
    responder.addDevice("dev-ok", "127.0.0.2");

    DiscoveryRun run(clock, {responder.target()});
    // The empty datagram counts too.
    json devices = run.finish(malformed.size() + 1);
    EXPECT_EQ(devices, json::parse(R"([{"id":"dev-ok","ip":"127.0.0.2"}])"));
}

// Any host on the network can answer a probe. An answer counts only when the address it names is
// the one it came from; an impostor answering first for a device does not take its place.
TEST(LanDiscovery, AnswersClaimingAnotherAddressThanTheirSourceAreIgnored) {
    testing_support::ManualClockScope clock;
    SimLanResponder responder;
    responder.addDeviceAnsweringFrom("dev-a", "127.0.0.2", "127.0.0.1", {{"name", "impostor"}});
    responder.addDeviceAnsweringFrom("dev-b", "127.0.0.4", "127.0.0.5");
    responder.addDeviceAnsweringFrom("dev-c", "::1", "127.0.0.1");
    responder.addDevice("dev-a", "127.0.0.2", {{"name", "Study"}});
    responder.addDevice("dev-d", "127.0.0.1");

    DiscoveryRun run(clock, {responder.target()});
    json devices = run.finish(5);
    EXPECT_EQ(devices, json::parse(R"([{"id":"dev-a","ip":"127.0.0.2","name":"Study"},
                                       {"id":"dev-d","ip":"127.0.0.1"}])"));
}

TEST(LanDiscovery, NoAnswerGivesAnEmptyArrayOnce) {
    testing_support::ManualClockScope clock;
    SimLanResponder silent;
    DiscoveryRun run(clock, {silent.target()});
    // Makes sure the probe has reached the responder, so the empty result means silence and not a
    // probe still under way.
    ASSERT_TRUE(waitFor([&] { return silent.probesAnswered() == 1; }));
    json devices = run.finish(0);
    EXPECT_TRUE(devices.is_array());
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(run.calls(), 1);
}

TEST(LanDiscovery, NoUsableTargetCompletesEmptyOnTheMainContext) {
    testing_support::ManualClockScope clock;
    int calls = 0;
    // Starts as an object so that the final comparison with an empty array passes only if the
    // completion assigned it.
    json devices = json::object();
    LanDiscovery::discover({"not a target", "host.invalid:38611"}, 1.0, [&](const json& found) {
        ++calls;
        devices = found;
    });
    EXPECT_EQ(calls, 0) << "never called inside discover()";
    // The clock is never advanced here: with no target to probe, completion does not wait for the
    // window to end.
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    EXPECT_EQ(devices, json::array());
}

TEST(LanDiscovery, TargetsAreIPv4AddressesWithAPort) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        uint16_t port;
    };
    // Ports run from 1 to 65535, so both ends are tried along with 0 and 65536 just outside. Host
    // names and IPv6 addresses, bracketed or not, are refused.
    const Case cases[] = {
        {"127.0.0.1:38611", true, "127.0.0.1", 38611},
        {"255.255.255.255:38611", true, "255.255.255.255", 38611},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":38611", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-5", false, "", 0},
        {"127.0.0.1:5x", false, "", 0},
        {"host.invalid:38611", false, "", 0},
        {"[::1]:38611", false, "", 0},
        {"::1:38611", false, "", 0},
    };
    for (const auto& c : cases) {
        auto target = LanDiscovery::parseTarget(c.text);
        // A mismatch stops the test here, so past this line an empty target is one that was meant
        // to be refused.
        ASSERT_EQ(target.has_value(), c.valid) << c.text;
        if (!target) continue;
        EXPECT_EQ(target->host, c.host) << c.text;
        EXPECT_EQ(target->port, c.port) << c.text;
    }
}

TEST(LanDiscovery, TheProbeIsOurOwnDatagram) {
    EXPECT_EQ(LanDiscovery::probeText(), R"({"probe":"orvalle-lan","v":1})");
    EXPECT_TRUE(LanDiscovery::isProbe(LanDiscovery::probeText()));
    // Near misses: another version, another name, no version, JSON that is not an object, and text
    // that is not JSON.
    for (const char* other : {R"({"probe":"orvalle-lan","v":2})", R"({"probe":"other","v":1})",
                              R"({"probe":"orvalle-lan"})", "[]", "probe"}) {
        EXPECT_FALSE(LanDiscovery::isProbe(other)) << other;
    }
}

}  // namespace
