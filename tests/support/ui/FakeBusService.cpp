/*
 * Puts one object on a message bus over a private connection and passes its method calls to a
 * handler given by the test. The constructor connects, registers the object and then asks for the
 * name; the destructor undoes this in reverse. Calls and the name's arrival are delivered by the
 * main context, so the test must run it before ownsName() can turn true.
 */
#include "support/ui/FakeBusService.h"

namespace testing_support {

FakeBusService::FakeBusService(const std::string& address, const std::string& name,
                               const std::string& path, const std::string& introspection,
                               MethodHandler onMethod)
    : handler_(std::move(onMethod)) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // On failure the object stays usable but inert: ownsName() stays false, connection() is null
    // and the destructor skips what was not set up.
    if (!connection_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr);
    if (!node) return;
    static const GDBusInterfaceVTable vtable = {
        &FakeBusService::onMethod, nullptr, nullptr, {nullptr}};
    registration_ = g_dbus_connection_register_object(
        connection_, path.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Asked for after the object is registered, so a client that sees the name appear finds the
    // object already there.
    owner_ = g_bus_own_name_on_connection(
        connection_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<FakeBusService*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
}

FakeBusService::~FakeBusService() {
    if (owner_) g_bus_unown_name(owner_);
    // Needs the connection, so it comes before the close and unref below.
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

void FakeBusService::onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self) {
    // The handler takes over the invocation and has to answer it, or the caller waits until its
    // call times out.
    static_cast<FakeBusService*>(self)->handler_(method, parameters, invocation);
}

}  // namespace testing_support
