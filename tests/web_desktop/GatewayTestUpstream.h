// A stand-in for the gateway's upstream in tests: fixed bases, a switchable "supportGlobalMode",
// and a sender that records every forward and answers it (on the main context, like the HTTP
// client, on the context the gateway names) or holds it until the test completes it.
#pragma once

#include "platform/Dispatch.h"
#include "web_desktop/ZMLocalGatewayUpstream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace testing_support {

class GatewayTestTask final : public ZMHttpTask {
  public:
    void cancel() override { cancelled = true; }
    std::atomic<bool> cancelled{false};
};

class GatewayTestUpstream {
  public:
    static constexpr const char* kDeviceBase = "http://127.0.0.1:9001";
    static constexpr const char* kImageBase = "http://127.0.0.1:9002/public";

    struct Sent {
        ZMLocalGatewayForward forward;
        ZMHttpRequest::ResponseBlock done;  // call through complete()
        std::shared_ptr<GatewayTestTask> task;
        GMainContext* replyContext = nullptr;

        // Answers the forward the way the HTTP client does: on the context the gateway named.
        void complete(const ZMResponseInfo& info) const {
            dispatch::onContext(replyContext, [done = done, info] { done(info); });
        }
    };

    // The record a forward is answered with; nothing holds it until complete() is called.
    std::function<std::optional<ZMResponseInfo>(const ZMLocalGatewayForward&)> answer =
        [](const ZMLocalGatewayForward&) {
            ZMResponseInfo info;
            info.responseData = ZMResponseInfo::json{{"ok", true}};
            return std::optional<ZMResponseInfo>(info);
        };
    std::atomic<bool> globalMode{false};

    ZMLocalGatewayUpstream upstream() {
        ZMLocalGatewayUpstream up;
        up.supportGlobalMode = [this] { return globalMode.load(); };
        up.deviceRequestDomain = [] { return std::string(kDeviceBase); };
        up.cloudImageDomain = [] { return std::string(kImageBase); };
        up.errorText = [](int64_t) { return std::optional<std::string>(); };
        up.send = [this](const ZMLocalGatewayForward& forward, GMainContext* replyContext,
                         ZMHttpRequest::ResponseBlock done) {
            auto task = std::make_shared<GatewayTestTask>();
            std::optional<ZMResponseInfo> reply = answer(forward);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sent_.push_back({forward, done, task, replyContext});
            }
            if (reply) dispatch::onContext(replyContext, [done, info = *reply] { done(info); });
            return std::static_pointer_cast<ZMHttpTask>(task);
        };
        return up;
    }

    std::vector<Sent> sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    size_t sentCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

}  // namespace testing_support
