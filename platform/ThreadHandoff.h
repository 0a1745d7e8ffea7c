// Tells ThreadSanitizer about work handed from one thread to another through GLib (a source
// attached to another thread's context, a task pushed to a GLib thread pool). GLib orders those
// hand-offs with its own locks, which ThreadSanitizer cannot see, so without these marks every
// task's captures would look raced. Outside a ThreadSanitizer build they cost nothing.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVALLE_THREAD_SANITIZER 1
#endif
#endif
#if !defined(ORVALLE_THREAD_SANITIZER) && defined(__SANITIZE_THREAD__)
#define ORVALLE_THREAD_SANITIZER 1
#endif

#ifdef ORVALLE_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace thread_handoff {

// On the giving thread, after the last write to what `token` stands for and before handing it on.
inline void release([[maybe_unused]] const void* token) {
#ifdef ORVALLE_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

// On the receiving thread, before the first read of what `token` stands for.
inline void acquire([[maybe_unused]] const void* token) {
#ifdef ORVALLE_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace thread_handoff
