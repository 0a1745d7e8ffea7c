// The web view under every page: a WebKitGTK web view that also records the files dropped on it
// (for the desktop page's upload of dropped files) and maps Ctrl+X/C/V/A to the edit commands.
#pragma once

#include "platform/GObjectRef.h"
#include "web_desktop/ZMWebViewEditKeys.h"

#include <gtkmm/droptarget.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <string>
#include <vector>

class ZMWebView {
  public:
    // A view with the given user content manager and network session (each may be null: then
    // WebKit's defaults).
    ZMWebView(WebKitUserContentManager* userContentManager, WebKitNetworkSession* networkSession);
    virtual ~ZMWebView();
    ZMWebView(const ZMWebView&) = delete;
    ZMWebView& operator=(const ZMWebView&) = delete;

    // The view as a widget, to put into a window.
    Gtk::Widget& widget() { return *widget_; }
    WebKitWebView* webView() const { return view_.get(); }

    // A drop of files: the view's own drop handling answered `ownResult`; the dropped paths are
    // recorded for the desktop page unless it refused. Returns `ownResult`.
    bool performDragOperation(const std::vector<std::string>& paths, bool ownResult);
    // The drop target for file lists on the view (tests deliver drops through it).
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }

  private:
    void performEditAction(ZMWebViewEditKeys::Action action);

    GObjectRef<WebKitWebView> view_;
    Gtk::Widget* widget_ = nullptr;
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
    Glib::RefPtr<Gtk::EventControllerKey> keys_;
    ZMWebViewEditKeys editKeys_;
};
