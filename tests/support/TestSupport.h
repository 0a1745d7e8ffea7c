// Helpers for tests: a sandbox of per-user folders, running the main context until a condition
// holds, and a manual clock installed for the test's duration.
#pragma once

#include "platform/Dispatch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace testing_support {

// The sandbox root made for this test process (HOME and the XDG folders point inside it).
const std::string& sandboxRoot();

// Runs the default main context until `condition` holds or `timeoutSeconds` pass (real time).
// Returns the final value of `condition`. The deadline only ends a wait that has failed: a wait
// that succeeds returns the moment its condition holds, so the default is generous enough for a
// machine whose processors are all busy (CI's, or a laptop building something else).
inline constexpr double kDefaultWaitSeconds = 20.0;
bool waitFor(const std::function<bool()>& condition, double timeoutSeconds = kDefaultWaitSeconds);

// Runs the default main context for the given real time.
void spinFor(double seconds);

// Installs a manual clock for the lifetime of the object and restores the system clock after.
class ManualClockScope {
  public:
    explicit ManualClockScope(double wallStart = 1'700'000'000.0);
    ~ManualClockScope();
    dispatch::ManualClock& clock() { return *clock_; }
    void advance(double seconds) { clock_->advance(seconds); }

  private:
    std::shared_ptr<dispatch::ManualClock> clock_;
};

// `depth` arrays nested in one another ("[[[]]]" for 3), the shape of a hostile reply that would
// exhaust the stack of any recursive walk.
std::string nestedArrays(size_t depth);

std::string readFile(const std::string& path);
// Waits until the log writer has written every entry queued so far, then reads the log file.
std::string readLogFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// A loopback port that refuses every connection while this object lives. Its socket is bound and
// never listens, so nothing else (another test running beside this one) can take the port
// meanwhile, as it could a port that was only found free.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace testing_support
