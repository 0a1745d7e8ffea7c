/*
 * Checks how settings are built up: defaults first, then JSON laid over them member by member,
 * then one shared instance filled from a settings file. Loading from files and applying a parsed
 * object keep the same rule, that a member of the wrong type leaves the earlier value standing.
 * The shared checks hold only when the test runner has set the environment.
 */
#include "platform/BuildSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(BuildSettings, DefaultsPointAtNoRealHost) {
    BuildSettings defaults;
    // Pointers rather than copies, so a failure prints the base that broke the rule.
    for (const auto* base : {&defaults.cloudApiBaseProduction, &defaults.cloudApiBaseTest,
                             &defaults.cloudImageBaseProduction, &defaults.cloudImageBaseTest}) {
        EXPECT_NE(base->find(".invalid"), std::string::npos) << *base;
    }
    EXPECT_EQ(defaults.appId.size(), 15u);
    EXPECT_EQ(defaults.appKey.size(), 32u);
    EXPECT_EQ(defaults.signaturePrefix.size(), 6u);
    EXPECT_EQ(defaults.ssigDetail.size(), 5u);
    EXPECT_EQ(defaults.ssigFilePath.size(), 5u);
    EXPECT_GE(defaults.signatureModulus, 10);
    EXPECT_LE(defaults.signatureModulus, 99);
}

TEST(BuildSettings, LaterFilesOverrideEarlierOnes) {
    std::string dir = testing_support::sandboxRoot();
    testing_support::writeFile(dir + "/one.json", R"({"appId":"first","signatureModulus":11})");
    testing_support::writeFile(dir + "/two.json",
                               R"({"appId":"second","appKey":5,"ssigDetail":"zz"})");
    testing_support::writeFile(dir + "/bad.json", "{broken");
    // The absent file and the unparsable one are passed over without stopping the load. The first
    // good file gives 11 and "first"; the last replaces only the name, so 11 survives.
    auto s = BuildSettings::loadFrom(
        {dir + "/missing.json", dir + "/one.json", dir + "/bad.json", dir + "/two.json"});
    EXPECT_EQ(s.appId, "second");
    EXPECT_EQ(s.signatureModulus, 11);
    EXPECT_EQ(s.appKey, BuildSettings().appKey);  // a member of the wrong type is ignored
    EXPECT_EQ(s.ssigDetail, "zz");
}

TEST(BuildSettings, TunnelRelayHostAndProbeTargets) {
    BuildSettings defaults;
    EXPECT_EQ(defaults.tunnelRelayHost, "");
    EXPECT_EQ(defaults.lanProbeTargets, std::vector<std::string>{"255.255.255.255:38611"});

    BuildSettings s;
    // The given list replaces the default instead of adding to it, and the number 5 is dropped
    // alone: two entries remain, in order.
    s.apply(nlohmann::json::parse(
        R"({"tunnelRelayHost":"127.0.0.1","lanProbeTargets":["127.0.0.1:1",5,"127.0.0.1:2"]})"));
    EXPECT_EQ(s.tunnelRelayHost, "127.0.0.1");
    EXPECT_EQ(s.lanProbeTargets, (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2"}));
    s.apply(nlohmann::json::parse(R"({"lanProbeTargets":"127.0.0.1:3"})"));  // not an array
    EXPECT_EQ(s.lanProbeTargets.size(), 2u);
    // An empty array is still an array, so it clears the list, unlike the string above.
    s.apply(nlohmann::json::parse(R"({"lanProbeTargets":[]})"));
    EXPECT_TRUE(s.lanProbeTargets.empty());

    // Tests never probe beyond loopback.
    EXPECT_TRUE(BuildSettings::shared().lanProbeTargets.empty());
}

TEST(BuildSettings, SharedReadsTheFileNamedByTheEnvironment) {
    // The test runner points ORVALLE_SETTINGS at the simulator's settings.
    EXPECT_EQ(BuildSettings::shared().appId, "simtestapp00001");
    EXPECT_EQ(BuildSettings::shared().signatureModulus, 17);
}

}  // namespace
