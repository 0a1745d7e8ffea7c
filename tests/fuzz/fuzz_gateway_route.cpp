// The gateway's request decisions: path decoding, the file a URI maps to, the forward address,
// query values and the Host check. A mapped file never lies outside the document root.
#include "FuzzSupport.h"
#include "web_desktop/ZMLocalGatewayFileReply.h"
#include "web_desktop/ZMLocalGatewayRoute.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A small document root with the shape of the web bundle, made once per run.
const std::string& documentRoot() {
    // The lambda runs on the first call only, so later inputs in the same process share one folder
    // tree.
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvalle-fuzz-XXXXXX");
        // mkdtemp replaces the XXXXXX in place, so from here pattern names the folder just
        // created.
        if (!::mkdtemp(pattern.data())) std::abort();
        std::string webRoot = pattern + "/webProduct";
        for (const char* folder : {"/rozo/assets", "/ospcweb", "/empty"})
            std::filesystem::create_directories(webRoot + folder);
        for (const char* file : {"/index.html", "/rozo/index.html", "/rozo/assets/app.js",
                                 "/ospcweb/index.html", "/style.css"})
            std::ofstream(webRoot + file) << "x";
        // Stands one level above the root, where "/../outside.txt" appended to the root would
        // lead.
        std::ofstream(pattern + "/outside.txt") << "secret";
        return webRoot;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz_support::text(data, size);
    const std::string& root = documentRoot();

    if (auto file = ZMLocalGatewayFileReply::filePathForURI(root, input)) {
        // The added slash keeps a sibling such as "webProduct2/x" from passing as a prefix match;
        // the root itself has no such slash and needs the equality.
        fuzz_support::require(*file == root || file->rfind(root + "/", 0) == 0);
        // The prefix test alone would accept root + "/../outside.txt".
        fuzz_support::require(file->find("/../") == std::string::npos);
        (void)ZMLocalGatewayFileReply::isServableFile(*file);
        (void)ZMLocalGatewayFileReply::contentTypeForPath(*file);
    }

    const size_t mark = input.find('?');
    const std::string path = input.substr(0, mark);
    // "/a" gives no query, while "/a?" gives a present but empty one, since substr may start at
    // the very end.
    const std::optional<std::string> query =
        mark == std::string::npos ? std::nullopt
                                  : std::optional<std::string>(input.substr(mark + 1));
    if (auto parsed = ZMLocalGatewayRoute::parsePath(path)) {
        // The appended slash lets the search also catch a final "/..", as "/a/.." becomes
        // "/a/../".
        fuzz_support::require((parsed->decoded + "/").find("/../") == std::string::npos);
        for (bool post : {false, true}) {
            for (bool global : {false, true}) {
                (void)ZMLocalGatewayRoute::forwardUrl(post, *parsed, query, global,
                                                      "http://127.0.0.1:1", "http://127.0.0.1:2");
            }
        }
    }
    (void)ZMLocalGatewayRoute::queryValue(query, "X-API-SIGN");
    (void)ZMLocalGatewayRoute::isAllowedHost(input, 8080);
    (void)ZMLocalGatewayRoute::forwardedHeaders(
        [&](const std::string&) -> std::optional<std::string> { return input; });
    // libFuzzer takes 0 as a normal run; failures show only as a trap or crash.
    return 0;
}
