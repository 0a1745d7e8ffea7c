// The photo-preview page's interface object ("Native" of the photo window's page): the picture
// list file viewing handed over (0), downloading or opening pictures (1 with "webType" 3 or 1),
// showing a picture's device folder in the desktop page (6), the window's own controls (54), the
// capability query (4000) and the common commands. Main thread only.
#pragma once

#include "web_desktop/PageInterfaceObject.h"
#include "web_desktop/SecondaryPageHosts.h"

#include <memory>

class PhotoJsInterface : public PageInterfaceObject {
  public:
    // What command 54 asks of the window.
    enum class WindowControl {
        EnterFullScreen = 0,
        LeaveFullScreen = 1,
        Close = 2,
        Miniaturize = 3
    };

    static PageInterfaceTraits photoTraits();

    PhotoJsInterface();

    void sendRequest(const std::optional<std::string>& requestText, CallBack callBack) override;

    // The host, held weakly (its replies stop once it has gone).
    std::shared_ptr<PhotoBrowserHost> photoVC() const { return photoVC_.lock(); }
    void setPhotoVC(const std::shared_ptr<PhotoBrowserHost>& host);

    // Carries out command 54's "controlType" on the host's window: full screen only toggles
    // when it changes the state, a miniaturised window is left as it is, other values do
    // nothing.
    static void controlWindow(PhotoBrowserHost& host, int64_t controlType);

  private:
    void runCommand(const PageCommandRequest& request, const CallBack& callBack);
    void answerFileList(const PageCommandRequest& request, const CallBack& callBack);
    void downloadFiles(const PageCommandRequest& request, const CallBack& callBack);
    void openFiles(const PageCommandRequest& request, const CallBack& callBack);
    void openDeviceFolder(const PageCommandRequest& request, const CallBack& callBack);

    std::weak_ptr<PhotoBrowserHost> photoVC_;
};
