// Feature flags of the chosen device: a key's presence in the function list turns a feature on;
// without any list only the new tunnel domain is on.
#include "services/ZMDeviceManager.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using json = nlohmann::ordered_json;

// The values are filled in by position, both in readFlags and in the table's rows. As all of them
// are bool, the compiler cannot notice two that are swapped, so a new flag must go in the same
// place everywhere.
struct Flags {
    bool newTunnelDomain, transcoder, newUploadDownload, storageTool, nimSpaceList, finalLocal,
        ngWebsocket;
    bool operator==(const Flags&) const = default;
};

// GoogleTest picks this up to print a failed comparison; without it the message would show raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
    return out << "{tunnel=" << f.newTunnelDomain << " transcoder=" << f.transcoder
               << " upload=" << f.newUploadDownload << " storage=" << f.storageTool
               << " spaceList=" << f.nimSpaceList << " finalLocal=" << f.finalLocal
               << " ngWebsocket=" << f.ngWebsocket << "}";
}

// The getters are called without an argument, so they answer from the stored list. Their order
// must match the fields of Flags.
Flags readFlags(const ZMDeviceManager& m) {
    return {m.supportNewTunnelDomain(), m.supportTranscoder(),   m.supportNewUploadDownload(),
            m.supportStorageTool(),     m.supportNimSpaceList(), m.supportFinalLocal(),
            m.supportNgWebsocket()};
}

TEST(DeviceManagerFlags, StoredFunctionListTable) {
    const json everything = {{"new_p2ptun", 1},      {"transcoder", true},
                             {"newUploadMode", "1"}, {"storage_pool", {}},
                             {"spaceListV2", 0},     {"supportGlobalMode", false}};
    // Six keys drive seven flags, because "supportGlobalMode" turns on both finalLocal and
    // ngWebsocket. The tunnel's default holds only when no list is stored: an empty object or an
    // array counts as a list, and then it is off.
    struct Row {
        const char* name;
        std::optional<json> stored;
        Flags expected;
    } rows[] = {
        {"no function list", std::nullopt, {true, false, false, false, false, false, false}},
        {"empty list", json::object(), {false, false, false, false, false, false, false}},
        // Values are never looked at: false, 0 and null still turn the feature on.
        {"every key", everything, {true, true, true, true, true, true, true}},
        {"global mode only",
         json{{"supportGlobalMode", 0}},
         {false, false, false, false, false, true, true}},
        {"not a dictionary",
         json::array({"new_p2ptun"}),
         {false, false, false, false, false, false, false}},
    };
    // The manager is shared by the whole process and keeps its list between rows and tests, so
    // each row stores its own before reading.
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manager.setDeviceSupportFunctionsDic(row.stored);
        EXPECT_EQ(readFlags(manager), row.expected);
    }
}

TEST(DeviceManagerFlags, ArgumentIsTestedInsteadOfStoredList) {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    // The stored list and the argument have no key in common, so each result shows which of the
    // two was consulted.
    manager.setDeviceSupportFunctionsDic(json{{"spaceListV2", 1}});
    const json withPool = {{"storage_pool", 1}, {"supportGlobalMode", 1}};
    const json empty = json::object();

    EXPECT_TRUE(manager.supportStorageTool(&withPool));
    EXPECT_TRUE(manager.supportFinalLocal(&withPool));
    EXPECT_FALSE(manager.supportNimSpaceList(&withPool));  // stored list has it; argument wins
    EXPECT_FALSE(manager.supportNimSpaceList(&empty));
    // Without an argument the stored list decides.
    EXPECT_FALSE(manager.supportStorageTool());
    EXPECT_TRUE(manager.supportNimSpaceList());
    // Without a stored list an argument still decides.
    manager.setDeviceSupportFunctionsDic(std::nullopt);
    // The argument replaces the stored list for that one call only; the next line shows that
    // nothing of it was kept.
    EXPECT_TRUE(manager.supportStorageTool(&withPool));
    EXPECT_FALSE(manager.supportStorageTool());
}

TEST(DeviceManagerFlags, DeviceTokenReadsEmptyUntilSet) {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    // Holds only as long as no earlier test in the same process has set a token on the shared
    // manager.
    EXPECT_EQ(manager.deviceToken(), "");
    manager.setDeviceToken("kid-1");
    EXPECT_EQ(manager.deviceToken(), "kid-1");
}

}  // namespace
