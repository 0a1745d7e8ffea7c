/*
 * Raises the feedback window when the shell reports it open, and otherwise, also without a shell,
 * enters the feedback page through the service first; opened, if set, runs either way, whatever
 * code the service returns.
 */
#include "web_desktop/FeedbackWindowOpening.h"

#include "services/ZMFunctionTools.h"

void FeedbackWindowOpening::open(std::function<void()> opened) {
    auto shell = ZMFunctionTools::shellServices();
    if (shell && shell->feedbackWindowHasOpen()) {
        shell->showFeedbackWindow();
        if (opened) opened();
        return;
    }
    ZMFunctionTools::shareFunctionTools().userEnterFeedbackPageWithResponseBlock(
        [opened = std::move(opened)](int64_t, const nlohmann::ordered_json&, const std::string&) {
            if (auto shell = ZMFunctionTools::shellServices()) shell->showFeedbackWindow();
            if (opened) opened();
        });
}
