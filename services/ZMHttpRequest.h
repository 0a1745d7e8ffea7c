// The HTTP client of every API call: builds the request (JSON, multipart upload or GET), adds the
// routing and signature headers, and turns whatever comes back into one ZMResponseInfo, handed to
// the completion on the main context. Callable from any thread.
#pragma once

#include "services/ZMResponseInfo.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The started exchange; cancel() ends it (the completion then still runs once).
class ZMHttpTask {
public:
    virtual ~ZMHttpTask() = default;
    virtual void cancel() = 0;
};

class ZMHttpRequest {
public:
    using json = nlohmann::ordered_json;
    using Bytes = std::vector<uint8_t>;
    // POST parameters: a dictionary or array (JSON or multipart), or raw bytes.
    using Params = std::variant<std::monostate, json, Bytes>;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    using ResponseBlock = std::function<void(const ZMResponseInfo&)>;

    ZMHttpRequest() = delete;

    // Method code 0 is POST; any other value is GET.
    static std::shared_ptr<ZMHttpTask> requestURL(const std::string& url, uint64_t method,
                                                  const Params& params, const Headers& headers,
                                                  const std::optional<std::string>& xService,
                                                  const std::optional<std::string>& xRoute,
                                                  ResponseBlock responseBlock);

    // The signed request: `codeSign` goes out as "X-API-SIGN" when not empty.
    static std::shared_ptr<ZMHttpTask> nimRequestURL(const std::string& url, uint64_t method,
                                                     const Params& params,
                                                     const std::string& codeSign,
                                                     const Headers& headers,
                                                     const std::optional<std::string>& xService,
                                                     const std::optional<std::string>& xRoute,
                                                     ResponseBlock responseBlock);

    static std::string contentTypeFromExtension(const std::string& extension);
};
