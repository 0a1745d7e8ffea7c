// The music engine on libvlc: an instance of its own (audio only) with one media player. libvlc's
// events arrive on its threads and are handed to the main thread; its log lines go, on its
// threads, to the installed logger.
#pragma once

#include "media/BRAudioEngine.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <map>
#include <mutex>

struct libvlc_instance_t;
struct libvlc_media_player_t;
struct libvlc_media_t;
struct libvlc_event_t;

class VLCAudioEngine final : public BRAudioEngine,
                             public std::enable_shared_from_this<VLCAudioEngine> {
  public:
    // Made on the main thread; nullptr when libvlc cannot start (no plug-ins, a bad argument).
    static std::shared_ptr<VLCAudioEngine> create();
    // Extra arguments of the instances made from now on, such as "--aout=adummy" for a computer
    // without a sound card (tests and benchmarks).
    static void setInstanceArguments(std::vector<std::string> arguments);

    ~VLCAudioEngine() override;

    bool setMedia(const Location& location, const std::vector<std::string>& options) override;
    bool hasMedia() const override { return media_ != nullptr; }
    void play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override;
    int64_t mediaLength() const override;
    int64_t time() const override;
    void setTime(int64_t milliseconds) override;
    int volume() const override;
    void setVolume(int volume) override;
    void setAudioPassthrough(bool passthrough) override { passthrough_ = passthrough; }
    bool audioPassthrough() const { return passthrough_; }

    uint64_t addStateObserver(StateObserver observer) override;
    void removeStateObserver(uint64_t token) override;
    void setTimeChangedDelegate(std::function<void()> timeChanged) override;
    void setLogger(std::shared_ptr<OVVLCAudioLogging> logger) override;
    void queueOnWorkQueue(std::function<void()> fn) override;

  private:
    VLCAudioEngine() = default;
    bool start();
    static void onEvent(const libvlc_event_t* event, void* data);
    // Hands a state to the observers on the main thread.
    void announce(State state);
    void announceEnd();
    void timeChanged();

    libvlc_instance_t* instance_ = nullptr;
    libvlc_media_player_t* player_ = nullptr;
    libvlc_media_t* media_ = nullptr;
    int volume_ = 100;
    bool passthrough_ = false;
    // Set once the current media announced its end (or failure), so it is announced once.
    std::atomic<bool> ended_{false};

    std::map<uint64_t, StateObserver> observers_;
    uint64_t nextObserver_ = 1;
    std::function<void()> timeChanged_;

  public:
    // The installed logger (the log callback's side).
    std::shared_ptr<OVVLCAudioLogging> logger();

  private:
    std::mutex loggerMutex_;
    std::shared_ptr<OVVLCAudioLogging> logger_;
    // Declared last: it finishes its queued work before the rest of the engine goes.
    dispatch::SerialQueue workQueue_{"music engine"};
};
