// A desktop notification server of the test's own on a session bus: it takes the name
// org.freedesktop.Notifications, keeps every notice it is sent, and can press a notice's button
// (as a person clicking it would).
#pragma once

#include "support/ui/FakeBusService.h"

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class FakeNotificationServer {
  public:
    struct Notice {
        uint32_t id = 0;
        std::string application;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;  // key, label, key, label...
    };

    // Connects to the bus at `address` and asks for the name (ownsName() tells when it has it).
    explicit FakeNotificationServer(const std::string& address);
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool ownsName() const { return service_.ownsName(); }
    const std::vector<Notice>& notices() const { return notices_; }
    // The person presses the notice's action `key` ("default" for the notice itself).
    void invokeAction(uint32_t id, const std::string& key);

  private:
    void onMethod(const std::string& method, GVariant* parameters,
                  GDBusMethodInvocation* invocation);

    uint32_t nextId_ = 1;
    std::vector<Notice> notices_;
    // Last: it goes first, before the state its calls change.
    FakeBusService service_;
};

}  // namespace testing_support
