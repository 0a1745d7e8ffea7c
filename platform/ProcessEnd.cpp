/*
 * Flushes the preferences and the log, then either runs the replacement set by setExitForTesting()
 * or flushes stdio and calls _exit, which skips atexit handlers and static destructors.
 */
#include "platform/ProcessEnd.h"

#include "platform/LogWriter.h"
#include "platform/UserDefaults.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace process_end {

namespace {

std::mutex& exitMutex() {
    static std::mutex m;
    return m;
}

std::function<void(int)>& exitForTesting() {
    static std::function<void(int)> exit;
    return exit;
}

}  // namespace

void endAtOnce(int status) {
    // A failed write has nowhere left to be reported: the process ends either way.
    static_cast<void>(UserDefaults::standardUserDefaults().synchronize());
    LogWriter::shared().flush();
    std::function<void(int)> exit;
    {
        // Copied under the lock but run outside it, so the replacement may itself call
        // setExitForTesting() without deadlocking.
        std::lock_guard<std::mutex> lock(exitMutex());
        exit = exitForTesting();
    }
    if (exit) return exit(status);
    // _exit leaves stdio buffers unwritten, so they are flushed here.
    std::fflush(nullptr);
    ::_exit(status);
}

void setExitForTesting(std::function<void(int status)> exit) {
    std::lock_guard<std::mutex> lock(exitMutex());
    exitForTesting() = std::move(exit);
}

}  // namespace process_end
