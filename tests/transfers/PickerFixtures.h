// What the picker tests share: a transfer manager that records each queueing call as it receives
// it, and a recorder of one completion triple.
#pragma once

#include "platform/Dispatch.h"
#include "services/TransferLinkServices.h"
#include "services/ZMFunctionTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace picker_test {

using json = nlohmann::ordered_json;

class FakeTransferLink : public TransferLinkServices {
  public:
    struct Call {
        std::vector<TaskItem> items;
        uint64_t taskType = 0;
        std::string desPath;
        int32_t desBuckedId = -1;
        bool onMain = false;
        // Whether each local path was already granted through the bookmark store.
        std::vector<bool> granted;
    };
    std::vector<Call> calls;
    // What the manager answers (at once, on the caller's thread).
    int64_t code = 0;
    json data = json{{"added", true}};
    std::string message;

    void networkStateChanged() override {}
    void insertTaskWithDiskFileModel(std::vector<TaskItem> items, uint64_t taskType,
                                     std::string desPath, int32_t desBuckedId,
                                     QueueCompletion completion) override {
        Call call{std::move(items),         taskType, std::move(desPath), desBuckedId,
                  dispatch::isMainThread(), {}};
        for (const auto& item : call.items) {
            if (const auto* path = std::get_if<std::string>(&item)) {
                call.granted.push_back(ZMFunctionTools::isChosenPath(*path));
            }
        }
        calls.push_back(std::move(call));
        completion(code, data, message);
    }
    bool transmitModuleIsStart() const override { return true; }

    // The local paths of a call, in order.
    static std::vector<std::string> paths(const Call& call) {
        std::vector<std::string> out;
        for (const auto& item : call.items) {
            if (const auto* path = std::get_if<std::string>(&item)) out.push_back(*path);
        }
        return out;
    }
};

struct Outcome {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<int64_t> code = std::make_shared<int64_t>(1);
    std::shared_ptr<json> data = std::make_shared<json>();
    std::shared_ptr<std::string> message = std::make_shared<std::string>();
    std::shared_ptr<bool> onMain = std::make_shared<bool>(false);

    ZMFunctionTools::TripleResponseBlock block() const {
        return [*this](int64_t c, const json& d, const std::string& m) {
            ++*calls;
            *code = c;
            *data = d;
            *message = m;
            *onMain = dispatch::isMainThread();
        };
    }
    ZMFunctionTools::DragUploadCompletion dragBlock() const {
        return [*this](int64_t c, const std::string& m) { block()(c, json::object(), m); };
    }
    bool arrived(double seconds = 5.0) const {
        return testing_support::waitFor([this] { return *calls > 0; }, seconds);
    }
};

// Writes a file, making the folders it lies in.
inline void put(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing_support::writeFile(path, contents);
}

inline std::string text(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

}  // namespace picker_test
