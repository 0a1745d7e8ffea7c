// The photo-preview page's host, content of the photo window: its page (from the embedded server,
// with the session values) reads the picture list that file viewing handed over; a new list makes
// a loaded page read it again ("reloadImgData"), and the page hears when the window enters and
// leaves full screen ("backHomePosition" 0 and 1). Its interface object is PhotoJsInterface.
#pragma once

#include "web_desktop/PhotoJsInterface.h"
#include "web_desktop/SecondaryPageHosts.h"
#include "web_desktop/ui/SecondaryPageHost.h"

class OVPhotoBrowserViewController : public SecondaryPageHost, public PhotoBrowserHost {
  public:
    explicit OVPhotoBrowserViewController(std::function<uint16_t()> port);
    ~OVPhotoBrowserViewController() override;

    std::string pageAddress() const override;

    // File viewing hands over the pictures; a ready page reads them again.
    void setReadFileList(const nlohmann::ordered_json& list) override;
    // Asks a loaded page to read the picture list again.
    void reloadData();
    bool webIsReady() const { return webIsReady_; }

    void windowEnterFullScreen() override;
    void windowExistFullScreen() override;

    // --- PhotoBrowserHost -----------------------------------------------------------------
    std::optional<json> readFileList() const override { return fileList_; }
    bool isFullScreen() const override { return isFullScreen_; }
    void toggleFullScreen() override;
    void closeWindow() override;
    bool isMiniaturized() const override;
    void miniaturize() override;

  protected:
    void pageLoadEnded(PageLoadOutcome outcome) override;

  private:
    Gtk::Window* window() const;

    std::shared_ptr<PhotoJsInterface> interface_;
    std::optional<json> fileList_;
    bool webIsReady_ = false;
    bool isFullScreen_ = false;
};
