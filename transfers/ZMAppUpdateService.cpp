/*
 * Hands the update's start, progress and open steps to the shared ZMFunctionTools object, moving
 * each completion along uncalled, so this class keeps no state of its own.
 */
#include "transfers/ZMAppUpdateService.h"

#include "services/ZMFunctionTools.h"

#include <optional>
#include <utility>

void ZMAppUpdateService::downloadNewAppWithDownloadUrl(const std::string& downloadUrl,
                                                       const std::string& fileName,
                                                       uint64_t fileSize,
                                                       Completion responseBlock) {
    // A page that names no file gets the image's default name.
    std::optional<std::string> name;
    // An empty string stored in the optional would still count as a name given, so the optional is
    // left unset instead.
    if (!fileName.empty()) name = fileName;
    ZMFunctionTools::shareFunctionTools().downloadNewAppWithDownloadUrl(downloadUrl, name, fileSize,
                                                                        std::move(responseBlock));
}

void ZMAppUpdateService::downloadNewAppProgressWithResponseBlock(Completion responseBlock) {
    ZMFunctionTools::shareFunctionTools().downloadNewAppProgressWithResponseBlock(
        std::move(responseBlock));
}

void ZMAppUpdateService::openNewAppWithResponseBlock(Completion responseBlock) {
    ZMFunctionTools::shareFunctionTools().openNewAppWithResponseBlock(std::move(responseBlock));
}
