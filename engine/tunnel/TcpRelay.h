// TCP port forwarding: local listeners on 127.0.0.1 whose connections are carried, both
// directions, to a port on one target host.
//
// All socket work runs on a thread of its own with its own main context, so nothing here ever
// blocks the program's main thread. The operations below may be called from any thread; they wait
// briefly for the relay thread to do local work (binding, closing), never for the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TcpRelay {
  public:
    using LogFn = std::function<void(const std::string&)>;

    // `log` receives one line per notable event; it is called on the relay thread.
    TcpRelay(std::string targetHost, LogFn log);
    // Closes every listener and connection, then stops the relay thread.
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Listens on 127.0.0.1 on a free port; every connection accepted there is spliced to
    // `targetPort` on the target host. Returns the local port, 0 when no listener could be made.
    uint16_t addForward(uint16_t targetPort);
    // Closes every listener (new connections are refused) and every live connection (their
    // local ends read end-of-file).
    void closeAll();
    // Connections accepted and not yet closed.
    size_t liveConnectionCount() const;
    const std::string& targetHost() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
