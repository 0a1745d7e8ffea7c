/*
 * Passes a page's update command to the current update service and brings the answer back to the
 * main thread. The page's completion is wrapped once, and whichever operation is chosen receives
 * that wrapper.
 */
#include "web_desktop/PageUpdateCommand.h"

#include "platform/Dispatch.h"

void PageUpdateCommand::run(const PageCommandRequest& request,
                            AppUpdateServices::Completion reply) {
    // The update service may answer on another thread: the reply goes out on the main thread.
    AppUpdateServices::Completion onMain = [reply = std::move(reply)](
                                               int64_t code, const AppUpdateServices::json& data,
                                               const std::string& message) {
        // The arguments are copied into the task because the references may no longer be valid
        // when it runs.
        dispatch::main([reply, code, data, message] { reply(code, data, message); });
    };
    auto update = AppUpdateServices::current();
    if (request.cmd == 103) {
        const PageCommandRequest::json* size = request.member("fileSize");
        const int64_t bytes = size ? PageCommandRequest::integerValue(*size) : 0;
        update->downloadNewAppWithDownloadUrl(
            request.textOrNumberMember("downloadUrl").value_or(""),
            request.textOrNumberMember("fileName").value_or(""),
            bytes > 0 ? static_cast<uint64_t>(bytes) : 0, onMain);
    } else if (request.cmd == 104) {
        update->downloadNewAppProgressWithResponseBlock(onMain);
    } else {
        // Every number other than 103 and 104 lands here, so callers must pass on only update
        // commands.
        update->openNewAppWithResponseBlock(onMain);
    }
}
