/*
 * Builds the reply for one regular file. make() takes the status and, for small files, the bytes
 * from the cache, or else opens the file, and derives the validators from whichever it will send.
 * notModified() can then end the reply as a 304; otherwise rangeStillValid() and singleRange()
 * decide between one part and the whole. The body leaves as an offset and a length, either into
 * shared cached bytes or into an open descriptor carried by the response.
 */
#include "http/StaticFileReply.h"

#include "http/StaticFileCache.h"
#include "platform/GObjectRef.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// The result is a view into `text`, so it is valid only as long as the caller's characters are.
std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Dropping the prefix on both sides gives the weak comparison: W/"a" and "a" count as equal.
std::string_view withoutWeakPrefix(std::string_view tag) {
    if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
    return tag;
}

// Decimal digits only; false when empty or too long to be a file offset.
bool parseOffset(std::string_view text, uint64_t* value) {
    // Eighteen digits stay below 10^18, so the sum can't overflow and the value also fits a signed
    // 64-bit offset.
    if (text.empty() || text.size() > 18) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = result;
    return true;
}

}  // namespace

bool StaticFileReply::notModified(std::optional<std::string_view> ifNoneMatch,
                                  std::optional<std::string_view> ifModifiedSince,
                                  const std::string& entityTag, int64_t modifiedSeconds) {
    // When If-None-Match is present it decides alone: a list without a match returns false and the
    // date isn't consulted.
    if (ifNoneMatch) {
        std::string_view list = *ifNoneMatch;
        std::string_view own = withoutWeakPrefix(entityTag);
        while (!list.empty()) {
            size_t comma = list.find(',');
            // For the list W/"a", "b" and the file's tag "b", the first round compares "a" and
            // moves past the comma; the second finds "b". Without a comma, substr takes all that
            // is left.
            std::string_view tag = trimmed(list.substr(0, comma));
            if (tag == "*" || (!tag.empty() && withoutWeakPrefix(tag) == own)) return true;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        return false;
    }
    if (!ifModifiedSince) return false;
    std::string text(*ifModifiedSince);
    GDateTimeRef since(soup_date_time_new_from_http_string(text.c_str()));
    // An unreadable date is ignored, which leads to a full reply.
    if (!since) return false;
    // HTTP dates have no fractions. A file changed at 10.7 s has modifiedSeconds 10, so a client
    // that returns that date matches through the equality.
    return modifiedSeconds <= g_date_time_to_unix(since.get());
}

bool StaticFileReply::rangeStillValid(std::optional<std::string_view> ifRange,
                                      const std::string& entityTag,
                                      const std::string& lastModified) {
    if (!ifRange) return true;
    std::string_view value = trimmed(*ifRange);
    // A tag starts with a quote or W/, a date with a weekday name. "Wed" also begins with W, hence
    // the test of two characters.
    bool isTag = !value.empty() && (value.front() == '"' || value.substr(0, 2) == "W/");
    if (isTag) {
        // Strong comparison: a weak tag never matches.
        return value.front() == '"' && !entityTag.empty() && entityTag.front() == '"' &&
               value == entityTag;
    }
    // Compared as text, so the same moment written in another date format doesn't match and the
    // whole file is sent.
    return !lastModified.empty() && value == lastModified;
}

// In a body of 1000 bytes, "bytes=0-99" gives 0 and 99, "bytes=900-" and "bytes=-100" both give
// 900 and 999, and "bytes=500-5000" is cut to 500 and 999. "bytes=1000-" gives nothing, as the
// last byte is 999.
std::optional<std::pair<uint64_t, uint64_t>> StaticFileReply::singleRange(std::string_view field,
                                                                          uint64_t size) {
    field = trimmed(field);
    // The length is tested first because a string_view need not end with a null; the comparison
    // then reads six characters that exist.
    if (field.size() < 6 || g_ascii_strncasecmp(field.data(), "bytes=", 6) != 0) {
        return std::nullopt;
    }
    std::string_view spec = trimmed(field.substr(6));
    // An empty body has no last byte, and size - 1 below would wrap around to a huge number.
    if (spec.find(',') != std::string_view::npos || size == 0) return std::nullopt;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view first = trimmed(spec.substr(0, dash));
    std::string_view last = trimmed(spec.substr(dash + 1));
    uint64_t start = 0;
    uint64_t end = 0;
    if (first.empty()) {
        // The last N bytes.
        uint64_t count = 0;
        if (!parseOffset(last, &count) || count == 0) return std::nullopt;
        // Asking for more than the body holds means all of it; the test keeps the unsigned
        // subtraction from wrapping.
        start = count >= size ? 0 : size - count;
        return std::make_pair(start, size - 1);
    }
    if (!parseOffset(first, &start) || start >= size) return std::nullopt;
    if (last.empty()) return std::make_pair(start, size - 1);
    if (!parseOffset(last, &end) || end < start) return std::nullopt;
    // Since start is below size and end isn't below start, cutting end to the last byte can't put
    // it before start.
    return std::make_pair(start, std::min(end, size - 1));
}

std::optional<GatewayHttpServer::Response> StaticFileReply::make(const HttpRequestHead& request,
                                                                 StaticFileCache& cache,
                                                                 const std::string& path,
                                                                 const Options& options) {
    StaticFileCache::Status status = cache.status(path);
    if (status.kind != StaticFileCache::Kind::Regular) return std::nullopt;

    GatewayHttpServer::Response response;
    std::shared_ptr<const StaticFileCache::Contents> contents = cache.contents(path, status);
    if (contents) {
        // The file may have changed since the status was looked up. Size and validators must
        // describe the bytes that are sent, so the status taken with them replaces the earlier
        // one.
        status = contents->status;
    } else {
        response.fileFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (response.fileFd < 0) return std::nullopt;
        // For the same reason the open descriptor is asked again: the path may by now name another
        // file than the one opened.
        status = StaticFileCache::lookUp(response.fileFd);
        if (status.kind != StaticFileCache::Kind::Regular) return std::nullopt;
    }
    std::string entityTag = contents ? contents->entityTag : status.entityTag();
    std::string lastModified =
        contents ? contents->lastModified : StaticFileCache::httpDate(status.modifiedSeconds);

    auto& fields = response.fields;
    // These fields are added before the conditional test so that a 304 carries them too; the
    // content type and range fields follow only for a full or partial reply.
    if (!entityTag.empty()) fields.emplace_back("ETag", entityTag);
    if (!lastModified.empty()) fields.emplace_back("Last-Modified", lastModified);
    if (!options.cacheControl.empty()) fields.emplace_back("Cache-Control", options.cacheControl);

    if (notModified(request.field("If-None-Match"), request.field("If-Modified-Since"), entityTag,
                    status.modifiedSeconds)) {
        response.status = 304;
        response.closeFile();
        return response;
    }

    uint64_t size = status.size;
    uint64_t start = 0;
    uint64_t length = size;
    // A range is considered only when a body will be sent. If any check fails, start and length
    // keep their values for the whole file.
    if (!options.headersOnly &&
        rangeStillValid(request.field("If-Range"), entityTag, lastModified)) {
        if (std::optional<std::string_view> range = request.field("Range")) {
            if (auto bytes = singleRange(*range, size)) {
                start = bytes->first;
                // Both ends are inclusive: bytes 0 to 99 make a length of 100.
                length = bytes->second - bytes->first + 1;
                response.status = 206;
                fields.emplace_back("Content-Range", "bytes " + std::to_string(bytes->first) + "-" +
                                                         std::to_string(bytes->second) + "/" +
                                                         std::to_string(size));
            }
        }
    }
    fields.emplace_back("Content-Type", options.contentType);
    fields.emplace_back("Accept-Ranges", "bytes");
    response.headersOnly = options.headersOnly;
    // The response takes its own reference to the bytes, so they outlive an eviction from the
    // cache while the reply is still being sent.
    if (contents) {
        // The kept bytes themselves go out: nothing is copied.
        response.bytes.reset(g_bytes_ref(contents->bytes.get()));
        response.bytesOffset = static_cast<size_t>(start);
        response.bytesLength = static_cast<size_t>(length);
    } else {
        response.fileOffset = start;
        response.fileLength = length;
    }
    return response;
}
