/*
 * Drives the default GLib main context from the calling thread until something happens, swaps the
 * dispatch clock for one moved by hand, and handles small files and a reserved loopback port.
 * spinFor() is built on waitFor(), and readLogFile() is readFile() after a flush of the log
 * writer. Deadlines use the real steady clock, so an installed manual clock does not move them.
 */
#include "support/TestSupport.h"

#include "platform/LogWriter.h"

#include <glib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

bool waitFor(const std::function<bool()>& condition, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::microseconds(static_cast<int64_t>(timeoutSeconds * 1e6));
    GMainContext* context = g_main_context_default();
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        // The iteration does not block, so the condition and deadline are checked again after each
        // pass. The 1 ms sleep, taken when nothing was ready, keeps an idle wait from using a
        // whole processor.
        if (!g_main_context_iteration(context, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

void spinFor(double seconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
    // The extra second keeps waitFor()'s own limit behind this deadline: for 0.5 the condition
    // holds at 0.5 s and the limit is 1.5 s.
    waitFor([&] { return std::chrono::steady_clock::now() >= deadline; }, seconds + 1.0);
}

ManualClockScope::ManualClockScope(double wallStart)
    : clock_(std::make_shared<dispatch::ManualClock>(wallStart)) {
    dispatch::setClock(clock_);
}

ManualClockScope::~ManualClockScope() {
    dispatch::setClock(nullptr);
}

std::string nestedArrays(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string readLogFile(const std::string& path) {
    LogWriter::shared().flush();
    return readFile(path);
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // No SO_REUSEADDR: no other socket may bind the port while this one holds it.
    sockaddr_in address{};
    // sin_port stays 0, so the kernel picks a free port and getsockname() reports it. If either
    // call fails, port() stays 0.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace testing_support
