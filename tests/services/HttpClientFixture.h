// A simulator and helpers for driving the HTTP client against it from the test's main context.
#pragma once

#include "services/ZMDeviceManager.h"
#include "services/ZMHttpRequest.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

// gtest builds a new fixture object for each test, so scripted replies and recorded requests don't
// carry over. The network status and the timeout scale are shared by the whole process, which is
// why SetUp and TearDown set them.
class HttpClientTest : public ::testing::Test {
  protected:
    using json = nlohmann::ordered_json;
    using Params = ZMHttpRequest::Params;
    using Headers = ZMHttpRequest::Headers;

    // Every completion the exchange delivered, and whether each ran on the main thread.
    struct Delivery {
        // The results are held by shared pointers so that a completion arriving after this
        // Delivery is gone, say after a timed-out wait, still writes to live memory.
        std::shared_ptr<int> calls = std::make_shared<int>(0);
        // Starts true and can only turn false, so it says something only once calls is above zero.
        std::shared_ptr<bool> onMain = std::make_shared<bool>(true);
        std::shared_ptr<std::optional<ZMResponseInfo>> info =
            std::make_shared<std::optional<ZMResponseInfo>>();

        ZMHttpRequest::ResponseBlock block() const {
            // Captures copies of the pointers and not `this`, which keeps the block independent of
            // the Delivery's lifetime.
            return [calls = calls, onMain = onMain, info = info](const ZMResponseInfo& r) {
                ++*calls;
                if (!dispatch::isMainThread()) *onMain = false;
                *info = r;
            };
        }
        // Returns on the first completion. A test that cares about duplicates has to look at calls
        // afterwards.
        bool arrived(double seconds = 4.0) const {
            return testing_support::waitFor([this] { return *calls > 0; }, seconds);
        }
    };

    void SetUp() override {
        ASSERT_TRUE(sim.start());
        // With status 3 a failed exchange reports -10004; 0 and 1 would give -10002.
        ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(3);
    }

    void TearDown() override { ZMHttpRequest::setTimeoutScaleForTesting(1.0); }

    std::string deviceUrl(const std::string& pathAndQuery) const {
        return sim.deviceBaseUrl() + pathAndQuery;
    }

    // Runs a plain request to completion and returns its record.
    ZMResponseInfo plain(const std::string& url, uint64_t method, const Params& params = {},
                         const Headers& headers = {},
                         const std::optional<std::string>& xService = std::nullopt,
                         const std::optional<std::string>& xRoute = std::nullopt) {
        Delivery delivery;
        ZMHttpRequest::requestURL(url, method, params, headers, xService, xRoute, delivery.block());
        // If nothing arrives, the failure is recorded and the caller gets a default record in
        // place of an empty optional being dereferenced.
        EXPECT_TRUE(delivery.arrived());
        return delivery.info->value_or(ZMResponseInfo{});
    }

    ZMResponseInfo nim(const std::string& url, uint64_t method, const Params& params = {},
                       const std::string& codeSign = {}, const Headers& headers = {},
                       const std::optional<std::string>& xService = std::nullopt,
                       const std::optional<std::string>& xRoute = std::nullopt) {
        Delivery delivery;
        ZMHttpRequest::nimRequestURL(url, method, params, codeSign, headers, xService, xRoute,
                                     delivery.block());
        EXPECT_TRUE(delivery.arrived());
        return delivery.info->value_or(ZMResponseInfo{});
    }

    sim::Simulator sim;
};
