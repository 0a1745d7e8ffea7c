// Play positions: the 50-record bound, the path a record is kept under, and the preferences file
// across a restart.
#include "media/BRPlayRecordStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using json = nlohmann::ordered_json;
using testing_support::ManualClockScope;

// Each test passes a name of its own, so the records one test writes out can't turn up in
// another's store.
std::string prefsFile(const std::string& name) {
    return testing_support::sandboxRoot() + "/config/" + name + ".json";
}

std::string video(int i) {
    return "/Volumes/video-" + std::to_string(i) + ".mp4";
}

}  // namespace

TEST(PlayRecordStoreTest, TheFiftyFirstRecordEvictsTheOldestAndReplacingEvictsNothing) {
    ManualClockScope clock;
    UserDefaults defaults(prefsFile("evict"));
    BRPlayRecordStore store(defaults);
    // Video i gets play time 1000 + i, and the clock moves 1 s after each save, so the add times
    // differ and video 0 is the oldest when the loop ends.
    for (int i = 0; i < 50; ++i) {
        store.savePlayRecordToMemory(1000 + i, 0.5, video(i));
        clock.advance(1.0);
    }
    ASSERT_EQ(store.playerRecordsDic().size(), 50u);

    // Replacing video 0 makes it the newest; the count stays and nothing goes.
    store.savePlayRecordToMemory(7000, 0.7, video(0));
    EXPECT_EQ(store.playerRecordsDic().size(), 50u);
    // Looking up every path, and not just the count, shows that the replacement pushed out no
    // other record.
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(store.acquirePlayRecordInfoWithFilePath(video(i))) << i;
    // The later value replaced the first one: video 0 was saved with 1000 in the loop and with
    // 7000 here.
    EXPECT_EQ(store.acquirePlayRecordInfoWithFilePath(video(0))->at("recordTime"), 7000);

    // The 51st distinct video evicts video 1, now the one stored longest ago.
    clock.advance(1.0);
    // Video 0 was saved again at 50 s and this save comes at 51 s. Video 1, added at 1 s, is
    // therefore the oldest of the 50 when room is needed.
    store.savePlayRecordToMemory(9000, 0.1, video(50));
    EXPECT_EQ(store.playerRecordsDic().size(), 50u);
    EXPECT_FALSE(store.acquirePlayRecordInfoWithFilePath(video(1)));
    EXPECT_TRUE(store.acquirePlayRecordInfoWithFilePath(video(0)));
    EXPECT_TRUE(store.acquirePlayRecordInfoWithFilePath(video(50)));
}

TEST(PlayRecordStoreTest, AmongEqualTimesTheFirstMetGoes) {
    ManualClockScope clock;
    UserDefaults defaults(prefsFile("ties"));
    BRPlayRecordStore store(defaults);
    // The clock stands still, so all 51 records carry the same add time and age can't decide
    // between them. The tie falls on video 0, the first one stored.
    for (int i = 0; i < 51; ++i) store.savePlayRecordToMemory(i, 0.0, video(i));
    EXPECT_EQ(store.playerRecordsDic().size(), 50u);
    EXPECT_FALSE(store.acquirePlayRecordInfoWithFilePath(video(0)));
    EXPECT_TRUE(store.acquirePlayRecordInfoWithFilePath(video(50)));
}

TEST(PlayRecordStoreTest, RecordPathRules) {
    struct Row {
        const char* what;
        const char* path;
        const char* diskPath;
        const char* expected;
    };
    const Row rows[] = {
        {"device video played directly", "http://127.0.0.1:8080/dl?path=/a.mp4", "/share/a.mp4",
         "/share/a.mp4"},
        {"device video through a transcoded playlist", "http://127.0.0.1:8080/hls/x/index.m3u8",
         "/share/a.mp4", "/share/a.mp4"},
        {"address without a device path", "https://127.0.0.1/v.mp4", "", "https://127.0.0.1/v.mp4"},
        {"local file", "/home/me/a.mp4", "", "/home/me/a.mp4"},
        {"local file with a stale device path", "/home/me/a.mp4", "/share/a.mp4", "/home/me/a.mp4"},
    };
    // The disk path wins when the play address is a device's http address and the disk path is
    // filled in. A local path ignores a disk path left over from earlier use, so playing a local
    // copy can't overwrite the device video's position.
    for (const Row& row : rows) {
        BRFileModel model;
        model.path = row.path;
        model.diskPath = row.diskPath;
        EXPECT_EQ(BRPlayRecordStore::savePathFromFileModel(model), row.expected) << row.what;
    }
    // The key is the MD5 of the record path: a device video keeps one record across addresses.
    ManualClockScope clock;
    UserDefaults defaults(prefsFile("keys"));
    BRPlayRecordStore store(defaults);
    store.savePlayRecordToMemory(42, 0.25, "/share/a.mp4");
    EXPECT_TRUE(store.playerRecordsDic().contains(ZMSDKTools::md5ForString("/share/a.mp4")));
    EXPECT_FALSE(store.acquirePlayRecordInfoWithFilePath("/home/me/a.mp4"))
        << "a local copy has a record of its own";
}

TEST(PlayRecordStoreTest, RecordsSurviveARestartThroughThePreferencesFile) {
    // A fixed start time lets the record's addTime be compared exactly after the restart.
    ManualClockScope clock(1'700'000'123.0);
    const std::string file = prefsFile("restart");
    {
        // The inner scope destroys this store and its preferences before the file is opened again,
        // so what is read below has come from the file and not from memory.
        UserDefaults defaults(file);
        BRPlayRecordStore store(defaults);
        store.savePlayRecordToMemory(61'500, 0.123456789, "/share/a.mp4");
        store.savePlayRecordToMemory(2'000, 0.9, "/share/b.mp4");
        // Removed before the write-out, so this record must be missing after the restart too.
        store.removePlayRecordWithFilePath("/share/b.mp4");
        // Nothing reaches the file until the records are written out.
        EXPECT_FALSE(UserDefaults(file).objectForKey(BRPlayRecordStore::kOVMoviePlayRecordKey));
        store.realSaveAllRecord();
    }
    UserDefaults reopened(file);
    BRPlayRecordStore store(reopened);
    auto record = store.acquirePlayRecordInfoWithFilePath("/share/a.mp4");
    ASSERT_TRUE(record);
    // An ordered_json object compares its members in order, so the three fields must come back in
    // the order listed here as well as with equal values.
    EXPECT_EQ(*record, json({{"recordTime", 61'500},
                             {"recordPosition", 0.123456789},
                             {"addTime", 1'700'000'123.0}}));
    EXPECT_FALSE(store.acquirePlayRecordInfoWithFilePath("/share/b.mp4"));

    // A stored value that is not a dictionary is no record.
    store.setPlayerRecordsDic(json{{ZMSDKTools::md5ForString("/share/c.mp4"), 5}});
    // The lookup must answer with no record rather than hand the number 5 to a caller that will
    // read fields from it.
    EXPECT_FALSE(store.acquirePlayRecordInfoWithFilePath("/share/c.mp4"));
}

TEST(PlayRecordStoreTest, TheSharedStoreWritesItsRecordsWhenTheProgramTerminates) {
    // The shared store lives as long as the process and works on the standard preferences, so this
    // test uses a path of its own.
    BRPlayRecordStore& store = BRPlayRecordStore::sharePlayRecordHandle();
    EXPECT_EQ(&store, &BRPlayRecordStore::sharePlayRecordHandle());
    store.savePlayRecordToMemory(3'000, 0.3, "/share/terminate.mp4");
    const std::string file = UserDefaults::standardUserDefaults().path();
    // A second UserDefaults on the same path reads what is on disk, which the shared instance's
    // memory would hide.
    EXPECT_FALSE(UserDefaults(file).objectForKey(BRPlayRecordStore::kOVMoviePlayRecordKey));
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
    // The notification makes the store hand its records to the preferences. Synchronizing then
    // makes sure they are in the file before it is read back.
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    json stored = UserDefaults(file).dictionaryForKey(BRPlayRecordStore::kOVMoviePlayRecordKey);
    // Indexing a missing key in a non-const json adds a null, so a lost record fails this
    // comparison instead of throwing.
    EXPECT_EQ(stored[ZMSDKTools::md5ForString("/share/terminate.mp4")]["recordTime"], 3'000);
}
