// The reply of the gateway's server for a static file: small files from memory (through the
// file cache), larger ones from an open descriptor, with validators, conditional requests (304)
// and a single byte range (206).
#pragma once

#include "http/GatewayHttpServer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class StaticFileCache;

class StaticFileReply {
  public:
    struct Options {
        std::string contentType;
        std::string cacheControl;  // sent when not empty
        bool headersOnly = false;  // HEAD: the header fields only
    };

    StaticFileReply() = delete;

    // The reply for the regular file at `path`, looked up through `cache`. Carries an ETag and
    // a Last-Modified; a request whose If-None-Match (or, without one, If-Modified-Since)
    // matches gets 304 with no body; a GET with one satisfiable byte range gets 206 and that
    // range. Nothing when the file cannot be opened.
    static std::optional<GatewayHttpServer::Response> make(const HttpRequestHead& request,
                                                           StaticFileCache& cache,
                                                           const std::string& path,
                                                           const Options& options);

    // Whether a conditional request's validators match the file's: If-None-Match (a list of
    // tags, "*", weak tags compared weakly) when present, else If-Modified-Since (whole
    // seconds). Both values may be absent.
    static bool notModified(std::optional<std::string_view> ifNoneMatch,
                            std::optional<std::string_view> ifModifiedSince,
                            const std::string& entityTag, int64_t modifiedSeconds);

    // Whether a "Range" may be honoured given the request's If-Range (absent: yes): an
    // entity-tag must equal the file's strong tag, a date must be the file's Last-Modified
    // exactly (RFC 9110, section 13.1.5). Otherwise the whole file is sent.
    static bool rangeStillValid(std::optional<std::string_view> ifRange,
                                const std::string& entityTag, const std::string& lastModified);

    // The first and last byte of the one range a "Range" field asks for in a body of `size`
    // bytes. Nothing when the field is malformed, asks for several ranges or for none that the
    // body holds: the whole body is sent then.
    static std::optional<std::pair<uint64_t, uint64_t>> singleRange(std::string_view field,
                                                                    uint64_t size);
};
