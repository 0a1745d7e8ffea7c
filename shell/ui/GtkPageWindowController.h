// A window controller made from an interface file: its window (with the application menu in the
// header bar) and, for page windows, the page host that is its content.
#pragma once

#include "shell/ShellWindowController.h"
#include "shell/ui/ShellPageHost.h"

#include <giomm/menumodel.h>
#include <gtkmm/builder.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>

class GtkPageWindowController : public ShellWindowController {
  public:
    struct Page {
        uint64_t routeType = 0;
        double loadDelay = 0.0;
        std::function<uint16_t()> port;
        // Makes the window's own page host (a managed widget); none: the plain host of the route.
        std::function<PageHostViewController*()> makeHost;
        // The window also moves from its page's top band. Off for pages whose top holds their
        // own controls; their window moves by its header bar alone.
        bool dragBand = true;
    };
    // Takes the window `identifier` of `builder`; `page` set: a page window with its host.
    GtkPageWindowController(const Glib::RefPtr<Gtk::Builder>& builder,
                            const std::string& identifier, const Glib::RefPtr<Gio::MenuModel>& menu,
                            std::optional<Page> page, std::function<void()> closed);
    // Destroys the window (later, never inside one of its own signals).
    ~GtkPageWindowController() override;

    Gtk::Window& gtkWindow() { return *window_; }
    // The plain host of the route, when the window has one.
    ShellPageHost* pageHost() const { return dynamic_cast<ShellPageHost*>(host_); }
    // The window's page host, whatever its kind.
    PageHostViewController* contentHost() const { return host_; }

    WindowHandle window() override { return window_->gobj(); }
    void showWindow() override;
    void setTransientFor(WindowHandle parent) override;
    void close() override;
    void detachContent() override;
    bool isVisible() const override;
    bool isZoomed() const override;
    void setWebLoadFinishedBlock(std::function<void()> block) override;
    void requestWebPage() override;
    void reloadWebPage() override;
    void setCloseByDeveloper(bool byDeveloper) override { closeByDeveloper_ = byDeveloper; }
    bool isFullScreen() const override;
    void setFullScreen(bool fullScreen) override;
    void miniaturize() override;
    std::optional<json> readCameraInfo() const override { return cameraInfo_; }
    void setCameraInfo(std::optional<json> info) override;
    void setReadFileList(const json& list) override;
    void bindTokenGetSuccess(const std::string& token) override;
    void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) override;

  private:
    void putDragBand(uint64_t routeType);

    Gtk::Window* window_ = nullptr;
    Gtk::Box* content_ = nullptr;
    PageHostViewController* host_ = nullptr;
    std::function<void()> closed_;
    bool closeByDeveloper_ = false;
    std::optional<json> cameraInfo_;
    sigc::connection closeRequest_;
};
