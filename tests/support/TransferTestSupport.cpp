/*
 * Makes large test files and checks them by size and digest, hands out ports and folders, and
 * talks to the transfer engine's middleware over loopback HTTP. In the client, task() goes through
 * call(), which goes through raw(); raw() is the place where the URL and the secret header are put
 * together. Folders are made under sandboxRoot(), so the sandbox must exist first.
 */
#include "support/TransferTestSupport.h"

#include "support/TestSupport.h"

#include <gio/gio.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace testing_support {

void generateFile(const std::string& path, uint64_t size, uint32_t seed) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    constexpr size_t kBlock = 1024 * 1024;
    std::vector<uint64_t> block(kBlock / sizeof(uint64_t));
    // A xorshift generator stuck at zero would give only zeros. The seed has 32 bits and the
    // constant has bits set above them, so the state cannot start at zero. The same seed gives the
    // same file.
    uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    for (auto& word : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
    }
    uint64_t written = 0;
    uint64_t index = 0;
    while (written < size) {
        // The 1 MiB block is generated once and reused, with just its first word changed. A size
        // of 2.5 MiB gives writes of 1 MiB, 1 MiB and 512 KiB that begin with the words 0, 1 and
        // 2.
        block[0] = index++;  // every block differs from the others
        size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, size - written));
        // A failed or short write ends the loop and leaves a shorter file; fileSizeOf() can tell.
        if (write(fd, block.data(), want) != static_cast<ssize_t>(want)) break;
        written += want;
    }
    close(fd);
}

std::string sha256OfFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buffer(1024 * 1024);
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(got));
    }
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    // Two hex digits and the terminator. The padding matters: byte 10 must become "0a", so that a
    // SHA-256 is 64 characters long.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

int64_t fileSizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Binds to port 0 so that the kernel picks a port, then reads it back. Releasing the socket closes
// it and frees the port for the caller to bind; until then another process may take it. Returns 0
// when no port could be bound.
uint16_t freeLoopbackPort() {
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    uint16_t port = 0;
    if (socket && g_socket_bind(socket, address, TRUE, nullptr)) {
        GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
        if (bound) {
            port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
            g_object_unref(bound);
        }
    }
    g_object_unref(address);
    g_object_unref(loopback);
    if (socket) g_object_unref(socket);
    return port;
}

std::string freshFolder(const std::string& name) {
    // One counter serves all names in the process: "a" then "b" give "a-1" and "b-2". Being
    // atomic, it also keeps folders apart when threads ask at once.
    static std::atomic<int> counter{0};
    std::string path = sandboxRoot() + "/" + name + "-" + std::to_string(++counter);
    std::filesystem::create_directories(path);
    return path;
}

TransferHttpClient::Result MiddlewareClient::raw(const std::string& op, const json& body,
                                                 const std::string* secret) {
    TransferHttpClient::Headers headers;
    // A null secret leaves the header out, while an empty string still sends it, with an empty
    // value.
    if (secret) headers.emplace_back(ZMPPCEngine::kRequestSecretHeader, *secret);
    return http_.requestJson(
        "POST",
        "http://127.0.0.1:" + std::to_string(port_) + "/middleware/transfer/v1/task?opt=" + op,
        body, headers, nullptr);
}

MiddlewareClient::json MiddlewareClient::call(const std::string& op, const json& body) {
    return raw(op, body, &secret_).body;
}

MiddlewareClient::json MiddlewareClient::task(int64_t id) {
    // Asks for one page of up to 100000 entries from offset 0 and searches it by id; a task beyond
    // that page comes back as null.
    json list = call("get_list",
                     json{{"task_status", 1}, {"task_type", 2}, {"offset", 0}, {"len", 100000}});
    if (!list.is_object()) return nullptr;
    // If "data" or "task_list" is absent, operator[] inserts a null, and looping over a null runs
    // zero times, so the result is null too.
    for (const json& entry : list["data"]["task_list"]) {
        if (entry["id"] == id) return entry;
    }
    return nullptr;
}

}  // namespace testing_support
