// Replies of the loopback (libsoup) HTTP servers, called on the server thread: a status-only
// refusal sent before any body byte is read, and in-memory replies.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupServerMessage SoupServerMessage;

class HttpServerReplies {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    HttpServerReplies() = delete;

    // Answers `status` with an empty body and closes the connection, without reading the
    // request body: the connection is taken from the server right after the request header.
    // Whatever the client still sends is read and dropped for a short while, so that it gets to
    // read the reply instead of a reset. Call from a "got-headers" (or "got-chunk") handler.
    static void rejectBeforeBody(SoupServerMessage* msg, unsigned status,
                                 const Headers& extraHeaders = {});
    // Ends the refusals of the calling (server) thread that are still writing or draining: their
    // connections close as soon as the thread's loop runs once more. For stopping the server.
    static void cancelRefusals();

    // `status` with the bytes as body (handed to the server, not copied) and the content type.
    static void replyWithData(SoupServerMessage* msg, unsigned status,
                              const std::string& contentType, std::vector<uint8_t> body);

    // A status with an empty body.
    static void replyWithStatus(SoupServerMessage* msg, unsigned status);
};
