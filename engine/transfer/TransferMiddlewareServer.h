// The transfer middleware's HTTP front: POST "/middleware/transfer/v1/task?opt=<operation>" with
// a JSON object, on 127.0.0.1 at a given port, served on a thread of its own. A request must
// carry this run's secret in the secret header: without it the answer is 401, with a wrong value
// 403 (compared in constant time); both with a JSON error body. The operations themselves are the
// engine core's.
#pragma once

#include "engine/transfer/TransferEngineCore.h"
#include "http/LoopbackHttpServer.h"

#include <cstdint>
#include <string>

class TransferMiddlewareServer {
  public:
    static constexpr const char* kPath = "/middleware/transfer/v1/task";
    static constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

    // `core` must outlive the server.
    TransferMiddlewareServer(TransferEngineCore& core, std::string secretHeader,
                             std::string secret);
    ~TransferMiddlewareServer();
    TransferMiddlewareServer(const TransferMiddlewareServer&) = delete;
    TransferMiddlewareServer& operator=(const TransferMiddlewareServer&) = delete;

    // Listens on 127.0.0.1:`port` exactly (no other port); false with the reason when it cannot.
    [[nodiscard]] bool start(uint16_t port, std::string* error);
    void stop();
    // The port read back from the bound socket; 0 while not serving.
    uint16_t port() const { return server_.port(); }

  private:
    TransferEngineCore& core_;
    std::string secretHeader_;
    std::string secret_;
    LoopbackHttpServer server_{"transfer-middleware"};
};
