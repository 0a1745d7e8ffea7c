// Showing a saved file in the desktop's file manager: the file manager on the session bus is
// asked to select the file; without one, the folder holding it opens instead.
#include "platform/DefaultApplication.h"
#include "platform/FileManagerReveal.h"
#include "support/TestSupport.h"
#include "tests/shell/ui/ShellUiSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before the handler runs. A ShowItems call
// that does not carry a string array and a string is refused with an error, so the handler can
// unpack its parameters without checking their types.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// A file manager on the test's own session bus that notes what it is asked to show.
struct FakeFileManager {
    std::vector<std::string> shown;
    std::string startupId;
    // Null until start() connects. The reference is owned here and dropped in the destructor.
    GDBusConnection* bus = nullptr;
    // The ids of the registered object and of the name request; 0 means there is none, so the
    // destructor skips what start() never reached.
    guint object = 0;
    guint name = 0;
    bool owned = false;

    // Puts the fake on the session bus. The object is registered before the name is requested, so
    // a client that finds the name also finds an object to call. The result is false without a
    // bus, when registration fails, or when the name does not come within the wait.
    bool start() {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        // The table takes plain C function pointers, so the lambda captures nothing and reaches
        // its instance through the user data. The two null entries are the property handlers; the
        // interface declares no properties.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeFileManager*>(data);
                if (g_strcmp0(method, "ShowItems") == 0) {
                    GVariantIter* uris = nullptr;
                    const gchar* startup = nullptr;
                    // "as" hands back an iterator that has to be freed, while "&s" borrows the
                    // string from the parameters; startupId therefore keeps a copy.
                    g_variant_get(parameters, "(as&s)", &uris, &startup);
                    const gchar* uri = nullptr;
                    while (g_variant_iter_next(uris, "&s", &uri)) self->shown.push_back(uri);
                    g_variant_iter_free(uris);
                    self->startupId = startup ? startup : "";
                }
                // ShowItems has no output arguments, so an empty reply completes it. Without a
                // reply the caller would wait until its call timed out.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        object =
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration holds its own reference to the interface description, so the parsed
        // node can go now.
        g_dbus_node_info_unref(info);
        // This only asks for the name. Ownership is reported later by a callback from the main
        // context, which is why start() has to wait for `owned`.
        name = g_bus_own_name_on_connection(
            bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) {
                static_cast<FakeFileManager*>(data)->owned = true;
            },
            nullptr, this, nullptr);
        return object != 0 && testing_support::waitFor([&] { return owned; });
    }
    // The name goes first, so clients stop finding the service before its object disappears; the
    // connection both depend on is released last.
    ~FakeFileManager() {
        if (name) g_bus_unown_name(name);
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (bus) g_object_unref(bus);
    }
};

// The process's connection to the test's bus, told not to end the process when the test stops
// the bus while someone still holds it.
struct BusConnection {
    // GIO shares one session connection across the process, so the flag set in the constructor
    // also covers the connection FakeFileManager gets.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    BusConnection() {
        if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    ~BusConnection() {
        if (bus) g_object_unref(bus);
    }
};

// Turns the callback of showItem into a return value. The result is shared with the callback, so
// an answer that comes after the wait has given up still writes to live memory. Without an answer
// the optional stays empty, and the caller's comparison fails too.
std::optional<file_manager::Shown> show(const std::string& path) {
    auto result = std::make_shared<std::optional<file_manager::Shown>>();
    file_manager::showItem(path, [result](file_manager::Shown shown) { *result = shown; });
    EXPECT_TRUE(testing_support::waitFor([&] { return result->has_value(); }, 10));
    return *result;
}

}  // namespace

TEST(FileManagerReveal, TheFileManagerSelectsTheFile) {
    shell_ui_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The order of these locals matters: they are destroyed in reverse, so the fake gives up its
    // name and the connection is released before the private bus goes away.
    BusConnection connection;
    FakeFileManager manager;
    ASSERT_TRUE(manager.start());
    std::vector<std::string> folders;
    // Records folder requests instead of opening anything. It refers to a local of this test, so
    // it is taken out again at the end.
    default_application::setOpenerForTesting([&](const std::string& uri) {
        folders.push_back(uri);
        return true;
    });
    // The spaces make the test cover percent-encoding: "My QR code.jpg" has to arrive as
    // "My%20QR%20code.jpg".
    const std::string path = testing_support::sandboxRoot() + "/Downloads/My QR code.jpg";
    EXPECT_EQ(show(path), file_manager::Shown::Selected);
    EXPECT_EQ(manager.shown, std::vector<std::string>{file_manager::fileUri(path)});
    EXPECT_NE(manager.shown.front().find("My%20QR%20code.jpg"), std::string::npos);
    EXPECT_TRUE(folders.empty());
    default_application::setOpenerForTesting(nullptr);
}

TEST(FileManagerReveal, WithoutAFileManagerOnTheBusTheFolderOpens) {
    shell_ui_test::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    // No fake is started here, so the bus works but the file manager's name has no owner.
    BusConnection connection;
    std::vector<std::string> folders;
    default_application::setOpenerForTesting([&](const std::string& uri) {
        folders.push_back(uri);
        return true;
    });
    const std::string folder = testing_support::sandboxRoot() + "/Downloads";
    EXPECT_EQ(show(folder + "/a.jpg"), file_manager::Shown::FolderOpened);
    // One request, for the folder's URI and not the file's.
    EXPECT_EQ(folders, std::vector<std::string>{file_manager::fileUri(folder)});
    default_application::setOpenerForTesting(nullptr);
}

TEST(FileManagerReveal, WithoutABusTheFolderOpensOrNothingIsShown) {
    shell_ui_test::withoutSessionBus();
    std::vector<std::string> folders;
    // Captured by reference, so the test can change the opener's answer between two calls.
    bool opens = true;
    default_application::setOpenerForTesting([&](const std::string& uri) {
        folders.push_back(uri);
        return opens;
    });
    const std::string folder = testing_support::sandboxRoot() + "/Downloads";
    EXPECT_EQ(show(folder + "/b.jpg"), file_manager::Shown::FolderOpened);
    opens = false;
    EXPECT_EQ(show(folder + "/c.jpg"), file_manager::Shown::NotShown);
    // Both b.jpg and c.jpg led to a request for the same folder; the second ended as NotShown
    // because the opener returned false, not because it was skipped.
    EXPECT_EQ(folders, std::vector<std::string>(2, file_manager::fileUri(folder)));
    // A path that is not absolute names nothing to show.
    EXPECT_EQ(show("relative/d.jpg"), file_manager::Shown::NotShown);
    // Still two, so the relative path was turned down before the opener was asked.
    EXPECT_EQ(folders.size(), 2u);
    default_application::setOpenerForTesting(nullptr);
}
