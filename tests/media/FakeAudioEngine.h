// An engine for the music player's tests: it records what the player asks of it, as text, and
// announces the states a test tells it to, synchronously on the calling (main) thread.
#pragma once

#include "media/BRAudioEngine.h"
#include "media/OVVLCAudioLogging.h"

#include <map>
#include <string>
#include <vector>

class FakeAudioEngine : public BRAudioEngine {
  public:
    // The call is noted as one line with the options after the location, each following a space.
    // An empty location is noted as well, and then refused through the return value.
    bool setMedia(const Location& location, const std::vector<std::string>& options) override {
        std::string call = "setMedia " + location.text;
        for (const auto& option : options) call += " " + option;
        calls.push_back(call);
        opened.push_back(location.text);
        media = location.text;
        return !location.empty();
    }
    bool hasMedia() const override { return !media.empty(); }
    void play() override {
        calls.push_back("play");
        playing = true;
    }
    void pause() override {
        calls.push_back("pause");
        playing = false;
    }
    // Like play() and pause(), this changes the flag but tells no observer; a test calls
    // announce() when it wants the player to hear of a state.
    void stop() override {
        calls.push_back("stop");
        playing = false;
    }
    bool isPlaying() const override { return playing; }
    int64_t mediaLength() const override { return length; }
    int64_t time() const override { return currentTime; }
    void setTime(int64_t milliseconds) override {
        calls.push_back("setTime " + std::to_string(milliseconds));
        currentTime = milliseconds;
    }
    int volume() const override { return volumeValue; }
    // Volume and passthrough are stored but not added to the calls, so tests check their fields
    // instead.
    void setVolume(int value) override { volumeValue = value; }
    void setAudioPassthrough(bool on) override { passthrough = on; }
    uint64_t addStateObserver(StateObserver observer) override {
        observers[next] = std::move(observer);
        // Tokens count up from 1 and are not reused, so removing an old token cannot hit a newer
        // observer.
        return next++;
    }
    void removeStateObserver(uint64_t token) override { observers.erase(token); }
    void setTimeChangedDelegate(std::function<void()> delegate) override {
        timeChanged = std::move(delegate);
    }
    void setLogger(std::shared_ptr<OVVLCAudioLogging> installed) override {
        logger = std::move(installed);
    }
    void queueOnWorkQueue(std::function<void()> fn) override { queued.push_back(std::move(fn)); }

    // Announces a state to every observer registered now.
    void announce(State state) {
        // Observers may add or remove others while being called, which would upset a loop over the
        // live map. The copy keeps the loop valid, and the lookup skips one removed during this
        // round.
        auto current = observers;
        for (auto& [token, observer] : current) {
            if (observers.count(token)) observer(state);
        }
    }
    // The track ends by itself.
    void end() {
        // Cleared first, so an observer that asks isPlaying() during the announcement gets false.
        playing = false;
        announce(State::Stopped);
    }
    void runQueued() {
        // Taken out before running, so work that queues more work lands in a fresh list and waits
        // for the next call.
        auto work = std::move(queued);
        queued.clear();
        for (auto& fn : work) fn();
    }
    // The calls since the last look, then forgotten.
    std::vector<std::string> takeCalls() {
        auto taken = std::move(calls);
        // A moved-from vector has no promised content, so it is emptied explicitly. The list of
        // opened locations is left alone and keeps the full history.
        calls.clear();
        return taken;
    }

    std::vector<std::string> calls;
    std::vector<std::string> opened;
    std::string media;
    bool playing = false;
    int64_t length = 180'000;
    int64_t currentTime = 0;
    int volumeValue = 100;
    bool passthrough = false;
    std::map<uint64_t, StateObserver> observers;
    uint64_t next = 1;
    std::function<void()> timeChanged;
    std::shared_ptr<OVVLCAudioLogging> logger;
    std::vector<std::function<void()>> queued;
};
