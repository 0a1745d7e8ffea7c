// The login window's page host: shows the login page in a bridge web view whose "Native" is the
// login page's interface object, loads it from the embedded server after clearing the web views'
// memory cache and cookies, and runs the kept load-finished callback 0.5 s after the page finished
// or failed loading. A failed load shows the "unknow_error" toast (see ShellPageHost).
#pragma once

#include "platform/Liveness.h"
#include "shell/ui/ShellPageHost.h"
#include "web_desktop/LoginJsInterface.h"

#include <memory>

class WebKitPageView;

class ZMMainLoginViewController : public ShellPageHost {
  public:
    static constexpr uint64_t kLoginRoute = 0;
    static constexpr double kLoadFinishedDelay = 0.5;
    static constexpr const char* kLoginQuery = "?isDeskAppLogin=1&isMacOS=1";

    explicit ZMMainLoginViewController(std::function<uint16_t()> port);
    ~ZMMainLoginViewController() override;

    // Puts the web view in place (once) and loads the page.
    void requestWebView() { requestWebPage(); }
    // Clears the web cache and cookies, then loads the page.
    void loadWebFromLocalServer() { requestWebPage(); }

    std::string pageAddress() const override;
    const std::shared_ptr<LoginJsInterface>& loginInterface() const { return interface_; }

  protected:
    std::unique_ptr<PageView> makePageView() override;
    void loadAddress(const std::string& address) override;

  private:
    std::shared_ptr<LoginJsInterface> interface_ = std::make_shared<LoginJsInterface>();
    WebKitPageView* view_ = nullptr;
    Liveness liveness_;
};
