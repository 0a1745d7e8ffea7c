// A page view on a plain WebKit web view of the default network session.
#pragma once

#include "shell/ui/PageView.h"

// Declared here so that users of this header do not pull in webkit.h; without its enums, the load
// events below are passed as int.
typedef struct _WebKitWebView WebKitWebView;

class WebKitPageView : public PageView {
  public:
    WebKitPageView();
    ~WebKitPageView() override;
    Gtk::Widget& widget() override { return *widget_; }
    void load(const std::string& url) override;
    void reload() override;
    std::string uri() const override;
    void setLoadFinished(LoadFinished handler) override { loadFinished_ = std::move(handler); }

    WebKitWebView* webView() const { return view_; }

  private:
    static void onLoadChanged(WebKitWebView* view, int event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView* view, int event, const char* uri, GError* error,
                                 gpointer self);
    WebKitWebView* view_ = nullptr;
    // The gtkmm wrapper of the same widget as view_, usable only while that object lives.
    Gtk::Widget* widget_ = nullptr;
    LoadFinished loadFinished_;
    bool failed_ = false;
};
