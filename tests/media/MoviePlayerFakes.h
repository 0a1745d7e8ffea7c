// A video engine and a player's views that record what the player asks of them, a keep-awake
// backend that asks nobody, and the two ways the player's tests open videos: a player on a list,
// or a list handed to file viewing as a page hands it.
#pragma once

#include "media/BRMoviePlayerController.h"
#include "media/BRMoviePlayerViews.h"
#include "media/BRVideoEngine.h"
#include "platform/PowerAssertions.h"
#include "services/ZMFunctionTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Lets the movie player's logic run without decoding or drawing anything. The engine notes the
// playback commands it gets and changes its state only when the player or a test tells it to; the
// emit functions pass a test's events to the observers the player registered. The views keep the
// last thing they were told and answer the player's questions from the same fields. The two
// functions at the end start the player either directly, through its load and appear steps, or
// from file viewing, where they wait for the answer code.
class FakeVideoEngine : public BRVideoEngine {
  public:
    // Holds names without arguments, in call order. Setting the rate, the volume, an observer or
    // the frame sink adds nothing here, so a test checks those through their own fields.
    std::vector<std::string> calls;
    std::string url;
    bool playing = false;
    bool seekable = false;
    bool media = false;
    int64_t currentTime = 0;
    int64_t mediaLength = 0;
    float currentPosition = 0;
    float currentRate = 1.0f;
    int currentVolume = 100;
    std::vector<float> positionsSet;
    std::vector<int64_t> timesSet;
    int stops = 0;

    // Time, length and position keep the values of the previous media; a test that opens a second
    // video emits new ones if it needs them.
    void setMedia(const std::string& address) override {
        calls.push_back("setMedia");
        url = address;
        media = true;
        playing = false;
    }
    bool hasMedia() const override { return media; }
    void play() override {
        calls.push_back("play");
        playing = true;
    }
    void pause() override {
        calls.push_back("pause");
        playing = false;
    }
    // The completion runs before this returns, so whatever the player does in it happens inside
    // its own call to stop(). No state is reported; a test that wants kEngineStopped emits it.
    void stop(std::function<void()> done) override {
        calls.push_back("stop");
        ++stops;
        playing = false;
        // Calling an empty std::function throws, so a stop without a completion has to skip the
        // call.
        if (done) done();
    }
    bool isPlaying() const override { return playing; }
    bool isSeekable() const override { return seekable; }
    int64_t time() const override { return currentTime; }
    // The new time can be read back at once, but the time observer is not called; that takes
    // emitTime().
    void setTime(int64_t milliseconds) override {
        calls.push_back("setTime");
        timesSet.push_back(milliseconds);
        currentTime = milliseconds;
    }
    int64_t length() const override { return mediaLength; }
    float position() const override { return currentPosition; }
    // Unlike setTime(), this only records the request. After setPosition(0.5f) on a new engine,
    // position() still returns 0 until emitTime() brings another value.
    void setPosition(float position) override {
        calls.push_back("setPosition");
        positionsSet.push_back(position);
    }
    float rate() const override { return currentRate; }
    void setRate(float rate) override { currentRate = rate; }
    int volume() const override { return currentVolume; }
    void setVolume(int volume) override { currentVolume = volume; }
    void setStateObserver(StateObserver observer) override { stateObserver = std::move(observer); }
    // The conversion of std::function to bool is explicit, so returning it needs the cast.
    bool hasStateObserver() const override { return static_cast<bool>(stateObserver); }
    void setTimeObserver(TimeObserver observer) override { timeObserver = std::move(observer); }
    void setLogger(Logger observer) override { logger = std::move(observer); }
    void setFrameSink(BRVideoFrameSink* sink) override { frameSink_ = sink; }
    BRVideoFrameSink* frameSink() const override { return frameSink_; }

    // What the engine reports.
    void emitState(int state) {
        // The flag changes before the observer runs, so a player that asks isPlaying() from its
        // observer gets the new state. States other than these three leave the flag as it was.
        if (state == kEnginePlaying) playing = true;
        if (state == kEnginePaused || state == kEngineStopped) playing = false;
        if (stateObserver) stateObserver(state);
    }
    void emitTime(int64_t time, int64_t length, float position) {
        // The time observer takes no arguments: the player has to read the values back from the
        // engine, so they are stored before it is called.
        currentTime = time;
        mediaLength = length;
        currentPosition = position;
        if (timeObserver) timeObserver();
    }
    void emitLog(const std::string& line) {
        if (logger) logger(line);
    }
    size_t count(const std::string& call) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    // Public, so a test can look at what the player registered. Each setter replaces the earlier
    // observer, and with an empty one the emit functions reach nobody.
    StateObserver stateObserver;
    TimeObserver timeObserver;
    Logger logger;

  private:
    BRVideoFrameSink* frameSink_ = nullptr;
};

class FakePlayerViews : public BRMoviePlayerViews {
  public:
    // Only the error view and the end of play are noted here; the other calls show in the fields
    // below.
    std::vector<std::string> calls;
    std::string loadingText;
    bool loadingShown = false;
    bool errorView = false;
    // Stays -1 until the first toast. Hiding a toast keeps its kind and text, so a test can still
    // read what was last shown.
    int64_t toastKind = -1;
    std::string toastText;
    bool toastShown = false;
    bool centerHidden = true;
    bool holderHidden = false;
    bool videoAttached = false;
    std::string title;
    std::string resolutionTitle;
    bool playingImage = false;
    bool audible = true;
    // Being a set, it holds a popup once however often it is shown, and hiding one that is not
    // shown does nothing.
    std::set<Popup> shown;
    int64_t speedTitle = -1;
    double volumeFraction = -1;
    std::vector<int64_t> resolutionRows;
    int64_t resolutionCurrent = -1;
    int resolutionRebuilds = 0;
    // Starts as installed, so a call to installMonitor() makes a difference here only after
    // removeMonitor().
    bool monitorInstalled = true;
    int resetListens = 0;
    int fullScreenToggles = 0;
    int progressRefreshes = 0;
    bool lastProgressEnded = false;
    bool keyWindow = true;

    void showLoadingView(const std::string& text) override {
        loadingShown = true;
        loadingText = text;
    }
    void hideLoadingView() override { loadingShown = false; }
    bool hasPlayErrorView() const override { return errorView; }
    void showPlayErrorView() override {
        calls.push_back("showPlayErrorView");
        errorView = true;
    }
    void removePlayErrorView() override { errorView = false; }
    void showBottomToast(int64_t kind, const std::string& text) override {
        toastKind = kind;
        toastText = text;
        toastShown = true;
    }
    void hideBottomToast() override { toastShown = false; }
    void setCenterButtonHidden(bool hidden) override { centerHidden = hidden; }
    void setHolderHidden(bool hidden) override { holderHidden = hidden; }
    void attachVideoView() override { videoAttached = true; }
    void detachVideoView() override { videoAttached = false; }
    void setTitleStr(const std::string& text) override { title = text; }
    void setMediaProgressIsEnd(bool ended) override {
        // Counting the calls makes repeated refreshes with the same value visible, which the flag
        // alone would hide.
        ++progressRefreshes;
        lastProgressEnded = ended;
    }
    void updateResolutionWithTitle(const std::string& text) override { resolutionTitle = text; }
    void changePlayOrPauseImage(bool playing) override { playingImage = playing; }
    void updateVolumeState(bool isAudible) override { audible = isAudible; }
    void playEnd(bool ended) override { calls.push_back(ended ? "playEnd:YES" : "playEnd:NO"); }
    bool isPopupShown(Popup popup) const override { return shown.count(popup) > 0; }
    void showPopup(Popup popup) override { shown.insert(popup); }
    void hidePopup(Popup popup) override { shown.erase(popup); }
    void updatePlaySpeedTitle(int64_t index) override { speedTitle = index; }
    void updateVolumeProgress(double fraction) override { volumeFraction = fraction; }
    void resetSubViewWithSupportResolution(const std::vector<int64_t>& types,
                                           int64_t current) override {
        resolutionRows = types;
        resolutionCurrent = current;
        ++resolutionRebuilds;
    }
    void installMonitor() override { monitorInstalled = true; }
    void removeMonitor() override { monitorInstalled = false; }
    void resetListen() override { ++resetListens; }
    void toggleFullScreen() override { ++fullScreenToggles; }
    bool isKeyWindow() const override { return keyWindow; }
};

// Every request gets the same id and every release succeeds, so this backend cannot tell two
// overlapping requests apart.
class NoPowerAssertions : public PowerAssertionBackend {
  public:
    uint32_t create(const std::string&, const std::string&) override { return 1; }
    bool release(uint32_t) override { return true; }
};

// A player for the list at `index`, as its window makes it: loaded, on screen, playing.
inline std::unique_ptr<BRMoviePlayerController> openPlayer(FakePlayerViews& views,
                                                           std::vector<BRFileModel> list,
                                                           int64_t index) {
    auto controller = std::make_unique<BRMoviePlayerController>(views);
    // The list and the index go in before viewDidLoad(), so the controller knows what to open when
    // it loads.
    controller->setPlayMoives(std::move(list));
    controller->setMovieIndex(index);
    controller->viewDidLoad();
    controller->viewDidAppear();
    return controller;
}

// Hands a page's file list to file viewing and waits for its one answer: its code.
inline int64_t openThroughFileViewing(const nlohmann::ordered_json& list) {
    int calls = 0;
    // A start value that is returned unchanged if no answer arrives in time, so a caller's check
    // on the code fails too.
    int64_t code = 99;
    ZMFunctionTools::shareFunctionTools().browseFileWithFilePaths(
        list, false, false, "", [&](int64_t c, const std::string&) {
            ++calls;
            code = c;
        });
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and this function
    // returns one.
    EXPECT_TRUE(testing_support::waitFor([&] { return calls > 0; }));
    // The wait ends with the first answer; this catches a second one that has come by then.
    EXPECT_EQ(calls, 1);
    return code;
}
