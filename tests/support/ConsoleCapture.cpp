/*
 * Passes GLib's structured log entries through one writer, which shows each to an optional
 * observer and then prints it, as a plain line or with GLib's default writer. The observer and the
 * choice of writer are shared by the whole process.
 */
#include "support/ConsoleCapture.h"

#include "platform/Console.h"

#include <atomic>
#include <mutex>

namespace testing_support {

namespace {

// A function-local static is built at first use, so logging during another file's static
// initialization finds it ready.
std::mutex& observerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const LoggedLine&)>& observerSlot() {
    static std::function<void(const LoggedLine&)> observer;
    return observer;
}

std::atomic<bool> gDefaultWriter{false};

std::string fieldText(const GLogField& field) {
    const auto* value = static_cast<const char*>(field.value);
    // In GLib a negative length marks a NUL-terminated string; otherwise exactly that many bytes
    // count.
    return field.length < 0 ? std::string(value)
                            : std::string(value, static_cast<size_t>(field.length));
}

GLogWriterOutput testWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                            gpointer data) {
    // Copied under the lock but called after its release, so an observer may itself call
    // setLogObserver() without deadlock.
    std::function<void(const LoggedLine&)> observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex());
        observer = observerSlot();
    }
    if (observer) {
        LoggedLine line{level, "", "", ""};
        for (gsize i = 0; i < count; ++i) {
            if (g_str_equal(fields[i].key, "GLIB_DOMAIN")) line.domain = fieldText(fields[i]);
            if (g_str_equal(fields[i].key, "PRIORITY")) line.priority = fieldText(fields[i]);
            if (g_str_equal(fields[i].key, "MESSAGE")) line.message = fieldText(fields[i]);
        }
        observer(line);
    }
    if (gDefaultWriter) return g_log_writer_default(level, fields, count, data);
    return console::plainWriter(level, fields, count, data);
}

}  // namespace

void installTestLogWriter() {
    g_log_set_writer_func(testWriter, nullptr, nullptr);
}

void setLogObserver(std::function<void(const LoggedLine&)> observer) {
    std::lock_guard<std::mutex> lock(observerMutex());
    observerSlot() = std::move(observer);
}

void useDefaultLogWriter(bool useDefault) {
    gDefaultWriter = useDefault;
}

}  // namespace testing_support
