// Keeps the session from going idle through the first inhibitor that answers: the desktop's
// org.freedesktop.ScreenSaver, GNOME's org.gnome.SessionManager (both on the session bus), then
// logind's idle inhibitor on the system bus, whose descriptor is held for as long as the display
// must stay awake. The one that answered is asked first next time. When none answers, that is
// said once (and again only after one answered in between). Safe from any thread; its calls wait
// on the bus, so callers keep them off the main thread.
#pragma once

#include "platform/GObjectRef.h"
#include "platform/PowerAssertions.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class DisplayIdleInhibitor final : public PowerAssertionBackend {
  public:
    DisplayIdleInhibitor();
    ~DisplayIdleInhibitor() override;
    uint32_t create(const std::string& type, const std::string& name) override;
    bool release(uint32_t id) override;

  private:
    enum class Route { ScreenSaver, SessionManager, Login };
    struct Held {
        Route route = Route::ScreenSaver;
        uint32_t inner = 0;   // the ScreenSaver route's own id
        uint32_t cookie = 0;  // GNOME's cookie
        int fd = -1;          // logind's: the inhibition lasts while this is open
    };
    GDBusConnection* bus(bool system);
    // Takes the inhibition on `route`: true with `held` filled, else false with `why` said.
    bool inhibit(Route route, const std::string& type, const std::string& name, Held& held,
                 std::string& why);

    std::mutex mutex_;
    ScreenSaverInhibitor screenSaver_;
    GObjectRef<GDBusConnection> session_;
    GObjectRef<GDBusConnection> system_;
    bool failureSaid_ = false;
    Route preferred_ = Route::ScreenSaver;
    uint32_t nextId_ = 1;
    std::map<uint32_t, Held> held_;  // our id -> what holds the inhibition
};
