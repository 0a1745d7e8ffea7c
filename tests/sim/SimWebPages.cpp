/*
 * Serves a web bundle's files under one path prefix of a simulated server. Each request is mapped
 * to a file inside the bundle, then read afresh from disk and sent with a type chosen by its
 * ending; whatever cannot be mapped gets 404.
 */
#include "sim/SimWebPages.h"

#include "platform/Resources.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// A larger file is answered with 404, like a missing one.
constexpr uintmax_t kMaxFileBytes = 4 * 1024 * 1024;

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void SimWebPages::serve(SimServer& server, const std::string& bundleRoot) {
    const std::string root = bundleRoot.empty() ? resources::pathFor("webProduct") : bundleRoot;
    server.routePrefix("GET", kPrefix, [root](const SimRequest& request) {
        const std::string file = fileFor(root, request.path);
        std::error_code error;
        // The empty name is tested first, so file_size() is only asked about a file that was
        // found.
        if (file.empty() || std::filesystem::file_size(file, error) > kMaxFileBytes || error) {
            return textReply("not found", "text/plain", 404);
        }
        std::ifstream in(file, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        SimReply reply = textReply(contents.str(), contentTypeOf(file));
        reply.headers.emplace_back("Cache-Control", "no-cache");
        return reply;
    });
}

std::string SimWebPages::fileFor(const std::string& bundleRoot, const std::string& path) {
    if (path.rfind(kPrefix, 0) != 0) return {};
    // The leading slash must go: joining an absolute path to bundleRoot would discard bundleRoot.
    std::string relative = path.substr(1);  // "rozo/..."
    std::stringstream segments(relative);
    for (std::string segment; std::getline(segments, segment, '/');) {
        // Only a whole segment of ".." is refused; a name such as "a..b" passes.
        if (segment == "..") return {};
    }
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    std::filesystem::path file = std::filesystem::path(bundleRoot) / relative;
    std::error_code error;
    // Catches a folder named without a final slash, which the test above does not see.
    if (std::filesystem::is_directory(file, error)) file /= "index.html";
    if (!std::filesystem::is_regular_file(file, error)) return {};
    return file.string();
}

// The endings are matched with case, so "A.PNG" gets the general binary type.
std::string SimWebPages::contentTypeOf(const std::string& file) {
    if (endsWith(file, ".html")) return "text/html; charset=utf-8";
    if (endsWith(file, ".js")) return "text/javascript; charset=utf-8";
    if (endsWith(file, ".css")) return "text/css; charset=utf-8";
    if (endsWith(file, ".json")) return "application/json";
    if (endsWith(file, ".svg")) return "image/svg+xml";
    if (endsWith(file, ".png")) return "image/png";
    return "application/octet-stream";
}

}  // namespace sim
