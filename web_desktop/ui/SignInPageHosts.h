// The hosts of the pages that need no device: the feedback page and the login guide (from the
// embedded server) and the cloud's web sign-in that binds an account to the device (from the
// cloud). A page's request for a new window loads in its own view.
#pragma once

#include "web_desktop/BindCloudAccountInterface.h"
#include "web_desktop/FeedbackInterface.h"
#include "web_desktop/LoginGuideInterface.h"
#include "web_desktop/ui/SecondaryPageHost.h"

// The feedback page's host, content of the feedback window. When it goes (its window closed),
// the feedback media still uploading are cancelled and forgotten.
class OVFeedbackViewController : public SecondaryPageHost {
  public:
    explicit OVFeedbackViewController(std::function<uint16_t()> port);
    ~OVFeedbackViewController() override;
    std::string pageAddress() const override;
};

// The cloud-binding page's host, content of the cloud-binding window: the cloud's web sign-in
// with the chosen device's type and id. Its bridge answers only the cloud's page.
class OVBindCloudAccountViewController : public SecondaryPageHost {
  public:
    OVBindCloudAccountViewController();
    std::string pageAddress() const override;
};

// The login guide's host, content of the login-guide window.
class OVLoginGuideViewController : public SecondaryPageHost {
  public:
    explicit OVLoginGuideViewController(std::function<uint16_t()> port);
    std::string pageAddress() const override;
};
