// Whole folders between the engine and the simulated device, checked by digest: a tree with
// nested and empty folders and awkward names, resuming after a stop or a failure without moving
// finished files again, and links inside a chosen folder left alone.
#include "engine/transfer/TransferEngineFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using testing_support::fileSizeOf;
using testing_support::sha256OfFile;
using namespace transfer_engine_test;
namespace fs = std::filesystem;

namespace {

// The tests lay out a tree on one side, ask the engine for a folder task through the middleware,
// poll until it settles and compare the two sides with treeOf. makeTree and kTrip supply the
// contents, addFolder queues the task and hands back its id, and stopPartWay uses the device's
// stall to halt a download at a known byte. "init" goes out before the task is added, and
// permissions, stalls and extra listing entries are set before the transfer they affect. Statuses
// are 3 stopped, 4 failed and 5 finished; waitForStatus also returns on 4 or 5, so callers check
// which one they got.
constexpr const char* kAwkward = "Ünïcode & spaces #1 100%.txt";

// A tree as (path below its folder -> digest of a file, or "folder"), links not followed.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With an error code the iterator does not throw: a missing root gives an empty map, and an
    // error on the way ends the walk with what was gathered so far.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        // Must come before the folder test, because is_directory follows a link and would report a
        // link to a folder as a folder.
        if (it->is_symlink()) {
            out[rel] = "link";
        } else if (it->is_directory()) {
            out[rel] = "folder";
        } else {
            out[rel] = sha256OfFile(it->path().string());
        }
    }
    return out;
}

// Makes a tree under `root`: each item a file of the given size, or a folder for -1.
void makeTree(const std::string& root, const std::vector<std::pair<std::string, int64_t>>& items) {
    // The seed rises for files and not for folders, so in kTrip deep.bin gets 101, photo.jpg 102,
    // zero.txt 103 and the awkward name 104. Building the same list twice gives the same seeds.
    uint32_t seed = 100;
    for (const auto& [rel, size] : items) {
        std::string path = root + "/" + rel;
        if (size < 0) {
            fs::create_directories(path);
        } else {
            // Items name files by full relative path, so the folders above a file need not be
            // listed and are made here first.
            fs::create_directories(fs::path(path).parent_path());
            testing_support::generateFile(path, static_cast<uint64_t>(size), ++seed);
        }
    }
}

// Covers a file two folders down, a folder that is empty at the top, one that is empty inside a
// folder holding nothing else, and a file of zero bytes. Four of the six items are files, which is
// the 4 the tests expect in total_files: folders are not counted.
const std::vector<std::pair<std::string, int64_t>> kTrip = {
    {"Day 1/Nested/deep.bin", 300 * 1024},
    {"Day 1/photo.jpg", 2 * static_cast<int64_t>(kMiB) + 17},
    {"Empty", -1},
    {"Day 2/Empty too", -1},
    {"zero.txt", 0},
    {kAwkward, 4096},
};
// 307200 + 2097152 + 17 + 4096 = 2408465. It has to be changed together with the sizes in kTrip;
// zero.txt adds nothing.
constexpr uint64_t kTripBytes = 300 * 1024 + 2 * kMiB + 17 + 4096;

// Type 0 downloads `src` from the device into the local folder `des`; type 1 uploads a local `src`
// into the device folder `des`. The transferred folder is placed inside `des` under its own name.
int64_t addFolder(MiddlewareClient& client, int type, const std::string& des,
                  const std::string& src) {
    json reply = client.call(
        "add",
        {{"task_type", type}, {"des_path", des}, {"task_list", {{{"path", src}, {"is_dir", 1}}}}});
    // One entry was sent, so its id is the first. If the reply holds no id, get throws on the null
    // value and the test ends here.
    return reply["data"]["task_ids"][0].get<int64_t>();
}

// Queues a download of the device folder `folder`, lets it run until `part` holds `bytes` (where
// the device holds every reply), stops it and answers the task as it then stands.
json stopPartWay(Device& device, MiddlewareClient& client, const std::string& folder,
                 const std::string& part, uint64_t bytes, int64_t& id) {
    // Set before the task exists, so that no byte can pass the mark first. A file smaller than
    // `bytes` still arrives whole, which lets a small file finish ahead of the one that stalls.
    device.files->stallDownloadsAfter(bytes);
    client.call("init", initBody(device.sim.device().port()));
    id = addFolder(client, 0, device.downloads, folder);
    // Waits for exact equality: the held reply makes the part stay at this size instead of growing
    // past it between two polls.
    if (!testing_support::waitFor([&] { return fileSizeOf(part) == static_cast<int64_t>(bytes); },
                                  kTransferDeadline)) {
        // The null value has no status, so the caller's check against 3 fails, while `id` is
        // already set.
        return json();
    }
    client.call("stop", {{"task_ids", {id}}});
    return waitForStatus(client, id, 3);
}

// No partial file anywhere below `root`.
bool noPartsBelow(const std::string& root) {
    // extension() is the last suffix alone, so "huge.bin.part" counts and "huge.bin" does not. A
    // missing `root` throws here.
    for (auto& item : fs::recursive_directory_iterator(root)) {
        if (item.path().extension() == ".part") return false;
    }
    return true;
}

}  // namespace

TEST(TransferFolders, ADeviceFolderArrivesWholeInANewLocalFolder) {
    Device device;
    // The file service stays null when the simulator did not start, and what follows dereferences
    // it.
    ASSERT_TRUE(device.files);
    makeTree(device.root + "/Trip", kTrip);
    // Names no folder could hold are left out instead of landing anywhere.
    device.files->addListedEntry("/Trip", {{"name", "../../evil"}, {"is_dir", false}, {"size", 4}});
    device.files->addListedEntry("/Trip", {{"name", ".."}, {"is_dir", true}, {"size", 0}});
    // A folder of that name is already there: it keeps its contents and the download goes beside.
    fs::create_directories(device.downloads + "/Trip");
    // This file shows whether the existing folder was merged into or overwritten: it must remain
    // the sole entry of "Trip".
    testing_support::writeFile(device.downloads + "/Trip/mine.txt", "mine");
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    client.call("init", initBody(device.sim.device().port()));

    // The trailing slash must not turn into an empty name; the result is still called after
    // "Trip".
    int64_t id = addFolder(client, 0, device.downloads, "/Trip/");
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    // "Trip" is taken in the downloads folder, so the new folder gets the first free number.
    const std::string local = device.downloads + "/Trip (1)";
    EXPECT_EQ(done["local_path"], local);
    EXPECT_EQ(done["task_name"], "Trip (1)");
    EXPECT_EQ(done["is_dir"], 1);
    // The total leaves out the 4 bytes listed for "../../evil", so a rejected entry is not counted
    // as work that can never complete.
    EXPECT_EQ(done["total_size"], kTripBytes);
    EXPECT_EQ(done["completed_size"], kTripBytes);
    EXPECT_EQ(done["total_files"], 4);
    EXPECT_EQ(done["completed_files"], 4);
    // Compares names, digests and empty folders in one go; an entry too many on either side fails
    // as well.
    EXPECT_EQ(treeOf(local), treeOf(device.root + "/Trip"));
    EXPECT_EQ(treeOf(device.downloads + "/Trip"),
              (std::map<std::string, std::string>{
                  {"mine.txt", sha256OfFile(device.downloads + "/Trip/mine.txt")}}));
    EXPECT_TRUE(noPartsBelow(device.downloads));
    // From "Trip (1)", "../../evil" climbs past the downloads folder to its parent, so that is
    // where a stray file would be.
    EXPECT_FALSE(fs::exists(fs::path(device.downloads).parent_path() / "evil"));
    EXPECT_FALSE(fs::exists(e.db + "/" + TransferEngineCore::kJournalFolderName + "/" +
                            std::to_string(id) + ".done"))
        << "a finished task keeps no journal";
}

TEST(TransferFolders, AChosenFolderArrivesWholeOnTheDevice) {
    Device device;
    ASSERT_TRUE(device.files);
    makeTree(device.granted + "/Trip", kTrip);
    fs::create_directories(device.root + "/Backups");
    Engine e(device.reader());
    // With chunks of 1 MiB, photo.jpg at 2 MiB + 17 bytes cannot go in a single chunk, so the
    // folder upload also covers a file sent in several.
    e.engine->coreForTesting()->setUploadChunkBytes(kMiB);
    MiddlewareClient client = e.client();
    client.call("init", initBody(device.sim.device().port()));

    int64_t id = addFolder(client, 1, "/Backups", device.granted + "/Trip");
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    EXPECT_EQ(done["total_size"], kTripBytes);
    EXPECT_EQ(done["completed_size"], kTripBytes);
    EXPECT_EQ(done["total_files"], 4);
    EXPECT_EQ(done["completed_files"], 4);
    // "Trip" is made below the destination instead of its contents being spread into "/Backups".
    EXPECT_EQ(treeOf(device.root + "/Backups/Trip"), treeOf(device.granted + "/Trip"));
    // Parents before what they hold, the empty ones too.
    EXPECT_EQ(device.files->foldersCreated(),
              (std::vector<std::string>{"/Backups/Trip", "/Backups/Trip/Day 1",
                                        "/Backups/Trip/Day 1/Nested", "/Backups/Trip/Day 2",
                                        "/Backups/Trip/Day 2/Empty too", "/Backups/Trip/Empty"}));
}

TEST(TransferFolders, LinksInsideAChosenFolderAreNotFollowed) {
    Device device;
    ASSERT_TRUE(device.files);
    // Lies outside the chosen folder, so its contents reaching the device would mean a link was
    // followed.
    std::string elsewhere = freshFolder("elsewhere");
    testing_support::writeFile(elsewhere + "/secret.txt", "not chosen");
    makeTree(device.granted + "/Mixed", {{"plain.txt", 100}});
    fs::create_symlink(elsewhere + "/secret.txt", device.granted + "/Mixed/secret-link.txt");
    // A link to a folder needs its own case: following it would pull in a whole tree, not just one
    // file.
    fs::create_directory_symlink(elsewhere, device.granted + "/Mixed/folder-link");
    fs::create_directories(device.root + "/up");
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    client.call("init", initBody(device.sim.device().port()));

    int64_t id = addFolder(client, 1, "/up", device.granted + "/Mixed");
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    // Links are left out of the count too, so the task can reach 5 with one file sent.
    EXPECT_EQ(done["total_files"], 1);
    EXPECT_EQ(treeOf(device.root + "/up/Mixed"),
              (std::map<std::string, std::string>{
                  {"plain.txt", sha256OfFile(device.granted + "/Mixed/plain.txt")}}));
    EXPECT_EQ(device.files->chunkOffsetsSeen().size(), 1u) << "only the plain file was sent";

    // A chosen folder that is itself a link out of the chosen place is refused whole.
    fs::create_directory_symlink(elsewhere, device.granted + "/Linked");
    // The path as spelled begins with the chosen folder and would pass the fixture's prefix check,
    // so the refusal has to rest on where the link leads.
    int64_t linked = addFolder(client, 1, "/up", device.granted + "/Linked");
    json refused = waitForStatus(client, linked, 4);
    EXPECT_EQ(refused["status"], 4);
    EXPECT_FALSE(fs::exists(device.root + "/up/Linked/secret.txt"));
}

TEST(TransferFolders, AStoppedFolderDownloadResumesWithoutFetchingFinishedFilesAgain) {
    Device device;
    ASSERT_TRUE(device.files);
    // The names matter: the small file has to be done before b-big.bin stalls, since the test
    // expects one completed file at the stop.
    makeTree(device.root + "/Show", {{"a-small.bin", 64 * 1024}, {"b-big.bin", 24 * kMiB}});
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    std::string part = device.downloads + "/Show/b-big.bin.part";
    int64_t id = 0;
    json stopped = stopPartWay(device, client, "/Show", part, 8 * kMiB, id);
    ASSERT_EQ(stopped["status"], 3) << stopped.dump();
    EXPECT_EQ(stopped["completed_files"], 1);
    EXPECT_EQ(stopped["total_files"], 2);
    // The total covers the whole folder, 25165824 + 65536 = 25231360 bytes, although most of it
    // has not been fetched yet.
    EXPECT_EQ(stopped["total_size"], 24 * kMiB + 64 * 1024);
    EXPECT_EQ(fileSizeOf(part), static_cast<int64_t>(8 * kMiB)) << "the part is kept";

    // Lifted before "start", so that the resumed fetch is not held at the mark again.
    device.files->releaseStalledDownloads();
    client.call("start", {{"task_ids", {id}}});
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    // The digest of b-big.bin shows that the first 8 MiB and the resumed rest were joined without
    // a gap or overlap.
    EXPECT_EQ(treeOf(device.downloads + "/Show"), treeOf(device.root + "/Show"));
    // One fetch of the small file, and the big one again from where its part ended.
    EXPECT_EQ(device.files->rangesSeen(),
              (std::vector<std::string>{"", "", "bytes=" + std::to_string(8 * kMiB) + "-"}));
    auto asked = device.files->addressRequests();
    // The indexes below need three entries. The last names b-big.bin alone, so the resumed run did
    // not ask again for the finished file's address.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0]["paths"], json::array({"/Show/a-small.bin"}));
    EXPECT_EQ(asked[2]["paths"], json::array({"/Show/b-big.bin"}));
}

TEST(TransferFolders, AFailedFolderUploadRetriesOnlyWhatIsNotOnTheDevice) {
    Device device;
    ASSERT_TRUE(device.files);
    makeTree(device.granted + "/Docs", {{"a.txt", 5000}, {"b.txt", 7000}, {"c.txt", 9000}});
    fs::create_directories(device.root + "/up");
    auto reader = device.reader();
    // The flag is shared between the permission block and the test, and atomic because the
    // engine's threads may read it while the test sets it.
    auto grantB = std::make_shared<std::atomic<bool>>(false);
    std::string refusedFile = device.granted + "/Docs/b.txt";
    std::string allowed = device.granted + "/";
    // Replaces the fixture's permission before the engine gets the reader. b.txt is refused until
    // the flag is set; other paths keep the prefix rule.
    reader->setOpenPermission([=](const std::string& path) {
        if (path == refusedFile && !grantB->load()) return false;
        return path.rfind(allowed, 0) == 0;
    });
    Engine e(reader);
    MiddlewareClient client = e.client();
    client.call("init", initBody(device.sim.device().port()));
    int64_t id = addFolder(client, 1, "/up", device.granted + "/Docs");
    json failed = waitForStatus(client, id, 4);
    ASSERT_EQ(failed["status"], 4) << failed.dump();
    EXPECT_EQ(failed["err_no"], TransferTask::kErrPermission);
    // a.txt went through, b.txt was refused and c.txt was not sent after it, so the count is 1 and
    // the size is the 5000 bytes of a.txt.
    EXPECT_EQ(failed["completed_files"], 1);
    EXPECT_EQ(failed["completed_size"], 5000);

    grantB->store(true);
    client.call("retry", {{"task_ids", {id}}});
    json done = waitForStatus(client, id, 5);
    ASSERT_EQ(done["status"], 5) << done.dump();
    EXPECT_EQ(treeOf(device.root + "/up/Docs"), treeOf(device.granted + "/Docs"));
    // One chunk for each of the three small files over both runs; sending a.txt again on the retry
    // would make it four.
    EXPECT_EQ(device.files->chunkOffsetsSeen().size(), 3u) << "a.txt was sent once";
}

TEST(TransferFolders, DeletingAStoppedFolderDownloadTakesItsPartialFiles) {
    Device device;
    ASSERT_TRUE(device.files);
    // The file sits in a subfolder, so the delete has to find partial files below the top level.
    makeTree(device.root + "/Big", {{"inner/huge.bin", 16 * kMiB}});
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    std::string part = device.downloads + "/Big/inner/huge.bin.part";
    int64_t id = 0;
    ASSERT_EQ(stopPartWay(device, client, "/Big", part, 4 * kMiB, id)["status"], 3);

    client.call("del", {{"task_ids", {id}}});
    EXPECT_TRUE(client.task(id).is_null());
    // fileSizeOf gives -1 for a file that does not exist, which tells a removed part from an empty
    // one.
    EXPECT_EQ(fileSizeOf(part), -1);
    EXPECT_TRUE(fs::is_directory(device.downloads + "/Big/inner")) << "folders stay";
    // The reply stays held until the checks are over, so the delete is tested with the transfer
    // still cut off half way.
    device.files->releaseStalledDownloads();
}

TEST(TransferFolders, AMissingDeviceFolderFailsAsNotFound) {
    Device device;
    ASSERT_TRUE(device.files);
    Engine e(device.reader());
    MiddlewareClient client = e.client();
    client.call("init", initBody(device.sim.device().port()));
    int64_t id = addFolder(client, 0, device.downloads, "/Nowhere");
    json failed = waitForStatus(client, id, 4);
    EXPECT_EQ(failed["status"], 4);
    EXPECT_EQ(failed["err_no"], TransferTask::kErrNotFound);
    // The local folder may not be created before the device has confirmed the source, or an empty
    // "Nowhere" would be left behind.
    EXPECT_TRUE(fs::is_empty(device.downloads)) << "nothing is made locally";
}
