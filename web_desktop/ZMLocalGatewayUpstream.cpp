#include "web_desktop/ZMLocalGatewayUpstream.h"

#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"

#include <optional>

ZMLocalGatewayUpstream ZMLocalGatewayUpstream::standard() {
    ZMLocalGatewayUpstream upstream;
    upstream.supportGlobalMode = [] {
        return ZMDeviceManager::shareDeviceManager().supportFinalLocal(nullptr);
    };
    upstream.deviceRequestDomain = [] { return ZMHttpURL::appDeviceRequestDomain(); };
    upstream.cloudImageDomain = [] { return ZMHttpURL::appCloudImageDomain(); };
    upstream.send = [](const ZMLocalGatewayForward& forward, GMainContext* replyContext,
                       ZMHttpRequest::ResponseBlock done) -> std::shared_ptr<ZMHttpTask> {
        // The exchange runs on the gateway's own session when it has one, on its thread, and the
        // reply comes back there: never through the main thread nor another thread.
        ZMHttpRequestOptions options;
        options.completionContext = replyContext;
        options.session = forward.session;
        // A device that trickles its reply must not hold the page's connection past the
        // exchange's time-out.
        options.wholeExchangeDeadline = true;
        if (forward.isPost) {
            // The pages' API calls travel on the device's idle keep-alive connections. libsoup
            // sends such a POST again only when a reused connection broke before any reply came.
            options.idempotent = true;
            return ZMHttpRequest::requestURL(forward.url, 0, forward.params, forward.headers,
                                             std::nullopt, std::nullopt, std::move(done), options);
        }
        // A GET may fetch a file (pictures, static files of the cloud image host).
        options.maxReplyBytes = ZMHttpRequestOptions::kMaxFileReplyBytes;
        return ZMHttpRequest::nimRequestURL(forward.url, 1, ZMHttpRequest::json::object(),
                                            forward.codeSign, {}, std::nullopt, std::nullopt,
                                            std::move(done), options);
    };
    upstream.errorText = [](int64_t code) {
        return ZMFunctionTools::errMsgFromMyRequestErrorCode(code);
    };
    return upstream;
}
