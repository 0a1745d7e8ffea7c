// Keeping the display awake on a bus of the test's own, where the system bus is the same private
// bus: the desktop's ScreenSaver inhibitor when it is there, else GNOME's session manager, else
// logind's idle inhibitor (whose descriptor is held while the display must stay awake); with
// none of them, one warning however often it is asked.
#include "platform/DisplayIdleInhibitor.h"
#include "shell/ui/ShellUiSupport.h"
#include "support/ConsoleCapture.h"
#include "support/TestSupport.h"
#include "support/ui/FakeBusService.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testing_support::waitFor;

// One inhibitor service: takes its name and answers Inhibit and its release, keeping a line per
// call. logind's answers with the write end of a pipe and watches the read end for its close.
class FakeInhibitor {
  public:
    enum class Kind { ScreenSaver, SessionManager, Login };

    // The kind alone decides the bus name, object path, interface and method signatures. The
    // handler captures this object, so the object must stay at one address while the service runs.
    FakeInhibitor(const std::string& address, Kind kind)
        : kind_(kind),
          service_(address, name(kind), path(kind),
                   "<node><interface name='" + interface(kind) + "'>" + methods(kind) +
                       "</interface></node>",
                   [this](const std::string& method, GVariant* parameters,
                          GDBusMethodInvocation* invocation) {
                       answer(method, parameters, invocation);
                   }) {}
    ~FakeInhibitor() {
        if (readEnd_ >= 0) close(readEnd_);
    }

    bool owned() const { return service_.ownsName(); }
    // Returns a copy made under the lock, so the caller can compare it while further calls are
    // recorded.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // logind's side: whether every holder of the descriptor it handed out has closed it.
    bool descriptorClosed() const {
        // Nothing is written to the pipe, so read returns 0 only at end of file, when no write end
        // is open any more. While one is open the nonblocking read fails with -1. Before a
        // descriptor has been handed out the answer is false.
        char byte = 0;
        return readEnd_ >= 0 && read(readEnd_, &byte, 1) == 0;
    }

  private:
    static std::string name(Kind kind) {
        switch (kind) {
            case Kind::ScreenSaver:
                return "org.freedesktop.ScreenSaver";
            case Kind::SessionManager:
                return "org.gnome.SessionManager";
            case Kind::Login:
                break;
        }
        return "org.freedesktop.login1";
    }
    // Derives the path from the name by turning dots into slashes: "org.gnome.SessionManager"
    // becomes "/org/gnome/SessionManager".
    static std::string path(Kind kind) {
        std::string p = "/" + name(kind);
        for (char& c : p) c = c == '.' ? '/' : c;
        return p;
    }
    // For logind the interface is not the same as the bus name: it has ".Manager" added, while the
    // object path still comes from the plain name.
    static std::string interface(Kind kind) {
        return kind == Kind::Login ? "org.freedesktop.login1.Manager" : name(kind);
    }
    // The release is spelled "UnInhibit" by the ScreenSaver and "Uninhibit" by the session
    // manager, and D-Bus method names are case-sensitive. logind has no release method here: it
    // returns a descriptor (type h), and closing that ends the inhibition.
    static std::string methods(Kind kind) {
        switch (kind) {
            case Kind::ScreenSaver:
                return "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' "
                       "direction='in'/><arg type='u' direction='out'/></method>"
                       "<method name='UnInhibit'><arg type='u' direction='in'/></method>";
            case Kind::SessionManager:
                return "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' "
                       "direction='in'/><arg type='s' direction='in'/><arg type='u' "
                       "direction='in'/><arg type='u' direction='out'/></method>"
                       "<method name='Uninhibit'><arg type='u' direction='in'/></method>";
            case Kind::Login:
                break;
        }
        return "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' "
               "direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
               "<arg type='h' direction='out'/></method>";
    }

    // Notes the call before replying, so once the client has its answer the call is already in the
    // list and a test can compare calls() without waiting.
    void answer(const std::string& method, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
        // FALSE leaves out type annotations, and a tuple of one keeps its comma: a release of
        // cookie 41 is recorded as "UnInhibit (41,)". The expected strings in the tests follow
        // this format.
        gchar* printed = g_variant_print(parameters, FALSE);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(method + " " + printed);
        }
        g_free(printed);
        if (method != "Inhibit") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // A fixed cookie, which the client has to hand back on release; that is the 41 in the
        // expected release calls.
        if (kind_ != Kind::Login) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 41u));
            return;
        }
        int ends[2] = {-1, -1};
        if (pipe(ends) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.test.Failed", "pipe");
            return;
        }
        // Kept to watch for the close, and made nonblocking so that descriptorClosed() returns at
        // once while the client still holds the other end.
        readEnd_ = ends[0];
        g_unix_set_fd_nonblocking(ends[0], TRUE, nullptr);
        GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
        // The "h" value is an index into the descriptor list, not a descriptor: 0 picks the first
        // and only entry.
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                                list);
        // The reply holds its own reference to the list. Dropping this one lets the write end
        // close in this process after sending; if it stayed open here, the read end would not
        // reach end of file even after the client had closed its copy.
        g_object_unref(list);
    }

    Kind kind_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    // -1 until logind's Inhibit has made a pipe; the other kinds leave it so.
    int readEnd_ = -1;
    // Declared last, so it is built after the fields its handler uses and destroyed before them.
    testing_support::FakeBusService service_;
};

// Runs `work` off the main thread (the inhibitor waits for its answers there) while the main
// context answers as the services.
template <typename T>
T offMain(std::function<T()> work) {
    // The async policy forces a separate thread. A deferred task would run inside get() on the
    // main thread, which would then wait for services that need that same thread to answer. T
    // cannot be deduced from a lambda, so callers write it out, as in offMain<uint32_t>.
    auto result = std::async(std::launch::async, std::move(work));
    // A zero timeout only polls the future, leaving the main thread free to serve the bus between
    // checks.
    EXPECT_TRUE(waitFor(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
    return result.get();
}

class IdleInhibitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without a bus.
        ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
        // logind is looked for on the same private bus, never the computer's.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        // create() runs on the thread made by offMain, so a warning may be logged from there;
        // hence the lock. The text filter keeps unrelated warnings out of the counts.
        testing_support::setLogObserver([this](const testing_support::LoggedLine& line) {
            // What the terminal shows: warnings (debug lines are hidden unless asked for).
            if ((line.level & G_LOG_LEVEL_WARNING) &&
                line.message.find("keep-awake") != std::string::npos) {
                std::lock_guard<std::mutex> lock(linesMutex);
                lines.push_back(line.message);
            }
        });
    }
    // The observer refers to this fixture, so it is removed before the fixture's members are
    // destroyed.
    void TearDown() override {
        testing_support::setLogObserver(nullptr);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::vector<std::string> keepAwakeLines() {
        std::lock_guard<std::mutex> lock(linesMutex);
        return lines;
    }

    shell_ui_test::PrivateSessionBus bus;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

// The text the services should receive: the reason given to create(), followed by the assertion
// type in brackets.
const std::string kReason = "Transfers would stop (NoDisplaySleepAssertion)";

TEST_F(IdleInhibitorTest, TakesAndReleasesThroughTheFirstInhibitorThatAnswers) {
    using Kind = FakeInhibitor::Kind;
    struct Case {
        const char* what;
        std::vector<Kind> present;
        Kind answers;
        std::vector<std::string> calls;  // at the one that answers
    };
    // Each case takes away the service preferred in the one before, so the three together fix the
    // order of preference. The expected calls also pin each service's own argument order.
    const std::vector<Case> cases = {
        {"the desktop's own",
         {Kind::ScreenSaver, Kind::SessionManager, Kind::Login},
         Kind::ScreenSaver,
         {"Inhibit ('Orvalle', '" + kReason + "')", "UnInhibit (41,)"}},
        {"GNOME's, without the desktop's",
         {Kind::SessionManager, Kind::Login},
         Kind::SessionManager,
         {"Inhibit ('com.orvalle.desktop', 0, '" + kReason + "', 8)", "Uninhibit (41,)"}},
        {"logind's, with nothing on the session bus",
         {Kind::Login},
         Kind::Login,
         {"Inhibit ('idle', 'Orvalle', '" + kReason + "', 'block')"}},
    };
    for (const Case& c : cases) {
        // Made anew for each case and destroyed at its end, which frees the bus names for the next
        // one.
        std::vector<std::unique_ptr<FakeInhibitor>> services;
        FakeInhibitor* answering = nullptr;
        for (Kind kind : c.present) {
            services.push_back(std::make_unique<FakeInhibitor>(bus.address(), kind));
            if (kind == c.answers) answering = services.back().get();
        }
        // All names must be owned before create() is called; otherwise a preferred service could
        // seem absent and a later one would answer.
        ASSERT_TRUE(waitFor([&] {
            for (const auto& service : services) {
                if (!service->owned()) return false;
            }
            return true;
        })) << c.what;
        DisplayIdleInhibitor inhibitor;
        const uint32_t id = offMain<uint32_t>(
            [&] { return inhibitor.create("NoDisplaySleepAssertion", "Transfers would stop"); });
        EXPECT_NE(id, 0u) << c.what;
        if (c.answers == Kind::Login) {
            EXPECT_FALSE(answering->descriptorClosed()) << "held while the display stays awake";
        }
        EXPECT_TRUE(offMain<bool>([&] { return inhibitor.release(id); })) << c.what;
        // For logind the list holds just the Inhibit call, since its release is seen by the
        // descriptor closing.
        EXPECT_EQ(answering->calls(), c.calls) << c.what;
        if (c.answers == Kind::Login) {
            EXPECT_TRUE(answering->descriptorClosed()) << "given back on release";
        }
        // The services further down the order must not be contacted at all: in the first case both
        // the session manager and logind stay without calls.
        for (const auto& service : services) {
            if (service.get() != answering) {
                EXPECT_TRUE(service->calls().empty()) << c.what;
            }
        }
    }
    EXPECT_TRUE(keepAwakeLines().empty());
}

TEST_F(IdleInhibitorTest, WithNoInhibitorTheFailureIsSaidOnce) {
    DisplayIdleInhibitor inhibitor;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            offMain<uint32_t>([&] { return inhibitor.create("NoDisplaySleepAssertion", "x"); }),
            0u);
    }
    const std::vector<std::string> said = keepAwakeLines();
    // Five failed attempts gave one line. This is an ASSERT because the checks below read said[0].
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("the display may sleep"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("org.gnome.SessionManager"), std::string::npos) << said[0];

    // Once one answers the display is kept awake; a later failure is said again.
    {
        FakeInhibitor gnome(bus.address(), FakeInhibitor::Kind::SessionManager);
        ASSERT_TRUE(waitFor([&] { return gnome.owned(); }));
        const uint32_t id = offMain<uint32_t>([&] { return inhibitor.create("T", "x"); });
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(offMain<bool>([&] { return inhibitor.release(id); }));
    }
    // The name may stay on the bus for a moment after the fake is gone, so creation is tried until
    // it fails. The tries stop at that first failure, which adds one warning and brings the total
    // to two.
    ASSERT_TRUE(waitFor(
        [&] { return offMain<uint32_t>([&] { return inhibitor.create("T", "x"); }) == 0u; }));
    EXPECT_EQ(keepAwakeLines().size(), 2u);
}

}  // namespace
