#include "platform/HttpServerReplies.h"

#include "platform/GObjectRef.h"
#include "platform/StaticFileCache.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------
// Refusal before the body: write the status line on the taken connection, shut our side, drain
// what the client still sends (bounded in bytes and by the socket's time-out), then close.

constexpr gsize kDrainLimit = 1 << 20;
constexpr guint kDrainTimeoutSeconds = 2;
constexpr gsize kDrainBlock = 16 * 1024;

struct Refusal;

// The refusals still writing or draining on this thread (a server thread), so that stopping the
// server can end them instead of leaving their connections open on a loop that no longer runs.
std::set<Refusal*>& liveRefusals() {
    thread_local std::set<Refusal*> live;
    return live;
}

struct Refusal {
    GObjectRef<GIOStream> stream;
    GObjectRef<GSocket> socket;
    GObjectRef<GCancellable> cancellable = adoptRef(g_cancellable_new());
    std::string text;
    gsize drained = 0;

    Refusal() { liveRefusals().insert(this); }
    ~Refusal() {
        liveRefusals().erase(this);
        if (stream) g_io_stream_close(stream.get(), nullptr, nullptr);
    }
};

void drainNext(Refusal* refusal);

void drained(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Refusal> refusal(static_cast<Refusal*>(data));
    GBytesRef bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr));
    gsize size = bytes ? g_bytes_get_size(bytes.get()) : 0;
    refusal->drained += size;
    if (size == 0 || refusal->drained >= kDrainLimit) return;
    drainNext(refusal.release());
}

void drainNext(Refusal* refusal) {
    g_input_stream_read_bytes_async(g_io_stream_get_input_stream(refusal->stream.get()),
                                    kDrainBlock, G_PRIORITY_DEFAULT, refusal->cancellable.get(),
                                    drained, refusal);
}

void refusalWritten(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Refusal> refusal(static_cast<Refusal*>(data));
    gboolean ok =
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    if (!ok || !refusal->socket) return;
    g_socket_shutdown(refusal->socket.get(), FALSE, TRUE, nullptr);
    g_socket_set_timeout(refusal->socket.get(), kDrainTimeoutSeconds);
    drainNext(refusal.release());
}

// ---------------------------------------------------------------------------
// Validators

std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string_view withoutWeakPrefix(std::string_view tag) {
    if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
    return tag;
}

// ---------------------------------------------------------------------------
// File streaming: one chunk is appended at a time; the next is read when the last was written.

struct FileStream {
    int fd = -1;
    goffset offset = 0;
    goffset remaining = 0;
    ~FileStream() { closeFile(); }
    // The file is closed as soon as its last byte has been read: the message may outlive its
    // reply by a long way (a kept-alive connection holds on to its latest request).
    void closeFile() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// Appends the next chunk; completes the body at the end or on a read error (the client then
// sees a short body and the connection closes).
void appendNextChunk(SoupServerMessage* msg, FileStream* stream) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (stream->remaining <= 0) {
        stream->closeFile();
        soup_message_body_complete(body);
        return;
    }
    size_t want = static_cast<size_t>(
        std::min<goffset>(stream->remaining, HttpServerReplies::kFileChunkBytes));
    auto* buffer = static_cast<char*>(g_malloc(want));
    ssize_t got;
    do {
        got = pread(stream->fd, buffer, want, stream->offset);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        g_free(buffer);
        stream->remaining = 0;
        stream->closeFile();
        soup_message_body_complete(body);
        return;
    }
    stream->offset += got;
    stream->remaining -= got;
    GBytesRef chunk(g_bytes_new_take(buffer, static_cast<gsize>(got)));
    soup_message_body_append_bytes(body, chunk.get());
}

void wroteChunk(SoupServerMessage* msg, gpointer data) {
    appendNextChunk(msg, static_cast<FileStream*>(data));
}

void deleteFileStream(gpointer data) {
    delete static_cast<FileStream*>(data);
}

void setHeader(SoupMessageHeaders* headers, const char* name, const std::string& value) {
    if (!value.empty()) soup_message_headers_replace(headers, name, value.c_str());
}

}  // namespace

void HttpServerReplies::rejectBeforeBody(SoupServerMessage* msg, unsigned status,
                                         const Headers& extraHeaders) {
    auto refusal = std::make_unique<Refusal>();
    refusal->socket = retainRef(soup_server_message_get_socket(msg));
    const char* version =
        soup_server_message_get_http_version(msg) == SOUP_HTTP_1_0 ? "HTTP/1.0" : "HTTP/1.1";
    refusal->text = std::string(version) + " " + std::to_string(status) + " " +
                    soup_status_get_phrase(status) + "\r\n";
    for (const auto& [name, value] : extraHeaders) refusal->text += name + ": " + value + "\r\n";
    refusal->text += "Content-Length: 0\r\nConnection: close\r\n\r\n";

    refusal->stream = adoptRef(soup_server_message_steal_connection(msg));
    if (!refusal->stream) return;
    Refusal* raw = refusal.release();
    g_output_stream_write_all_async(g_io_stream_get_output_stream(raw->stream.get()),
                                    raw->text.data(), raw->text.size(), G_PRIORITY_DEFAULT,
                                    raw->cancellable.get(), refusalWritten, raw);
}

void HttpServerReplies::cancelRefusals() {
    for (Refusal* refusal : std::set<Refusal*>(liveRefusals())) {
        g_cancellable_cancel(refusal->cancellable.get());
    }
}

bool HttpServerReplies::notModified(const char* ifNoneMatch, const char* ifModifiedSince,
                                    const std::string& entityTag, int64_t modifiedSeconds) {
    if (ifNoneMatch) {
        std::string_view list(ifNoneMatch);
        std::string_view own = withoutWeakPrefix(entityTag);
        while (!list.empty()) {
            size_t comma = list.find(',');
            std::string_view tag = trimmed(list.substr(0, comma));
            if (tag == "*" || (!tag.empty() && withoutWeakPrefix(tag) == own)) return true;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        return false;
    }
    if (!ifModifiedSince) return false;
    GDateTime* since = soup_date_time_new_from_http_string(ifModifiedSince);
    if (!since) return false;
    bool unchanged = modifiedSeconds <= g_date_time_to_unix(since);
    g_date_time_unref(since);
    return unchanged;
}

bool HttpServerReplies::replyWithFile(SoupServerMessage* msg, StaticFileCache& cache,
                                      const std::string& path, const FileReply& reply) {
    StaticFileCache::Status status = cache.status(path);
    if (status.kind != StaticFileCache::Kind::Regular) return false;

    std::shared_ptr<const StaticFileCache::Contents> contents = cache.contents(path, status);
    std::unique_ptr<FileStream> stream;
    if (contents) {
        status = contents->status;
    } else {
        stream = std::make_unique<FileStream>();
        stream->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (stream->fd < 0) return false;
        status = StaticFileCache::lookUp(stream->fd);
        if (status.kind != StaticFileCache::Kind::Regular) return false;
    }
    std::string entityTag = contents ? contents->entityTag : status.entityTag();
    std::string lastModified =
        contents ? contents->lastModified : StaticFileCache::httpDate(status.modifiedSeconds);

    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    setHeader(response, "ETag", entityTag);
    setHeader(response, "Last-Modified", lastModified);
    setHeader(response, "Cache-Control", reply.cacheControl);

    if (notModified(soup_message_headers_get_one(request, "If-None-Match"),
                    soup_message_headers_get_one(request, "If-Modified-Since"), entityTag,
                    status.modifiedSeconds)) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_MODIFIED, nullptr);
        return true;
    }

    goffset size = static_cast<goffset>(status.size);
    goffset start = 0;
    goffset length = size;
    unsigned code = SOUP_STATUS_OK;
    SoupRange* ranges = nullptr;
    int rangeCount = 0;
    if (!reply.headersOnly && size > 0 &&
        soup_message_headers_get_ranges(request, size, &ranges, &rangeCount)) {
        // One range is answered as such; several are answered with the whole file.
        if (rangeCount == 1) {
            start = ranges[0].start;
            length = ranges[0].end - ranges[0].start + 1;
            code = SOUP_STATUS_PARTIAL_CONTENT;
            soup_message_headers_set_content_range(response, ranges[0].start, ranges[0].end, size);
        }
        soup_message_headers_free_ranges(request, ranges);
    }

    soup_server_message_set_status(msg, code, nullptr);
    soup_message_headers_replace(response, "Content-Type", reply.contentType.c_str());
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    soup_message_headers_set_content_length(response, length);
    if (reply.headersOnly || length == 0) return true;

    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (contents) {
        // The kept bytes themselves (or a view into them) go to the server: nothing is copied.
        GBytesRef part(g_bytes_new_from_bytes(contents->bytes.get(), static_cast<gsize>(start),
                                              static_cast<gsize>(length)));
        soup_message_body_append_bytes(body, part.get());
        return true;
    }
    stream->offset = start;
    stream->remaining = length;
    soup_message_body_set_accumulate(body, FALSE);
    FileStream* raw = stream.release();
    g_object_set_data_full(G_OBJECT(msg), "orvalle-file-stream", raw, deleteFileStream);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(wroteChunk), raw);
    appendNextChunk(msg, raw);
    return true;
}

void HttpServerReplies::replyWithData(SoupServerMessage* msg, unsigned status,
                                      const std::string& contentType, std::vector<uint8_t> body) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(response, "Content-Type", contentType.c_str());
    auto* held = new std::vector<uint8_t>(std::move(body));
    GBytesRef bytes(g_bytes_new_with_free_func(
        held->data(), held->size(),
        [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, held));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes.get());
}

void HttpServerReplies::replyWithStatus(SoupServerMessage* msg, unsigned status) {
    soup_server_message_set_status(msg, status, nullptr);
}
