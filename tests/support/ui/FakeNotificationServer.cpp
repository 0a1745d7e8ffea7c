/*
 * Plays the desktop's notification service on a bus: a Notify call is stored as a Notice and
 * answered with its id, and invokeAction() sends back the signals of a click on it. Calls travel
 * from the FakeBusService through the lambda given in the constructor to onMethod(). They arrive
 * while the main context runs, so notices() grows only then.
 */
#include "support/ui/FakeNotificationServer.h"

namespace testing_support {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// GDBus checks incoming calls against this description and refuses unknown methods and wrong
// argument types itself. The Notify arguments must therefore match the format string in
// onMethod().
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

}  // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& address)
    : service_(
          address, kInterface, kPath, kIntrospection,
          [this](const std::string& method, GVariant* parameters,
                 GDBusMethodInvocation* invocation) { onMethod(method, parameters, invocation); }) {
}

FakeNotificationServer::~FakeNotificationServer() = default;

void FakeNotificationServer::invokeAction(uint32_t id, const std::string& key) {
    // Both signals are broadcast, as no destination is given. They need a live connection, so wait
    // for ownsName() first. The id is not checked against notices().
    g_dbus_connection_emit_signal(service_.connection(), nullptr, kPath, kInterface,
                                  "ActionInvoked", g_variant_new("(us)", id, key.c_str()), nullptr);
    // A click also closes the notice; 2 is the notification specification's reason for one
    // dismissed by the user. The entry stays in notices().
    g_dbus_connection_emit_signal(service_.connection(), nullptr, kPath, kInterface,
                                  "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
}

void FakeNotificationServer::onMethod(const std::string& method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation) {
    FakeNotificationServer* self = this;
    if (method == "Notify") {
        const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        // The "&s" strings are borrowed from the parameters and are copied into the Notice below.
        // The actions iterator and the hints are owned here and must be released.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &application, &replaces, &icon, &summary,
                      &body, &actions, &hints, &timeout);
        Notice notice;
        // A nonzero id is kept, and the update is added as a further entry. Calls with 0, 1 and 0
        // on a new server store the ids 1, 1 and 2. Counting starts at 1 because 0 means "replaces
        // nothing".
        notice.id = replaces ? replaces : self->nextId_++;
        notice.application = application;
        notice.summary = summary;
        notice.body = body;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) notice.actions.push_back(action);
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        self->notices_.push_back(notice);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
    } else if (method == "GetCapabilities") {
        // A client may look for "actions" here before it offers buttons.
        const gchar* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (method == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "orvalle-test", "orvalle", "1", "1.2"));
    } else {
        // CloseNotification gets here: the empty reply lets the caller finish, with no
        // NotificationClosed signal and no change to notices().
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}  // namespace testing_support
