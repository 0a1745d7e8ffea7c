// The feedback page's interface object ("Native" of the feedback window's page): picking and
// uploading a picture or video (59), its progress (60), cancelling it (61), sending the feedback
// (62, which closes the window a second after it succeeded) and the preference commands. Every
// other number gets the plain success. Main thread only.
#pragma once

#include "web_desktop/PageInterfaceObject.h"

class FeedbackInterface : public PageInterfaceObject {
  public:
    // Seconds from a successful send to the window's close.
    static constexpr double kCloseDelayAfterSend = 1.0;

    static PageInterfaceTraits feedbackTraits();

    FeedbackInterface();

    void sendRequest(const std::optional<std::string>& requestText, CallBack callBack) override;

  private:
    void runCommand(const PageCommandRequest& request, const CallBack& callBack);
    void sendFeedback(const PageCommandRequest& request, const CallBack& callBack);
    // A reply of the feedback operations: {"error_code", "error_msg", "data"}, where "data" is
    // the operation's data or `none` when it gave none.
    void answer(int64_t cmd, int64_t code, const std::string& message, const json& data,
                const json& none, const CallBack& callBack);
};
