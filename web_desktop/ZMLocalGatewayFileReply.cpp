/*
 * Turns a request URI into a path under the document root, and a path into a content type. The URI
 * loses its query, is decoded and screened by ZMLocalGatewayRoute::parsePath, joined to the
 * normalised root and checked against it; only then is it looked up. The path handed back may not
 * name a regular file, so isServableFile has to pass before a reply is built from it. The
 * remembered root is kept per thread, so threads share no changing state here except a cache the
 * caller passes in.
 */
#include "web_desktop/ZMLocalGatewayFileReply.h"

#include "http/StaticFileCache.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/ZMLocalGatewayRoute.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

namespace {

std::string tagged(const void* tag, const char* text) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%p]: ", tag);
    return prefix + std::string(text);
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string normalized(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

// The document root, normalised and without a closing "/" (unless it is "/"): the same root comes
// with every request, so it is worked out once per thread and root.
const std::string& normalizedRoot(const std::string& documentRoot) {
    thread_local std::string lastRoot;
    thread_local std::string lastNormal;
    // An empty lastNormal marks the first call on this thread. The returned reference keeps its
    // text until the same thread asks for a different root, which rewrites the string.
    if (lastNormal.empty() || documentRoot != lastRoot) {
        lastRoot = documentRoot;
        lastNormal = normalized(documentRoot);
        // Normalising keeps a closing slash, so "/srv/web/" and "/srv/web" would otherwise give
        // different results.
        if (lastNormal.size() > 1 && lastNormal.back() == '/') lastNormal.pop_back();
    }
    return lastNormal;
}

}  // namespace

std::optional<std::string> ZMLocalGatewayFileReply::filePathForURI(const std::string& documentRoot,
                                                                   const std::string& uriText,
                                                                   const void* tag,
                                                                   StaticFileCache* cache) {
    using Kind = StaticFileCache::Kind;
    auto kindOf = [cache](const std::string& path) {
        return (cache ? cache->status(path) : StaticFileCache::lookUp(path)).kind;
    };
    std::string uri = uriText == "/ospcweb/baidu-disk" ? "/ospcweb/index.html" : uriText;
    bool fallback = startsWith(uri, "/rozo") || startsWith(uri, "/ospcweb");

    if (documentRoot.empty()) {
        ZMSDKTools::consoleLog(tagged(tag, "No configured document root"));
        return std::nullopt;
    }
    if (documentRoot[0] != '/') {
        ZMSDKTools::consoleLog(tagged(tag, "Document root is invalid file path"));
        return std::nullopt;
    }
    const std::string& root = normalizedRoot(documentRoot);
    // The slash makes the prefix test below stop at a folder boundary: with root "/srv/web", the
    // path "/srv/web2/a" does not pass.
    std::string rootWithSlash = root == "/" ? root : root + "/";

    std::optional<ZMLocalGatewayRequestPath> path =
        ZMLocalGatewayRoute::parsePath(uri.substr(0, uri.find_first_of("?#")));
    if (!path) {
        ZMSDKTools::consoleLog(tagged(tag, "Request for file outside document root"));
        return std::nullopt;
    }
    std::string relative = path->decoded;
    // parsePath gives at least "/", so back() has a character to read. Dropping the slash lets
    // "/rozo/index.html/" name the file, since the file system refuses a regular file with a slash
    // after it.
    if (relative != "/" && relative.back() == '/') relative.pop_back();
    std::string full = relative == "/" ? rootWithSlash : normalized(root + relative);
    if (full.rfind(rootWithSlash, 0) != 0) {
        ZMSDKTools::consoleLog(tagged(tag, "Request for file outside document root"));
        return std::nullopt;
    }

    Kind kind = kindOf(full);
    if (kind == Kind::Directory) {
        for (const char* index : {"index.html", "index.htm"}) {
            std::string candidate = normalized(full + "/" + index);
            if (kindOf(candidate) == Kind::Regular) return candidate;
        }
        // A directory without either index file gives nothing, even under the fallback prefixes.
        return std::nullopt;
    }
    // With root "/srv/web", a missing "/rozo/home?x=1" gives "/srv/web/index.html", while a
    // missing "/img/a.png" comes back as its own path.
    if (kind == Kind::Missing && fallback) return normalized(root + "/index.html");
    return full;
}

bool ZMLocalGatewayFileReply::isServableFile(const std::string& path) {
    return StaticFileCache::lookUp(path).kind == StaticFileCache::Kind::Regular;
}

std::string ZMLocalGatewayFileReply::contentTypeForPath(const std::string& path) {
    static const std::map<std::string, std::string> kTypes = {
        {"html", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"xml", "text/xml"},
        {"png", "image/png"},
        {"jpg", "image/jpg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"wav", "audio/wav"},
        {"mp4", "video/mp4"},
        {"woff", "application/font-woff"},
        {"ttf", "application/font-ttf"},
        {"eot", "application/vnd.ms-fontobject"},
        {"otf", "application/font-otf"},
        {"wasm", "application/wasm"},
    };
    std::string name = std::filesystem::path(path).filename().string();
    size_t dot = name.rfind('.');
    // A name such as ".html" has its only dot in front and counts as having no extension;
    // "app.min.JS" goes on and gives "js".
    if (dot == std::string::npos || dot == 0) return "text/plain";
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto found = kTypes.find(extension);
    return found == kTypes.end() ? "text/plain" : found->second;
}
