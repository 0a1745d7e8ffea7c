/*
 * Reads one log line at a time and reports buffering progress or its end straight to the callback,
 * within the call.
 */
#include "media/OVVLCVideoLogging.h"

void OVVLCVideoLogging::handleMessage(const std::string& line) const {
    if (!bufferingProgressB) return;
    if (line.find("Stream buffering done") != std::string::npos) {
        bufferingProgressB(true, "");
        return;
    }
    static const std::string kBuffering = "Buffering ";
    if (line.find(kBuffering) == std::string::npos) return;
    std::string progress = line;
    for (size_t at = progress.find(kBuffering); at != std::string::npos;
         at = progress.find(kBuffering, at)) {
        // The search resumes at the cut, so "Buffering Buffering 45%" gives "45%".
        progress.erase(at, kBuffering.size());
    }
    bufferingProgressB(false, progress);
}
