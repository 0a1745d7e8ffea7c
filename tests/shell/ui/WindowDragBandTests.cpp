// The page windows' top band under a real X server: real pointer presses (through the server's
// test extension) in the band ask the window manager to move the window, a double click in the
// desktop page's band toggles its size, and presses below the band reach the page; a page that
// keeps its top gets every press there.
#include "shell/ui/GtkPageWindowController.h"
#include "shell/ui/WindowDragBandController.h"
#include "support/TestSupport.h"
#include "support/ui/XTestPointer.h"
#include "tests/shell/ui/ShellUiSupport.h"

#include <giomm/menu.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/gestureclick.h>

#include <memory>
#include <vector>

namespace {

using testing_support::XPointer;

// A page that records the presses it gets.
class RecordingPage : public PageView {
  public:
    explicit RecordingPage(bool finishesLoading) : finishesLoading_(finishesLoading) {
        box_.set_expand(true);
        auto clicks = Gtk::GestureClick::create();
        clicks->set_button(0);
        clicks->signal_pressed().connect([this](int, double, double y) { pressesAt.push_back(y); });
        box_.add_controller(clicks);
    }
    Gtk::Widget& widget() override { return box_; }
    void load(const std::string& url) override {
        uri_ = url;
        if (finishesLoading_ && finished_) finished_(PageLoadOutcome::Finished);
    }
    void reload() override {}
    void finishLoad() {
        if (finished_) finished_(PageLoadOutcome::Finished);
    }
    std::string uri() const override { return uri_; }
    void setLoadFinished(LoadFinished handler) override { finished_ = std::move(handler); }

    std::vector<double> pressesAt;

  private:
    Gtk::Box box_;
    bool finishesLoading_;
    std::string uri_;
    LoadFinished finished_;
};

constexpr const char* kWindowXml = R"(<interface>
  <object class="GtkWindow" id="PageWindow">
    <property name="default-width">640</property>
    <property name="default-height">420</property>
    <child><object class="GtkBox" id="PageWindow.content"/></child>
  </object>
</interface>)";

struct DragBandWindow : ::testing::Test {
    DragBandWindow() {
        shell_ui_test::initGtk();
        PageView::setFactory([this](uint64_t) {
            auto made = std::make_unique<RecordingPage>(pageFinishesLoading);
            page = made.get();
            return made;
        });
        WindowDragBandController::setActions(
            {[this](const WindowDragBandController::MoveRequest& request) {
                 moves.push_back(request);
             },
             [this](Gtk::Window&) { ++toggles; }});
    }
    ~DragBandWindow() override {
        controller.reset();
        testing_support::spinFor(0.05);
        WindowDragBandController::setActions({});
        PageView::setFactory(nullptr);
    }

    // Shows a page window on `routeType` and waits until its page is laid out.
    // `dragBand` off: a page whose top is its own.
    bool show(uint64_t routeType, bool dragBand = true) {
        controller = std::make_unique<GtkPageWindowController>(
            Gtk::Builder::create_from_string(kWindowXml), "PageWindow", Gio::Menu::create(),
            GtkPageWindowController::Page{routeType, 0, [] { return uint16_t{8}; }, {}, dragBand},
            nullptr);
        controller->requestWebPage();
        controller->showWindow();
        return page && testing_support::waitFor([&] {
                   return controller->gtkWindow().get_mapped() && page->widget().get_height() > 0;
               });
    }

    bool pageFinishesLoading = true;
    RecordingPage* page = nullptr;
    std::unique_ptr<GtkPageWindowController> controller;
    std::vector<WindowDragBandController::MoveRequest> moves;
    int toggles = 0;
};

TEST_F(DragBandWindow, DraggingFromTheBandMovesTheWindowAndPressesBelowReachThePage) {
    ASSERT_TRUE(show(0));
    XPointer pointer(page->widget());
    if (!pointer.available()) GTEST_SKIP() << "needs an X server with the test extension";

    // Below the band (36 high on this page): the page gets the press, the window stays.
    pointer.click(200, 120);
    ASSERT_TRUE(testing_support::waitFor([&] { return page->pressesAt.size() == 1; }));
    EXPECT_NEAR(page->pressesAt[0], 120, 1);

    // In the band: a press alone does not move the window yet, and the page never sees it.
    pointer.moveTo(200, 20);
    pointer.button(1, true);
    testing_support::spinFor(0.2);
    EXPECT_TRUE(moves.empty());
    // Dragged past the threshold: the window manager is asked to move the window from the point
    // where the press went down.
    pointer.moveTo(240, 40);
    ASSERT_TRUE(testing_support::waitFor([&] { return !moves.empty(); }));
    pointer.button(1, false);
    testing_support::spinFor(0.1);

    ASSERT_EQ(moves.size(), 1u);
    const auto& move = moves[0];
    EXPECT_EQ(move.toplevel,
              GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(controller->gtkWindow().gobj()))));
    EXPECT_NE(move.device, nullptr);
    EXPECT_EQ(move.button, 1u);
    EXPECT_NE(move.time, 0u);
    double expectedX = 0, expectedY = 0;
    gtk_widget_translate_coordinates(page->widget().gobj(),
                                     GTK_WIDGET(controller->gtkWindow().gobj()), 200, 20,
                                     &expectedX, &expectedY);
    double ox = 0, oy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(controller->gtkWindow().gobj()), &ox, &oy);
    EXPECT_NEAR(move.x, expectedX + ox, 1);
    EXPECT_NEAR(move.y, expectedY + oy, 1);
    EXPECT_EQ(page->pressesAt.size(), 1u);
    EXPECT_EQ(toggles, 0);  // only the desktop page's band toggles the size
}

TEST_F(DragBandWindow, APageThatKeepsItsTopGetsThePressesAndDragsThere) {
    ASSERT_TRUE(show(2, false));
    XPointer pointer(page->widget());
    if (!pointer.available()) GTEST_SKIP() << "needs an X server with the test extension";

    pointer.moveTo(200, 20);
    pointer.button(1, true);
    pointer.moveTo(240, 40);
    pointer.button(1, false);
    pointer.click(200, 4);
    ASSERT_TRUE(testing_support::waitFor([&] { return page->pressesAt.size() == 2; }));
    EXPECT_NEAR(page->pressesAt[0], 20, 1);
    EXPECT_NEAR(page->pressesAt[1], 4, 1);
    testing_support::spinFor(0.1);
    EXPECT_TRUE(moves.empty());
}

TEST_F(DragBandWindow, DesktopPageBandTogglesTheSizeOnADoubleClickOnceItsPageHasLoaded) {
    pageFinishesLoading = false;
    ASSERT_TRUE(show(PageView::kDesktopRoute));
    XPointer pointer(page->widget());
    if (!pointer.available()) GTEST_SKIP() << "needs an X server with the test extension";

    // Before its first load the band is the top row only: a press 20 down is the page's.
    pointer.click(300, 20);
    ASSERT_TRUE(testing_support::waitFor([&] { return page->pressesAt.size() == 1; }));

    // Loaded at zoom 1, the band is 36 high: a double click at 20 toggles the size, once.
    page->finishLoad();
    ASSERT_TRUE(controller->pageHost()->pageHasLoaded());
    testing_support::spinFor(0.6);  // past the double-click time of the first press
    pointer.click(300, 20);
    pointer.click(300, 20);
    ASSERT_TRUE(testing_support::waitFor([&] { return toggles == 1; }));
    testing_support::spinFor(0.1);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(page->pressesAt.size(), 1u);
    EXPECT_TRUE(moves.empty());
}

}  // namespace
