// Helpers for the transfer engine's tests: generated files, digests, a middleware client and
// free loopback ports.
#pragma once

#include "engine/transfer/TransferHttpClient.h"
#include "engine/transfer/ZMPPCEngine.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace testing_support {

// Writes `size` bytes of data that differ from block to block (seeded), quickly.
void generateFile(const std::string& path, uint64_t size, uint32_t seed);
// SHA-256 of a file as hex; "" when it cannot be read.
std::string sha256OfFile(const std::string& path);
// Size of a file; -1 when it does not exist.
int64_t fileSizeOf(const std::string& path);
// A loopback port that was free a moment ago.
uint16_t freeLoopbackPort();
// A fresh folder under the sandbox.
std::string freshFolder(const std::string& name);

// Sends middleware requests from the calling thread.
class MiddlewareClient {
  public:
    using json = nlohmann::ordered_json;
    MiddlewareClient(uint16_t port, std::string secret) : port_(port), secret_(std::move(secret)) {}
    // The parsed reply ({"error_code", "error_msg", "data"}); discarded on a transport failure.
    json call(const std::string& op, const json& body);
    // The HTTP status and body of a request with the given secret header value (none: absent).
    TransferHttpClient::Result raw(const std::string& op, const json& body,
                                   const std::string* secret);
    // One task of "get_list" by id; null when absent.
    json task(int64_t id);

  private:
    uint16_t port_;
    std::string secret_;
    TransferHttpClient http_;
};

}  // namespace testing_support
