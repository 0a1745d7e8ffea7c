// The plain types that the HTTP client's layers share: bodies as bytes, header fields in the order
// they go out, and the largest reply body an API exchange takes unless its caller says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace http {

using Bytes = std::vector<uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Largest reply bodies: an API reply (JSON or a short text), and a reply that carries a file
// (pictures and static files that the pages load through the gateway).
inline constexpr size_t kMaxApiReplyBytes = 8u << 20;
inline constexpr size_t kMaxFileReplyBytes = 64u << 20;

}  // namespace http
