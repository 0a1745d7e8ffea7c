// File viewing carried out: which window or application each list reaches, with what list and
// index, and the codes of every ending (each call completes exactly once).
#include "media/FakePlayerWindowFactory.h"
#include "platform/UserDefaults.h"
#include "services/RoutingFixture.h"
#include "services/ZMSDKTools.h"
#include "sim/SimServer.h"
#include "support/FakeShell.h"
#include "support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using json = nlohmann::ordered_json;
using Kind = ShellServices::PlayerWindowKind;
using testing_support::waitFor;

// What one opening ended with. The code starts at 99, so an opening that never completes cannot
// pass for a success, which is 0.
struct Outcome {
    int calls = 0;
    int64_t code = 99;
    std::string message;
};

// Runs one opening and waits for its completion; checks it came exactly once, on the main thread.
Outcome open(const json& list, bool album = false, bool wall = false, const std::string& app = "") {
    // Shared with the completion rather than captured by reference: if the wait below gives up
    // after 10 seconds, a late completion still writes to living memory and not to a stack frame
    // that is gone.
    auto outcome = std::make_shared<Outcome>();
    ZMFunctionTools::shareFunctionTools().browseFileWithFilePaths(
        list, album, wall, app, [outcome](int64_t code, const std::string& message) {
            EXPECT_TRUE(dispatch::isMainThread());
            ++outcome->calls;
            outcome->code = code;
            outcome->message = message;
        });
    EXPECT_TRUE(waitFor([&] { return outcome->calls > 0; }, 10.0));
    // The wait ends at the first completion. Running the loop a little longer gives a wrong second
    // one time to arrive, so that the count below can catch it.
    testing_support::spinFor(0.05);
    EXPECT_EQ(outcome->calls, 1);
    return *outcome;
}

// Builds the path only. Tests also use it for names that are not meant to exist yet.
std::string home(const std::string& name) {
    return testing_support::sandboxRoot() + "/home/" + name;
}

// Creates the parent folders first, so a name such as "chosen/letter.txt" works, and returns the
// full path ready to be put in an item.
std::string touch(const std::string& name) {
    std::filesystem::create_directories(std::filesystem::path(home(name)).parent_path());
    testing_support::writeFile(home(name), "x");
    return home(name);
}

json item(const std::string& path, bool click = false) {
    json i = {{"path", path}, {"file_size", 3}};
    if (click) i["is_click"] = true;
    return i;
}

std::vector<std::string> paths(const BRPlayerWindowFactory::Models& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.path);
    return out;
}

// The shell and the factory are handed to the code under test, and the factory holds the same
// shell. A window closed through the factory therefore shows up as a missing registration in
// shell->playerWindow.
class FileViewingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZMFunctionTools::setShellServices(shell);
        BRPlayerWindowFactory::setShared(factory);
    }
    // These settings are static and would outlast the test. The document openers capture locals of
    // the test body by reference, so one left in place would refer to variables that no longer
    // exist.
    void TearDown() override {
        BRPlayerWindowFactory::setShared(nullptr);
        ZMFunctionTools::setShellServices(nullptr);
        ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
    }
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    // Has to be declared after `shell`: members are initialized in the order of their declaration,
    // and this one copies that pointer.
    std::shared_ptr<FakePlayerWindowFactory> factory =
        std::make_shared<FakePlayerWindowFactory>(shell);
};

}  // namespace

// Calls browseFileWithFilePaths directly instead of through open(). That helper runs the main loop
// before it looks, so it could not tell a completion made inside the call from one that came
// later.
TEST_F(FileViewingTest, AnEmptyListAnswersAtOnceWithoutAWindow) {
    int calls = 0;
    int64_t code = 0;
    ZMFunctionTools::shareFunctionTools().browseFileWithFilePaths(
        json::array(), false, false, "", [&](int64_t c, const std::string& message) {
            ++calls;
            code = c;
            EXPECT_EQ(message, "No file was selected.");
        });
    EXPECT_EQ(calls, 1) << "before the call returns";
    EXPECT_EQ(code, -20006);
    EXPECT_TRUE(factory->windows.empty());
    EXPECT_TRUE(shell->photoLists.empty());
}

TEST_F(FileViewingTest, LocalListsReachTheirWindowsWithTheirListAndIndex) {
    const std::string a = touch("a.mp4"), b = touch("b.mkv"), s = touch("s.mp3"),
                      p = touch("p.png");

    // Pictures: the photo page gets local items.
    Outcome photo = open(json::array({item(p), item(b, true)}));
    // The first item is a picture, which decides the route even though the clicked item is a
    // video.
    EXPECT_EQ(photo.code, 0);
    ASSERT_EQ(shell->photoLists.size(), 1u);
    // The path is already local, so disk_path stays empty. The comparison includes the order of
    // the keys.
    EXPECT_EQ(shell->photoLists[0][0], json({{"path", p},
                                             {"file_size", 3},
                                             {"is_local_file", true},
                                             {"disk_path", ""},
                                             {"name", "p.png"}}));
    EXPECT_TRUE(factory->windows.empty());

    // Videos: a video window is made and registered, starting at the clicked item.
    EXPECT_EQ(open(json::array({item(a), item(b, true)})).code, 0);
    ASSERT_EQ(factory->windows.size(), 1u);
    // This plain pointer stays usable for the whole test because the factory keeps closed windows
    // and this test never clears the list.
    auto* movie = factory->windows[0].get();
    EXPECT_EQ(paths(movie->list), (std::vector<std::string>{a, b}));
    EXPECT_EQ(movie->index, 1);
    EXPECT_EQ(movie->list[1].fileType, BRFileModel::Video);
    EXPECT_EQ(movie->list[1].name, "b.mkv");
    EXPECT_EQ(shell->playerWindow(Kind::Movie), movie);
    EXPECT_EQ(movie->presented, 1);

    // A second video list reuses the open window.
    EXPECT_EQ(open(json::array({item(b)}), false, true).code, 0);
    EXPECT_EQ(factory->windows.size(), 1u);
    // The count starts at 1 when the window is made, so 2 means exactly one more list was handed
    // to the same window.
    EXPECT_EQ(movie->lists, 2);
    EXPECT_EQ(paths(movie->list), (std::vector<std::string>{b}));

    // Music closes the video window and opens the music window; music again reuses it.
    EXPECT_EQ(open(json::array({item(s, true)})).code, 0);
    ASSERT_EQ(factory->windows.size(), 2u);
    auto* music = factory->windows[1].get();
    EXPECT_FALSE(movie->open);
    // Null because the fake's closeWindow clears the registration of the window it closes.
    EXPECT_EQ(shell->playerWindow(Kind::Movie), nullptr);
    EXPECT_EQ(shell->playerWindow(Kind::Music), music);
    EXPECT_EQ(music->list[0].fileType, BRFileModel::Music);
    EXPECT_EQ(open(json::array({item(s)})).code, 0);
    EXPECT_EQ(factory->windows.size(), 2u);
    EXPECT_EQ(music->lists, 2);

    // A video closes the music window.
    EXPECT_EQ(open(json::array({item(a)})).code, 0);
    EXPECT_FALSE(music->open);
    EXPECT_EQ(shell->playerWindow(Kind::Music), nullptr);
    // The last element is a third window. The first video window was closed when the music
    // started, and a closed window is not taken up again.
    EXPECT_EQ(shell->playerWindow(Kind::Movie), factory->windows.back().get());
}

// A kind without preview ends with -20004, a list that is missing altogether with -20006, the same
// code as an empty list. The path "/d/a" has no extension and so counts as an unknown kind.
TEST_F(FileViewingTest, KindsToCodes) {
    struct Row {
        const char* what;
        json list;
        int64_t code;
        const char* message;
    };
    const Row rows[] = {
        {"archive", json::array({item("/d/a.zip")}), -20004,
         "This type of file cannot be previewed."},
        {"unknown", json::array({item("/d/a")}), -20004, "This type of file cannot be previewed."},
        {"missing list", json(nullptr), -20006, "No file was selected."},
    };
    for (const Row& row : rows) {
        Outcome outcome = open(row.list);
        EXPECT_EQ(outcome.code, row.code) << row.what;
        EXPECT_EQ(outcome.message, row.message) << row.what;
    }
    EXPECT_TRUE(factory->windows.empty());
}

TEST_F(FileViewingTest, APlayerApplicationGetsTheLocalPathsAndNoWindowOpens) {
    const std::string player = home("vlc");
    // The script stands in for a player. It writes each of its arguments on a line of its own to a
    // file beside itself, named after $0 with ".args" added, so the test can read exactly what it
    // was started with.
    testing_support::writeFile(player, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    ::chmod(player.c_str(), 0755);
    // The application passed to open() has to match this stored choice. The second opening below
    // passes another path and ends with -50005.
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kLocalVideoPlayerPathKey,
                                                   player);
    const std::string a = touch("a.mp4"), b = touch("b.mkv");
    json list = json::array({item(a), {{"path", "http://127.0.0.1:1/x.mp4"}}, item(b, true)});
    EXPECT_EQ(open(list, false, true, player).code, 0);
    // The script runs as a process of its own and may write its file after the opening has
    // completed, hence the wait. Of the three items only the two local paths are expected, in the
    // page's order, without the address between them.
    EXPECT_TRUE(waitFor(
        [&] { return testing_support::readFile(player + ".args") == a + "\n" + b + "\n"; }));
    EXPECT_TRUE(factory->windows.empty());

    // An application the user did not choose here does not start.
    Outcome refused = open(list, false, true, home("vlc-elsewhere"));
    EXPECT_EQ(refused.code, -50005);
    EXPECT_EQ(refused.message, "The player application could not be opened.");
}

TEST_F(FileViewingTest, ALocalDocumentOpensInItsDefaultApplication) {
    const std::string doc = ZMFunctionTools::downloadPath() + "/report.pdf";
    testing_support::writeFile(doc, "x");
    std::vector<std::string> opened;
    bool answer = true;
    // Captures `answer` by reference, so the same opener first accepts and later, once the flag is
    // cleared, reports a failure.
    ZMFunctionTools::setDocumentOpenerForTesting([&](const std::string& uri) {
        EXPECT_TRUE(dispatch::isMainThread());
        opened.push_back(uri);
        return answer;
    });
    // Two documents are listed, but only the clicked one may reach the opener; the single URI
    // compared below would not match if a.txt were opened too.
    EXPECT_EQ(open(json::array({item(touch("a.txt")), item(doc, true)})).code, 0);
    // The expected text comes from GLib so that any escaping in the path is the same on both
    // sides. The caller owns the returned string, which is why it is freed after the comparison.
    gchar* uri = g_filename_to_uri(doc.c_str(), nullptr, nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{uri}));
    g_free(uri);
    // A failure to open is reported, not hidden.
    answer = false;
    // With no click the only item is the selected one. A refusing opener ends with the same code
    // as a kind that has no preview.
    EXPECT_EQ(open(json::array({item(doc)})).code, -20004);
}

// A page names any local path it likes: documents open only from the download folder, items the
// user chose and the program's own document cache; anything else is refused and nothing starts.
TEST_F(FileViewingTest, LocalDocumentsOutsideTheAllowedFoldersAreRefused) {
    std::vector<std::string> opened;
    ZMFunctionTools::setDocumentOpenerForTesting([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    const std::string downloads = ZMFunctionTools::downloadPath();
    const std::string cached = ZMSDKTools::documentFileCacheFolderPath() + "/cached.pdf";
    testing_support::writeFile(cached, "x");
    const std::string chosen = touch("chosen/letter.txt");
    // Records this one file as the user's choice. The last row opens another file from the same
    // folder and expects a refusal, so a choice covers the file and not its folder. If recording
    // failed, the row for the chosen file would fail for the wrong reason, so the test stops here.
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(chosen, false));
    const std::string script = touch("elsewhere/run.sh");
    const std::string page = touch("elsewhere/page.html");
    // The link lies inside the download folder while its target does not. Its row expects a
    // refusal, so the place the path really leads to has to count, not the place it is written in.
    std::filesystem::create_symlink(script, downloads + "/linked.sh");
    struct Row {
        const char* name;
        std::string path;
        bool opens;
    };
    // The ".." row joins the download folder with the relative way from there to the script. The
    // text begins with the allowed folder but resolves to elsewhere/run.sh, so a check of the
    // prefix alone would let it through.
    const std::vector<Row> rows = {
        {"the document cache", cached, true},
        {"a chosen file", chosen, true},
        {"a script never chosen", script, false},
        {"a web page never chosen", page, false},
        {"a link in the download folder to a script outside", downloads + "/linked.sh", false},
        {"a \"..\" way out of the download folder",
         downloads + "/" + std::filesystem::relative(script, downloads).string(), false},
        {"the neighbour of a chosen file", touch("chosen/other.txt"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The opener adds to one list shared by all rows; without this, a refused row would still
        // see the document opened by an earlier row.
        opened.clear();
        Outcome outcome = open(json::array({item(row.path)}));
        if (row.opens) {
            EXPECT_EQ(outcome.code, 0);
            EXPECT_EQ(opened.size(), 1u);
        } else {
            EXPECT_EQ(outcome.code, -20013);
            // Looked up by its key rather than written out, so the wording can change without
            // touching the test.
            EXPECT_EQ(outcome.message,
                      ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(
                          "file_path_not_allowed"));
            EXPECT_TRUE(opened.empty());
        }
    }
}

// Lists whose files lie on the device (the simulator).
class DeviceFileViewingTest : public RoutingTest {
  protected:
    // The base class goes first because the fake shell is built with gatewayPort and the device is
    // marked as local through manager(), both of which come from there.
    void SetUp() override {
        RoutingTest::SetUp();
        manager().setIsLocalAreaDevice(true);
        shell = std::make_shared<FakeShell>(gatewayPort);
        factory = std::make_shared<FakePlayerWindowFactory>(shell);
        ZMFunctionTools::setShellServices(shell);
        BRPlayerWindowFactory::setShared(factory);
    }
    void TearDown() override {
        BRPlayerWindowFactory::setShared(nullptr);
        ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
        RoutingTest::TearDown();
    }
    std::shared_ptr<FakeShell> shell;
    std::shared_ptr<FakePlayerWindowFactory> factory;
};

TEST_F(DeviceFileViewingTest, DevicePicturesGetTheirAddressesForThePhotoPage) {
    const std::string base = sim.deviceBaseUrl();
    // Sets a full address for one path only. The other keeps the simulator's usual relative
    // answer, so both forms occur in a single reply.
    services->setFileAddress("/p/abs.jpg", "https://127.0.0.1:9/abs.jpg");
    Outcome outcome = open(json::array({item("/p/rel.jpg"), item("/p/abs.jpg")}));
    EXPECT_EQ(outcome.code, 0);
    ASSERT_EQ(shell->photoLists.size(), 1u);
    const json& list = shell->photoLists[0];
    // The relative answer gets the device's base address in front, while the full address two
    // checks below is passed on unchanged.
    EXPECT_EQ(list[0]["path"], base + "/gateway/api/v1/file/download?path=/p/rel.jpg");
    EXPECT_EQ(list[0]["disk_path"], "/p/rel.jpg");
    EXPECT_EQ(list[0]["is_local_file"], false);
    EXPECT_EQ(list[1]["path"], "https://127.0.0.1:9/abs.jpg");
    auto request = services->requestsTo(Endpoint::FileUrls).at(0).jsonBody();
    // Both paths travel in one request, in the page's order. Two plain strings in braces make a
    // JSON array here, not an object, because an object would need a pair for each element.
    EXPECT_EQ(request["paths"], json({"/p/rel.jpg", "/p/abs.jpg"}));
    EXPECT_EQ(request["kid"], "kid-77");

    // A failed address request ends with its code and text, and shows nothing.
    services->setReply(Endpoint::FileUrls, sim::resultReply(sim::KeyConvention::Code, 4012, "no"));
    Outcome failed = open(json::array({item("/p/rel.jpg")}));
    EXPECT_EQ(failed.code, 4012);
    EXPECT_EQ(failed.message, "no");
    // Still the one list from the first opening; a failed request adds none.
    EXPECT_EQ(shell->photoLists.size(), 1u);
}

TEST_F(DeviceFileViewingTest, DeviceVideosPlayTheirAddressesAndAnEmptyAnswerIsAnError) {
    Outcome outcome = open(json::array({item("/v/a.mp4"), item("/v/b.mkv", true)}));
    EXPECT_EQ(outcome.code, 0);
    ASSERT_EQ(factory->windows.size(), 1u);
    const auto& list = factory->windows[0]->list;
    ASSERT_EQ(list.size(), 2u);
    // The model keeps the device path beside the address it plays, so the file can still be told
    // apart by where it lies on the device.
    EXPECT_EQ(list[1].diskPath, "/v/b.mkv");
    EXPECT_NE(list[1].path.find("/gateway/api/v1/file/download?path="), std::string::npos);
    EXPECT_EQ(factory->windows[0]->index, 1);

    // No address from the device: the page is told, and no black window opens.
    factory->windows.clear();
    shell->playerWindows.clear();
    // The request itself succeeds and only its map is empty, so the error has to come from
    // noticing that nothing can be played and not from the reply's code.
    services->setData(Endpoint::FileUrls, json{{"pathMap", json::object()}});
    Outcome empty = open(json::array({item("/v/a.mp4")}));
    EXPECT_EQ(empty.code, -20005);
    EXPECT_EQ(empty.message, "The file could not be loaded.");
    EXPECT_TRUE(factory->windows.empty());
}

TEST_F(DeviceFileViewingTest, ADeviceDocumentIsFetchedIntoAPrivateCacheFile) {
    // Scripts the content that the download of the document will receive; the file in the cache is
    // compared with this text below.
    sim.device().script("GET", "/gateway/api/v1/file/download",
                        sim::textReply("%PDF-1.4 fake", "application/pdf"));
    std::vector<std::string> opened;
    ZMFunctionTools::setDocumentOpenerForTesting([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    // The path climbs with ".." and ends in capitals. The cached file must still land inside the
    // cache folder, and its extension must keep the spelling it had.
    EXPECT_EQ(open(json::array({item("/d/../../Report.PDF", true)})).code, 0);
    ASSERT_EQ(opened.size(), 1u);
    const std::string cacheFolder = ZMSDKTools::documentFileCacheFolderPath();
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    ASSERT_EQ(opened[0].rfind("file://" + cacheFolder + "/", 0), 0u) << opened[0];
    const std::string file = opened[0].substr(7);
    EXPECT_EQ(file.substr(file.size() - 4), ".PDF");
    EXPECT_EQ(testing_support::readFile(file), "%PDF-1.4 fake");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type and keeps the permission bits. 0600 means that only the owner
    // can read and write the cached copy.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // No address for the document: the call still completes, with a code.
    services->setData(Endpoint::FileUrls, json{{"pathMap", json::object()}});
    Outcome none = open(json::array({item("/d/other.pdf")}));
    EXPECT_EQ(none.code, -20005);
    // Unchanged from the first opening: without an address the opener is not called.
    EXPECT_EQ(opened.size(), 1u);
}
