// Replies of the loopback HTTP server, called on the server thread: a status-only refusal sent
// before any body byte is read, static files (small ones from memory, large ones streamed in
// chunks, with validators and conditional requests), and in-memory replies.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupServerMessage SoupServerMessage;
class StaticFileCache;

class HttpServerReplies {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Large files go out in pieces of this size, one read ahead of the socket at a time.
    static constexpr size_t kFileChunkBytes = 256 * 1024;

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

    struct FileReply {
        std::string contentType;
        std::string cacheControl;  // sent when not empty
        bool headersOnly = false;  // HEAD: the header fields only
    };

    // Answers with the regular file at `path`, looked up through `cache` (small files are sent
    // from memory, larger ones streamed from the disk in kFileChunkBytes pieces). Sends an ETag
    // and a Last-Modified; a GET or HEAD whose If-None-Match (or, without one, If-Modified-Since)
    // matches gets 304 with no body; a GET with one satisfiable byte range gets 206 and that
    // range. False when the file cannot be opened; the message is left untouched then.
    static bool replyWithFile(SoupServerMessage* msg, StaticFileCache& cache,
                              const std::string& path, const FileReply& reply);

    // `status` with the bytes as body (handed to the server, not copied) and the content type.
    static void replyWithData(SoupServerMessage* msg, unsigned status,
                              const std::string& contentType, std::vector<uint8_t> body);

    // A status with an empty body.
    static void replyWithStatus(SoupServerMessage* msg, unsigned status);

    // Whether a conditional request's validators match the file's: If-None-Match (a list of
    // tags, "*", weak tags compared weakly) when present, else If-Modified-Since (whole
    // seconds). Both values may be absent.
    static bool notModified(const char* ifNoneMatch, const char* ifModifiedSince,
                            const std::string& entityTag, int64_t modifiedSeconds);
};
