/*
 * Plays sound through one libvlc instance and one player, calling libvlc directly on the caller's
 * thread. Events take the way back: onEvent receives them on a libvlc thread and posts them to the
 * main thread, where the observers and the time delegate run. Log lines skip that step and reach
 * the logger on the thread that wrote them. The flag ended_ ties the two sides together: setMedia
 * and play clear it, and the first end event sets it.
 */
#include "media/VLCAudioEngine.h"

#include "media/OVVLCAudioLogging.h"

#include <vlc/vlc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

// A static inside a function is built on first use, so arguments can be set even while other
// statics are still being initialised.
std::mutex& argumentsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& instanceArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

// The engine plays sound only: pictures that come with a track (cover art) are not shown by it.
const char* const kBaseArguments[] = {"--no-video", "--no-xlib", "--no-media-library", "--no-lua"};

OVVLCAudioLogging::Level levelOf(int vlcLevel) {
    switch (vlcLevel) {
        case LIBVLC_ERROR:
            return OVVLCAudioLogging::kError;
        case LIBVLC_WARNING:
            return OVVLCAudioLogging::kWarning;
        case LIBVLC_NOTICE:
            return OVVLCAudioLogging::kNotice;
        default:
            return OVVLCAudioLogging::kDebug;
    }
}

void onLog(void* data, int level, const libvlc_log_t*, const char* format, va_list args) {
    // The shared pointer taken here keeps the logger alive for this line, even if setLogger
    // replaces it meanwhile.
    auto logger = static_cast<VLCAudioEngine*>(data)->logger();
    if (!logger || !format) return;
    const OVVLCAudioLogging::Level severity = levelOf(level);
    // Tested before formatting, so that unwanted debug lines cost little.
    if (static_cast<int>(severity) > logger->level()) return;
    char buffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0) return;
    logger->handleLine(
        severity,
        std::string_view(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1)));
}

// Used both to attach and to detach, so the two stay matched when an event is added.
const libvlc_event_type_t kEvents[] = {
    libvlc_MediaPlayerPlaying,    libvlc_MediaPlayerPaused,           libvlc_MediaPlayerStopped,
    libvlc_MediaPlayerEndReached, libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerTimeChanged,
};

}  // namespace

void VLCAudioEngine::setInstanceArguments(std::vector<std::string> arguments) {
    std::lock_guard<std::mutex> lock(argumentsMutex());
    instanceArguments() = std::move(arguments);
}

std::shared_ptr<VLCAudioEngine> VLCAudioEngine::create() {
    std::shared_ptr<VLCAudioEngine> engine(new VLCAudioEngine());
    // When start fails halfway, dropping the engine runs the destructor, which checks each handle
    // before releasing it.
    if (!engine->start()) return nullptr;
    return engine;
}

bool VLCAudioEngine::start() {
    std::vector<std::string> extra;
    {
        std::lock_guard<std::mutex> lock(argumentsMutex());
        // Copied so that the lock is not held while libvlc starts. The copy must also outlive
        // libvlc_new, because argv points into its strings.
        extra = instanceArguments();
    }
    std::vector<const char*> argv(std::begin(kBaseArguments), std::end(kBaseArguments));
    for (const std::string& argument : extra) argv.push_back(argument.c_str());
    instance_ = libvlc_new(static_cast<int>(argv.size()), argv.data());
    if (!instance_) return false;
    // libvlc keeps `this` as a plain pointer here and in the event calls below, so the destructor
    // has to take both back.
    libvlc_log_set(instance_, onLog, this);
    player_ = libvlc_media_player_new(instance_);
    if (!player_) return false;
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(player_);
    for (libvlc_event_type_t type : kEvents) libvlc_event_attach(events, type, onEvent, this);
    return true;
}

VLCAudioEngine::~VLCAudioEngine() {
    if (player_) {
        libvlc_event_manager_t* events = libvlc_media_player_event_manager(player_);
        // Detached before the stop, so that the stop sends no event into an engine being
        // destroyed. The player goes before the instance it was made from.
        for (libvlc_event_type_t type : kEvents) libvlc_event_detach(events, type, onEvent, this);
        libvlc_media_player_stop(player_);
        libvlc_media_player_release(player_);
    }
    if (media_) libvlc_media_release(media_);
    if (instance_) {
        // Also waits for a log callback that is still running, after which none can reach this
        // engine.
        libvlc_log_unset(instance_);
        libvlc_release(instance_);
    }
}

std::shared_ptr<OVVLCAudioLogging> VLCAudioEngine::logger() {
    std::lock_guard<std::mutex> lock(loggerMutex_);
    return logger_;
}

void VLCAudioEngine::setLogger(std::shared_ptr<OVVLCAudioLogging> logger) {
    std::lock_guard<std::mutex> lock(loggerMutex_);
    logger_ = std::move(logger);
}

void VLCAudioEngine::queueOnWorkQueue(std::function<void()> fn) {
    workQueue_.async(std::move(fn));
}

bool VLCAudioEngine::setMedia(const Location& location, const std::vector<std::string>& options) {
    // Gives up this engine's own reference; the player holds its own to the media it was given.
    if (media_) {
        libvlc_media_release(media_);
        media_ = nullptr;
    }
    if (!location.empty()) {
        media_ = location.kind == Location::Kind::Network
                     ? libvlc_media_new_location(instance_, location.text.c_str())
                     : libvlc_media_new_path(instance_, location.text.c_str());
    }
    if (media_) {
        for (const std::string& option : options) {
            // Media options are written ":name"; "--name" is the same option.
            std::string text = option.rfind("--", 0) == 0 ? ":" + option.substr(2) : option;
            libvlc_media_add_option(media_, text.c_str());
        }
    }
    ended_ = false;
    // An empty location, or a media libvlc could not make, passes null here: the player is left
    // without a media and the result is false. True means the media was made, not that it can be
    // opened or played.
    libvlc_media_player_set_media(player_, media_);
    return media_ != nullptr;
}

void VLCAudioEngine::play() {
    // Without this, playing the same media a second time would end without a Stopped for the
    // observers.
    ended_ = false;
    libvlc_media_player_play(player_);
    libvlc_audio_set_volume(player_, volume_);
}

void VLCAudioEngine::pause() {
    // Sets the pause rather than toggling it, so a second call does not resume playback.
    libvlc_media_player_set_pause(player_, 1);
}

void VLCAudioEngine::stop() {
    libvlc_media_player_stop(player_);
}

bool VLCAudioEngine::isPlaying() const {
    return libvlc_media_player_is_playing(player_) != 0;
}

int64_t VLCAudioEngine::mediaLength() const {
    if (!media_) return 0;
    const libvlc_time_t length = libvlc_media_player_get_length(player_);
    // libvlc answers -1 when the length is not known; callers get 0 for that, as they do from
    // time().
    return length > 0 ? length : 0;
}

int64_t VLCAudioEngine::time() const {
    const libvlc_time_t time = libvlc_media_player_get_time(player_);
    return time > 0 ? time : 0;
}

void VLCAudioEngine::setTime(int64_t milliseconds) {
    libvlc_media_player_set_time(player_, milliseconds);
}

int VLCAudioEngine::volume() const {
    // The volume last set: the audio output (which libvlc reads back) may not exist yet, or may
    // not report its volume, while the player keeps and applies the one it was given.
    return volume_;
}

void VLCAudioEngine::setVolume(int volume) {
    // 130 is stored as 100 and -5 as 0. The value is kept whatever libvlc answers, because
    // volume() reads it from here.
    volume_ = std::clamp(volume, 0, 100);
    libvlc_audio_set_volume(player_, volume_);
}

// The observers have no lock and are read on the main thread, so they must be added and removed
// there too. Tokens count up from 1 and are not given out again after a removal.
uint64_t VLCAudioEngine::addStateObserver(StateObserver observer) {
    const uint64_t token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void VLCAudioEngine::removeStateObserver(uint64_t token) {
    observers_.erase(token);
}

void VLCAudioEngine::setTimeChangedDelegate(std::function<void()> timeChanged) {
    timeChanged_ = std::move(timeChanged);
}

void VLCAudioEngine::onEvent(const libvlc_event_t* event, void* data) {
    // On a libvlc thread: nothing of libvlc may be called here, only handed on.
    auto* engine = static_cast<VLCAudioEngine*>(data);
    switch (event->type) {
        case libvlc_MediaPlayerPlaying:
            engine->announce(State::Playing);
            break;
        case libvlc_MediaPlayerPaused:
            engine->announce(State::Paused);
            break;
        // A failure is told as Error and then as Stopped, so observers that wait for the end hear
        // of it as well. A Stopped event from libvlc afterwards adds nothing.
        case libvlc_MediaPlayerEncounteredError:
            engine->announce(State::Error);
            engine->announceEnd();
            break;
        case libvlc_MediaPlayerStopped:
        case libvlc_MediaPlayerEndReached:
            engine->announceEnd();
            break;
        case libvlc_MediaPlayerTimeChanged:
            engine->timeChanged();
            break;
        default:
            break;
    }
}

void VLCAudioEngine::announceEnd() {
    // exchange sets the flag and returns its old value in one step. With EndReached followed by
    // Stopped, the first call sees false and announces; the second sees true and returns.
    if (ended_.exchange(true)) return;
    announce(State::Stopped);
}

void VLCAudioEngine::announce(State state) {
    // The block may run after the engine is gone; a weak pointer lets it do nothing then, without
    // prolonging the engine's life.
    std::weak_ptr<VLCAudioEngine> weak = weak_from_this();
    dispatch::main([weak, state] {
        auto self = weak.lock();
        if (!self) return;
        // Observers may remove themselves (or others) while being told.
        std::vector<uint64_t> tokens;
        for (const auto& [token, observer] : self->observers_) tokens.push_back(token);
        for (uint64_t token : tokens) {
            // Looked up again for each token, so an observer removed by an earlier one is skipped.
            // One added meanwhile is not in `tokens` and hears the next state first.
            auto found = self->observers_.find(token);
            if (found == self->observers_.end()) continue;
            // The copy keeps the function alive while it runs, even if it removes its own entry.
            StateObserver observer = found->second;
            observer(state);
        }
    });
}

void VLCAudioEngine::timeChanged() {
    std::weak_ptr<VLCAudioEngine> weak = weak_from_this();
    dispatch::main([weak] {
        auto self = weak.lock();
        if (self && self->timeChanged_) {
            // Copied for the same reason: the delegate may replace itself during the call.
            auto delegate = self->timeChanged_;
            delegate();
        }
    });
}
