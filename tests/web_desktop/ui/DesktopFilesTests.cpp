// The desktop page's file browser against the simulated device's files, used as a person uses
// it: real clicks and keys in the page. Folders open by double click and Enter and the
// breadcrumbs lead back; selection follows click, Shift, Ctrl and the keyboard; columns sort;
// the empty and failed folder say so; a folder of ten thousand entries draws only what is in
// sight; the actions send the program's commands for the selection and the folder shown.
#include "web_desktop/ui/DesktopFilesFixture.h"

#include "services/ZMDeviceManager.h"

#include <fstream>

#include <sys/stat.h>
#include <utime.h>

namespace {

using testing_support::DesktopFilesFixture;
using testing_support::evaluate;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::ordered_json;

// Builds the CSS selector of one list row. Dumping the name as JSON adds the double quotes and
// escapes, so a name with a space works: "Empty folder" gives .file-row[data-name="Empty folder"].
// Tests that put the selector inside a script wrap it in single quotes because of those double
// quotes, so a name used there must hold no apostrophe.
std::string row(const std::string& name) {
    return ".file-row[data-name=" + json(name).dump() + "]";
}

class DesktopFiles : public DesktopFilesFixture {
  protected:
    // Reads the page's state afresh on each call and does not wait, so a test first waits for the
    // folder or selection it expects.
    json shown() { return filesState()["shown"]; }
    json selected() { return filesState()["selected"]; }

    // Writes a file of `size` bytes modified at `mtime` (seconds since 1970).
    void writeFile(const std::string& devicePath, size_t size, time_t mtime) {
        // The path is appended as it stands, so it must begin with a slash, and its folder must
        // already exist because opening a stream creates no directories.
        const std::string path = filesRoot + devicePath;
        // The stream is a temporary that closes at the end of this statement. The content is
        // therefore on file before utime sets the time; a write after that would replace the
        // chosen time with the current one.
        std::ofstream(path) << std::string(size, 'x');
        utimbuf times{mtime, mtime};
        utime(path.c_str(), &times);
    }
};

TEST_F(DesktopFiles, FoldersOpenByDoubleClickAndEnterAndTheBreadcrumbsLeadBack) {
    openDesktop();
    // Four of these folders come from writeFixtureTree and "Empty folder" from SetUp. A test that
    // adds a folder to the root changes this list and the count in the footer.
    EXPECT_EQ(shown(), json::array({"Documents", "Empty folder", "Music", "Photos", "Videos"}));
    EXPECT_EQ(readJson(web(), "document.getElementById('files-footer').textContent"), "5 items");

    ASSERT_TRUE(input->doubleClick(row("Documents")));
    ASSERT_TRUE(waitForFolder("/Documents"));
    EXPECT_EQ(shown(), json::array({"notes.md", "readme.txt"}));
    EXPECT_EQ(readJson(web(),
                       "Array.from(document.querySelectorAll('#breadcrumbs .crumb-label'))"
                       ".map(function(e){return e.textContent})"),
              json::array({"N2", "Documents"}));
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('[aria-current=\"location\"]')"
                       ".dataset.path"),
              "/Documents");
    // The listing went through the gateway with the device token.
    const auto lists = files->listRequests();
    // Stops the test here when nothing was listed, since back() on an empty list is undefined.
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back()["path"], "/Documents");
    // The value is the "kid" parameter that openDesktopAs puts in the page's address.
    EXPECT_EQ(lists.back()["kid"], "sim-kid");

    // Back through the breadcrumbs: the folder we came from is selected and has the focus.
    ASSERT_TRUE(input->click("#breadcrumbs .crumb-root"));
    ASSERT_TRUE(waitForFolder("/"));
    // The selection can follow the listing by a moment, so settled() polls for it instead of
    // reading once. The braces make a JSON array with one name, the form in which the page reports
    // its selection.
    EXPECT_EQ(settled("DesktopPage.files().selected", {"Documents"}), json::array({"Documents"}));

    // The keyboard: down to the next folder, Enter opens it; it is empty and says so.
    ASSERT_TRUE(input->click(row("Documents")));
    input->press(GDK_KEY_Down);
    // Keys reach the page a moment after they are sent. Enter opens the row the keyboard is on, so
    // the move to "Empty folder" must have arrived before it is pressed.
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.files().selected[0] === 'Empty folder'"));
    input->press(GDK_KEY_Return);
    ASSERT_TRUE(waitForFolder("/Empty folder"));
    // An empty folder passes waitForFolder like any other, as its state is 'ready' with 0 of 0
    // entries loaded. Only the view's own data-state tells it apart.
    EXPECT_EQ(readJson(web(), "document.getElementById('files-view').dataset.state"), "empty");
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('#files-placard .placard-title')"
                       ".textContent"),
              "This folder is empty");
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "files-empty-folder").empty());
    // Backspace goes up again.
    input->press(GDK_KEY_BackSpace);
    ASSERT_TRUE(waitForFolder("/"));
    EXPECT_EQ(settled("DesktopPage.files().selected", {"Empty folder"}),
              json::array({"Empty folder"}));
}

// The list opens in the signed-in user's own space, and the folders above it stay reachable.
TEST_F(DesktopFiles, OpensInTheUsersOwnSpace) {
    // Set before the page opens, because the first folder is chosen while the page loads.
    ZMDeviceManager::shareDeviceManager().setMySpacePath("/Documents");
    openDesktop();
    ASSERT_TRUE(waitForFolder("/Documents"));
    EXPECT_EQ(shown(), json::array({"notes.md", "readme.txt"}));
    ASSERT_TRUE(input->click("#files-up"));
    ASSERT_TRUE(waitForFolder("/"));
    EXPECT_EQ(settled("DesktopPage.files().selected", {"Documents"}), json::array({"Documents"}));
    // The path lives in the shared manager, which the fixture's TearDown does not reset, so it is
    // cleared here for the tests that follow.
    ZMDeviceManager::shareDeviceManager().setMySpacePath("");
}

TEST_F(DesktopFiles, SelectionFollowsClickShiftCtrlAndTheKeyboard) {
    openDesktop();
    ASSERT_TRUE(input->click(row("Documents")));
    // The plain click on Documents set the start of the range, and the Shift click takes every row
    // up to Photos: four of the five, with Videos left out.
    ASSERT_TRUE(input->click(row("Photos"), GDK_SHIFT_MASK));
    const json range = json::array({"Documents", "Empty folder", "Music", "Photos"});
    EXPECT_EQ(settled("DesktopPage.files().selected", range), range);
    // Ctrl on a row that is already selected takes it out again and leaves the others, so four
    // become three.
    ASSERT_TRUE(input->click(row("Music"), GDK_CONTROL_MASK));
    const json less = json::array({"Documents", "Empty folder", "Photos"});
    EXPECT_EQ(settled("DesktopPage.files().selected", less), less);
    EXPECT_EQ(readJson(web(), "document.getElementById('files-footer').textContent"),
              "3 selected · 5 items");
    EXPECT_EQ(readJson(web(), "document.querySelector('" + row("Music") +
                                  "').getAttribute('aria-selected')"),
              "false");

    input->press(GDK_KEY_Escape);
    EXPECT_TRUE(waitForScript(web(), "DesktopPage.files().selected.length === 0"));
    input->press(GDK_KEY_a, GDK_CONTROL_MASK);
    EXPECT_TRUE(waitForScript(web(), "DesktopPage.files().selected.length === 5"));

    // Shift with the arrows extends from the last clicked row; Ctrl moves without selecting,
    // Ctrl+Space adds the row it reached.
    ASSERT_TRUE(input->click(row("Empty folder")));
    // Two steps down from "Empty folder" reach Music and then Photos, which makes three rows with
    // the starting one.
    input->press(GDK_KEY_Down, GDK_SHIFT_MASK);
    input->press(GDK_KEY_Down, GDK_SHIFT_MASK);
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.files().selected.length === 3"));
    EXPECT_EQ(selected(), json::array({"Empty folder", "Music", "Photos"}));
    input->press(GDK_KEY_Home);
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.files().selected[0] === 'Documents'"));
    // Ctrl+End moves only the focus to Videos and leaves Documents selected, so there is no change
    // of selection to wait for between the two keys. Ctrl+Space then adds Videos, which gives two.
    input->press(GDK_KEY_End, GDK_CONTROL_MASK);
    input->press(GDK_KEY_space, GDK_CONTROL_MASK);
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.files().selected.length === 2"));
    EXPECT_EQ(selected(), json::array({"Documents", "Videos"}));
    // The focused row is marked for a keyboard user.
    EXPECT_EQ(readJson(web(),
                       "document.getElementById('file-grid').getAttribute("
                       "'aria-activedescendant')"),
              readJson(web(), "document.querySelector('" + row("Videos") + "').id"));
}

TEST_F(DesktopFiles, ColumnsSortByNameSizeAndDateWithFoldersFirst) {
    std::filesystem::create_directories(filesRoot + "/Sorting/sub");
    // Sizes and dates run in opposite directions: 10, 300 and 5000 bytes belong to the newest,
    // middle and oldest file. Sorting by size and by date, both ascending, must therefore give
    // reversed lists.
    writeFile("/Sorting/file10.txt", 300, 1'600'000'000);
    writeFile("/Sorting/file2.txt", 10, 1'700'000'000);
    writeFile("/Sorting/File3.txt", 5000, 1'500'000'000);
    openDesktop();
    ASSERT_TRUE(input->doubleClick(row("Sorting")));
    ASSERT_TRUE(waitForFolder("/Sorting"));
    // Numbers in names sort as numbers, letter case aside.
    EXPECT_EQ(shown(), json::array({"sub", "file2.txt", "File3.txt", "file10.txt"}));

    // One click on a column header: the header's data-sort value, the names expected from top to
    // bottom, and the aria-sort value expected on that header afterwards.
    struct Step {
        const char* column;
        json order;
        const char* sort;
    };
    // The steps build on each other and cannot be reordered. The list starts sorted by name, a
    // second click on the same column turns the direction round, and a click on another column
    // starts ascending again. The folder "sub" stays first even when descending.
    const std::vector<Step> steps = {
        {"size", {"sub", "file2.txt", "file10.txt", "File3.txt"}, "ascending"},
        {"size", {"sub", "File3.txt", "file10.txt", "file2.txt"}, "descending"},
        {"mtime", {"sub", "File3.txt", "file10.txt", "file2.txt"}, "ascending"},
        {"name", {"sub", "file2.txt", "File3.txt", "file10.txt"}, "ascending"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.column) + " " + step.sort);
        ASSERT_TRUE(input->click(std::string(".file-sort[data-sort=\"") + step.column + "\"]"));
        // The order is dumped twice: first to the compact text that JSON.stringify gives, then to
        // a quoted script string holding that text. The comparison is thus between two strings, as
        // === on two arrays would compare identity.
        ASSERT_TRUE(waitForScript(web(), "JSON.stringify(DesktopPage.files().shown) === " +
                                             json(step.order.dump()).dump()));
        // Size descending and date ascending give the same order of names here, so it is aria-sort
        // that tells those two steps apart.
        EXPECT_EQ(readJson(web(), std::string("document.querySelector('.file-sort[data-sort=\"") +
                                      step.column + "\"]').parentNode.getAttribute('aria-sort')"),
                  step.sort);
    }
    // 5000 bytes / 1024 = 4.88, shown with one decimal as 4.9.
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('" + row("File3.txt") + " .cell-size').textContent"),
              "4.9 KB");
}

TEST_F(DesktopFiles, ActionsSendTheProgramsCommandsForTheSelectionAndTheFolder) {
    // The handlers are in place before the page opens, so a command sent during loading is
    // answered and recorded too. Each one stores its requests under the command's number, in order
    // of arrival.
    answer(0, success());
    answer(1, success());
    answer(2, success());
    answer(71, success());
    answer(72, success({{"use", true}}));
    answer(73, success());
    openDesktop();
    ASSERT_TRUE(input->doubleClick(row("Documents")));
    ASSERT_TRUE(waitForFolder("/Documents"));

    // Download to the download folder.
    ASSERT_TRUE(input->click(row("readme.txt")));
    ASSERT_TRUE(input->click("#files-download"));
    // Indexing the map creates an empty list for a command that has not arrived yet, so the size
    // is simply 0 until then.
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[0].size() == 1; }));
    // The extra parentheses keep the macro from splitting the braces at their commas. This JSON
    // type keeps the order of keys and compares it too, so the keys stand in the order the page
    // sends them.
    EXPECT_EQ(requests[0][0],
              (json{{"file_list", {{{"path", "/Documents/readme.txt"}, {"is_dir", false}}}}}));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.notice() !== null"));
    EXPECT_EQ(readJson(web(), "DesktopPage.notice()"),
              (json{{"text", "Downloading “readme.txt”"}, {"level", "success"}}));

    // Download to a chosen folder: the program asks where while its download folder is off.
    ASSERT_TRUE(input->click(row("notes.md"), GDK_CONTROL_MASK));
    ASSERT_TRUE(input->click("#files-download-more"));
    ASSERT_TRUE(input->click("#download-to"));
    // The second command 73 ends the sequence of switching off, downloading and switching on
    // again, so once it is here the download request has been recorded as well.
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[73].size() == 2; }));
    EXPECT_EQ(requests[0].size(), 2u);
    EXPECT_EQ(requests[0][1]["file_list"].size(), 2u);
    EXPECT_EQ(requests[73][0], (json{{"use", false}}));
    EXPECT_EQ(requests[73][1], (json{{"use", true}}));

    // Uploads go into the folder shown: files or a folder, picked by the program.
    ASSERT_TRUE(input->click("#files-upload"));
    ASSERT_TRUE(input->click("#upload-files"));
    ASSERT_TRUE(input->click("#files-upload"));
    ASSERT_TRUE(input->click("#upload-folder"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[2].size() == 2; }));
    EXPECT_EQ(requests[2][0], (json{{"des_path", "/Documents"}, {"is_dir", false}}));
    EXPECT_EQ(requests[2][1], (json{{"des_path", "/Documents"}, {"is_dir", true}}));

    // Files dropped on the list go into the folder shown.
    evaluate(web(),
             "(function(){var t=new DataTransfer();t.items.add(new File(['x'],'a.txt'));"
             "var z=document.getElementById('files-view');"
             "['dragenter','dragover','drop'].forEach(function(n){z.dispatchEvent("
             "new DragEvent(n,{bubbles:true,cancelable:true,dataTransfer:t}));});})()");
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[71].size() == 1; }));
    // The drop request names only the folder and not the dropped file, and its key is spelled
    // "desPath", unlike the "des_path" of command 2.
    EXPECT_EQ(requests[71][0], (json{{"desPath", "/Documents"}}));

    // Opening: a file by double click, a selection with the Open button.
    ASSERT_TRUE(input->click("#breadcrumbs .crumb-root"));
    ASSERT_TRUE(waitForFolder("/"));
    ASSERT_TRUE(input->doubleClick(row("Photos")));
    ASSERT_TRUE(waitForFolder("/Photos"));
    ASSERT_TRUE(input->doubleClick(row("beach.jpg")));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[1].size() == 1; }));
    // The size is that of the picture from writeFixtureTree, 64 * 1024 = 65536 bytes.
    EXPECT_EQ(requests[1][0], (json{{"file_list",
                                     {{{"path", "/Photos/beach.jpg"},
                                       {"name", "beach.jpg"},
                                       {"is_dir", false},
                                       {"size", 65536}}}}}));
    // The double click left beach.jpg selected, so the button has something to open without
    // another click.
    ASSERT_TRUE(input->click("#files-open"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[1].size() == 2; }));
}

TEST_F(DesktopFiles, RefusedActionsSayWhyAndACancelledOneSaysNothing) {
    answer(0, PageReply::responseInfo(PageReplyShape::A, -20008,
                                      "The download folder cannot be written."));
    answer(2, PageReply::responseInfo(PageReplyShape::A, -20003, "Cancelled"));
    openDesktop();
    ASSERT_TRUE(input->click(row("Music")));
    ASSERT_TRUE(input->click("#files-download"));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.notice() !== null"));
    EXPECT_EQ(
        readJson(web(), "DesktopPage.notice()"),
        (json{{"text", "The download could not start: The download folder cannot be written."},
              {"level", "error"}}));
    EXPECT_EQ(readJson(web(), "document.getElementById('toast').getAttribute('role')"), "alert");
    // The first notice is closed so that the null at the end can only mean that the cancelled
    // upload raised none.
    ASSERT_TRUE(input->click("#toast .toast-close"));
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.notice() === null"));
    ASSERT_TRUE(input->click("#files-upload"));
    ASSERT_TRUE(input->click("#upload-files"));
    ASSERT_TRUE(testing_support::waitFor([&] { return requests[2].size() == 1; }));
    // There is no event to wait for when nothing should happen, so the page gets a moment to
    // handle the reply before the notice is read.
    testing_support::spinFor(0.2);
    EXPECT_EQ(readJson(web(), "DesktopPage.notice()"), nullptr);
}

TEST_F(DesktopFiles, AFolderThatCannotBeListedSaysWhyAndTryAgainShowsIt) {
    // Only one listing fails, the one the page makes on opening, so the later click on the retry
    // button succeeds. openDesktop still returns, as it waits only until the state is no longer
    // 'loading'.
    files->failNextLists(1, 13, "storage is busy");
    openDesktop();
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.files().state === 'error'"));
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('#files-placard .placard-text')"
                       ".textContent"),
              "The device says: storage is busy");
    EXPECT_EQ(readJson(web(), "document.getElementById('files-placard').getAttribute('role')"),
              "alert");
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "files-error").empty());
    ASSERT_TRUE(input->click("#files-retry"));
    ASSERT_TRUE(waitForFolder("/"));
    EXPECT_EQ(shown().size(), 5u);
    EXPECT_EQ(readJson(web(), "document.getElementById('files-placard').hidden"), true);
}

TEST_F(DesktopFiles, AFolderOfTenThousandEntriesDrawsOnlyTheRowsInSight) {
    std::filesystem::create_directories(filesRoot + "/Many");
    for (int i = 0; i < 10'000; ++i) {
        std::ofstream(filesRoot + "/Many/photo-" + std::to_string(i) + ".jpg") << "x";
    }
    openDesktop();
    ASSERT_TRUE(input->doubleClick(row("Many")));
    // Twice the usual wait, because waitForFolder returns only when all entries have been loaded
    // and not just the first ones.
    ASSERT_TRUE(waitForFolder("/Many", 30));
    const json state = filesState();
    EXPECT_EQ(state["total"], 10'000);
    EXPECT_EQ(state["shown"].size(), 10'000u);
    EXPECT_EQ(state["shown"][9'999], "photo-9999.jpg");
    // Row elements that exist but are hidden are left out of the count.
    EXPECT_LT(readJson(web(), "document.querySelectorAll('.file-row:not([hidden])').length"), 80);
    EXPECT_EQ(readJson(web(), "document.getElementById('files-footer').textContent"),
              "10,000 items");
    // The folder was read in pages, not in one reply.
    EXPECT_GE(files->listRequests().size(), 11u);

    // End reaches the last entry, which is then drawn and selected.
    ASSERT_TRUE(input->click(row("photo-0.jpg")));
    input->press(GDK_KEY_End);
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.files().selected[0] === 'photo-9999.jpg'"));
    // The selection can change before the row is drawn, so the element is waited for separately.
    ASSERT_TRUE(
        waitForScript(web(), "document.querySelector('" + row("photo-9999.jpg") + "') !== null"));
    input->press(GDK_KEY_Page_Up);
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.files().selected[0] !== 'photo-9999.jpg'"));
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "files-10000").empty());
}

TEST_F(DesktopFiles, LightEnglishAndDarkChineseScreenshots) {
    openDesktop();
    ASSERT_TRUE(input->doubleClick(row("Photos")));
    ASSERT_TRUE(waitForFolder("/Photos"));
    ASSERT_TRUE(input->click("#breadcrumbs .crumb-root"));
    ASSERT_TRUE(waitForFolder("/"));
    ASSERT_TRUE(input->doubleClick(row("Documents")));
    ASSERT_TRUE(waitForFolder("/Documents"));
    ASSERT_TRUE(input->click(row("readme.txt")));
    testing_support::spinFor(0.3);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "files-light-en").empty());

    // The window was built around the view's widget, so it goes first, in the same order as in
    // TearDown. The gateway and the simulated device keep running and serve the second page.
    window.reset();
    view.reset();
    // This setting belongs to the whole process and not to the page; TearDown switches it back.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Stored before the page is opened again, since the new page takes its language while loading;
    // "zh-Hans-CN" becomes "zh-Hans" in the document.
    setLanguage("zh-Hans-CN");
    openDesktop();
    ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'"));
    ASSERT_TRUE(input->doubleClick(row("Documents")));
    ASSERT_TRUE(waitForFolder("/Documents"));
    ASSERT_TRUE(input->click(row("notes.md")));
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('.file-sort[data-sort=\"name\"]')"
                       ".textContent"),
              "名称");
    testing_support::spinFor(0.3);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "files-dark-zh").empty());
}

}  // namespace
