/*
 * Answers update requests with fixed failures and a localized message, and holds the service that
 * current() hands out in one process-wide slot. A real service overrides the virtual methods and
 * is put there by install().
 */
#include "services/AppUpdateServices.h"

#include "platform/SharedSlot.h"
#include "services/ZMFunctionTools.h"

namespace {

SharedSlot<AppUpdateServices>& slot() {
    static SharedSlot<AppUpdateServices> installed;
    return installed;
}

std::string textOf(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

}  // namespace

void AppUpdateServices::downloadNewAppWithDownloadUrl(const std::string&, const std::string&,
                                                      uint64_t, Completion responseBlock) {
    // Runs before this call returns, so the caller must not hold a lock its completion needs. The
    // data is an empty object, not null.
    if (responseBlock) responseBlock(kUnknownError, json::object(), textOf("unknow_error"));
}

void AppUpdateServices::downloadNewAppProgressWithResponseBlock(Completion responseBlock) {
    if (responseBlock) responseBlock(kTaskNotExist, json::object(), textOf("task_not_exist"));
}

void AppUpdateServices::openNewAppWithResponseBlock(Completion responseBlock) {
    if (responseBlock) responseBlock(kTaskNotExist, json::object(), textOf("task_not_exist"));
}

std::shared_ptr<AppUpdateServices> AppUpdateServices::current() {
    return slot().getOrMake([] { return std::make_shared<AppUpdateServices>(); });
}

// Callers still holding a pointer from an earlier current() keep using the previous service.
void AppUpdateServices::install(std::shared_ptr<AppUpdateServices> services) {
    slot().set(std::move(services));
}
