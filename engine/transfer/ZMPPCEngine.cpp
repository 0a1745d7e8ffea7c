/*
 * Starts and stops the transfer middleware and answers a few questions about devices and
 * downloads. A start builds the task core, then the server that refers to it, and stores both
 * under mutex_ only once the port is served; a stop takes both out under the lock and shuts the
 * server down before the core. Log lines pass through one masking function, which the core is
 * given too.
 */
#include "engine/transfer/ZMPPCEngine.h"

#include "platform/BuildSettings.h"
#include "platform/Folders.h"
#include "platform/GObjectRef.h"
#include "platform/LogMasking.h"
#include "platform/LogWriter.h"
#include "platform/PathComponent.h"
#include "platform/SecurityScopedBookmark.h"
#include "platform/TextEncoding.h"

#include <gio/gio.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>
#include <vector>

std::shared_ptr<ZMPPCEngine> ZMPPCEngine::singlePPCEngine() {
    static std::mutex mutex;
    static std::shared_ptr<ZMPPCEngine> engine;
    std::lock_guard<std::mutex> lock(mutex);
    if (!engine) engine = std::make_shared<ZMPPCEngine>();
    return engine;
}

ZMPPCEngine::~ZMPPCEngine() {
    ppcDestoryHttpServer();
}

std::shared_ptr<const LanDiscovery::Run> ZMPPCEngine::ppcAcquireLocalAreaDevicesWithComplateB(
    std::function<void(const json& devices)> completion) {
    return LanDiscovery::discover(BuildSettings::shared().lanProbeTargets,
                                  LanDiscovery::kDefaultWindowSeconds, std::move(completion));
}

// Returns 0 when serving, -1 for a bad port, -2 when the folder or database cannot be used and -3
// when the port cannot be served. The running server is stopped first, so a failed call leaves
// none.
int ZMPPCEngine::ppcInitHttpServerWithPort(int port, const std::string& dbPath,
                                           const std::string& ppcLogPath,
                                           std::shared_ptr<OVPPCDataReader> dataReader,
                                           std::function<void(const std::string&)> logBlock) {
    ppcDestoryHttpServer();
    std::string logFile = ppcLogPath.empty() ? std::string() : ppcLogPath + "/" + kLogFileName;
    // Every line is masked once, then goes to the engine's file and to the caller.
    auto log = [logFile, logBlock](const std::string& line) {
        std::string masked = log_masking::maskSecrets(line);
        if (!logFile.empty()) {
            LogWriter::shared().append(logFile, masked, LogWriter::FileRules{}, true);
        }
        if (logBlock) logBlock(masked);
    };
    // Checked while still an int: cast to uint16_t, 65616 would turn into 80.
    if (port <= 0 || port > 65535) {
        log("transfer middleware: port " + std::to_string(port) + " is not a port");
        return -1;
    }
    if (dbPath.empty() || !folders::ensurePrivateFolder(dbPath)) {
        log("transfer middleware: the database folder cannot be used: " + dbPath);
        return -2;
    }
    auto core = TransferEngineCore::create(dbPath, std::move(dataReader), log);
    if (!core) {
        log("transfer middleware: no task database in " + dbPath);
        return -2;
    }
    // The server keeps a reference to *core. Moving the unique_ptr later does not move the object,
    // and on an early return the server, declared after core, is destroyed first.
    auto server =
        std::make_unique<TransferMiddlewareServer>(*core, kRequestSecretHeader, requestSecret());
    std::string error;
    if (!server->start(static_cast<uint16_t>(port), &error) ||
        server->port() != static_cast<uint16_t>(port)) {
        log("transfer middleware: cannot serve on port " + std::to_string(port) + ": " + error);
        return -3;
    }
    log("transfer middleware serves on 127.0.0.1:" + std::to_string(server->port()));
    std::lock_guard<std::mutex> lock(mutex_);
    core_ = std::move(core);
    server_ = std::move(server);
    return 0;
}

// Moves the pair out under the lock and stops it outside, so a slow stop does not hold up other
// users of mutex_. With nothing running it does nothing, which lets the start and the destructor
// call it unconditionally.
void ZMPPCEngine::ppcDestoryHttpServer() {
    std::unique_ptr<TransferMiddlewareServer> server;
    std::unique_ptr<TransferEngineCore> core;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        server = std::move(server_);
        core = std::move(core_);
    }
    // The front first, so that no request reaches a core that is going.
    if (server) server->stop();
    server.reset();
    core.reset();
}

// True when the path is a download's own file or folder, or lies below such a folder. normalised
// must already have the form bookmarks::normalisedPath() gives, as it is compared with that.
bool ZMPPCEngine::holdsDownloadAt(const std::string& normalised) {
    if (normalised.size() < 2 || normalised.front() != '/') return false;
    // The names along the path: a task can only match when its own last name is one of them
    // (the last for a file), which keeps the file-system lookups below to the few that can.
    std::vector<std::string> names;
    // "/home/u/Films/a.mkv" gives home, u, Films and a.mkv: a folder task ending in Films stays a
    // candidate, a file task only when it ends in a.mkv.
    for (size_t start = 1; start < normalised.size();) {
        size_t end = normalised.find('/', start);
        if (end == std::string::npos) end = normalised.size();
        names.push_back(normalised.substr(start, end - start));
        start = end + 1;
    }
    if (names.empty()) return false;
    std::vector<std::pair<std::string, bool>> candidates;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!core_) return false;
        // Runs under mutex_ and the store's lock, so it only compares names and copies; the
        // file-system lookups follow once both are released.
        core_->store().visit(
            [&](const TransferTask& task) {
                if (task.type != TransferTask::kDownload || task.localPath.empty()) return false;
                const std::string name = path_component::last(task.localPath);
                if (!task.isDir) return name == names.back();
                return std::find(names.begin(), names.end(), name) != names.end();
            },
            0, TransferEngineCore::kMaxListLength,
            [&](const TransferTask& task) { candidates.emplace_back(task.localPath, task.isDir); });
    }
    for (const auto& [localPath, isDir] : candidates) {
        const std::string resolved = bookmarks::normalisedPath(localPath);
        if (resolved == normalised) return true;
        if (isDir && bookmarks::isSameOrBelow(normalised, resolved)) return true;
    }
    return false;
}

// The pointer is good only until the next start or stop; null when nothing runs.
TransferEngineCore* ZMPPCEngine::coreForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.get();
}

bool ZMPPCEngine::isLocalAreaWithDevice(const std::string& ip, uint16_t port) {
    if (ip.empty() || port == 0) return false;
    // A real TCP connection is the test, closed again at once. The call blocks its thread; the
    // timeout of 2 seconds limits the wait on a silent host.
    GObjectRef<GSocketClient> client = adoptRef(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), 2);
    GObjectRef<GSocketConnection> connection =
        adoptRef(g_socket_client_connect_to_host(client.get(), ip.c_str(), port, nullptr, nullptr));
    if (!connection) return false;
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return true;
}

// The static is set once, on first use, so a restarted server keeps the same secret. 16 bytes
// become 32 hexadecimal digits.
std::string ZMPPCEngine::requestSecret() const {
    // 128 random bits for the process's whole run, as hexadecimal text.
    static const std::string secret = [] {
        unsigned char bytes[16];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            // Without the system's random source no secret can be trusted: nothing will match
            // the empty answer the middleware then refuses.
            return std::string();
        }
        return text_encoding::hexLower(bytes, sizeof bytes);
    }();
    return secret;
}
