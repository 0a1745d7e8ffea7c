// Where requests go: the device request base and its log entries, the cloud bases by environment
// value, and the page routes.
#include "platform/BuildSettings.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpURL.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

// Names under .invalid never resolve, so these bases can be compared but not reached.
constexpr const char* kCloudTest = "https://api-test.example.invalid";
constexpr const char* kCloudProduction = "https://api.example.invalid";

// The device manager, the environment value and the build settings belong to the whole process.
// Each test therefore sets the inputs it depends on before it asks for a base.
class EndpointTableTest : public ::testing::Test {
  protected:
    // Production and test get different addresses for both API and images, so a mixed-up pair
    // shows in the result.
    void SetUp() override {
        BuildSettings settings;
        settings.cloudApiBaseProduction = kCloudProduction;
        settings.cloudApiBaseTest = kCloudTest;
        settings.cloudImageBaseProduction = "https://img.example.invalid/public";
        settings.cloudImageBaseTest = "https://img-test.example.invalid/public";
        BuildSettings::replaceSharedForTesting(settings);
        ZMSDKTools::deleteHttpResponseToDownloadDir();
    }

    // Reads the whole log as text. The tests expect exact numbers of entries, so entries from an
    // earlier test would spoil them.
    static std::string httpLog() {
        return testing_support::readLogFile(ZMSDKTools::appLogPath() + "/HttpRequstLog.txt");
    }

    // Counts matches that don't overlap, since the search goes on behind each match. The needle
    // must not be empty: the position would then never advance.
    static size_t count(const std::string& haystack, const std::string& needle) {
        size_t n = 0;
        for (size_t at = haystack.find(needle); at != std::string::npos;
             at = haystack.find(needle, at + needle.size())) {
            ++n;
        }
        return n;
    }

    // Sets everything the choice of base depends on, so no row inherits anything from the one
    // before. With globalMode false the function list is still present but holds another entry,
    // which differs from having no list at all.
    static void chooseDevice(bool globalMode, int64_t connectType, bool lan, std::string ip,
                             std::string port) {
        ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
        manager.setDeviceSupportFunctionsDic(globalMode ? json{{"supportGlobalMode", 1}}
                                                        : json{{"transcoder", 1}});
        auto device = std::make_shared<ZMDeviceInfo>();
        device->connectType = connectType;
        device->deviceIp = std::move(ip);
        device->devicePort = std::move(port);
        device->remoteDomain = "dev42.relay.example.invalid";
        manager.setCurrentConnectDevice(device);
        manager.setIsLocalAreaDevice(lan);
    }
};

TEST_F(EndpointTableTest, DeviceBaseTable) {
    const std::string local = "http://127.0.0.1:8443";
    const std::string remote = "https://dev42.relay.example.invalid";
    // The rows go from the strongest rule to the weakest: the function list first, then connect
    // type 0, then the LAN flag together with address and port. Type 1 on the LAN with an empty
    // port ends at the remote domain, because half an address can't be used.
    struct Row {
        bool globalMode;
        int64_t connectType;
        bool lan;
        const char* ip;
        const char* port;
        std::string expected;
    } rows[] = {
        // Without "supportGlobalMode" every device request goes through the cloud.
        {false, 0, true, "127.0.0.1", "8443", kCloudTest},
        {false, 1, true, "127.0.0.1", "8443", kCloudTest},
        // Connect type 0: the device's own address, whatever the LAN flag says.
        {true, 0, false, "127.0.0.1", "8443", local},
        {true, 0, true, "127.0.0.1", "8443", local},
        // Other types: the device's address only on the LAN with both address and port known.
        {true, 1, true, "127.0.0.1", "8443", local},
        {true, 2, true, "127.0.0.1", "8443", local},
        {true, 1, false, "127.0.0.1", "8443", remote},
        {true, 1, true, "127.0.0.1", "", remote},
        {true, 1, true, "", "8443", remote},
        {true, 2, false, "", "", remote},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "globalMode=" << row.globalMode << " type=" << row.connectType
                     << " lan=" << row.lan << " ip='" << row.ip << "' port='" << row.port << "'");
        chooseDevice(row.globalMode, row.connectType, row.lan, row.ip, row.port);
        EXPECT_EQ(ZMHttpURL::appDeviceRequestDomain(), row.expected);
    }
}

// An absent list counts as one without "supportGlobalMode", whatever device is current.
TEST_F(EndpointTableTest, NoFunctionListMeansCloudBase) {
    ZMDeviceManager::shareDeviceManager().setDeviceSupportFunctionsDic(std::nullopt);
    EXPECT_EQ(ZMHttpURL::appDeviceRequestDomain(), kCloudTest);
}

// Five requests go local, local, remote, remote, local and give three entries. The comparison is
// with the base logged last, not with all bases seen so far, so the return to the LAN is logged
// again.
TEST_F(EndpointTableTest, OneLogEntryPerChangeOfBase) {
    chooseDevice(true, 1, true, "127.0.0.1", "8443");
    ZMHttpURL::appDeviceRequestDomain();
    ZMHttpURL::appDeviceRequestDomain();  // same base: no entry
    chooseDevice(true, 1, false, "127.0.0.1", "8443");
    ZMHttpURL::appDeviceRequestDomain();  // moved to the remote domain
    ZMHttpURL::appDeviceRequestDomain();
    chooseDevice(true, 1, true, "127.0.0.1", "8443");
    ZMHttpURL::appDeviceRequestDomain();  // back on the LAN

    std::string log = httpLog();
    EXPECT_EQ(count(log, "设备请求域名:"), 3u) << log;
    // The line break in the search text makes the address match to its end, so a longer one with
    // the same beginning wouldn't count.
    EXPECT_EQ(count(log, "  设备请求域名:http://127.0.0.1:8443\n"), 2u) << log;
    EXPECT_EQ(count(log, "  设备请求域名:https://dev42.relay.example.invalid\n"), 1u) << log;
    // The entries appear in the order of the switches.
    EXPECT_LT(log.find("http://127.0.0.1"), log.find("https://dev42"));
    // The local address occurs twice; searching from the end finds the entry of the return.
    EXPECT_LT(log.find("https://dev42"), log.rfind("http://127.0.0.1"));
}

// Eight threads make 400 requests for one base. Comparing with the last base and writing the entry
// must happen as one step, or two threads could both see a change and log it twice.
TEST_F(EndpointTableTest, ConcurrentCallersWriteOneEntryForOneBase) {
    chooseDevice(true, 0, false, "127.0.0.1", "8443");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] {
            for (int k = 0; k < 50; ++k) {
                EXPECT_EQ(ZMHttpURL::appDeviceRequestDomain(), "http://127.0.0.1:8443");
            }
        });
    }
    // The log is read after the last thread has ended, so a late second entry can't be missed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count(httpLog(), "设备请求域名:"), 1u);
}

// Among these values 4 alone selects production. Its neighbour 3 and its negative -4 fall back to
// the test bases, as 0 does.
TEST_F(EndpointTableTest, CloudBasesFollowTheEnvironmentValue) {
    struct Row {
        int32_t environment;
        std::string api;
        std::string image;
    } rows[] = {
        {0, kCloudTest, "https://img-test.example.invalid/public"},
        {4, kCloudProduction, "https://img.example.invalid/public"},
        {3, kCloudTest, "https://img-test.example.invalid/public"},
        {-4, kCloudTest, "https://img-test.example.invalid/public"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.environment);
        ZMSDKTools::setEnvironment(row.environment);
        EXPECT_EQ(ZMHttpURL::appCloudRequestDomain(0), row.api);
        EXPECT_EQ(ZMHttpURL::appCloudImageDomain(), row.image);
    }
    // The environment outlives the test, so it goes back to 0, the value other tests start from.
    ZMSDKTools::setEnvironment(0);
    // Only the first request for the cloud base is logged, with the base of that moment.
    std::string log = httpLog();
    // The second row moved the base to production without a new entry. Unlike the device base, the
    // cloud base is not logged again when it changes.
    EXPECT_EQ(count(log, "云端请求域名:"), 1u) << log;
    EXPECT_EQ(count(log, "云端请求域名:" + std::string(kCloudTest) + "\n"), 1u) << log;
}

// Types 0 to 7 have a page, and from 8 on both forms are empty. The type is unsigned, so the
// largest value is also what -1 turns into on the way in.
TEST_F(EndpointTableTest, PageRoutes) {
    struct Row {
        uint64_t type;
        const char* local;
        const char* remote;
    } rows[] = {
        {0, "/rozo/index.html", "/rozo"},
        {1, "/rozo/index.html/#/desktop", "/rozo/#/desktop"},
        {2, "/rozo/index.html/#/image-preview/index", "/rozo/#/image-preview/index"},
        {3, "/rozo/index.html/#/updateApp", "/rozo/#/updateApp"},
        {4, "/rozo/index.html/#/login-feedback", "/rozo/#/login-feedback"},
        {5, "/rozo/index.html/#/realtime-monitor", "/rozo/#/realtime-monitor"},
        {6, "/rozo/index.html/#/login-guide", "/rozo/#/login-guide"},
        {7, "/rozo/index.html/#/web-login", "/rozo/#/web-login"},
        {8, "", ""},
        {9, "", ""},
        {UINT64_MAX, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // True asks for the form that names index.html, false for the one without it.
        EXPECT_EQ(ZMHttpURL::webRelatePathFromType(row.type, true), row.local);
        EXPECT_EQ(ZMHttpURL::webRelatePathFromType(row.type, false), row.remote);
    }
}

}  // namespace
