// Checks, in debug builds, that an entry point runs on the thread it belongs to.
//
//   ORVALLE_ASSERT_MAIN_THREAD();                       // the program's main thread
//   ORVALLE_ASSERT_THREAD(thread_.isCurrent(), "server thread");
//
// Release builds (NDEBUG) compile the checks away. A failed check prints what was expected and
// where, then aborts; tests may install a handler instead to see failures without dying.
#pragma once

#include "platform/Dispatch.h"

#include <functional>

namespace thread_check {

// True when the checks are compiled in (NDEBUG not set).
#ifdef NDEBUG
inline constexpr bool kEnabled = false;
#else
inline constexpr bool kEnabled = true;
#endif

using FailureHandler = std::function<void(const char* expected, const char* file, int line)>;

// Reports a failed check to the installed handler; without one, prints and aborts.
void fail(const char* expected, const char* file, int line);
// Installs a handler for failed checks (nullptr restores print-and-abort).
void setFailureHandlerForTesting(FailureHandler handler);

}  // namespace thread_check

#ifdef NDEBUG
#define ORVALLE_ASSERT_THREAD(onThread, expected) ((void)0)
#else
#define ORVALLE_ASSERT_THREAD(onThread, expected) \
    ((onThread) ? (void)0 : ::thread_check::fail((expected), __FILE__, __LINE__))
#endif

#define ORVALLE_ASSERT_MAIN_THREAD() \
    ORVALLE_ASSERT_THREAD(::dispatch::isMainThread(), "main thread")
