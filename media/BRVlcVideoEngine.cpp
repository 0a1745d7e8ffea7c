#include "media/BRVlcVideoEngine.h"

#include "platform/LogMasking.h"

#include <glib.h>
#include <sys/mman.h>
#include <vlc/vlc.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr const char kLogDomain[] = "Orvalle";
// Pictures of the output format that libvlc's video output keeps for itself (its pool).
constexpr unsigned kDecoderPictures = 3;
// Buffers kept for reuse besides those in use; more are freed when they come back.
constexpr size_t kSpareBuffers = 2;
constexpr size_t kPitchAlignment = 64;
// Log lines are cut to this length.
constexpr size_t kLogLineLimit = 1024;

enum EventKind { kPlaying, kPaused, kEndReached, kError, kStopped, kTimeChanged };

std::vector<std::string>& extraArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

std::mutex& extraArgumentsMutex() {
    static std::mutex mutex;
    return mutex;
}

bool debugLogShown() {
    return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kLogDomain);
}

std::atomic<int>& liveFrameBufferCount() {
    static std::atomic<int> count{0};
    return count;
}

// Frame buffers are mapped pages of their own, not heap blocks: a frame is megabytes, and heap
// blocks that size stay in the allocator's arenas (and in the process's resident memory) once
// freed, while unmapped pages go back to the system at once.
struct MappedBuffer {
    uint8_t* data = nullptr;
    size_t bytes = 0;
    MappedBuffer() = default;
    MappedBuffer(uint8_t* d, size_t b) : data(d), bytes(b) {}
    MappedBuffer(MappedBuffer&& other) noexcept
        : data(std::exchange(other.data, nullptr)), bytes(std::exchange(other.bytes, 0)) {}
    MappedBuffer& operator=(MappedBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            data = std::exchange(other.data, nullptr);
            bytes = std::exchange(other.bytes, 0);
        }
        return *this;
    }
    ~MappedBuffer() { reset(); }
    void reset() {
        if (data) {
            munmap(data, bytes);
            liveFrameBufferCount().fetch_sub(1);
        }
        data = nullptr;
        bytes = 0;
    }
    static MappedBuffer map(size_t bytes) {
        void* data =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) return {};
        liveFrameBufferCount().fetch_add(1);
        return MappedBuffer(static_cast<uint8_t*>(data), bytes);
    }
};

}  // namespace

// The decoder's pictures: memory for frames of the current format, reused once the decoder and
// the sink are both done with it.
struct BRVlcVideoEngine::FramePool : std::enable_shared_from_this<FramePool> {
    std::mutex mutex;
    uint64_t formatGeneration = 0;
    size_t bytes = 0;
    int width = 0;
    int height = 0;
    int pitch = 0;
    double aspect = 1.0;
    std::vector<MappedBuffer> spare;
    uint64_t sequence = 0;
    BRVlcVideoEngine* engine = nullptr;
    // The pictures handed to libvlc (touched on its video output thread only). libvlc locks a
    // picture, copies the decoded frame into it, unlocks it and shows it when its time comes,
    // or drops it unshown when it is late. A shown picture's buffer moves to the frame made
    // from it; a dropped one's goes when its record comes round again, which is at most
    // kDecoderPictures pictures later (libvlc never holds more at once).
    struct Picture {
        std::shared_ptr<uint8_t> buffer;
    };
    std::vector<Picture> ring = std::vector<Picture>(kDecoderPictures);
    size_t nextPicture = 0;

    // A buffer of the current format, shared by the picture and the frames made from it; it
    // comes back here when the last holder lets go.
    std::shared_ptr<uint8_t> take() {
        std::lock_guard<std::mutex> lock(mutex);
        MappedBuffer buffer;
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        } else {
            buffer = MappedBuffer::map(bytes);
        }
        if (!buffer.data) return nullptr;
        const uint64_t generation = formatGeneration;
        const size_t size = buffer.bytes;
        std::weak_ptr<FramePool> weak = weak_from_this();
        uint8_t* data = std::exchange(buffer.data, nullptr);
        buffer.bytes = 0;
        return std::shared_ptr<uint8_t>(data, [weak, generation, size](uint8_t* data) {
            MappedBuffer back(data, size);
            auto pool = weak.lock();
            if (!pool) return;
            std::lock_guard<std::mutex> lock(pool->mutex);
            if (pool->formatGeneration == generation && pool->spare.size() < kSpareBuffers) {
                pool->spare.push_back(std::move(back));
            }
        });
    }
};

struct VlcCallbacks {
    using Engine = BRVlcVideoEngine;
    using Pool = BRVlcVideoEngine::FramePool;

    static void onEvent(const libvlc_event_t* event, void* self) {
        auto* engine = static_cast<Engine*>(self);
        switch (event->type) {
            case libvlc_MediaPlayerPlaying:
                engine->deliver(kPlaying);
                break;
            case libvlc_MediaPlayerPaused:
                engine->deliver(kPaused);
                break;
            case libvlc_MediaPlayerEndReached:
                engine->deliver(kEndReached);
                break;
            case libvlc_MediaPlayerEncounteredError:
                engine->deliver(kError);
                break;
            case libvlc_MediaPlayerStopped:
                engine->deliver(kStopped);
                break;
            case libvlc_MediaPlayerTimeChanged:
                engine->deliver(kTimeChanged);
                break;
            default:
                break;
        }
    }

    static void onLog(void* self, int level, const libvlc_log_t*, const char* format,
                      va_list args) {
        auto* engine = static_cast<Engine*>(self);
        // Only the buffering lines matter to the player; the rest is formatted only when
        // someone reads the debug log.
        const bool buffering = format && std::strstr(format, "uffering") != nullptr;
        const bool shown = debugLogShown();
        if (!buffering && !shown) return;
        char line[kLogLineLimit];
        std::vsnprintf(line, sizeof line, format ? format : "", args);
        if (shown) {
            const std::string masked = log_masking::maskSecrets(line);
            g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "vlc[%d] %s", level, masked.c_str());
        }
        if (buffering && engine->logsWanted_.load()) engine->deliverLog(line);
    }

    static unsigned onFormat(void** opaque, char* chroma, unsigned* width, unsigned* height,
                             unsigned* pitches, unsigned* lines) {
        auto* pool = static_cast<Pool*>(*opaque);
        Engine* engine = pool->engine;
        // The shown size and pixel shape of the video track, when libvlc knows them already.
        unsigned shownWidth = *width, shownHeight = *height, sarNum = 1, sarDen = 1;
        if (libvlc_media_t* media = libvlc_media_player_get_media(engine->player_.get())) {
            libvlc_media_track_t** tracks = nullptr;
            const unsigned count = libvlc_media_tracks_get(media, &tracks);
            for (unsigned i = 0; i < count; ++i) {
                if (tracks[i]->i_type != libvlc_track_video || !tracks[i]->video) continue;
                const libvlc_video_track_t* video = tracks[i]->video;
                if (video->i_width > 0 && video->i_height > 0 && video->i_width <= *width &&
                    video->i_height <= *height) {
                    shownWidth = video->i_width;
                    shownHeight = video->i_height;
                }
                if (video->i_sar_num > 0 && video->i_sar_den > 0) {
                    sarNum = video->i_sar_num;
                    sarDen = video->i_sar_den;
                }
                break;
            }
            if (count) libvlc_media_tracks_release(tracks, count);
            libvlc_media_release(media);
        }
        if (shownWidth == 0 || shownHeight == 0) return 0;
        const double aspect = static_cast<double>(shownWidth) * sarNum / sarDen / shownHeight;

        // Decode at the shown size, or smaller when the sink never draws that large.
        double scale = 1.0;
        if (BRVideoFrameSink* sink = engine->frameSink()) {
            auto [maxWidth, maxHeight] = sink->largestFrameSize();
            if (maxWidth > 0 && maxHeight > 0) {
                scale = std::min({1.0, static_cast<double>(maxWidth) / shownWidth,
                                  static_cast<double>(maxHeight) / shownHeight});
            }
        }
        const unsigned outWidth = std::max(2u, static_cast<unsigned>(shownWidth * scale) & ~1u);
        const unsigned outHeight = std::max(2u, static_cast<unsigned>(shownHeight * scale) & ~1u);
        const size_t pitch = (static_cast<size_t>(outWidth) * 4 + kPitchAlignment - 1) /
                             kPitchAlignment * kPitchAlignment;
        std::memcpy(chroma, "RV32", 4);
        *width = outWidth;
        *height = outHeight;
        pitches[0] = static_cast<unsigned>(pitch);
        lines[0] = outHeight;
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            ++pool->formatGeneration;
            pool->spare.clear();
            pool->width = static_cast<int>(outWidth);
            pool->height = static_cast<int>(outHeight);
            pool->pitch = static_cast<int>(pitch);
            pool->bytes = pitch * outHeight;
            pool->aspect = aspect;
        }
        return kDecoderPictures;
    }

    static void onCleanup(void* opaque) {
        auto* pool = static_cast<Pool*>(opaque);
        for (Pool::Picture& picture : pool->ring) picture.buffer.reset();
        std::lock_guard<std::mutex> lock(pool->mutex);
        ++pool->formatGeneration;
        pool->spare.clear();
    }

    static void* onLock(void* opaque, void** planes) {
        auto* pool = static_cast<Pool*>(opaque);
        Pool::Picture& picture = pool->ring[pool->nextPicture++ % pool->ring.size()];
        // A picture libvlc dropped unshown gives its buffer back first, for this one to reuse.
        picture.buffer.reset();
        picture.buffer = pool->take();
        planes[0] = picture.buffer.get();
        return &picture;
    }

    static void onUnlock(void*, void*, void* const*) {}

    static void onDisplay(void* opaque, void* handle) {
        auto* pool = static_cast<Pool*>(opaque);
        auto* picture = static_cast<Pool::Picture*>(handle);
        if (!picture || !picture->buffer) return;
        Engine* engine = pool->engine;
        engine->framesDecoded_.fetch_add(1);
        auto frame = std::make_shared<BRVideoFrame>();
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            frame->width = pool->width;
            frame->height = pool->height;
            frame->pitch = pool->pitch;
            frame->displayAspect = pool->aspect;
            frame->sequence = ++pool->sequence;
        }
        frame->pixels = picture->buffer.get();
        // The frame holds the buffer from now on; the record keeps nothing of a shown picture.
        frame->storage = std::move(picture->buffer);
        std::lock_guard<std::mutex> lock(engine->sinkMutex_);
        if (engine->sink_) engine->sink_->presentFrame(std::move(frame));
    }
};

void BRVlcVideoEngine::setExtraArguments(std::vector<std::string> arguments) {
    std::lock_guard<std::mutex> lock(extraArgumentsMutex());
    extraArguments() = std::move(arguments);
}

std::shared_ptr<BRVlcVideoEngine> BRVlcVideoEngine::create() {
    std::shared_ptr<BRVlcVideoEngine> engine(new BRVlcVideoEngine());
    if (!engine->start()) return nullptr;
    return engine;
}

bool BRVlcVideoEngine::start() {
    // The picture is ours to draw, so libvlc needs no window system of its own; "--quiet" keeps
    // its start-up messages off the terminal until our log callback takes over.
    std::vector<std::string> arguments = {"--quiet", "--no-xlib", "--no-video-title-show",
                                          "--no-stats"};
    {
        std::lock_guard<std::mutex> lock(extraArgumentsMutex());
        arguments.insert(arguments.end(), extraArguments().begin(), extraArguments().end());
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    libvlc_instance_t* vlc = libvlc_new(static_cast<int>(argv.size()), argv.data());
    if (!vlc) return false;
    vlc_.reset(vlc, libvlc_release);
    libvlc_log_set(vlc, VlcCallbacks::onLog, this);
    libvlc_media_player_t* player = libvlc_media_player_new(vlc);
    if (!player) return false;
    player_.reset(player, libvlc_media_player_release);

    pool_ = std::make_shared<FramePool>();
    pool_->engine = this;
    libvlc_video_set_callbacks(player, VlcCallbacks::onLock, VlcCallbacks::onUnlock,
                               VlcCallbacks::onDisplay, pool_.get());
    libvlc_video_set_format_callbacks(player, VlcCallbacks::onFormat, VlcCallbacks::onCleanup);
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
    for (libvlc_event_type_t type :
         {libvlc_MediaPlayerPlaying, libvlc_MediaPlayerPaused, libvlc_MediaPlayerEndReached,
          libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerStopped,
          libvlc_MediaPlayerTimeChanged}) {
        libvlc_event_attach(events, type, VlcCallbacks::onEvent, this);
    }
    libvlc_audio_set_volume(player, volume_.load());
    queue_ = std::make_unique<dispatch::SerialQueue>("video-engine");
    return true;
}

BRVlcVideoEngine::~BRVlcVideoEngine() {
    // Finish the queued calls, then stop the player before its callbacks lose their target.
    queue_.reset();
    if (player_) {
        libvlc_media_player_stop(player_.get());
        libvlc_event_manager_t* events = libvlc_media_player_event_manager(player_.get());
        for (libvlc_event_type_t type :
             {libvlc_MediaPlayerPlaying, libvlc_MediaPlayerPaused, libvlc_MediaPlayerEndReached,
              libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerStopped,
              libvlc_MediaPlayerTimeChanged}) {
            libvlc_event_detach(events, type, VlcCallbacks::onEvent, this);
        }
        player_.reset();
    }
    if (vlc_) libvlc_log_unset(vlc_.get());
    vlc_.reset();
}

// The queue's tasks use the engine without owning it: its destructor finishes them before
// anything goes (and the engine is never freed on the queue's own thread).
void BRVlcVideoEngine::onQueue(std::function<void(libvlc_media_player_t*)> fn) {
    queue_->async([this, fn = std::move(fn)] { fn(player_.get()); });
}

void BRVlcVideoEngine::setMedia(const std::string& url) {
    const uint64_t generation = ++generation_;
    hasMedia_ = true;
    queue_->async([this, url, generation] {
        // Whatever the replaced media still reports while it stops belongs to no one.
        delivering_ = 0;
        libvlc_media_t* media = libvlc_media_new_location(vlc_.get(), url.c_str());
        libvlc_media_player_set_media(player_.get(), media);
        if (media) libvlc_media_release(media);
        delivering_ = generation;
    });
}

void BRVlcVideoEngine::play() {
    onQueue([](libvlc_media_player_t* player) { libvlc_media_player_play(player); });
}

void BRVlcVideoEngine::pause() {
    onQueue([](libvlc_media_player_t* player) { libvlc_media_player_set_pause(player, 1); });
}

void BRVlcVideoEngine::stop(std::function<void()> done) {
    ++generation_;
    queue_->async([this, done = std::move(done)] {
        delivering_ = 0;
        libvlc_media_player_stop(player_.get());
        if (done) dispatch::main(done);
    });
}

bool BRVlcVideoEngine::isPlaying() const {
    // Until a new media is in place, the one being replaced does not count.
    if (delivering_.load() != generation_.load()) return false;
    return libvlc_media_player_is_playing(player_.get()) != 0;
}

bool BRVlcVideoEngine::isSeekable() const {
    if (delivering_.load() != generation_.load()) return false;
    return libvlc_media_player_is_seekable(player_.get()) != 0;
}

int64_t BRVlcVideoEngine::time() const {
    if (delivering_.load() != generation_.load()) return 0;
    return std::max<int64_t>(0, libvlc_media_player_get_time(player_.get()));
}

void BRVlcVideoEngine::setTime(int64_t milliseconds) {
    onQueue([milliseconds](libvlc_media_player_t* player) {
        libvlc_media_player_set_time(player, milliseconds);
    });
}

int64_t BRVlcVideoEngine::length() const {
    if (delivering_.load() != generation_.load()) return 0;
    return std::max<int64_t>(0, libvlc_media_player_get_length(player_.get()));
}

float BRVlcVideoEngine::position() const {
    if (delivering_.load() != generation_.load()) return 0;
    return std::max(0.0f, libvlc_media_player_get_position(player_.get()));
}

void BRVlcVideoEngine::setPosition(float position) {
    onQueue([position](libvlc_media_player_t* player) {
        libvlc_media_player_set_position(player, position);
    });
}

void BRVlcVideoEngine::setRate(float rate) {
    rate_ = rate;
    onQueue([rate](libvlc_media_player_t* player) { libvlc_media_player_set_rate(player, rate); });
}

void BRVlcVideoEngine::setVolume(int volume) {
    volume = std::clamp(volume, 0, 100);
    volume_ = volume;
    onQueue([volume](libvlc_media_player_t* player) { libvlc_audio_set_volume(player, volume); });
}

void BRVlcVideoEngine::setStateObserver(StateObserver observer) {
    stateObserver_ = std::move(observer);
}

void BRVlcVideoEngine::setLogger(Logger logger) {
    logger_ = std::move(logger);
    logsWanted_ = static_cast<bool>(logger_);
}

void BRVlcVideoEngine::setFrameSink(BRVideoFrameSink* sink) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    sink_ = sink;
}

BRVideoFrameSink* BRVlcVideoEngine::frameSink() const {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    return sink_;
}

int BRVlcVideoEngine::liveFrameBuffers() {
    return liveFrameBufferCount().load();
}

uint64_t BRVlcVideoEngine::picturesLost() const {
    uint64_t lost = 0;
    if (libvlc_media_t* media = libvlc_media_player_get_media(player_.get())) {
        libvlc_media_stats_t stats{};
        if (libvlc_media_get_stats(media, &stats))
            lost = static_cast<uint64_t>(stats.i_lost_pictures);
        libvlc_media_release(media);
    }
    return lost;
}

void BRVlcVideoEngine::deliver(int kind, int64_t) {
    const uint64_t generation = delivering_.load();
    if (generation == 0) return;
    std::weak_ptr<BRVlcVideoEngine> weak = weak_from_this();
    dispatch::main([weak, generation, kind] {
        if (auto engine = weak.lock()) engine->handleOnMain(generation, kind);
    });
}

void BRVlcVideoEngine::deliverLog(const std::string& line) {
    const uint64_t generation = delivering_.load();
    std::weak_ptr<BRVlcVideoEngine> weak = weak_from_this();
    dispatch::main([weak, generation, line] {
        auto engine = weak.lock();
        if (!engine || generation != engine->generation_.load() || !engine->logger_) return;
        Logger logger = engine->logger_;
        logger(line);
    });
}

void BRVlcVideoEngine::handleOnMain(uint64_t generation, int kind) {
    if (generation != generation_.load()) return;
    if (kind == kTimeChanged) {
        if (timeObserver_) {
            TimeObserver observer = timeObserver_;
            observer();
        }
        return;
    }
    int state = -1;
    switch (kind) {
        case kPlaying:
            state = kEnginePlaying;
            break;
        case kPaused:
            state = kEnginePaused;
            break;
        case kError:
            state = kEngineError;
            break;
        case kEndReached:
            endedGeneration_ = generation;
            state = kEngineStopped;
            break;
        case kStopped:
            // libvlc reports a stop after the end of a media too; that end was reported already.
            if (endedGeneration_ == generation) return;
            endedGeneration_ = generation;
            state = kEngineStopped;
            break;
        default:
            return;
    }
    if (stateObserver_) {
        StateObserver observer = stateObserver_;
        observer(state);
    }
}
