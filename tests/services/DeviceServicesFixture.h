// A simulator with the device's services registered, and a way to run one asynchronous operation
// of the program to its completion on the test's main context.
#pragma once

#include "services/ZMDeviceManager.h"
#include "sim/SimDeviceServices.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

class DeviceServicesTest : public ::testing::Test {
  protected:
    using json = nlohmann::ordered_json;
    using Endpoint = sim::SimDeviceServices::Endpoint;

    void SetUp() override {
        ASSERT_TRUE(sim.start());
        sim.pointBuildSettingsAtCloud();
        services = std::make_unique<sim::SimDeviceServices>(sim);
        manager().setNetworkStatusForTesting(3);
    }

    static ZMDeviceManager& manager() { return ZMDeviceManager::shareDeviceManager(); }

    // Starts an operation with a completion of one argument and waits for its only call.
    template <class Value>
    static Value await(const std::function<void(std::function<void(const Value&)>)>& start) {
        auto calls = std::make_shared<int>(0);
        auto value = std::make_shared<std::optional<Value>>();
        start([calls, value](const Value& v) {
            ++*calls;
            *value = v;
        });
        EXPECT_TRUE(testing_support::waitFor([&] { return *calls > 0; }));
        testing_support::spinFor(0.05);
        EXPECT_EQ(*calls, 1) << "completion called more than once";
        return value->value_or(Value{});
    }

    static ZMResponseInfo awaitReply(
        const std::function<void(ZMDeviceManager::ResponseBlock)>& start) {
        return await<ZMResponseInfo>(start);
    }

    sim::Simulator sim;
    std::unique_ptr<sim::SimDeviceServices> services;
};
