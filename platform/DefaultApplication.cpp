/*
 * Passes an address to the opener set by tests, or to GIO's default application launcher when none
 * is set. The mutex guards the opener slot, which is shared by all threads.
 */
#include "platform/DefaultApplication.h"

#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"

#include <gio/gio.h>

#include <mutex>

namespace default_application {

namespace {

std::mutex& openerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<bool(const std::string&)>& openerForTesting() {
    static std::function<bool(const std::string&)> opener;
    return opener;
}

}  // namespace

bool open(const std::string& uri, std::string* errorText) {
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> lock(openerMutex());
        // Copied so that the call happens outside the lock; an opener that calls
        // setOpenerForTesting() would otherwise deadlock on the mutex.
        opener = openerForTesting();
    }
    if (opener) return opener(uri);
    GErrorOut error;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out());
    if (!opened && errorText) *errorText = gerrorText(error.get());
    return opened;
}

void setOpenerForTesting(std::function<bool(const std::string& uri)> opener) {
    std::lock_guard<std::mutex> lock(openerMutex());
    openerForTesting() = std::move(opener);
}

}  // namespace default_application
