// The login guide's interface object ("Native" of the login-guide window's page): the preference
// commands 4 and 5, opening a web address in the browser (6) and opening the feedback window
// (1011). Every other number gets the plain success {"error_code": 0, "message": "", "data": {}}.
// Main thread only.
#pragma once

#include "web_desktop/PageInterfaceObject.h"

class LoginGuideInterface : public PageInterfaceObject {
  public:
    static PageInterfaceTraits guideTraits();

    LoginGuideInterface();

    void sendRequest(const std::optional<std::string>& requestText, CallBack callBack) override;

  private:
    void runCommand(const PageCommandRequest& request, const CallBack& callBack);
    void openAddress(const PageCommandRequest& request, const CallBack& callBack);
    void openFeedbackWindow(const PageCommandRequest& request, const CallBack& callBack);
};
