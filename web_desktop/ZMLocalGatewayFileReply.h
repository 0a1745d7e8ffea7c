// Which file of the web bundle answers a request, and the content type it is sent with.
#pragma once

#include <optional>

class StaticFileCache;
#include <string>

class ZMLocalGatewayFileReply {
  public:
    ZMLocalGatewayFileReply() = delete;

    // Maps a request URI as received (path, then "?" and the query when there is one) to a path
    // under `documentRoot`, or nothing. Directories answer with their "index.html" or
    // "index.htm"; a URI starting with "/rozo" or "/ospcweb" that names nothing falls back to
    // the root's own "index.html"; the exact URI "/ospcweb/baidu-disk" is read as
    // "/ospcweb/index.html". The result never lies outside the root; it may name no file (a
    // reply is made only for an existing regular file, see isServableFile). `tag` names the
    // connection in console lines. With a `cache`, paths are looked up through it (at most once a
    // second each); without, on the disk every time.
    static std::optional<std::string> filePathForURI(const std::string& documentRoot,
                                                     const std::string& uriText,
                                                     const void* tag = nullptr,
                                                     StaticFileCache* cache = nullptr);

    // True for an existing regular file (links followed).
    static bool isServableFile(const std::string& path);

    // Content type by the lower-cased extension of the path; "text/plain" for any other.
    static std::string contentTypeForPath(const std::string& path);
};
