// The music engine's logger: every line of the engine's instance goes to the console's detail
// level (masked), and the engine's buffering lines become a loading flag: "Buffering <n>%" says
// loading goes on, "Stream buffering done" that it ended.
//
// The engine hands lines in on its own threads; the buffering callback runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class OVVLCAudioLogging : public std::enable_shared_from_this<OVVLCAudioLogging> {
  public:
    // Severity of a line, from the most to the least important.
    enum Level { kError = 0, kWarning = 1, kNotice = 2, kDebug = 3 };
    using BufferingProgress = std::function<void(bool done, const std::string& text)>;

    static std::shared_ptr<OVVLCAudioLogging> create() {
        return std::shared_ptr<OVVLCAudioLogging>(new OVVLCAudioLogging());
    }

    // Lines up to this severity are delivered; every line down to debug at creation.
    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }
    // Set on the main thread before the logger is installed.
    void setBufferingProgressB(BufferingProgress block) { bufferingProgressB_ = std::move(block); }

    // One line of the engine, on any thread.
    void handleLine(Level level, std::string_view line);

  private:
    OVVLCAudioLogging() = default;
    int level_ = kDebug;
    BufferingProgress bufferingProgressB_;
};
