// The desktop page's transfer list in a real web view: the tasks the middleware lists appear with
// their progress, pause and resume pressed in the page reach the middleware through the desktop
// relay, and a poll that finds nothing new changes nothing on the page.
#include "web_desktop/ui/BridgeWebViewFixture.h"

#include "platform/UserDefaults.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "support/ui/PageChanges.h"
#include "transfers/TransmitFixture.h"
#include "web_desktop/MainJsInterface.h"

#include <gtk/gtk.h>

namespace {

using testing_support::BridgeWebViewFixture;
using testing_support::evaluate;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::ordered_json;

class TransferListPage : public BridgeWebViewFixture {
  protected:
    void SetUp() override {
        BridgeWebViewFixture::SetUp();
        bundle = startGateway(ZMLocalGateway::bundledDocumentRoot());
        ASSERT_TRUE(bundle);
        ASSERT_TRUE(middleware.start());
        ZMFunctionTools::setTransferLinkServices(
            std::make_shared<transfers_test::PortOnlyLink>(middleware.port()));
        ZMDeviceManager::shareDeviceManager().setDeviceToken("kid-42");
        middleware.reply("get_list", [this](const sim::SimRequest&) {
            std::lock_guard<std::mutex> lock(mutex);
            return sim::jsonReply(json{{"error_code", 0}, {"data", {{"task_list", tasks}}}});
        });
    }
    void TearDown() override {
        BridgeWebViewFixture::TearDown();
        ZMFunctionTools::setTransferLinkServices(nullptr);
        if (bundle) bundle->stop();
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE,
                     nullptr);
    }

    void openDesktop() {
        view = std::make_unique<WKJSWebView>(WKJSWebView::Interfaces{{"Native", native}});
        window = std::make_unique<testing_support::TestWindow>(view->widget(), 1180, 760);
        view->loadURL(origin(*bundle) + "/rozo/index.html/#/desktop?isDeskApp=1");
        ASSERT_TRUE(testing_support::waitForLoadFinished(web()));
    }

    std::mutex mutex;
    json tasks = json::array({json{{"id", 1},
                                   {"task_name", "holiday-2026.mkv"},
                                   {"type", 0},
                                   {"status", 0},
                                   {"completed_size", 429496730},
                                   {"total_size", 1073741824},
                                   {"speed", 5242880}},
                              json{{"id", 2},
                                   {"task_name", "Photos backup"},
                                   {"type", 1},
                                   {"status", 3},
                                   {"completed_size", 1048576},
                                   {"total_size", 8388608}},
                              json{{"id", 3},
                                   {"task_name", "report.pdf"},
                                   {"type", 0},
                                   {"status", 5},
                                   {"completed_size", 204800},
                                   {"total_size", 204800}}});
    transfers_test::FakeMiddleware middleware;
    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::unique_ptr<ZMLocalGateway> bundle;
};

TEST_F(TransferListPage, TasksShowTheirProgressAndPauseAndResumeReachTheMiddleware) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en-GB"}));
    openDesktop();
    ASSERT_TRUE(waitForScript(
        web(), "document.querySelectorAll('#transfer-panel .transfer-row').length === 3"));
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('[data-task-id=\"1\"] .transfer-bar > "
                       "span').style.width"),
              "40%");
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('[data-task-id=\"1\"] "
                       ".transfer-action').textContent"),
              "Pause");
    // The page's list came through the relay, with the account and device added.
    auto lists = middleware.requests("get_list");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists[0].jsonBody()["task_status"], 1);
    EXPECT_TRUE(lists[0].jsonBody().contains("device_id"));
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "transfer-list-light-en").empty());

    // Pause the running task; the middleware gets "stop" for it with the device token.
    EXPECT_EQ(readJson(web(), "TransferList.press(1)"), true);
    ASSERT_TRUE(testing_support::waitFor([&] { return !middleware.requests("stop").empty(); }));
    EXPECT_EQ(middleware.requests("stop")[0].jsonBody(),
              (json{{"task_ids", {1}}, {"kid", "kid-42"}}));
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks[0]["status"] = 3;
    }
    // The list is read again after the action and shows the task paused.
    ASSERT_TRUE(waitForScript(web(),
                              "document.querySelector('[data-task-id=\"1\"]').dataset."
                              "status === '3'"));
    // Resume the paused upload: "start".
    EXPECT_EQ(readJson(web(), "TransferList.press(2)"), true);
    ASSERT_TRUE(testing_support::waitFor([&] { return !middleware.requests("start").empty(); }));
    EXPECT_EQ(middleware.requests("start")[0].jsonBody(),
              (json{{"task_ids", {2}}, {"kid", "kid-42"}}));
    // A finished task has nothing to press.
    EXPECT_EQ(readJson(web(), "TransferList.press(3)"), false);
}

// What moves comes first where a person looks, then what waits, then what is done; the newest
// first within each, so a transfer just started is in sight above a long finished list.
TEST_F(TransferListPage, RunningAndNewestTasksComeFirst) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(json{{"id", 5}, {"task_name", "later.iso"}, {"type", 0}, {"status", 2}});
        tasks.push_back(json{{"id", 6}, {"task_name", "latest.txt"}, {"type", 1}, {"status", 5}});
        tasks.push_back(json{{"id", 7}, {"task_name", "broken.bin"}, {"type", 0}, {"status", 4}});
    }
    openDesktop();
    ASSERT_TRUE(waitForScript(
        web(), "document.querySelectorAll('#transfer-panel .transfer-row').length === 6"));
    EXPECT_EQ(readJson(web(),
                       "Array.prototype.map.call(document.querySelectorAll("
                       "'#transfer-panel .transfer-row'), function(r){"
                       "return r.dataset.taskId;}).join(' ')"),
              "1 5 2 7 6 3");
}

// The list refreshes every second while a task moves: rows change in place, so the button a
// person has focused keeps the focus; a failed task says why and shows no full bar; each row says
// where its bytes go; a task can be removed and the finished ones cleared.
TEST_F(TransferListPage, RowsUpdateInPlaceSayWhyATaskFailedAndWhereEachGoes) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en"}));
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks[0]["local_path"] = "/home/lin/Downloads/Orvalle/holiday-2026.mkv";
        tasks[1]["des"] = "/Photos";
        tasks.push_back(json{{"id", 4},
                             {"task_name", "holiday-2026.mkv"},
                             {"type", 0},
                             {"status", 4},
                             {"err_no", 1},
                             {"completed_size", 54},
                             {"total_size", 54},
                             {"local_path", "/home/lin/Films/holiday-2026.mkv"}});
    }
    middleware.reply("del", [](const sim::SimRequest&) {
        return sim::jsonReply(json{{"error_code", 0}, {"data", {{"task_ids", {4}}}}});
    });
    middleware.reply("clear", [](const sim::SimRequest&) {
        return sim::jsonReply(json{{"error_code", 0}, {"data", {{"task_ids", {3}}}}});
    });
    openDesktop();
    ASSERT_TRUE(waitForScript(
        web(), "document.querySelectorAll('#transfer-panel .transfer-row').length === 4"));
    const std::string failed = "document.querySelector('[data-task-id=\"4\"]')";
    EXPECT_EQ(readJson(web(), failed + ".querySelector('.transfer-bar').hidden"), true);
    EXPECT_EQ(readJson(web(), failed + ".querySelector('.transfer-meta').textContent"),
              "Failed · The device could not be reached");
    EXPECT_EQ(readJson(web(), failed + ".querySelector('.transfer-action').textContent"), "Retry");
    // Two files of one name are told apart by where they go.
    EXPECT_EQ(readJson(web(), failed + ".querySelector('.transfer-dest').textContent"),
              "to /home/lin/Films");
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('[data-task-id=\"1\"] .transfer-dest')"
                       ".textContent"),
              "to /home/lin/Downloads/Orvalle");
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('[data-task-id=\"2\"] .transfer-dest')"
                       ".textContent"),
              "to the device: /Photos");

    // A focused button outlives refreshes, the progress of its row moving meanwhile.
    evaluate(web(),
             "(function(){var b=document.querySelector('[data-task-id=\"1\"] "
             ".transfer-remove'); b.focus(); b.__mark = 1;})()");
    const size_t lists = middleware.requests("get_list").size();
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks[0]["completed_size"] = 536870912;
    }
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return middleware.requests("get_list").size() >= lists + 2; }, 10));
    ASSERT_TRUE(waitForScript(web(),
                              "document.querySelector('[data-task-id=\"1\"] "
                              ".transfer-bar > span').style.width === '50%'"));
    EXPECT_EQ(readJson(web(),
                       "document.activeElement.__mark === 1 && "
                       "document.activeElement.isConnected"),
              true);

    // Remove one task; clear the finished ones.
    ASSERT_EQ(evaluate(web(),
                       "document.querySelector('[data-task-id=\"4\"] "
                       ".transfer-remove').click(); 1")
                  .value,
              "1");
    ASSERT_TRUE(testing_support::waitFor([&] { return !middleware.requests("del").empty(); }));
    EXPECT_EQ(middleware.requests("del")[0].jsonBody(),
              (json{{"task_ids", {4}}, {"kid", "kid-42"}}));
    ASSERT_EQ(evaluate(web(), "document.querySelector('.transfer-clear').click(); 1").value, "1");
    ASSERT_TRUE(testing_support::waitFor([&] { return !middleware.requests("clear").empty(); }));
    EXPECT_EQ(middleware.requests("clear")[0].jsonBody(),
              (json{{"task_type", 2}, {"kid", "kid-42"}}));
    EXPECT_FALSE(
        testing_support::saveScreenshot(web(), "transfer-list-failed-and-destinations").empty());
}

TEST_F(TransferListPage, DarkSchemeAndSimplifiedChinese) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"zh-Hans-CN"}));
    openDesktop();
    ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'"));
    ASSERT_TRUE(waitForScript(
        web(), "document.querySelectorAll('#transfer-panel .transfer-row').length === 3"));
    ASSERT_TRUE(
        waitForScript(web(), "document.querySelector('.transfer-title').textContent === '传输'"));
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "transfer-list-dark-zh").empty());
}

// The list is read every second while a task moves and every 6 s otherwise, for as long as the
// window is open: a reply that says what the page already shows changes nothing in the document
// (so nothing is laid out or drawn again), and one task's progress changes only its row.
TEST_F(TransferListPage, APollThatFindsNothingNewChangesNothingOnThePage) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en"}));
    openDesktop();
    ASSERT_TRUE(waitForScript(
        web(), "document.querySelectorAll('#transfer-panel .transfer-row').length === 3"));
    const auto poll = [&] {
        evaluate(web(), "window.__polls = 0");
        evaluate(web(), "TransferList.refresh().then(() => { window.__polls++; }); 1");
        ASSERT_TRUE(waitForScript(web(), "window.__polls === 1"));
    };
    ASSERT_TRUE(testing_support::watchPageChanges(web(), "#transfer-panel"));
    poll();
    poll();
    EXPECT_EQ(testing_support::takePageChanges(web()), json::array());

    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks[0]["completed_size"] = 536870912;
    }
    poll();
    EXPECT_TRUE(testing_support::pageChangesInside(
        web(), "document.querySelector('[data-task-id=\"1\"]')"));
    EXPECT_FALSE(testing_support::takePageChanges(web()).empty());
}

// A hidden window (closed while the program keeps running) reads nothing; shown again, it reads
// the list at once and keeps to its pace.
TEST_F(TransferListPage, AHiddenWindowStopsReadingTheListUntilItIsShownAgain) {
    openDesktop();
    ASSERT_TRUE(waitForScript(
        web(), "document.querySelectorAll('#transfer-panel .transfer-row').length === 3"));
    ASSERT_TRUE(waitForScript(web(), "TransferList.polling()"));
    window->window().set_visible(false);
    ASSERT_TRUE(waitForScript(web(), "document.visibilityState === 'hidden'"));
    EXPECT_EQ(readJson(web(), "TransferList.polling()"), false);

    const size_t lists = middleware.requests("get_list").size();
    window->window().set_visible(true);
    ASSERT_TRUE(waitForScript(web(), "document.visibilityState === 'visible'"));
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return middleware.requests("get_list").size() > lists; }, 5));
    EXPECT_TRUE(waitForScript(web(), "TransferList.polling()"));
}

}  // namespace
