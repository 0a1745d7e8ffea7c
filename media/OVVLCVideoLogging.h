// The video player's reader of the engine's log lines: the buffering lines become the loading
// view's progress ("Buffering 45%" gives "45%"), and "Stream buffering done" hides it. The engine
// itself writes every line, masked, to the debug log.
#pragma once

#include <functional>
#include <string>

class OVVLCVideoLogging {
  public:
    // Every message down to debug level.
    int level = 3;
    // (done, progress text): done with an empty text, or the progress of the buffering.
    std::function<void(bool done, const std::string& progress)> bufferingProgressB;

    // One line of the engine's log, on the main thread.
    void handleMessage(const std::string& line) const;
};
