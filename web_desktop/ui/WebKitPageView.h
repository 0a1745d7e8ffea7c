// A page view on the bridge web view: the page reaches its interface object through the script
// bridge (the desktop page gets the desktop page's object; the other pages get theirs when their
// hosts provide them).
#pragma once

#include "shell/ui/PageView.h"
#include "shell/ui/WebKitLoadWatch.h"
#include "web_desktop/ui/WKJSWebView.h"

#include <memory>

class WebKitPageView : public PageView {
  public:
    // `loadTimeout`: seconds a load may take before it is stopped and fails (0: no limit).
    explicit WebKitPageView(WKJSWebView::Interfaces interfaces = {}, double loadTimeout = 0);
    ~WebKitPageView() override;
    Gtk::Widget& widget() override { return view_->widget(); }
    void load(const std::string& url) override;
    void reload() override;
    std::string uri() const override;
    void setLoadFinished(LoadFinished handler) override { loadFinished_ = std::move(handler); }

    WKJSWebView& bridgeView() { return *view_; }
    // From now on a page's request for a new window loads its address in this view instead.
    void loadNewWindowsHere();

  private:
    static void onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
    std::unique_ptr<WKJSWebView> view_;
    LoadFinished loadFinished_;
    WebKitLoadWatch loads_;
    bool heardFromPage_ = false;
};
