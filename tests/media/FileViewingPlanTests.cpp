// Where opened items go, as a table of page lists and the plan each one gives.
#include "media/FileViewingPlan.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using file_viewing::Route;
using json = nlohmann::ordered_json;

// An item that was not clicked lacks the is_click key altogether instead of holding false, so the
// tables also cover items without it.
json item(const std::string& path, bool click = false) {
    json i = {{"path", path}, {"file_size", 10}};
    if (click) i["is_click"] = true;
    return i;
}

// Paths that exist on the "local disk" of these tables.
const std::set<std::string> kLocal = {"/home/me/a.jpg", "/home/me/a.mp4", "/home/me/b.mkv",
                                      "/home/me/song.mp3"};
// Handed to planFileViewing as its disk check, so no row depends on the files of the machine that
// runs the test. Only exact strings match: /home/me/gone.jpg is missing from the set on purpose of
// a row below.
bool existsHere(const std::string& path) {
    return kLocal.count(path) > 0;
}

const char* routeName(Route route) {
    switch (route) {
        case Route::EmptyList:
            return "empty";
        case Route::Photo:
            return "photo";
        case Route::Music:
            return "music";
        case Route::Video:
            return "video";
        case Route::Document:
            return "document";
        case Route::Unsupported:
            return "unsupported";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler that checks switches over enums can point out a Route added later.
    return "?";
}

// The plan in one line: route, local flag, and the names (with the start marked by "*").
std::string summary(const file_viewing::Plan& plan) {
    std::string text = routeName(plan.route);
    if (plan.route == Route::Photo) {
        // A local plan already carries finished items, printed by name. A device plan carries bare
        // paths whose addresses are still to be asked for, so these are printed whole.
        text += plan.photoIsLocal ? " local:" : " device:";
        if (plan.photoIsLocal) {
            for (const json& i : plan.photoItems) text += " " + i["name"].get<std::string>();
        } else {
            for (const std::string& p : plan.photoDevicePaths) text += " " + p;
        }
        return text;
    }
    if (plan.route == Route::Document) return text + " " + plan.document.name;
    if (plan.route != Route::Music && plan.route != Route::Video) return text;
    // devicePathsAreLocal is read only when the plan has device paths; a list made up of addresses
    // alone prints "addresses:".
    text +=
        plan.hasDevicePaths ? (plan.devicePathsAreLocal ? " local:" : " device:") : " addresses:";
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        text += " ";
        // selectedEntry counts within the kept entries, not within the page's list. With
        // notes.txt, a.mp4, s.mp3 and a clicked b.mkv, two entries remain and the start is 1, not
        // 3, which prints "a.mp4 *b.mkv". An index past the end would print no star and fail the
        // row.
        if (i == plan.selectedEntry) text += "*";
        text += plan.entries[i].model.name;
    }
    return text;
}

}  // namespace

TEST(FileViewingPlanTest, DecisionTable) {
    // The two flags are passed on as the second and third argument of planFileViewing. They matter
    // for precedence: x.png followed by a clicked b.mp4 gives a photo plan with both flags off,
    // but a video plan that holds only b.mp4 with `wall` on.
    struct Row {
        const char* what;
        json list;
        bool album;
        bool wall;
        std::string expected;
    };
    const Row rows[] = {
        {"empty list", json::array(), false, false, "empty"},
        {"not a list", json::object(), false, false, "empty"},
        {"album of videos goes to the photo page",
         json::array({item("/v/a.mp4"), item("/v/b.mp4")}), true, false,
         "photo device: /v/a.mp4 /v/b.mp4"},
        {"picture first wins over a clicked video",
         json::array({item("/p/x.png"), item("/v/b.mp4", true)}), false, false,
         "photo device: /p/x.png /v/b.mp4"},
        {"the video wall never goes to the photo page by its first path",
         json::array({item("/p/x.png"), item("/v/b.mp4", true)}), false, true,
         "video device: *b.mp4"},
        {"a local first picture makes the whole list local",
         json::array({item("/home/me/a.jpg"), item("/home/me/gone.jpg")}), false, false,
         "photo local: a.jpg gone.jpg"},
        {"device pictures skip items without a path",
         json::array({item("/p/1.jpg"), json{{"name", "x"}}, item("/p/2.jpg")}), false, false,
         "photo device: /p/1.jpg /p/2.jpg"},
        {"no click starts with the first", json::array({item("/v/a.mp4"), item("/v/b.mkv")}), false,
         false, "video device: *a.mp4 b.mkv"},
        {"the last click wins",
         json::array({item("/v/a.mp4", true), item("/v/b.mkv"), item("/v/c.avi", true)}), false,
         false, "video device: a.mp4 b.mkv *c.avi"},
        {"a mixed list keeps only the opened kind, starting at the clicked item",
         json::array(
             {item("/v/notes.txt"), item("/v/a.mp4"), item("/m/s.mp3"), item("/v/b.mkv", true)}),
         false, false, "video device: a.mp4 *b.mkv"},
        {"local or device by the first device path only",
         json::array({item("/home/me/a.mp4", true), item("/v/elsewhere.mkv")}), false, false,
         "video local: *a.mp4 elsewhere.mkv"},
        {"music", json::array({item("/m/a.flac"), item("/home/me/song.mp3", true)}), false, false,
         "music device: a.flac *song.mp3"},
        {"a document opens only the selected item",
         json::array({item("/d/a.pdf"), item("/d/b.docx", true)}), false, false, "document b.docx"},
        {"an archive is not previewed", json::array({item("/d/a.zip")}), false, false,
         "unsupported"},
        {"an unknown kind is not previewed", json::array({item("/d/a.xyz")}), false, false,
         "unsupported"},
    };
    for (const Row& row : rows) {
        // Comparing one line of text checks the route, the origin, the order and the start
        // together, so a new row needs no checks of its own.
        EXPECT_EQ(summary(file_viewing::planFileViewing(row.list, row.album, row.wall, existsHere)),
                  row.expected)
            << row.what;
    }
}

// The three items are an address alone, an address with an origin_path, and a plain device path.
// The second has no name, so its name comes from the last part of origin_path: /share/b.mkv gives
// b.mkv, not the "b" that ends its address.
TEST(FileViewingPlanTest, AddressItemsAndTheirDevicePaths) {
    // An address with a device path behind it is asked for again; one without plays as given.
    json list = json::array({
        {{"path", "http://127.0.0.1:9/a"}, {"name", "Shown.mp4"}, {"file_size", 5}},
        {{"path", "https://127.0.0.1:9/b"}, {"origin_path", "/share/b.mkv"}, {"is_click", true}},
        {{"path", "/share/c.mp4"}, {"file_size", 7}},
    });
    auto plan = file_viewing::planFileViewing(list, false, false, existsHere);
    ASSERT_EQ(plan.route, Route::Video);
    // Fatal on a mismatch, because the lines below index the entries directly.
    ASSERT_EQ(plan.entries.size(), 3u);
    EXPECT_EQ(plan.entries[0].model.path, "http://127.0.0.1:9/a");
    EXPECT_EQ(plan.entries[0].model.name, "Shown.mp4");
    EXPECT_EQ(plan.entries[1].devicePath, "/share/b.mkv");
    EXPECT_EQ(plan.entries[1].model.name, "b.mkv");
    EXPECT_EQ(plan.selectedEntry, 1u);

    // The device answers two of the paths; the models keep the page's order and the start.
    json addresses = {{"/share/b.mkv", "http://127.0.0.1:9/dl/b"}};
    // The answer is keyed by device path and holds only /share/b.mkv. That model gets the address
    // as its path and keeps the device path in diskPath. /share/c.mp4 stays in the list with an
    // empty path; dropping it would shift the positions that `index` refers to.
    auto media = file_viewing::mediaListFromPlan(plan, addresses);
    ASSERT_EQ(media.models.size(), 3u);
    EXPECT_EQ(media.index, 1);
    EXPECT_EQ(media.models[1].path, "http://127.0.0.1:9/dl/b");
    EXPECT_EQ(media.models[1].diskPath, "/share/b.mkv");
    EXPECT_EQ(media.models[1].fileType, BRFileModel::Video);
    EXPECT_EQ(media.models[2].path, "") << "a path the answer lacks";
    EXPECT_EQ(media.models[2].fileSize, 7u);
    // Three models give two arguments, since the one with the empty path has nothing to play.
    EXPECT_EQ(file_viewing::playerApplicationArguments(plan, media),
              (std::vector<std::string>{"http://127.0.0.1:9/a", "http://127.0.0.1:9/dl/b"}));

    // A local list hands the player application its local paths only.
    json local = json::array({item("/home/me/a.mp4"),
                              {{"path", "http://127.0.0.1:9/x"}, {"name", "x.mp4"}},
                              item("/home/me/b.mkv", true)});
    auto localPlan = file_viewing::planFileViewing(local, false, false, existsHere);
    // A local plan needs no answer from the device, so an empty object is enough: the path is the
    // file itself and diskPath stays empty.
    auto localMedia = file_viewing::mediaListFromPlan(localPlan, json::object());
    EXPECT_EQ(localMedia.models[0].path, "/home/me/a.mp4");
    EXPECT_EQ(localMedia.models[0].diskPath, "");
    // The address item still counts here. It is left out only when the arguments for the player
    // application are built, which is why the index is 2 although only two arguments follow.
    EXPECT_EQ(localMedia.index, 2);
    EXPECT_EQ(file_viewing::playerApplicationArguments(localPlan, localMedia),
              (std::vector<std::string>{"/home/me/a.mp4", "/home/me/b.mkv"}))
        << "without the address item";
}

// /p/rel.jpg appears twice, with "keep" 1 and 2. The result still has four items, one for each
// position of the page's list, but both positions of that path are built from the later item.
TEST(FileViewingPlanTest, DevicePicturesFromThePathMap) {
    json list = json::array({
        {{"path", "/p/rel.jpg"}, {"keep", 1}},
        {{"path", "/p/abs.jpg"}},
        {{"path", "/p/missing.jpg"}},
        {{"path", "/p/rel.jpg"}, {"keep", 2}},
    });
    auto plan = file_viewing::planFileViewing(list, false, false, existsHere);
    ASSERT_EQ(plan.route, Route::Photo);
    // One answer is relative, one is a full address, and /p/missing.jpg has none, so each way of
    // forming a path is covered.
    json pathMap = {{"/p/rel.jpg", "/gateway/dl?p=rel"}, {"/p/abs.jpg", "https://127.0.0.1:7/abs"}};
    json items = file_viewing::photoItemsFromPathMap(plan, pathMap, "http://127.0.0.1:8080");
    // ordered_json compares objects with their key order, so this fixes the order as well as the
    // values: the page's own keys first, then is_local_file, disk_path and name.
    json expectedRel = {{"path", "http://127.0.0.1:8080/gateway/dl?p=rel"},
                        {"keep", 2},
                        {"is_local_file", false},
                        {"disk_path", "/p/rel.jpg"},
                        {"name", "rel.jpg"}};
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], expectedRel) << "relative address gets the base; the later item wins";
    EXPECT_EQ(items[1]["path"], "https://127.0.0.1:7/abs");
    // Without an answer the path stays empty; it does not become the bare base address, which
    // would look like something to load.
    EXPECT_EQ(items[2]["path"], "");
    EXPECT_EQ(items[2]["name"], "missing.jpg");
    EXPECT_EQ(items[3], expectedRel);
}
