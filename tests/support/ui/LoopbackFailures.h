// A loopback server whose page loads fail after the page began to arrive: it sends the start of
// a page and then breaks the connection. (For a load that fails before anything arrives, a
// RefusingPort of support/TestSupport.h.)
#pragma once

#include "platform/GObjectRef.h"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace testing_support {

// Answers every request with the start of a page promising far more, on the main context, and
// breaks the answered connections (a reset: a short body that simply ends counts as complete)
// when told to.
class BrokenOffServer {
  public:
    BrokenOffServer();
    ~BrokenOffServer();
    BrokenOffServer(const BrokenOffServer&) = delete;
    BrokenOffServer& operator=(const BrokenOffServer&) = delete;

    uint16_t port() const { return port_; }
    // Resets every connection answered so far.
    void hangUp();

    struct State {
        std::vector<GObjectRef<GSocketConnection>> answered;
    };

  private:
    static gboolean onIncoming(GSocketService* service, GSocketConnection* connection,
                               GObject* source, gpointer self);

    GObjectRef<GSocketService> service_;
    uint16_t port_ = 0;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Takes every connection and never answers: a page load from it waits for ever (until stopped).
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    uint16_t port() const { return port_; }
    size_t connections() const { return held_.size(); }

  private:
    GObjectRef<GSocketService> service_;
    uint16_t port_ = 0;
    std::vector<GObjectRef<GSocketConnection>> held_;
};

}  // namespace testing_support
