// What the hosts of the photo-preview, camera-monitor, feedback, cloud-binding and login-guide
// pages share: a bridge web view whose "Native" is the page's interface object, tied to this host
// so that its replies stop when the host goes; the address written to the console (tokens masked)
// as the page loads; and what a page's request for a new window does. The rest (where the page
// comes from, the load-finished delay, the notice when the page cannot be loaded, the failure
// toast) is ShellPageHost's.
#pragma once

#include "shell/ui/ShellPageHost.h"
#include "web_desktop/PageInterfaceObject.h"

#include <memory>
#include <string>

class WebKitPageView;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GParamSpec GParamSpec;
class WKJSWebView;

class SecondaryPageHost : public ShellPageHost {
  public:
    // What the page's requests for a new window do.
    enum class NewWindows {
        OpenNothing,     // the photo and camera pages
        LoadInThisView,  // the sign-in pages: the address loads here instead
    };

    SecondaryPageHost(uint64_t routeType, std::function<uint16_t()> port,
                      std::shared_ptr<PageInterfaceObject> native, NewWindows newWindows,
                      std::string consoleLabel);
    ~SecondaryPageHost() override;

    const std::shared_ptr<PageInterfaceObject>& nativeObject() const { return native_; }
    // The bridge web view, once the page was first loaded.
    WKJSWebView* bridgeView() const;

  protected:
    std::unique_ptr<PageView> makePageView() override;
    void loadAddress(const std::string& address) override;
    // Evaluates a script in the page (nothing before the page view exists).
    void evaluate(const std::string& script,
                  std::function<void(const std::optional<std::string>& error)> done = {});
    // A weak handle of this host as `T` (one of its bases): it expires when the host goes.
    template <typename T>
    std::shared_ptr<T> aliveAs(T* base) const {
        return std::shared_ptr<T>(alive_, base);
    }
    const std::shared_ptr<SecondaryPageHost>& alive() const { return alive_; }
    // From the page's first load on, the window is titled as the page is (the program's name
    // while the page has no title).
    void followPageTitle() { followTitle_ = true; }

  private:
    static void onTitleChanged(WebKitWebView* web, GParamSpec*, gpointer self);
    bool followTitle_ = false;
    unsigned long titleHandler_ = 0;
    std::shared_ptr<PageInterfaceObject> native_;
    NewWindows newWindows_;
    std::string consoleLabel_;
    WebKitPageView* view_ = nullptr;
    // Owns nothing: it only expires with the host.
    std::shared_ptr<SecondaryPageHost> alive_;
};
