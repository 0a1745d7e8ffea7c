// One object of a test's own on a session bus: connects to the bus at `address`, serves the
// interface described by `introspection` at `path` through `onMethod` (on the thread-default
// main context of the constructor) and asks for the bus name `name` (ownsName() tells when it has
// it). Letting go of the object releases the name and the connection.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>

namespace testing_support {

class FakeBusService {
  public:
    using MethodHandler = std::function<void(const std::string& method, GVariant* parameters,
                                             GDBusMethodInvocation* invocation)>;

    FakeBusService(const std::string& address, const std::string& name, const std::string& path,
                   const std::string& introspection, MethodHandler onMethod);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    bool ownsName() const { return owned_; }
    GDBusConnection* connection() const { return connection_; }

  private:
    static void onMethod(GDBusConnection* connection, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self);

    MethodHandler handler_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    std::atomic<bool> owned_{false};
};

}  // namespace testing_support
