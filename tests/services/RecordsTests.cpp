/*
 * Checks how a file name becomes a type number and an icon, and how loosely typed JSON becomes
 * device, detail and account records. Each test builds its input in place and reads the resulting
 * fields, so the tests share no state and can run in any order. The records accept numbers where
 * text is expected and the reverse, and fall back to empty or zero values instead of failing.
 */
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceDetailInfo.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMFileInfo.h"
#include "services/ZMSDKTools.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;

TEST(FileType, ExtensionTable) {
    struct Case {
        const char* name;
        uint64_t type;
        const char* icon;
    };
    // Case does not matter ("Photo.JPG" is an image) and the text after the last dot decides, so
    // "backup.tar.gz" is looked up as gz. A dot in a folder name, a trailing dot or no dot at all
    // gives type 7.
    const Case cases[] = {
        {"Photo.JPG", 3, "file_image"},       {"a/b/c.heic", 3, "file_image"},
        {"backup.tar.gz", 5, "file_archive"}, {"README", 7, "file_unknown"},
        {"clip.ts", 1, "file_movie"},         {"movie.srt", 4, "file_txt"},
        {"song.aac", 2, "file_music"},        {"slides.key", 4, "file_txt"},
        {"raw.h264", 1, "file_movie"},        {"x.7z", 5, "file_archive"},
        {"dir.v2/file", 7, "file_unknown"},   {".hidden", 7, "file_unknown"},
        {"trailingdot.", 7, "file_unknown"},  {"", 7, "file_unknown"},
    };
    for (const auto& c : cases) {
        // A new record for each row, so the icon name must come from this call and not from the
        // row before.
        ZMFileInfo info;
        EXPECT_EQ(info.acquireFileTypeWithName(c.name), c.type) << c.name;
        EXPECT_EQ(info.defaultCoverImgName, c.icon) << c.name;
        EXPECT_EQ(info.fileType, 0u) << "the caller stores the type";
    }
}

// ExtensionTable samples only a few extensions. These counts catch one that is added or lost
// elsewhere in a table, and must change along with it.
TEST(FileType, TableSizes) {
    EXPECT_EQ(ZMSDKTools::picExtensions().size(), 18u);
    EXPECT_EQ(ZMSDKTools::musicExtensions().size(), 18u);
    EXPECT_EQ(ZMSDKTools::movieExtensions().size(), 25u);
    EXPECT_EQ(ZMSDKTools::documentExtensions().size(), 46u);
    EXPECT_EQ(ZMSDKTools::compressExtensions().size(), 7u);
}

TEST(Records, DeviceInfoFromDictionary) {
    auto info = ZMDeviceInfo::initWithCloudAreaDeviceInfo(json::parse(R"({
        "ip": "10.0.0.5", "deviceIp": "127.0.0.1", "mac": "AA", "deviceName": "nas",
        "deviceNickName": "home", "deviceId": "D1", "deviceType": 7, "uuid": "P2P",
        "bc": "B", "sn": "S", "connectType": "2", "remoteDomain": "r.example.invalid",
        "devicePort": 8080})"));
    EXPECT_EQ(info.ip, "127.0.0.1");  // "deviceIp" wins over "ip"
    EXPECT_EQ(info.deviceIp, "127.0.0.1");
    // Values are converted to the field's own type: the number 7 becomes "7" and 8080 becomes
    // "8080", while connectType goes from the text "2" to the number 2.
    EXPECT_EQ(info.device_type, "7");
    EXPECT_EQ(info.devicePort, "8080");
    EXPECT_EQ(info.connectType, 2);
    EXPECT_EQ(info.device_tutk_uuid, "P2P");
    EXPECT_EQ(info.bc_code, "B");
    EXPECT_EQ(info.remoteDomain, "r.example.invalid");

    auto bare = ZMDeviceInfo::initWithCloudAreaDeviceInfo(json::parse(R"({"ip":"1.2.3.4"})"));
    EXPECT_EQ(bare.ip, "1.2.3.4");
    EXPECT_EQ(bare.connectType, 0);

    // An array instead of an object gives an empty record, not an exception.
    auto empty = ZMDeviceInfo::initWithCloudAreaDeviceInfo(json::array({1}));
    EXPECT_TRUE(empty.ip.empty());
    EXPECT_TRUE(empty.device_id.empty());
    EXPECT_EQ(empty.connectType, 0);
}

TEST(Records, DetailInfoNumbersAndCapacities) {
    struct Case {
        json data;
        int64_t total, available;
        int32_t flag;
    };
    // Capacities are multiplied by 1024: 1000 becomes 1'024'000. Text counts up to its first
    // non-digit, so "12abc" is 12 and gives 12'288. The fraction of 1.9 is cut before multiplying,
    // giving 1024, and true, null, "x" or an absent key gives 0.
    const Case cases[] = {
        {{{"total_capacity", 1000}, {"free_capacity", 250}, {"version_flag", 3}},
         1'024'000,
         256'000,
         3},
        {{{"total_capacity", "2048"}, {"free_capacity", "12abc"}, {"version_flag", "7x"}},
         2'097'152,
         12'288,
         7},
        {{{"total_capacity", 1.9}, {"free_capacity", true}, {"version_flag", "x"}}, 1024, 0, 0},
        {{{"total_capacity", nullptr}}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto d = ZMDeviceDetailInfo::initWithDictionary(c.data);
        EXPECT_EQ(d.totalCapacity, c.total) << c.data.dump();
        EXPECT_EQ(d.availableCapacity, c.available) << c.data.dump();
        EXPECT_EQ(d.version_flag, c.flag) << c.data.dump();
    }
    auto d = ZMDeviceDetailInfo::initWithDictionary(json::parse(
        R"({"custom_code":"cc","version_code":"v9","mcu_version":"m1","upgrade_time":"17","virtual_ip":"v"})"));
    EXPECT_EQ(d.customCode, "cc");
    EXPECT_EQ(d.versionCode, "v9");
    EXPECT_EQ(d.stmVer, "m1");
    EXPECT_EQ(d.time, 17);
    EXPECT_EQ(d.unrealIp, "v");
}

TEST(Records, AccountFromLoginDictionary) {
    auto a = ZMCloudAccountModel::initWithDicInfo(json::parse(
        R"({"area":"86","email":"e@x","phone":"123","userId":42,"nickName":"n","userImage":"u"})"));
    EXPECT_EQ(a.areaCode, "86");
    EXPECT_EQ(a.phoneNumber, "123");
    EXPECT_EQ(a.userId, "42");
    EXPECT_EQ(a.userHeaderPath, "u");
    // An absent key leaves its field empty.
    EXPECT_TRUE(ZMCloudAccountModel::initWithDicInfo(json::object()).email.empty());
}

}  // namespace
