// The gateway's forwards against a device that trickles its reply on purpose, on the manual
// clock: the exchange's time-out bounds the whole forward, not each read, so the page gets its
// answer (404, the device unreachable) and the device's connection is dropped.
#include "platform/Dispatch.h"
#include "support/RawHttpConnection.h"
#include "support/ScriptedHttpServer.h"
#include "support/SimulatedDeviceChoice.h"
#include "support/TestSupport.h"
#include "web_desktop/ZMLocalGateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace testing_support {
namespace {

using Action = ScriptedHttpServer::Action;

// A device that writes one informational head each time the test asks for one.
class TricklingDevice {
  public:
    TricklingDevice()
        : server_([this](const ScriptedHttpServer::Request&) {
              Action action;
              action.more = [this](std::string& next) {
                  std::unique_lock<std::mutex> lock(mutex_);
                  changed_.wait(lock, [this] { return wanted_ > sent_ || stopping_; });
                  if (stopping_) return false;
                  next = "HTTP/1.1 102 Processing\r\n\r\n";
                  ++sent_;
                  changed_.notify_all();
                  return true;
              };
              action.stall = true;
              return action;
          }) {}
    ~TricklingDevice() { stop(); }

    uint16_t port() const { return server_.port(); }
    size_t requests() const { return server_.requests().size(); }
    int hangUps() const { return server_.hangUps(); }
    // Asks for one more head and waits until it was written.
    void trickle() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++wanted_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return sent_ >= wanted_; });
    }
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int wanted_ = 0;
    int sent_ = 0;
    bool stopping_ = false;
    ScriptedHttpServer server_;
};

TEST(LocalGatewayHostileDevice, AForwardThatTricklesEndsAtItsTimeOut) {
    ManualClockScope clock;
    TricklingDevice device;
    chooseSimulatedDevice(device.port());
    ZMLocalGateway gateway(
        std::filesystem::path(ORVALLE_TEST_DATA_DIR "/webroot").lexically_normal(),
        ZMLocalGatewayUpstream::standard());
    ASSERT_TRUE(gateway.start());

    RawHttpConnection page(gateway.port());
    ASSERT_TRUE(page.send("GET /api/slow HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(gateway.port()) + "\r\n\r\n"));
    ASSERT_TRUE(waitFor([&] { return device.requests() == 1; }));
    // A signed GET may stay idle for 10 s; here something comes every second.
    for (int second = 1; second <= 9; ++second) {
        device.trickle();
        clock.advance(1);
    }
    EXPECT_EQ(gateway.pendingForwardCount(), 1u);
    for (int second = 10; second <= 12; ++second) {
        device.trickle();
        clock.advance(1);
    }
    auto reply = page.readResponse();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_TRUE(waitFor([&] { return gateway.pendingForwardCount() == 0; }));
    device.stop();
    EXPECT_TRUE(waitFor([&] { return device.hangUps() == 1; }));
    gateway.stop();
}

}  // namespace
}  // namespace testing_support
