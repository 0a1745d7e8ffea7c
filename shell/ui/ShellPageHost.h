// The page host of a page window until the windows' own hosts take over: it puts a page view in
// its view once and loads its route from the embedded server. When the page finished loading, or
// failed after it began to arrive, it runs the kept load-finished callback after its delay; such a
// failure (or a server that is not running: then nothing is loaded and a short notice stands in
// place of the page) shows the "unknow_error" toast 120 above the bottom. A load that fails before
// anything arrived, or that another load replaced, does neither. Hosts of particular pages derive
// from it to give their page view, address and way of loading.
#pragma once

#include "shell/WebLoadFinishedBlock.h"
#include "shell/ui/PageHostViewController.h"
#include "shell/ui/PageUnavailableView.h"
#include "shell/ui/PageView.h"

#include <gtkmm/label.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ShellPageHost : public PageHostViewController {
  public:
    static constexpr double kFailureToastOffset = 120.0;

    // `routeType`: the page route of the endpoint table; `loadDelay`: seconds from the end of a
    // load to the load-finished callback; `port`: reads the embedded server's port (0: none).
    ShellPageHost(uint64_t routeType, double loadDelay, std::function<uint16_t()> port);
    ~ShellPageHost() override;

    void setWebLoadFinishedBlock(std::function<void()> block) override {
        loadFinished_.set(std::move(block));
    }
    void requestWebPage() override;
    void reloadWebPage() override;
    double topBandHeight() const override;

    // The address the host loads ("" when the server is not running).
    virtual std::string pageAddress() const;
    PageView* pageView() const { return pageView_.get(); }
    // Shown in place of the page when the server is not running (none otherwise).
    PageUnavailableView* unavailableView() const { return unavailable_; }
    bool pageHasLoaded() const { return loads_ > 0; }
    bool lastLoadFailed() const { return lastLoadFailed_; }
    // Loads that failed before anything of the page arrived (they change nothing else).
    int loadsThatNeverArrived() const { return loadsThatNeverArrived_; }

  protected:
    // The server's port (0: not running).
    uint16_t serverPort() const { return port_ ? port_() : 0; }
    uint64_t routeType() const { return routeType_; }
    // The view the page is shown in, made on the first load.
    virtual std::unique_ptr<PageView> makePageView();
    // Loads `address` in the page view (which exists).
    virtual void loadAddress(const std::string& address);
    // A load of the page view ended (before the host reacts to it).
    virtual void pageLoadEnded(PageLoadOutcome outcome) { (void)outcome; }
    // Shows `view` (managed) in place of the page.
    void showInPlaceOfPage(Gtk::Widget& view);

  private:
    void pageDidFinish(PageLoadOutcome outcome);
    void pageDidFinishOrFail(bool failed);
    void showUnavailable();

    uint64_t routeType_;
    std::function<uint16_t()> port_;
    WebLoadFinishedBlock loadFinished_;
    std::unique_ptr<PageView> pageView_;
    PageUnavailableView* unavailable_ = nullptr;
    int loads_ = 0;
    bool lastLoadFailed_ = false;
    int loadsThatNeverArrived_ = 0;
};
