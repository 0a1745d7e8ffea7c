// What the pages need of the application-update download: start it, read its progress and open
// the downloaded image. The transfers side implements it and installs it with install(); until
// then the defaults below answer as a program that has no update download: starting one fails
// with -99999 and there is never a task to report on or open (-70004). No answer claims a success
// that did not happen.
#pragma once

#include "services/ZMResultCodes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AppUpdateServices {
  public:
    using json = nlohmann::ordered_json;
    using Completion =
        std::function<void(int64_t code, const json& data, const std::string& message)>;

    static constexpr int64_t kUnknownError = result_code::kUnknown;
    static constexpr int64_t kTaskNotExist = result_code::kUpdateMissing;

    virtual ~AppUpdateServices() = default;

    // Each completes exactly once, on any thread.
    virtual void downloadNewAppWithDownloadUrl(const std::string& downloadUrl,
                                               const std::string& fileName, uint64_t fileSize,
                                               Completion responseBlock);
    virtual void downloadNewAppProgressWithResponseBlock(Completion responseBlock);
    virtual void openNewAppWithResponseBlock(Completion responseBlock);

    // The installed service, or the defaults when none is installed. Any thread.
    static std::shared_ptr<AppUpdateServices> current();
    static void install(std::shared_ptr<AppUpdateServices> services);
};
