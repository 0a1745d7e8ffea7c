// The cloud-binding page's interface object ("Native" of the cloud's sign-in page in the
// cloud-binding window): the bind token (19), which goes to the desktop page and closes the
// window, and the commands 4, 5 and 52. Every other number gets the plain success. Main thread
// only.
#pragma once

#include "web_desktop/PageInterfaceObject.h"

class BindCloudAccountInterface : public PageInterfaceObject {
  public:
    static PageInterfaceTraits bindTraits();

    BindCloudAccountInterface();

    void sendRequest(const std::optional<std::string>& requestText, CallBack callBack) override;

  private:
    void runCommand(const PageCommandRequest& request, const CallBack& callBack);
};
