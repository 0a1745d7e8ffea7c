// The pickers and the drop target on a real display (Xvfb): the upload operation opens a real
// chooser over the main window, with Select All in the application menu while it is open; the
// test picks a fixture file in it and sees the task the transfer manager receives. Files and a
// folder dropped on the drop target are granted and queued; 1001 are not.
#include "app/GtkShellPlatform.h"
#include "platform/KeepWakeAssertion.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "shell/AppDelegate.h"
#include "shell/ui/GtkPageWindowController.h"
#include "shell/ui/ShellPageHost.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/TransferTestSupport.h"
#include "support/ui/WebViewHarness.h"
#include "support/ui/XTestPointer.h"
#include "tests/shell/ui/ShellUiSupport.h"
#include "transfers/EnginePlatform.h"
#include "transfers/PickerFixtures.h"
#include "transfers/TransmitFixture.h"
#include "transfers/ZMNetWorkTransmitManager.h"
#include "transfers/ui/ZMAcceptDragView.h"
#include "web_desktop/ui/OVWebWindowController.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <gtk/gtk.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/label.h>

#include <filesystem>

namespace {

using picker_test::FakeTransferLink;
using picker_test::Outcome;
using picker_test::put;
using testing_support::sandboxRoot;
using testing_support::waitFor;

std::string home(const std::string& name) {
    return sandboxRoot() + "/home/" + name;
}

std::vector<std::string> chosenPaths(GtkWindow* chooser) {
    std::vector<std::string> paths;
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser));
    for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
        auto* file = G_FILE(g_list_model_get_item(files, i));
        if (char* path = g_file_get_path(file)) {
            paths.emplace_back(path);
            g_free(path);
        }
        g_object_unref(file);
    }
    if (files) g_object_unref(files);
    return paths;
}

// The file chooser widget inside a chooser dialog.
GtkWidget* chooserWidget(GtkWidget* root) {
    return shell_ui_test::findWidget(
        root, [](GtkWidget* widget) { return GTK_IS_FILE_CHOOSER_WIDGET(widget); });
}

// The first item of the application menu.
std::string firstMenuLabel(const Glib::RefPtr<Gio::Menu>& menu) {
    if (menu->get_n_items() == 0) return "";
    auto section = menu->get_item_link(0, Gio::MenuModel::Link::SECTION);
    if (!section || section->get_n_items() == 0) return "";
    Glib::VariantBase label =
        section->get_item_attribute(0, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
    return label ? Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get() : "";
}

// Saves the main window as a person sees it, with the chooser (when given) drawn over its middle.
bool saveWindowPicture(Gtk::Window& main, GtkWindow* chooser, const std::string& name) {
    const int width = main.get_width(), height = main.get_height();
    const int cw = chooser ? gtk_widget_get_width(GTK_WIDGET(chooser)) : 1;
    const int ch = chooser ? gtk_widget_get_height(GTK_WIDGET(chooser)) : 1;
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(main.gobj()));
    if (width <= 0 || height <= 0 || cw <= 0 || ch <= 0 || !native) return false;
    GdkPaintable* below = gtk_widget_paintable_new(GTK_WIDGET(main.gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(below, snapshot, width, height);
    g_object_unref(below);
    const graphene_rect_t whole =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    if (chooser) {
        GdkPaintable* above = gtk_widget_paintable_new(GTK_WIDGET(chooser));
        const GdkRGBA dim = {0, 0, 0, 0.25f};
        gtk_snapshot_append_color(snapshot, &dim, &whole);
        gtk_snapshot_save(snapshot);
        const graphene_point_t at =
            GRAPHENE_POINT_INIT(static_cast<float>(std::max(0, (width - cw) / 2)),
                                static_cast<float>(std::max(0, (height - ch) / 3)));
        gtk_snapshot_translate(snapshot, &at);
        gdk_paintable_snapshot(above, snapshot, cw, ch);
        gtk_snapshot_restore(snapshot);
        g_object_unref(above);
    }
    return shell_ui_test::saveSnapshot(native, snapshot, width, height, name);
}

// Picks `file` in the chooser as a person would: open its folder, type its name into the
// location entry (Ctrl+L). True once the chooser holds exactly that file.
bool pickInChooser(GtkWindow* chooser, const std::string& file) {
    GFile* folder = g_file_new_for_path(std::filesystem::path(file).parent_path().c_str());
    const bool opened =
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr);
    g_object_unref(folder);
    GtkWidget* widget = chooserWidget(GTK_WIDGET(chooser));
    if (!opened || !widget) return false;
    g_signal_emit_by_name(widget, "location-popup", file.c_str());
    return waitFor([&] { return chosenPaths(chooser) == std::vector<std::string>{file}; }, 20);
}

// The drop view that holds `widget`, if any.
ZMAcceptDragView* dropViewAround(Gtk::Widget& widget) {
    for (Gtk::Widget* up = widget.get_parent(); up; up = up->get_parent()) {
        if (auto* view = dynamic_cast<ZMAcceptDragView*>(up)) return view;
    }
    return nullptr;
}

// A small window whose label starts a drag of these local files, as a file manager would.
class FileDragSource {
  public:
    explicit FileDragSource(const std::vector<std::string>& paths) : label_("Files") {
        label_.set_size_request(120, 60);
        window_.set_child(label_);
        GSList* files = nullptr;
        for (const auto& path : paths) {
            files = g_slist_append(files, g_file_new_for_path(path.c_str()));
        }
        GValue value = G_VALUE_INIT;
        g_value_init(&value, GDK_TYPE_FILE_LIST);
        g_value_take_boxed(&value, gdk_file_list_new_from_list(files));
        g_slist_free_full(files, g_object_unref);
        GdkContentProvider* content = gdk_content_provider_new_for_value(&value);
        g_value_unset(&value);
        auto drag = Gtk::DragSource::create();
        drag->set_actions(Gdk::DragAction::COPY);
        gtk_drag_source_set_content(drag->gobj(), content);
        g_object_unref(content);
        label_.add_controller(drag);
        window_.present();
    }
    ~FileDragSource() { window_.destroy(); }
    Gtk::Label& handle() { return label_; }
    bool shown() const { return window_.get_mapped() && label_.get_width() > 0; }

  private:
    Gtk::Window window_;
    Gtk::Label label_;
};

class PickerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shell_ui_test::initGtk();
        link = std::make_shared<FakeTransferLink>();
        ZMFunctionTools::setTransferLinkServices(link);
    }
    void TearDown() override {
        if (main) main->close();
        main.reset();
        ZMFunctionTools::setShellServices(nullptr);
        ZMFunctionTools::setTransferLinkServices(nullptr);
    }

    // Shows the main window as the program does (window type 2) with the desktop page from the
    // embedded server, and waits until the page has loaded and the window is on screen.
    bool showMainWindow() {
        platform = std::make_shared<GtkShellPlatform>(nullptr, GtkShellPlatform::Hooks{});
        delegate = std::make_shared<AppDelegate>(platform);
        ZMFunctionTools::setShellServices(delegate);
        std::string error;
        if (!platform->startHttpServer(platform->httpDocumentRoot(), platform->findFreePort(),
                                       &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        delegate->showDefaultMenu();
        delegate->showWindowWithType(2);
        main = std::static_pointer_cast<GtkPageWindowController>(
            delegate->heldController(AppDelegate::Entry::Main));
        return main && waitFor(
                           [&] {
                               return desktopHost() && desktopHost()->finishedLoads() > 0 &&
                                      main->gtkWindow().get_mapped() &&
                                      main->gtkWindow().get_width() > 0;
                           },
                           60);
    }
    // Asks for an upload into "/space/uploads" and waits for its chooser over the main window.
    GtkWindow* startUpload(const Outcome& outcome, bool folders) {
        ZMFunctionTools::shareFunctionTools().uploadFileToDesPath(std::string("/space/uploads"),
                                                                  folders, outcome.block());
        GtkWindow* chooser = nullptr;
        if (!waitFor([&] { return (chooser = shell_ui_test::shownFileChooser()) != nullptr; }, 20))
            return nullptr;
        EXPECT_EQ(gtk_window_get_transient_for(chooser), main->gtkWindow().gobj());
        return chooser;
    }
    ZMWebViewController* desktopHost() const {
        return main ? dynamic_cast<ZMWebViewController*>(main->contentHost()) : nullptr;
    }

    std::shared_ptr<FakeTransferLink> link;
    std::shared_ptr<GtkShellPlatform> platform;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<GtkPageWindowController> main;
};

}  // namespace

TEST_F(PickerWindowTest, UploadOpensARealChooserOnTheMainWindowAndQueuesThePickedFile) {
    const std::string fixture = home("Documents/holiday-notes.txt");
    put(fixture, "notes for the device\n");
    put(home("Documents/other.txt"), "other\n");

    ASSERT_TRUE(showMainWindow());
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "About Orvalle");

    Outcome outcome;
    GtkWindow* chooser = startUpload(outcome, false);
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(chooser));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "Select All");

    // The chooser as a person first sees it, in the fixture's folder; then the fixture is
    // picked and confirmed.
    GFile* documents = g_file_new_for_path(home("Documents").c_str());
    EXPECT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), documents, nullptr));
    g_object_unref(documents);
    testing_support::spinFor(1.5);  // frames with the folder's listing drawn
    EXPECT_TRUE(saveWindowPicture(main->gtkWindow(), chooser, "upload-chooser-over-main"));
    EXPECT_TRUE(pickInChooser(chooser, fixture))
        << (chosenPaths(chooser).empty() ? "nothing chosen" : chosenPaths(chooser).front());
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);

    ASSERT_TRUE(outcome.arrived(20));
    EXPECT_EQ(*outcome.code, 0);
    ASSERT_EQ(link->calls.size(), 1u);
    const auto& call = link->calls[0];
    EXPECT_EQ(FakeTransferLink::paths(call), std::vector<std::string>{fixture});
    EXPECT_EQ(call.taskType, 1u);
    EXPECT_EQ(call.desPath, "/space/uploads");
    EXPECT_EQ(call.desBuckedId, 0);
    EXPECT_EQ(call.granted, std::vector<bool>{true});
    // The chooser is gone and the menu has its default items again.
    EXPECT_TRUE(waitFor([] { return shell_ui_test::shownFileChooser() == nullptr; }));
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "About Orvalle");

    // A second chooser, cancelled: -20003, nothing queued, the menu back as well.
    Outcome cancelled;
    chooser = startUpload(cancelled, true);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "Select All");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(cancelled.arrived(20));
    EXPECT_EQ(*cancelled.code, -20003);
    EXPECT_EQ(link->calls.size(), 1u);
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "About Orvalle");
}

TEST_F(PickerWindowTest, AFileChosenOnTheMainWindowIsUploadedByTheEngineByteForByte) {
    // The device: the simulator's file service, reached on the local network; the computer is
    // never kept awake for real.
    KeepWakeAssertion::shared().setBackend(std::make_shared<transfers_test::NullPowerBackend>());
    sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim::SimFileService files(sim.device(), testing_support::freshFolder("device"));
    files.requireToken("kid-42");
    std::filesystem::create_directories(files.localPath("/space/uploads"));
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    manager.setNetworkStatusForTesting(3);
    auto device = std::make_shared<ZMDeviceInfo>();
    device->device_id = "dev-1";
    device->ip = "127.0.0.1";
    manager.setCurrentConnectDevice(device);
    auto account = std::make_shared<ZMCloudAccountModel>();
    account->userId = "user-9";
    manager.setCloudAccountModel(account);
    manager.setDeviceToken("kid-42");
    manager.setDeviceSupportFunctionsDic(nlohmann::ordered_json::object());

    // The transfer manager on the real engine; the desktop page's host starts it when the main
    // window opens, as in the program.
    auto transmit = ZMNetWorkTransmitManager::create(
        std::make_shared<transfers_test::EnginePlatform>(sim.device().port()));
    ZMFunctionTools::setTransferLinkServices(transmit);

    // Several chunks' worth of data that differs from block to block.
    const std::string fixture = home("Videos/trip.bin");
    std::filesystem::create_directories(home("Videos"));
    testing_support::generateFile(fixture, 6u * 1024 * 1024 + 123, 11);
    put(home("Videos/other.bin"), "other\n");

    ASSERT_TRUE(showMainWindow());
    ASSERT_TRUE(waitFor([&] { return transmit->hasStartUploadDownloadTasks(); }, 20));

    Outcome outcome;
    GtkWindow* chooser = startUpload(outcome, false);
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(pickInChooser(chooser, fixture));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(outcome.arrived(20));
    ASSERT_EQ(*outcome.code, 0) << *outcome.message;

    // The engine streams it to the device, which holds the same bytes under the chosen folder.
    const std::string stored = files.localPath("/space/uploads/trip.bin");
    const std::string expected = testing_support::sha256OfFile(fixture);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(waitFor([&] { return testing_support::sha256OfFile(stored) == expected; }, 60))
        << "stored size " << testing_support::fileSizeOf(stored);
    EXPECT_FALSE(files.chunkOffsetsSeen().empty());
    EXPECT_FALSE(std::filesystem::exists(stored + sim::SimFileService::kUploadSuffix));

    auto down = std::make_shared<bool>(false);
    transmit->destoryTransmitModuleWithComplate([down] { *down = true; });
    EXPECT_TRUE(waitFor([&] { return *down; }, 20));
}

TEST_F(PickerWindowTest, FilesDraggedOntoTheMainWindowsTitleGoUpIntoTheUsersSpaceAndThePageStays) {
    ZMDeviceManager::shareDeviceManager().setMySpacePath("/space/me");
    ASSERT_TRUE(showMainWindow());
    WKJSWebView& web = desktopHost()->webView();
    auto* window = dynamic_cast<OVWebWindowController*>(main.get());
    ASSERT_NE(window, nullptr);
    ZMAcceptDragView* dropView = window->dropView();
    ASSERT_NE(dropView, nullptr) << "the main window's title band is a drop target";
    EXPECT_TRUE(dropView->is_ancestor(*main->gtkWindow().get_titlebar()));
    EXPECT_EQ(dropViewAround(web.widget()), nullptr) << "drops on the page stay the page's own";
    const std::string page = desktopHost()->pageAddress();

    const std::string a = home("drop/a.txt"), folder = home("drop/album");
    put(a, "a");
    put(folder + "/inside.jpg", "i");
    ZMFunctionTools::shareFunctionTools().setDragResourceInfo(std::nullopt);

    // A real drag from another window, released over the middle of the title band.
    FileDragSource source({a, folder});
    ASSERT_TRUE(waitFor([&] { return source.shown(); }));
    testing_support::XPointer pointer(source.handle());
    if (!pointer.available()) GTEST_SKIP() << "needs an X server with the test extension";
    const double midX = dropView->get_width() / 2.0, midY = dropView->get_height() / 2.0;
    pointer.moveTo(60, 30);
    pointer.button(1, true);
    testing_support::spinFor(0.1);
    for (int step = 1; step <= 10; ++step) {
        pointer.moveTo(source.handle(), 60 + step * 4, 30 + step * 4);
        testing_support::spinFor(0.03);
    }
    for (int step = 1; step <= 5; ++step) {
        pointer.moveTo(*dropView, midX - 50 + step * 10, midY);
        testing_support::spinFor(0.05);
    }
    EXPECT_TRUE(waitFor([&] { return dropView->has_css_class("drop-hover"); }, 5));
    EXPECT_TRUE(saveWindowPicture(main->gtkWindow(), nullptr, "main-window-drop-hover"));
    pointer.button(1, false);

    // The drop view took it: granted, queued into the user's space, the outline gone.
    ASSERT_TRUE(waitFor([&] { return link->calls.size() == 1; }, 10));
    EXPECT_EQ(FakeTransferLink::paths(link->calls[0]), (std::vector<std::string>{a, folder}));
    EXPECT_EQ(link->calls[0].granted, (std::vector<bool>{true, true}));
    EXPECT_EQ(link->calls[0].desPath, "/space/me");
    EXPECT_EQ(link->calls[0].taskType, 1u);
    EXPECT_FALSE(dropView->has_css_class("drop-hover"));
    // The page never got the files: it neither opened one nor kept them for its own upload.
    testing_support::spinFor(0.5);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(web.webView())), page);
    EXPECT_FALSE(ZMFunctionTools::shareFunctionTools().dragResourceInfo());
    EXPECT_EQ(link->calls.size(), 1u);
}

TEST_F(PickerWindowTest, DroppedFilesAndAFolderAreGrantedAndQueuedUpToTheCap) {
    ZMDeviceManager::shareDeviceManager().setMySpacePath("/space/me");
    ZMAcceptDragView view;
    view.set_size_request(300, 200);
    testing_support::TestWindow window(view, 320, 220);

    const std::string a = home("drop/a.txt"), b = home("drop/b.jpg"), folder = home("drop/album");
    put(a, "a");
    put(b, "b");
    put(folder + "/inside.jpg", "i");
    EXPECT_FALSE(ZMFunctionTools::accessFileWithFilePaths({a}, false));

    EXPECT_FALSE(testing_support::dropFiles(view.dropTarget()->gobj(), {home("drop/none")}));
    EXPECT_TRUE(
        testing_support::dropFiles(view.dropTarget()->gobj(), {a, home("drop/none"), folder, b}));
    ASSERT_TRUE(waitFor([&] { return link->calls.size() == 1; }));
    EXPECT_EQ(FakeTransferLink::paths(link->calls[0]), (std::vector<std::string>{a, folder, b}));
    EXPECT_EQ(link->calls[0].granted, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(link->calls[0].desPath, "/space/me");
    EXPECT_EQ(link->calls[0].taskType, 1u);
    EXPECT_TRUE(ZMFunctionTools::accessFileWithFilePaths({a, folder + "/inside.jpg"}, false));
    ZMFunctionTools::stopFileAccessWithFilePaths({a, folder + "/inside.jpg"}, false);

    // 1000 dropped files are queued; 1001 are taken by the view and refused by the upload.
    std::vector<std::string> many;
    for (int i = 0; i < 1001; ++i) {
        many.push_back(home("many/f" + std::to_string(i) + ".txt"));
        put(many.back(), "x");
    }
    EXPECT_TRUE(testing_support::dropFiles(view.dropTarget()->gobj(), many));
    testing_support::spinFor(0.1);
    EXPECT_EQ(link->calls.size(), 1u);
    EXPECT_FALSE(ZMFunctionTools::isChosenPath(many[0]));
    many.pop_back();
    EXPECT_TRUE(testing_support::dropFiles(view.dropTarget()->gobj(), many));
    ASSERT_TRUE(waitFor([&] { return link->calls.size() == 2; }, 30));
    EXPECT_EQ(FakeTransferLink::paths(link->calls[1]), many);
    EXPECT_TRUE(ZMFunctionTools::isChosenPath(many[999]));
}
