/*
 * Serves a local folder as the device's file store over HTTP: ranged downloads, download
 * addresses, resumable uploads, and the listing and creation of folders. Two handlers share one
 * State; the download handler also answers address requests, and the other checks the token before
 * it picks an operation. A download or upload in progress is an object attached to its message and
 * freed with it, fed by libsoup's signals piece by piece. Tests change the settings and read the
 * request logs under the state's mutex, while the list of stalled downloads is touched on the
 * server's thread alone.
 */
#include "sim/SimFileService.h"

#include <libsoup/soup.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace sim {

namespace {

// The most a download reads from disk in one step, which bounds the memory that a large file
// takes.
constexpr size_t kPiece = 1024 * 1024;

// The text is copied into the response because the local string is gone before libsoup writes it
// out.
void answerJson(SoupServerMessage* msg, unsigned status, const json& body) {
    std::string text = body.dump();
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(),
                                     text.size());
}

// Failures of the service itself travel in "code" under HTTP status 200; callers of this must not
// expect an HTTP error.
void answerResult(SoupServerMessage* msg, int code, const std::string& message, json data) {
    answerJson(msg, 200, json{{"code", code}, {"msg", message}, {"data", std::move(data)}});
}

// A missing item and an empty one both come back as "".
std::string queryItem(GHashTable* query, const char* name) {
    const char* value =
        query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
    return value ? value : "";
}

// Accepts absolute paths without a ".." part. "/a/../b" splits into "", "a", ".." and is refused,
// while "/a..b" passes because only a whole part counts.
bool safeDevicePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t start = 0;
    // After the last part `start` becomes size + 1, which ends the loop; `<=` still lets the empty
    // part after a trailing slash through.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return false;
        start = end + 1;
    }
    // A NUL inside the string would cut the path short at c_str(), so the file opened would not be
    // the one checked.
    return path.find('\0') == std::string::npos;
}

// Reads plain decimal digits and gives -1 for anything else, including a sign or an empty text.
// Eighteen digits at most stay below the int64_t limit, so the sum cannot overflow.
int64_t numberFrom(const std::string& text) {
    if (text.empty() || text.size() > 18) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// One download reply under way. The message owns it, and its destructor closes the file however
// the reply ends.
struct DownloadStream {
    std::shared_ptr<SimFileService::State> state;
    int fd = -1;
    // Position of the next read in the file, which starts at the beginning of the requested range;
    // `sent` counts from zero for each reply.
    goffset offset = 0;
    goffset remaining = 0;
    uint64_t sent = 0;
    bool done = false;
    // Not a counted reference: the message owns this object, and a reference back would keep both
    // alive for good.
    SoupServerMessage* msg = nullptr;
    ~DownloadStream() {
        if (fd >= 0) close(fd);
    }
};

// One upload request, passed along three steps: gotHeaders() decides where it goes, gotChunk()
// writes the bytes, and onUploadChunk() answers by what the fields then say.
struct UploadChunk {
    int fd = -1;
    // Where this chunk starts. When the code is 1 it holds the size of the part file instead,
    // which is the offset the client is told.
    uint64_t offset = 0;
    uint64_t written = 0;
    uint64_t size = 0;
    std::string partPath;
    std::string finalPath;
    int code = 0;  // 0 fine, 1 offset differs, 3 refused
    bool writeFailed = false;
    ~UploadChunk() {
        if (fd >= 0) close(fd);
    }
};

// A missing file counts as 0 bytes, so an upload nobody has begun is one that continues at offset
// 0.
uint64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// The mutex guards the settings and logs that tests and the server's thread share. `root` is read
// without it, as it is set before the handlers are registered and not changed afterwards.
struct SimFileService::State {
    std::string root;
    mutable std::mutex mutex;
    // Bytes each reply may send before it stalls; 0 means no stall.
    uint64_t stallAfter = 0;
    unsigned failStatus = 0;
    int failCount = 0;
    std::string token;
    std::vector<std::string> ranges;
    std::map<std::string, std::string> addresses;
    std::vector<json> addressRequests;
    std::vector<uint64_t> chunkOffsets;
    std::map<std::string, std::vector<json>> listedEntries;
    std::vector<std::string> foldersCreated;
    int failLists = 0;
    json failListReply;
    std::vector<json> listRequests;
    std::vector<DownloadStream*> stalled;  // server thread only

    // Plain joining works because device paths begin with "/".
    std::string local(const std::string& devicePath) const { return root + devicePath; }
    // The token comes as "Authorization: Bearer <token>", or as "kid" in the JSON body of a
    // listing (the form of the pages' calls through the program's gateway).
    bool tokenOk(SoupServerMessage* msg, const std::string& bodyKid = "") const {
        std::lock_guard<std::mutex> lock(mutex);
        // With no token set, each request passes.
        if (token.empty()) return true;
        if (!bodyKid.empty() && bodyKid == token) return true;
        const char* given = soup_message_headers_get_one(
            soup_server_message_get_request_headers(msg), "Authorization");
        return given && std::string(given) == "Bearer " + token;
    }
};

namespace {

// Adds one piece to the reply. onDownload() calls it for the first, wroteChunk() after each piece
// has gone out, and a release for a stalled reply, so no more than one piece is queued at a time.
void appendNext(DownloadStream* stream) {
    SoupMessageBody* body = soup_server_message_get_response_body(stream->msg);
    if (stream->remaining <= 0) {
        soup_message_body_complete(body);
        return;
    }
    uint64_t stallAfter;
    {
        std::lock_guard<std::mutex> lock(stream->state->mutex);
        stallAfter = stream->state->stallAfter;
    }
    if (stallAfter > 0 && stream->sent >= stallAfter) {
        // Nothing more for now: the server pauses the reply until a release appends again.
        stream->state->stalled.push_back(stream);
        return;
    }
    size_t want = static_cast<size_t>(std::min<goffset>(stream->remaining, kPiece));
    // Cuts the piece so that the stall comes at the exact byte. With a limit of 1,500,000 the
    // first piece is 1,048,576 bytes and the second 451,424, and the next call parks the stream.
    if (stallAfter > 0)
        want = static_cast<size_t>(std::min<uint64_t>(want, stallAfter - stream->sent));
    auto* buffer = static_cast<char*>(g_malloc(want));
    ssize_t got = pread(stream->fd, buffer, want, stream->offset);
    // The file ended early or could not be read. Ending the body here keeps the reply from waiting
    // for bytes that will not come.
    if (got <= 0) {
        g_free(buffer);
        stream->remaining = 0;
        soup_message_body_complete(body);
        return;
    }
    // A read may return less than was asked for, so the counters move by what was really read.
    stream->offset += got;
    stream->remaining -= got;
    stream->sent += static_cast<uint64_t>(got);
    // The GBytes takes over the buffer and the body keeps its own reference, so only the local one
    // is released.
    GBytes* bytes = g_bytes_new_take(buffer, static_cast<gsize>(got));
    soup_message_body_append_bytes(body, bytes);
    g_bytes_unref(bytes);
}

void wroteChunk(SoupServerMessage*, gpointer data) {
    appendNext(static_cast<DownloadStream*>(data));
}

// The stream is freed with its message soon after, so its pointer must leave the stalled list
// first. Both "finished" and "disconnected" lead here, and a second run finds nothing to remove.
void streamGone(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<DownloadStream*>(data);
    stream->done = true;
    auto& stalled = stream->state->stalled;
    for (auto it = stalled.begin(); it != stalled.end();) {
        it = *it == stream ? stalled.erase(it) : it + 1;
    }
}

void deleteStream(gpointer data) {
    delete static_cast<DownloadStream*>(data);
}

void onAddresses(SoupServerMessage* msg, SimFileService::State& state) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // An empty body has no data pointer. Text that is not JSON gives a discarded value instead of
    // an exception, and the answer is then an empty map.
    json request =
        json::parse(body->data ? std::string(body->data, body->length) : "", nullptr, false);
    json pathMap = json::object();
    // Held to the end, since both the log and the address table are used below; nothing called
    // from here takes the mutex again.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.addressRequests.push_back(request);
    if (request.is_object() && request.contains("paths") && request["paths"].is_array()) {
        for (const json& path : request["paths"]) {
            if (!path.is_string()) continue;
            std::string key = path.get<std::string>();
            auto known = state.addresses.find(key);
            if (known != state.addresses.end()) {
                pathMap[key] = known->second;
                continue;
            }
            // Slashes stay readable and other reserved characters are escaped, so "/Photos/my
            // pic.jpg" becomes "?path=/Photos/my%20pic.jpg" and an "&" in a name cannot end the
            // item.
            gchar* escaped = g_uri_escape_string(key.c_str(), "/", FALSE);
            pathMap[key] = std::string(SimFileService::kDownloadPath) + "?path=" + escaped;
            g_free(escaped);
        }
    }
    answerResult(msg, 0, "", json{{"pathMap", pathMap}});
}

void onDownload(SoupServer*, SoupServerMessage* msg, const char* requestPath, GHashTable* query,
                gpointer data) {
    // A copy of the shared pointer, so the state stays alive for the whole call.
    auto state = *static_cast<std::shared_ptr<SimFileService::State>*>(data);
    if (std::string(requestPath) == SimFileService::kAddressPath) return onAddresses(msg, *state);
    // libsoup also hands a handler the paths below its own, so the exact path is compared and the
    // others get 404.
    if (std::string(requestPath) != SimFileService::kDownloadPath) {
        return answerJson(msg, 404, json{{"code", 404}, {"msg", "no such endpoint"}});
    }
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    const char* range = soup_message_headers_get_one(request, "Range");
    unsigned failStatus = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Logged before a failure is played, so requests that fail on demand show up too. A
        // request without a Range header is logged as "".
        state->ranges.push_back(range ? range : "");
        if (state->failCount > 0) {
            --state->failCount;
            failStatus = state->failStatus;
        }
    }
    if (failStatus) return soup_server_message_set_status(msg, failStatus, nullptr);
    std::string path = queryItem(query, "path");
    if (!safeDevicePath(path)) return soup_server_message_set_status(msg, 400, nullptr);
    // A thumbnail kept for the file stands in for it.
    if (queryItem(query, "type") == "1") {
        const std::string thumbnail = std::string(SimFileService::kThumbnails) + path + ".jpg";
        // The suffix goes after the full name, so "/Photos/beach.jpg" looks for
        // "/Photos/beach.jpg.jpg" in the thumbnail folder. Without such a file the original is
        // sent.
        if (g_file_test(state->local(thumbnail).c_str(), G_FILE_TEST_IS_REGULAR)) path = thumbnail;
    }
    // Held by unique_ptr until the message takes it over, so each early return below closes the
    // file.
    auto stream = std::make_unique<DownloadStream>();
    stream->state = state;
    stream->fd = open(state->local(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // The type is checked on the opened descriptor, so it concerns the file that will be read. A
    // folder can also be opened for reading and has to be turned away here.
    if (stream->fd < 0 || fstat(stream->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return soup_server_message_set_status(msg, 404, nullptr);
    }
    goffset size = st.st_size;
    goffset start = 0;
    goffset length = size;
    unsigned status = 200;
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    SoupRange* ranges = nullptr;
    int count = 0;
    // No range can be met in an empty file, so the header is ignored there and the answer is 200
    // with no bytes.
    if (range && size > 0) {
        // libsoup works the header out against the file size. Exactly one range is served;
        // several, or one outside the file, get 416.
        if (!soup_message_headers_get_ranges(request, size, &ranges, &count) || count != 1) {
            if (ranges) soup_message_headers_free_ranges(request, ranges);
            soup_message_headers_set_content_range(response, 0, -1, size);
            return soup_server_message_set_status(msg, 416, nullptr);
        }
        start = ranges[0].start;
        // The end is inclusive, hence the + 1: "bytes=200-299" gives start 200 and length 299 -
        // 200 + 1 = 100.
        length = ranges[0].end - ranges[0].start + 1;
        status = 206;
        soup_message_headers_set_content_range(response, ranges[0].start, ranges[0].end, size);
        soup_message_headers_free_ranges(request, ranges);
    }
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_replace(response, "Content-Type", "application/octet-stream");
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    // The length is given up front because the body is appended piece by piece and its total is
    // not known to libsoup.
    soup_message_headers_set_content_length(response, length);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (length == 0) {
        soup_message_body_complete(body);
        return;
    }
    // Without this libsoup would keep each piece already written, and a large file would end up in
    // memory as a whole.
    soup_message_body_set_accumulate(body, FALSE);
    stream->offset = start;
    stream->remaining = length;
    stream->msg = msg;
    DownloadStream* raw = stream.release();
    // The message owns the stream from here on, so the raw pointer given to the signals below is
    // valid for as long as they can fire.
    g_object_set_data_full(G_OBJECT(msg), "sim-download", raw, deleteStream);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(wroteChunk), raw);
    g_signal_connect(msg, "finished", G_CALLBACK(streamGone), raw);
    g_signal_connect(msg, "disconnected", G_CALLBACK(streamGone), raw);
    appendNext(raw);
}

// Tells the client where to continue: the size of the part file already held, or 0 when there is
// none.
void onUploadOffset(SoupServerMessage* msg, SimFileService::State& state) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    json request =
        json::parse(body->data ? std::string(body->data, body->length) : "", nullptr, false);
    std::string path =
        request.is_object() && request.contains("path") && request["path"].is_string()
            ? request["path"].get<std::string>()
            : "";
    int64_t size =
        request.is_object() && request.contains("size") && request["size"].is_number_integer()
            ? request["size"].get<int64_t>()
            : -1;
    if (!safeDevicePath(path) || size < 0)
        return answerResult(msg, 3, "bad request", json::object());
    std::string part = state.local(path) + SimFileService::kUploadSuffix;
    uint64_t held = fileSize(part);
    // A part longer than the announced file cannot be its beginning. With 5000 bytes held for a
    // file of 3000, the part is emptied and the upload starts again at 0.
    if (held > static_cast<uint64_t>(size)) {
        if (truncate(part.c_str(), 0) != 0) held = 0;
        held = 0;
    }
    bool complete = false;
    // An empty file has no chunk to send, so it is created here under its final name and reported
    // complete at once.
    if (size == 0) {
        int fd = open(state.local(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        complete = fd >= 0;
    }
    answerResult(msg, 0, "", json{{"offset", held}, {"complete", complete}});
}

// Runs for each piece of the body as it arrives. Once the chunk is refused or a write has failed,
// the remaining pieces are dropped and onUploadChunk() reports the reason.
void gotChunk(SoupServerMessage*, GBytes* chunk, gpointer data) {
    auto* upload = static_cast<UploadChunk*>(data);
    if (upload->code != 0 || upload->fd < 0 || upload->writeFailed) return;
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    // pwrite may take only part of the bytes, or be interrupted before it takes any, so the loop
    // goes on from what was written.
    while (size > 0) {
        ssize_t wrote =
            pwrite(upload->fd, bytes, size, static_cast<off_t>(upload->offset + upload->written));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            upload->writeFailed = true;
            return;
        }
        upload->written += static_cast<uint64_t>(wrote);
        bytes += wrote;
        size -= static_cast<gsize>(wrote);
    }
}

void deleteUpload(gpointer data) {
    delete static_cast<UploadChunk*>(data);
}

// Before the body of a chunk arrives: where it goes, so that it streams to the disk.
void gotHeaders(SoupServerMessage* msg, gpointer data) {
    auto* state = static_cast<SimFileService::State*>(data);
    GUri* uri = soup_server_message_get_uri(msg);
    // Other requests must keep their body in memory, as their handlers parse it as JSON; only
    // chunk uploads are redirected.
    if (std::string(g_uri_get_path(uri)) != SimFileService::kUploadChunkPath) return;
    // The request handler, which would get the parsed query, has not run yet at this point, so the
    // query is parsed here.
    GHashTable* query = g_uri_get_query(uri) ? g_uri_parse_params(g_uri_get_query(uri), -1, "&",
                                                                  G_URI_PARAMS_NONE, nullptr)
                                             : nullptr;
    auto upload = std::make_unique<UploadChunk>();
    std::string path = queryItem(query, "path");
    int64_t offset = numberFrom(queryItem(query, "offset"));
    int64_t size = numberFrom(queryItem(query, "size"));
    if (query) g_hash_table_unref(query);
    // An offset equal to the size is allowed, since a chunk may add nothing to a part that is
    // already whole.
    if (!safeDevicePath(path) || offset < 0 || size < 0 || offset > size) {
        upload->code = 3;
    } else {
        upload->offset = static_cast<uint64_t>(offset);
        upload->size = static_cast<uint64_t>(size);
        upload->finalPath = state->local(path);
        upload->partPath = upload->finalPath + SimFileService::kUploadSuffix;
        uint64_t held = fileSize(upload->partPath);
        // A chunk must start exactly where the part ends, or the file would get a gap or an
        // overlap. With 4096 bytes held, a chunk for 8192 gets code 1 and is told 4096.
        if (held != upload->offset) {
            upload->code = 1;
            upload->offset = held;
        } else {
            // Opened without O_TRUNC, because that would throw away the chunks received before.
            upload->fd = open(upload->partPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (upload->fd < 0) upload->code = 3;
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        // Logs the offset the client asked for, also when it did not match. Requests with a bad
        // path or bad numbers are not logged.
        state->chunkOffsets.push_back(static_cast<uint64_t>(offset));
    }
    // gotChunk() puts the pieces on disk, so libsoup need not also collect the body in memory.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    UploadChunk* raw = upload.release();
    // Freed with the message, which also closes the part file when the client hangs up in the
    // middle of a chunk.
    g_object_set_data_full(G_OBJECT(msg), "sim-upload", raw, deleteUpload);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(gotChunk), raw);
}

void requestStarted(SoupServer*, SoupServerMessage* msg, gpointer data) {
    // Hooked up this early because the headers have not been read yet; by the time the normal
    // handler runs, the body has already arrived.
    g_signal_connect(msg, "got-headers", G_CALLBACK(gotHeaders), data);
}

// Runs after the body has passed through gotChunk(), so it only judges the result and answers.
void onUploadChunk(SoupServerMessage* msg, SimFileService::State&) {
    auto* upload = static_cast<UploadChunk*>(g_object_get_data(G_OBJECT(msg), "sim-upload"));
    if (!upload || upload->code == 3) return answerResult(msg, 3, "bad request", json::object());
    if (upload->code == 1) {
        return answerResult(msg, 1, "offset differs",
                            json{{"offset", upload->offset}, {"complete", false}});
    }
    if (upload->writeFailed) {
        // The size is read back from disk because some bytes may have been written before the
        // failure, and the client should continue after them.
        return answerResult(msg, 4, "write failed",
                            json{{"offset", fileSize(upload->partPath)}, {"complete", false}});
    }
    uint64_t held = upload->offset + upload->written;
    bool complete = false;
    // The last chunk is the one that reaches the announced size: offset 8192 plus 1808 written
    // bytes makes 10000 of 10000.
    if (held == upload->size) {
        close(upload->fd);
        // Marks the descriptor as closed, so that the destructor does not close it a second time.
        upload->fd = -1;
        // The final size check: the file takes its name only when it holds every byte.
        if (fileSize(upload->partPath) != upload->size) {
            return answerResult(msg, 2, "size differs", json{{"offset", 0}, {"complete", false}});
        }
        // The part lies beside the final file, so the rename stays in one folder and replaces an
        // older file in a single step. If it fails, the reply says the upload is not complete.
        complete = std::rename(upload->partPath.c_str(), upload->finalPath.c_str()) == 0;
    } else if (held > upload->size) {
        if (truncate(upload->partPath.c_str(), 0) != 0) held = 0;
        return answerResult(msg, 2, "size differs", json{{"offset", 0}, {"complete", false}});
    }
    // Also the answer for a chunk in the middle, where "offset" is the start of the next one.
    answerResult(msg, 0, "", json{{"offset", held}, {"complete", complete}});
}

json requestBody(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // A body that is empty or not JSON gives a discarded value, for which textMember() and
    // numberMember() return their fallbacks.
    return json::parse(body->data ? std::string(body->data, body->length) : "", nullptr, false);
}

std::string textMember(const json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string()
               ? body[key].get<std::string>()
               : std::string();
}

int64_t numberMember(const json& body, const char* key, int64_t fallback) {
    // Only whole numbers count; a text or a fraction gives the fallback as if the member were
    // missing.
    return body.is_object() && body.contains(key) && body[key].is_number_integer()
               ? body[key].get<int64_t>()
               : fallback;
}

// The kind of a file by its extension, as the device's media index names it.
const char* kindOfName(const std::string& name) {
    // Keys are lower case because the extension is lowered before the lookup. An extension not in
    // this table is "other".
    static const std::map<std::string, const char*> kinds = {
        {"jpg", "picture"},  {"jpeg", "picture"},  {"png", "picture"},  {"gif", "picture"},
        {"webp", "picture"}, {"heic", "picture"},  {"bmp", "picture"},  {"mp4", "video"},
        {"mov", "video"},    {"mkv", "video"},     {"avi", "video"},    {"webm", "video"},
        {"m4v", "video"},    {"mp3", "music"},     {"flac", "music"},   {"wav", "music"},
        {"m4a", "music"},    {"ogg", "music"},     {"aac", "music"},    {"pdf", "document"},
        {"txt", "document"}, {"md", "document"},   {"doc", "document"}, {"docx", "document"},
        {"xls", "document"}, {"xlsx", "document"}, {"ppt", "document"}, {"pptx", "document"},
        {"odt", "document"}, {"csv", "document"},  {"zip", "archive"},  {"tar", "archive"},
        {"gz", "archive"},   {"7z", "archive"},    {"rar", "archive"},
    };
    const size_t dot = name.rfind('.');
    // The last dot counts, so "a.tar.gz" is looked up as "gz". A name that only starts with a dot,
    // such as ".mp3", has no extension.
    if (dot == std::string::npos || dot == 0) return "other";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto found = kinds.find(ext);
    return found == kinds.end() ? "other" : found->second;
}

void onFolderList(SoupServerMessage* msg, SimFileService::State& state) {
    json request = requestBody(msg);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Logged first, so that lists which fail on demand or are refused are seen by the tests as
        // well.
        state.listRequests.push_back(request);
        if (state.failLists > 0) {
            --state.failLists;
            return answerJson(msg, 200, state.failListReply);
        }
    }
    std::string path = textMember(request, "path");
    int64_t offset = numberMember(request, "offset", 0);
    // A missing limit means the largest page. Zero or less is refused below, and a larger one is
    // cut to the maximum.
    int64_t limit = numberMember(request, "limit", SimFileService::kMaxListEntries);
    if (!safeDevicePath(path) || offset < 0 || limit <= 0) {
        return answerResult(msg, 3, "bad request", json::object());
    }
    limit = std::min<int64_t>(limit, SimFileService::kMaxListEntries);
    std::string folder = state.local(path);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return answerResult(msg, 7, "no such folder", json::object());
    // Sorted by name first; only the page asked for is written out (a folder may be large).
    struct Listed {
        std::string name;
        const json* extra = nullptr;  // an entry added by a test
        bool isDir = false;
        int64_t size = 0;
        int64_t mtime = 0;
    };
    std::vector<Listed> entries;
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        const std::string suffix = SimFileService::kUploadSuffix;
        // Leaves out uploads that are not finished; they appear under their final name after the
        // rename.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            continue;
        }
        struct stat st;
        // Links are not followed, so they are neither folder nor regular file here and the next
        // check drops them. An entry that vanished since readdir is skipped too.
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        const bool isDir = S_ISDIR(st.st_mode);
        entries.push_back(Listed{std::move(name), nullptr, isDir,
                                 isDir ? 0 : static_cast<int64_t>(st.st_size),
                                 static_cast<int64_t>(st.st_mtime)});
    }
    closedir(dir);
    // Copied under the lock and then left unchanged, because the entries below point into this
    // vector until the page is written.
    std::vector<json> extras;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A trailing slash is dropped, so "/Photos/" finds the entries added for "/Photos"; "/"
        // alone stays as it is.
        std::string key =
            path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        auto extra = state.listedEntries.find(key);
        if (extra != state.listedEntries.end()) extras = extra->second;
    }
    for (const json& extra : extras) {
        // Added entries are sorted and paged with the real ones. They show only in a folder that
        // exists on disk, as opendir() has to succeed first.
        entries.push_back(Listed{extra.value("name", std::string()), &extra});
    }
    // readdir gives no fixed order, and pages fetched one after another fit together only if each
    // request sorts alike. The comparison is by bytes, so "Z" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    json page = json::array();
    // With 120 entries, offset 100 and limit 50 the page holds entries 100 to 119. An offset past
    // the end gives an empty page, still with the full total.
    for (size_t i = static_cast<size_t>(offset);
         i < entries.size() && page.size() < static_cast<size_t>(limit); ++i) {
        const Listed& e = entries[i];
        if (e.extra) {
            // Sent just as the test supplied it, without filling in missing members.
            page.push_back(*e.extra);
            continue;
        }
        page.push_back(json{{"name", e.name},
                            {"is_dir", e.isDir},
                            {"size", e.size},
                            {"mtime", e.mtime},
                            {"kind", e.isDir ? "folder" : kindOfName(e.name)}});
    }
    answerResult(msg, 0, "", json{{"total", entries.size()}, {"entries", page}});
}

void onFolderCreate(SoupServerMessage* msg, SimFileService::State& state) {
    std::string path = textMember(requestBody(msg), "path");
    if (!safeDevicePath(path)) return answerResult(msg, 3, "bad request", json::object());
    std::string folder = state.local(path);
    struct stat st;
    // Tells a file in the way (code 5) from other failures (code 3). A folder that exists already
    // passes and counts as success.
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        return answerResult(msg, 5, "a file has that name", json::object());
    }
    // Missing parents are made as well, so "/a/b/c" works when only "/a" exists.
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        return answerResult(msg, 3, "cannot make the folder", json::object());
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Logs each successful request, including one for a folder that was already there.
        state.foldersCreated.push_back(path);
    }
    answerResult(msg, 0, "", json::object());
}

void onFileService(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                   gpointer data) {
    auto state = *static_cast<std::shared_ptr<SimFileService::State>*>(data);
    std::string method = soup_server_message_get_method(msg);
    std::string bodyKid;
    // A listing may carry its token in the JSON body, so for this path the body is read before the
    // token check.
    if (method == "POST" && std::string(path) == SimFileService::kFolderListPath) {
        const json body = requestBody(msg);
        if (body.is_object() && body.contains("kid") && body["kid"].is_string()) {
            bodyKid = body["kid"].get<std::string>();
        }
    }
    // Checked before the choice of operation, so with a wrong token even an unknown path gets 401
    // and not 404.
    if (!state->tokenOk(msg, bodyKid)) {
        return answerJson(msg, 401, json{{"code", 401}, {"msg", "token"}});
    }
    if (method == "POST" && std::string(path) == SimFileService::kUploadOffsetPath) {
        return onUploadOffset(msg, *state);
    }
    if (method == "PUT" && std::string(path) == SimFileService::kUploadChunkPath) {
        return onUploadChunk(msg, *state);
    }
    if (method == "POST" && std::string(path) == SimFileService::kFolderListPath) {
        return onFolderList(msg, *state);
    }
    if (method == "POST" && std::string(path) == SimFileService::kFolderCreatePath) {
        return onFolderCreate(msg, *state);
    }
    // A known path with another method ends here too.
    answerJson(msg, 404, json{{"code", 404}, {"msg", "no such endpoint"}});
}

void deleteStateRef(gpointer data) {
    delete static_cast<std::shared_ptr<SimFileService::State>*>(data);
}

}  // namespace

SimFileService::SimFileService(SimServer& server, std::string root)
    : server_(server), state_(std::make_shared<State>()) {
    // Set before the handlers are registered, since they read it without the lock.
    state_->root = std::move(root);
    auto state = state_;
    server_.syncOnServer([state](SoupServer* soup) {
        soup_server_add_handler(soup, kDownloadPath, onDownload, new std::shared_ptr<State>(state),
                                deleteStateRef);
        soup_server_add_handler(soup, "/filesvc", onFileService, new std::shared_ptr<State>(state),
                                deleteStateRef);
        // The signal gets a plain pointer and holds no reference, so the destructor has to
        // disconnect it while the state still exists.
        g_signal_connect(soup, "request-started", G_CALLBACK(requestStarted), state.get());
    });
}

SimFileService::~SimFileService() {
    auto state = state_;
    server_.syncOnServer([state](SoupServer* soup) {
        soup_server_remove_handler(soup, kDownloadPath);
        soup_server_remove_handler(soup, "/filesvc");
        // Finds the handler by the same pointer that the constructor connected it with.
        g_signal_handlers_disconnect_by_data(soup, state.get());
        // Drops only the pointers; the streams belong to their messages.
        state->stalled.clear();
    });
}

const std::string& SimFileService::root() const {
    return state_->root;
}

std::string SimFileService::localPath(const std::string& devicePath) const {
    return state_->local(devicePath);
}

void SimFileService::stallDownloadsAfter(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Read again before each piece, so it also affects downloads already running. 0 lets them run
    // freely.
    state_->stallAfter = bytes;
}

void SimFileService::releaseStalledDownloads() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Cleared before the streams go on, or appendNext() would find them past the limit and
        // park them again. The lock ends with this block because appendNext() takes it on the
        // server's thread while this one waits.
        state_->stallAfter = 0;
    }
    auto state = state_;
    server_.syncOnServer([state](SoupServer*) {
        // The list is moved out first, since appendNext() may add to state->stalled while the loop
        // runs.
        auto stalled = std::move(state->stalled);
        state->stalled.clear();
        for (DownloadStream* stream : stalled) {
            if (stream->done) continue;
            // The next piece has to be in the body before the message is unpaused, as it was
            // paused for want of data.
            appendNext(stream);
            soup_server_message_unpause(stream->msg);
        }
    });
}

size_t SimFileService::stalledDownloads() const {
    size_t count = 0;
    auto state = state_;
    // Asks on the server's thread, where the list lives; the call waits, so filling a local by
    // reference works.
    server_.syncOnServer([&](SoupServer*) { count = state->stalled.size(); });
    return count;
}

// Replaces what is left of an earlier call. Each download request uses up one failure, whatever
// file it asks for.
void SimFileService::failNextDownloads(unsigned status, int count) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failStatus = status;
    state_->failCount = count;
}

void SimFileService::requireToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->token = token;
}

void SimFileService::setFileAddress(const std::string& devicePath, const std::string& address) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Given out as it stands, without escaping, to requests that name exactly this path.
    state_->addresses[devicePath] = address;
}

std::vector<json> SimFileService::addressRequests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->addressRequests;
}

void SimFileService::failNextLists(int count, int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failLists = count;
    // Built once here and sent with HTTP status 200 for each list that is to fail.
    state_->failListReply = json{{"code", code}, {"msg", message}, {"data", json::object()}};
}

std::vector<json> SimFileService::listRequests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->listRequests;
}

void SimFileService::addListedEntry(const std::string& devicePath, const json& entry) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Lists look the folder up without a trailing slash, so it has to be given that way here.
    state_->listedEntries[devicePath].push_back(entry);
}

std::vector<std::string> SimFileService::foldersCreated() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->foldersCreated;
}

std::vector<std::string> SimFileService::rangesSeen() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ranges;
}

std::vector<uint64_t> SimFileService::chunkOffsetsSeen() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->chunkOffsets;
}

void SimFileService::populateDemoTree(const std::string& root) {
    for (const char* folder : {"/Photos", "/Documents", "/Videos", "/Music"}) {
        g_mkdir_with_parents((root + folder).c_str(), 0755);
    }
    auto write = [&](const std::string& path, const std::string& text) {
        g_file_set_contents((root + path).c_str(), text.data(), static_cast<gssize>(text.size()),
                            nullptr);
    };
    write("/Documents/readme.txt", "Files on the simulated device.\n");
    write("/Documents/notes.md", "# Notes\n\nA second document.\n");
    std::string picture(64 * 1024, '\0');
    // The values run from 0 to 250 and repeat every 251 bytes, for example 9 * 31 % 251 = 28.
    // Blocks at power-of-two offsets therefore differ, and a range served from the wrong place
    // shows up in a comparison.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 31 % 251);
    write("/Photos/beach.jpg", picture);
    write("/Music/song.mp3", picture);
    // A large file that takes no room on disk: a sparse 32 MiB.
    int fd = open((root + "/Videos/holiday.mp4").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // Sets the size to 33,554,432 bytes without writing any; reads from the file give zeros.
        if (ftruncate(fd, 32 * 1024 * 1024) != 0) std::perror("demo tree");
        close(fd);
    }
}

}  // namespace sim
