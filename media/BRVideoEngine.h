// The process-wide video engine as the video player uses it: one media at a time opened from an
// address, play, pause, stop, time and position, rate and volume, and three observations handed
// to the main thread: the player's state, time changes and the engine's log lines. Decoded
// frames go to a frame sink (the video view) on the engine's own threads.
//
// Every new media and every stop starts a new generation: an event that an earlier media caused
// and that reaches the main thread late is dropped, so it never touches the current one.
//
// Main thread only, except the frame sink (see there) and the getters, which any thread may
// call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// States as the player reads them.
enum BRVideoEngineState : int {
    kEngineStopped = 0,  // the media ended, or the engine gave up after an error
    kEngineError = 4,    // reported before the stopped state that follows it
    kEnginePlaying = 5,
    kEnginePaused = 6,
};

// One decoded picture in memory: 32-bit pixels, B, G, R, A bytes (alpha opaque), rows `pitch`
// bytes apart, top row first. Its memory goes back to the engine when the last holder lets go.
struct BRVideoFrame {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
    // Width over height at which the picture is meant to be shown.
    double displayAspect = 1.0;
    uint64_t sequence = 0;
    std::shared_ptr<void> storage;
};

// Receives decoded frames. Called on an engine thread; must not block.
class BRVideoFrameSink {
  public:
    virtual ~BRVideoFrameSink() = default;
    virtual void presentFrame(std::shared_ptr<const BRVideoFrame> frame) = 0;
    // The largest picture worth decoding into (pixels), or 0 x 0 for the source's own size.
    virtual std::pair<int, int> largestFrameSize() const { return {0, 0}; }
};

class BRVideoEngine {
  public:
    using StateObserver = std::function<void(int state)>;
    using TimeObserver = std::function<void()>;
    using Logger = std::function<void(const std::string& line)>;

    virtual ~BRVideoEngine() = default;

    // A media from an address (a URL: file://, http(s)://...), replacing the current one.
    virtual void setMedia(const std::string& url) = 0;
    virtual bool hasMedia() const = 0;
    virtual void play() = 0;
    // A pause is followed by the paused state.
    virtual void pause() = 0;
    // Stops off the main thread; `done` runs on the main thread afterwards. Events of the
    // stopped media are dropped from now on.
    virtual void stop(std::function<void()> done) = 0;

    virtual bool isPlaying() const = 0;
    virtual bool isSeekable() const = 0;
    // Milliseconds.
    virtual int64_t time() const = 0;
    virtual void setTime(int64_t milliseconds) = 0;
    virtual int64_t length() const = 0;
    // Fraction of the length, 0 to 1.
    virtual float position() const = 0;
    virtual void setPosition(float position) = 0;
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    // 0 to 100.
    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;

    // The observations; an empty function removes one. Delivered on the main thread.
    virtual void setStateObserver(StateObserver observer) = 0;
    virtual bool hasStateObserver() const = 0;
    virtual void setTimeObserver(TimeObserver observer) = 0;
    virtual void setLogger(Logger logger) = 0;

    // Where decoded frames go (nullptr: nowhere). The sink must outlive its setting.
    virtual void setFrameSink(BRVideoFrameSink* sink) = 0;
    virtual BRVideoFrameSink* frameSink() const = 0;
};
