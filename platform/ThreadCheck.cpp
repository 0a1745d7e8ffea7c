/*
 * Handles a failed thread check by calling the installed handler or, without one, by printing the
 * place and aborting.
 */
#include "platform/ThreadCheck.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace thread_check {

namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

FailureHandler& handlerSlot() {
    static FailureHandler handler;
    return handler;
}

}  // namespace

void fail(const char* expected, const char* file, int line) {
    // Copied under the lock and called outside it, so a handler may install another one without
    // deadlock. Once it returns, the code that failed the check carries on.
    FailureHandler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = handlerSlot();
    }
    if (handler) {
        handler(expected, file, line);
        return;
    }
    std::fprintf(stderr, "%s:%d: called off the %s\n", file, line, expected);
    std::fflush(stderr);
    std::abort();
}

void setFailureHandlerForTesting(FailureHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

}  // namespace thread_check
