#include "platform/HttpServerReplies.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>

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
    GIOStream* stream = nullptr;
    GSocket* socket = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    std::string text;
    gsize drained = 0;

    Refusal() { liveRefusals().insert(this); }
    ~Refusal() {
        liveRefusals().erase(this);
        g_object_unref(cancellable);
        if (stream) {
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
        }
        if (socket) g_object_unref(socket);
    }
};

void drainNext(Refusal* refusal);

void drained(GObject* source, GAsyncResult* result, gpointer data) {
    auto* refusal = static_cast<Refusal*>(data);
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    gsize size = bytes ? g_bytes_get_size(bytes) : 0;
    if (bytes) g_bytes_unref(bytes);
    refusal->drained += size;
    if (size == 0 || refusal->drained >= kDrainLimit) {
        delete refusal;
        return;
    }
    drainNext(refusal);
}

void drainNext(Refusal* refusal) {
    g_input_stream_read_bytes_async(g_io_stream_get_input_stream(refusal->stream), kDrainBlock,
                                    G_PRIORITY_DEFAULT, refusal->cancellable, drained, refusal);
}

void refusalWritten(GObject* source, GAsyncResult* result, gpointer data) {
    auto* refusal = static_cast<Refusal*>(data);
    gboolean ok =
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    if (!ok || !refusal->socket) {
        delete refusal;
        return;
    }
    g_socket_shutdown(refusal->socket, FALSE, TRUE, nullptr);
    g_socket_set_timeout(refusal->socket, kDrainTimeoutSeconds);
    drainNext(refusal);
}

// ---------------------------------------------------------------------------
// File streaming: one chunk is appended at a time; the next is read when the last was written.

constexpr size_t kFileChunk = 64 * 1024;

struct FileStream {
    int fd = -1;
    goffset offset = 0;
    goffset remaining = 0;
    ~FileStream() {
        if (fd >= 0) close(fd);
    }
};

// Appends the next chunk; completes the body at the end or on a read error (the client then
// sees a short body and the connection closes).
void appendNextChunk(SoupServerMessage* msg, FileStream* stream) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (stream->remaining <= 0) {
        soup_message_body_complete(body);
        return;
    }
    size_t want = static_cast<size_t>(std::min<goffset>(stream->remaining, kFileChunk));
    auto* buffer = static_cast<char*>(g_malloc(want));
    ssize_t got;
    do {
        got = pread(stream->fd, buffer, want, stream->offset);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        g_free(buffer);
        stream->remaining = 0;
        soup_message_body_complete(body);
        return;
    }
    stream->offset += got;
    stream->remaining -= got;
    soup_message_body_append(body, SOUP_MEMORY_TAKE, buffer, static_cast<gsize>(got));
}

void wroteChunk(SoupServerMessage* msg, gpointer data) {
    appendNextChunk(msg, static_cast<FileStream*>(data));
}

void deleteFileStream(gpointer data) {
    delete static_cast<FileStream*>(data);
}

}  // namespace

void HttpServerReplies::rejectBeforeBody(SoupServerMessage* msg, unsigned status,
                                         const Headers& extraHeaders) {
    auto* refusal = new Refusal;
    GSocket* socket = soup_server_message_get_socket(msg);
    refusal->socket = socket ? G_SOCKET(g_object_ref(socket)) : nullptr;
    const char* version =
        soup_server_message_get_http_version(msg) == SOUP_HTTP_1_0 ? "HTTP/1.0" : "HTTP/1.1";
    refusal->text = std::string(version) + " " + std::to_string(status) + " " +
                    soup_status_get_phrase(status) + "\r\n";
    for (const auto& [name, value] : extraHeaders) refusal->text += name + ": " + value + "\r\n";
    refusal->text += "Content-Length: 0\r\nConnection: close\r\n\r\n";

    refusal->stream = soup_server_message_steal_connection(msg);
    if (!refusal->stream) {
        delete refusal;
        return;
    }
    g_output_stream_write_all_async(g_io_stream_get_output_stream(refusal->stream),
                                    refusal->text.data(), refusal->text.size(), G_PRIORITY_DEFAULT,
                                    refusal->cancellable, refusalWritten, refusal);
}

void HttpServerReplies::cancelRefusals() {
    for (Refusal* refusal : std::set<Refusal*>(liveRefusals())) {
        g_cancellable_cancel(refusal->cancellable);
    }
}

bool HttpServerReplies::replyWithFile(SoupServerMessage* msg, const std::string& path,
                                      const std::string& contentType, bool headersOnly) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    auto* stream = new FileStream;
    stream->fd = fd;
    goffset size = info.st_size;
    goffset start = 0;
    goffset length = size;
    unsigned status = SOUP_STATUS_OK;

    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    SoupRange* ranges = nullptr;
    int rangeCount = 0;
    if (!headersOnly && size > 0 &&
        soup_message_headers_get_ranges(request, size, &ranges, &rangeCount)) {
        // One range is answered as such; several are answered with the whole file.
        if (rangeCount == 1) {
            start = ranges[0].start;
            length = ranges[0].end - ranges[0].start + 1;
            status = SOUP_STATUS_PARTIAL_CONTENT;
            soup_message_headers_set_content_range(response, ranges[0].start, ranges[0].end, size);
        }
        soup_message_headers_free_ranges(request, ranges);
    }

    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_replace(response, "Content-Type", contentType.c_str());
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    soup_message_headers_set_content_length(response, length);
    if (headersOnly || length == 0) {
        delete stream;
        return true;
    }
    stream->offset = start;
    stream->remaining = length;
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    g_object_set_data_full(G_OBJECT(msg), "orvalle-file-stream", stream, deleteFileStream);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(wroteChunk), stream);
    appendNextChunk(msg, stream);
    return true;
}

void HttpServerReplies::replyWithData(SoupServerMessage* msg, unsigned status,
                                      const std::string& contentType,
                                      const std::vector<uint8_t>& body) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, contentType.c_str(), SOUP_MEMORY_COPY,
                                     reinterpret_cast<const char*>(body.data()), body.size());
}

void HttpServerReplies::replyWithStatus(SoupServerMessage* msg, unsigned status) {
    soup_server_message_set_status(msg, status, nullptr);
}
