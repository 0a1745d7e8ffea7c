// The video engine on libvlc 3: one libvlc instance and one media player for the process. Video
// is decoded into memory (RV32: B, G, R, A bytes, at the source's shown size or the frame sink's
// largest size, whichever is smaller) and handed to the frame sink without a further copy: each
// frame owns its buffer until the sink lets go, then the buffer goes back to a small pool.
//
// Calls that may block in libvlc (setting a media, play, pause, stop, seeks) run in order on the
// engine's own serial queue, never on the main thread. Events and log lines come back to the
// main thread tagged with the generation of the media that caused them.
#pragma once

#include "media/BRVideoEngine.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct libvlc_instance_t libvlc_instance_t;
typedef struct libvlc_media_player_t libvlc_media_player_t;
struct libvlc_event_t;

class BRVlcVideoEngine final : public BRVideoEngine,
                               public std::enable_shared_from_this<BRVlcVideoEngine> {
  public:
    // Arguments given to libvlc besides the program's own (tests pass "--aout=adummy"). Read when
    // an engine is made.
    static void setExtraArguments(std::vector<std::string> arguments);
    // A new engine; nullptr when libvlc cannot start.
    static std::shared_ptr<BRVlcVideoEngine> create();
    ~BRVlcVideoEngine() override;

    void setMedia(const std::string& url) override;
    bool hasMedia() const override { return hasMedia_; }
    void play() override;
    void pause() override;
    void stop(std::function<void()> done) override;
    bool isPlaying() const override;
    bool isSeekable() const override;
    int64_t time() const override;
    void setTime(int64_t milliseconds) override;
    int64_t length() const override;
    float position() const override;
    void setPosition(float position) override;
    float rate() const override { return rate_.load(); }
    void setRate(float rate) override;
    int volume() const override { return volume_.load(); }
    void setVolume(int volume) override;
    void setStateObserver(StateObserver observer) override;
    bool hasStateObserver() const override { return static_cast<bool>(stateObserver_); }
    void setTimeObserver(TimeObserver observer) override { timeObserver_ = std::move(observer); }
    void setLogger(Logger logger) override;
    void setFrameSink(BRVideoFrameSink* sink) override;
    BRVideoFrameSink* frameSink() const override;

    // Frames the engine decoded so far, and pictures libvlc reports lost (late or dropped).
    uint64_t framesDecoded() const { return framesDecoded_.load(); }
    uint64_t picturesLost() const;
    // Frame buffers in memory now, across engines: those libvlc draws into, those frames hold
    // and the few kept for reuse.
    static int liveFrameBuffers();

    struct FramePool;

  private:
    BRVlcVideoEngine() = default;
    bool start();
    // On the queue: runs `fn` with the player when it is still there.
    void onQueue(std::function<void(libvlc_media_player_t*)> fn);
    // Any thread: hands an event of the media now delivering to the main thread.
    void deliver(int kind, int64_t value = 0);
    void deliverLog(const std::string& line);
    void handleOnMain(uint64_t generation, int kind);

    // libvlc's callbacks (BRVlcVideoEngine.cpp).
    friend struct VlcCallbacks;

    std::shared_ptr<libvlc_instance_t> vlc_;
    std::shared_ptr<libvlc_media_player_t> player_;
    std::shared_ptr<FramePool> pool_;

    // Main thread.
    bool hasMedia_ = false;
    StateObserver stateObserver_;
    TimeObserver timeObserver_;
    Logger logger_;
    // The generation whose stop the engine reported last (EndReached, then libvlc's own Stopped).
    uint64_t endedGeneration_ = 0;

    // The generation the main thread expects, and the one whose events libvlc is delivering now
    // (0 while a media is being replaced or stopped).
    std::atomic<uint64_t> generation_{0};
    std::atomic<uint64_t> delivering_{0};
    std::atomic<bool> logsWanted_{false};
    std::atomic<float> rate_{1.0f};
    std::atomic<int> volume_{100};
    std::atomic<uint64_t> framesDecoded_{0};

    mutable std::mutex sinkMutex_;
    BRVideoFrameSink* sink_ = nullptr;

    // Declared last: its worker finishes before the rest of the engine goes.
    std::unique_ptr<dispatch::SerialQueue> queue_;
};
