// Replies of the loopback HTTP server, called on the server thread: a status-only refusal sent
// before any body byte is read, a file streamed in chunks (with a single byte range), and
// in-memory replies.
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

    // Streams the regular file at `path` (read in chunks on the server thread, never whole) with
    // the given content type; a GET with one satisfiable byte range gets 206 and that range. With
    // `headersOnly` (HEAD) only the header fields are sent. False when the file cannot be opened;
    // the message is left untouched then.
    static bool replyWithFile(SoupServerMessage* msg, const std::string& path,
                              const std::string& contentType, bool headersOnly);

    // 200 (or `status`) with the bytes as body and the given content type.
    static void replyWithData(SoupServerMessage* msg, unsigned status,
                              const std::string& contentType, const std::vector<uint8_t>& body);

    // A status with an empty body.
    static void replyWithStatus(SoupServerMessage* msg, unsigned status);
};
