// Replies of the loopback (libsoup) HTTP servers, called on the server thread: in-memory
// replies and bare statuses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupServerMessage SoupServerMessage;

class HttpServerReplies {
  public:
    HttpServerReplies() = delete;

    // `status` with the bytes as body (handed to the server, not copied) and the content type.
    static void replyWithData(SoupServerMessage* msg, unsigned status,
                              const std::string& contentType, std::vector<uint8_t> body);

    // A status with an empty body.
    static void replyWithStatus(SoupServerMessage* msg, unsigned status);
};
