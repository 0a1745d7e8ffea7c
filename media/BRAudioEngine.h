// The music player's engine as the player sees it: one media at a time, play, pause, stop, time
// and length, volume, the state changes and time changes it announces, the log lines of its
// instance handed to one installed logger, and a serial work queue on which calls can wait behind
// the engine's own work.
//
// The program has one, made by the first music open and kept for the life of the process
// (VLCAudioEngine on libvlc); tests install a factory of their own. Everything but the logger and
// the work queue is used on the main thread, and the engine announces its changes there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OVVLCAudioLogging;

class BRAudioEngine {
  public:
    // The states a player reacts to; anything else is Other. The end of a track and a failure
    // both end in Stopped; a failure announces Error first.
    enum class State { Other, Stopped, Error, Playing, Paused };

    // What to open: a file path or a network address.
    struct Location {
        enum class Kind { File, Network };
        Kind kind = Kind::File;
        std::string text;
        // The path part of the location ("/music/a.mp3" of "http://host/music/a.mp3?x=1").
        std::string path() const;
        // A network location from an address; empty text when it does not parse.
        static Location network(const std::string& address);
        static Location file(const std::string& path);
        bool empty() const { return text.empty(); }
    };

    using StateObserver = std::function<void(State)>;
    using Factory = std::function<std::shared_ptr<BRAudioEngine>()>;

    virtual ~BRAudioEngine() = default;

    // Replaces the media; `options` are media options such as "--no-keychain". False when the
    // location cannot be opened at all (the previous media is gone either way).
    virtual bool setMedia(const Location& location, const std::vector<std::string>& options) = 0;
    virtual bool hasMedia() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Milliseconds; 0 when unknown or without a media.
    virtual int64_t mediaLength() const = 0;
    virtual int64_t time() const = 0;
    virtual void setTime(int64_t milliseconds) = 0;
    // 0 to 100.
    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;
    virtual void setAudioPassthrough(bool passthrough) = 0;

    // State changes, on the main thread, to every observer registered at the time they arrive.
    virtual uint64_t addStateObserver(StateObserver observer) = 0;
    virtual void removeStateObserver(uint64_t token) = 0;
    // The delegate learns of time changes while playing, on the main thread; nullptr removes it.
    virtual void setTimeChangedDelegate(std::function<void()> timeChanged) = 0;
    // The one logger of the engine's instance, replacing any earlier one; it is handed every log
    // line on the engine's own threads.
    virtual void setLogger(std::shared_ptr<OVVLCAudioLogging> logger) = 0;
    // Runs `fn` on the engine's serial work queue, behind the work queued there before it.
    virtual void queueOnWorkQueue(std::function<void()> fn) = 0;

    // The engine a music open makes when the service object holds none: the libvlc engine, or
    // what a test installed (nullptr restores the libvlc engine).
    static std::shared_ptr<BRAudioEngine> make();
    static void setFactory(Factory factory);
};
