/*
 * Drops lines less important than the set level, writes the rest to the console and reports
 * buffering lines to the callback on the main thread.
 */
#include "media/OVVLCAudioLogging.h"

#include "platform/Console.h"
#include "platform/Dispatch.h"

namespace {

constexpr std::string_view kBufferingDone = "Stream buffering done";
constexpr std::string_view kBuffering = "Buffering ";

}  // namespace

void OVVLCAudioLogging::handleLine(Level level, std::string_view line) {
    if (static_cast<int>(level) > level_) return;
    console::writeLine(line);

    bool done = false;
    std::string text;
    if (line.find(kBufferingDone) != std::string_view::npos) {
        done = true;
    } else if (const size_t at = line.find(kBuffering); at != std::string_view::npos) {
        // Cuts the phrase out and keeps both sides: "main: Buffering 45%" gives "main: 45%".
        text.assign(line.substr(0, at));
        text.append(line.substr(at + kBuffering.size()));
    } else {
        return;
    }
    std::weak_ptr<OVVLCAudioLogging> weak = weak_from_this();
    // The text is an owned copy, since `line` need not outlive this call.
    dispatch::main([weak, done, text = std::move(text)] {
        auto self = weak.lock();
        if (self && self->bufferingProgressB_) self->bufferingProgressB_(done, text);
    });
}
