// The pickers and the drop target on a real display (Xvfb): the upload operation opens a real
// chooser over the main window, with Select All in the application menu while it is open; the
// test picks a fixture file in it and sees the task the transfer manager receives. Files and a
// folder dropped on the drop target are granted and queued; 1001 are not.
#include "services/ZMDeviceManager.h"
#include "shell/AppDelegate.h"
#include "shell/ui/GtkPageWindowController.h"
#include "shell/ui/GtkShellPlatform.h"
#include "shell/ui/ShellPageHost.h"
#include "support/ui/WebViewHarness.h"
#include "tests/shell/ui/ShellUiSupport.h"
#include "transfers/PickerFixtures.h"
#include "transfers/ui/ZMAcceptDragView.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <gtk/gtk.h>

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

// The open file chooser dialog, if any.
GtkWindow* openChooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
            found = window;
        }
    }
    g_list_free(windows);
    return found;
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
    if (GTK_IS_FILE_CHOOSER_WIDGET(root)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = chooserWidget(child)) return found;
    }
    return nullptr;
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

// Saves the main window with the chooser drawn over its middle, as a person sees them.
bool saveChooserOverWindow(Gtk::Window& main, GtkWindow* chooser, const std::string& name) {
    const int width = main.get_width(), height = main.get_height();
    const int cw = gtk_widget_get_width(GTK_WIDGET(chooser));
    const int ch = gtk_widget_get_height(GTK_WIDGET(chooser));
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(main.gobj()));
    if (width <= 0 || height <= 0 || cw <= 0 || ch <= 0 || !native) return false;
    GdkPaintable* below = gtk_widget_paintable_new(GTK_WIDGET(main.gobj()));
    GdkPaintable* above = gtk_widget_paintable_new(GTK_WIDGET(chooser));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(below, snapshot, width, height);
    const graphene_rect_t whole =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    const GdkRGBA dim = {0, 0, 0, 0.25f};
    gtk_snapshot_append_color(snapshot, &dim, &whole);
    gtk_snapshot_save(snapshot);
    const graphene_point_t at =
        GRAPHENE_POINT_INIT(static_cast<float>(std::max(0, (width - cw) / 2)),
                            static_cast<float>(std::max(0, (height - ch) / 3)));
    gtk_snapshot_translate(snapshot, &at);
    gdk_paintable_snapshot(above, snapshot, cw, ch);
    gtk_snapshot_restore(snapshot);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node) {
        GdkTexture* texture =
            gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &whole);
        const std::filesystem::path folder =
            std::filesystem::path(ORVALLE_BUILD_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        saved = texture && gdk_texture_save_to_png(texture, (folder / (name + ".png")).c_str());
        if (texture) g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(below);
    g_object_unref(above);
    return saved;
}

class PickerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shell_ui_test::initGtk();
        link = std::make_shared<FakeTransferLink>();
        ZMFunctionTools::setTransferLinkServices(link);
    }
    void TearDown() override {
        ZMFunctionTools::setShellServices(nullptr);
        ZMFunctionTools::setTransferLinkServices(nullptr);
    }
    std::shared_ptr<FakeTransferLink> link;
};

}  // namespace

TEST_F(PickerWindowTest, UploadOpensARealChooserOnTheMainWindowAndQueuesThePickedFile) {
    const std::string fixture = home("Documents/holiday-notes.txt");
    put(fixture, "notes for the device\n");
    put(home("Documents/other.txt"), "other\n");

    auto platform = std::make_shared<GtkShellPlatform>(nullptr, GtkShellPlatform::Hooks{});
    auto delegate = std::make_shared<AppDelegate>(platform);
    ZMFunctionTools::setShellServices(delegate);
    std::string error;
    ASSERT_TRUE(
        platform->startHttpServer(platform->httpDocumentRoot(), platform->findFreePort(), &error))
        << error;
    delegate->showDefaultMenu();
    delegate->showWindowWithType(2);
    auto main = std::static_pointer_cast<GtkPageWindowController>(
        delegate->heldController(AppDelegate::Entry::Main));
    ASSERT_TRUE(main);
    ASSERT_TRUE(waitFor(
        [&] {
            auto* host = dynamic_cast<ZMWebViewController*>(main->contentHost());
            return host && host->finishedLoads() > 0 && main->gtkWindow().get_mapped() &&
                   main->gtkWindow().get_width() > 0;
        },
        60));
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "About Orvalle");

    Outcome outcome;
    ZMFunctionTools::shareFunctionTools().uploadFileToDesPath(std::string("/space/uploads"), false,
                                                              outcome.block());
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(waitFor([&] { return (chooser = openChooser()) != nullptr; }, 20));
    EXPECT_EQ(gtk_window_get_transient_for(chooser), main->gtkWindow().gobj());
    EXPECT_TRUE(gtk_window_get_modal(chooser));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "Select All");

    // Pick the fixture as a person would: open its folder, type its name into the location
    // entry (Ctrl+L), then confirm.
    GFile* folder = g_file_new_for_path(home("Documents").c_str());
    EXPECT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr));
    g_object_unref(folder);
    GtkWidget* widget = chooserWidget(GTK_WIDGET(chooser));
    ASSERT_NE(widget, nullptr);
    g_signal_emit_by_name(widget, "location-popup", fixture.c_str());
    EXPECT_TRUE(
        waitFor([&] { return chosenPaths(chooser) == std::vector<std::string>{fixture}; }, 20))
        << (chosenPaths(chooser).empty() ? "nothing chosen" : chosenPaths(chooser).front());
    testing_support::spinFor(1.5);  // frames with the folder and the typed name drawn
    EXPECT_TRUE(saveChooserOverWindow(main->gtkWindow(), chooser, "upload-chooser-over-main"));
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
    EXPECT_TRUE(waitFor([] { return openChooser() == nullptr; }));
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "About Orvalle");

    // A second chooser, cancelled: -20003, nothing queued, the menu back as well.
    Outcome cancelled;
    ZMFunctionTools::shareFunctionTools().uploadFileToDesPath(std::string("/space/uploads"), true,
                                                              cancelled.block());
    ASSERT_TRUE(waitFor([&] { return (chooser = openChooser()) != nullptr; }, 20));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "Select All");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(cancelled.arrived(20));
    EXPECT_EQ(*cancelled.code, -20003);
    EXPECT_EQ(link->calls.size(), 1u);
    EXPECT_EQ(firstMenuLabel(platform->applicationMenu()), "About Orvalle");
    main->close();
}

TEST_F(PickerWindowTest, DroppedFilesAndAFolderAreGrantedAndQueuedUpToTheCap) {
    ZMFunctionTools::singleDeviceManager().setMySpacePath("/space/me");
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
