/*
 * Plays a device's transcoding service for tests, with one mutex-guarded state behind all its
 * routes. The constructor makes a real HLS stream in a temporary folder, loads its playlist and
 * segments into memory and registers a GET route for each operation. The routes pass their
 * requests to a single dispatcher, which prefers a scripted reply and otherwise acts on the
 * sessions: start makes one, heartbeats keep it alive, and stop or the idle limit ends it. The
 * setters change the same state, so a test can alter the behaviour between two requests.
 */
#include "sim/SimTranscoder.h"

#include "sim/SimMediaClip.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sim {

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Held by a shared_ptr, so that a handler still at work keeps it alive while the SimTranscoder is
// being destroyed.
struct SimTranscoder::State {
    std::mutex mutex;
    std::string folder;
    bool ready = false;
    // The playlist's lines, and the segments' bytes in playlist order.
    std::vector<std::string> playlistLines;
    // The index here is the "n" of m3u8Seg, so the order must match the segment lines of
    // playlistLines.
    std::vector<std::string> segments;
    json supports = json::array({{{"profile", 1}}, {{"profile", 2}}, {{"profile", 3}}});
    std::map<std::string, SimReply> replies;
    bool busy = false;
    bool omitSessionId = false;
    double startDelay = 0;
    // Must hold at least one value, since the m3u8Progress answer indexes up to size() - 1.
    std::vector<int64_t> progress = {100};
    // Counts progress questions across all sessions together, not for each session.
    size_t progressAsked = 0;
    double idleLimit = 30;
    std::function<double()> now = steadySeconds;
    std::map<std::string, Session> sessions;
    size_t started = 0;

    // Under the lock: ends the sessions past the idle limit.
    void expire() {
        const double t = now();
        for (auto it = sessions.begin(); it != sessions.end();) {
            // erase() gives the next iterator, which keeps the loop valid. The comparison is
            // strict: with a limit of 30 and a last beat at 100, a session is still alive at 130
            // and gone at 130.5.
            it = t - it->second.lastBeat > idleLimit ? sessions.erase(it) : std::next(it);
        }
    }
    // Call it with the lock held, and use the pointer only until the lock is released, as a later
    // expiry or stop erases the entry. A request without "sessionid" looks up "", which matches no
    // session because every id begins with "sess-".
    Session* live(const SimRequest& request) {
        expire();
        auto it = sessions.find(request.queryItem("sessionid").value_or(""));
        return it == sessions.end() ? nullptr : &it->second;
    }
    static SimReply noSession() {
        return resultReply(KeyConvention::Code, kNoSessionCode, "session not found");
    }

    // Holds the lock for the whole operation. A scripted reply returns before anything else
    // happens, so a scripted m3u8Start makes no session and a scripted m3u8HB refreshes none.
    SimReply answer(const std::string& operation, const SimRequest& request) {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = replies.find(operation); it != replies.end()) return it->second;
        if (operation == "m3u8Video") {
            return resultReply(KeyConvention::Code, 0, "", {{"supports", supports}});
        }
        if (operation == "m3u8Start") {
            // Both refusals come before the counter is raised, so sessionsStarted() counts only
            // sessions that were really made.
            if (busy) return resultReply(KeyConvention::Code, kBusyCode, "transcoder busy");
            if (!ready) return resultReply(KeyConvention::Code, 60001, "transcoder failed");
            Session session;
            // The counter is never set back, so an id is not used again after its session ends:
            // "sess-1", then "sess-2".
            session.id = "sess-" + std::to_string(++started);
            session.path = request.queryItem("path").value_or("");
            // atoll gives 0 for text that is not a number, the same value as for a missing item.
            session.profile = std::atoll(request.queryItem("profile").value_or("0").c_str());
            session.offset = std::atoll(request.queryItem("offset").value_or("0").c_str());
            session.segDuration =
                std::atoll(request.queryItem("seg_duration").value_or("0").c_str());
            // The start counts as the first beat, which gives the client a full idle limit before
            // its first heartbeat is due.
            session.lastBeat = now();
            // Stored before the reply is built, so the session exists, and its idle time runs,
            // even when the reply leaves out the id or is delayed.
            sessions[session.id] = session;
            SimReply reply = omitSessionId ? resultReply(KeyConvention::Code, 0, "", json::object())
                                           : resultReply(KeyConvention::Code, 0, "",
                                                         {{"sessionid", session.id}});
            return reply.after(startDelay);
        }
        if (operation == "m3u8HB") {
            Session* session = live(request);
            if (!session) return noSession();
            session->lastBeat = now();
            ++session->heartbeats;
            return resultReply(KeyConvention::Code, 0, "", json::object());
        }
        if (operation == "m3u8Stop") {
            // Expiry comes first, so that stopping a session already past the idle limit reports
            // "session not found" and not success.
            expire();
            const bool ended = sessions.erase(request.queryItem("sessionid").value_or("")) > 0;
            return ended ? resultReply(KeyConvention::Code, 0, "", json::object()) : noSession();
        }
        if (operation == "m3u8Progress") {
            if (!live(request)) return noSession();
            // With {10, 50, 100} the first three questions get 10, 50 and 100, and every later one
            // gets 100 again.
            const int64_t value = progress[std::min(progressAsked, progress.size() - 1)];
            ++progressAsked;
            return resultReply(KeyConvention::Code, 0, "", {{"progress", value}});
        }
        if (operation == "m3u8List") {
            // Fetching the playlist or a segment leaves lastBeat alone; only m3u8HB extends a
            // session's life.
            Session* session = live(request);
            if (!session) return emptyReply(404);
            // Segment lines name the service's own segment address for this session.
            std::string text;
            size_t segment = 0;
            const std::string kid = request.queryItem("kid").value_or("");
            for (const std::string& line : playlistLines) {
                // This is the constructor's own test for a segment line. Keep the two alike, or
                // the numbers written here would no longer point at the right entries of segments.
                if (!line.empty() && line[0] != '#') {
                    // Escaping keeps a character such as "&" in the kid from splitting the query.
                    // GLib allocates both strings, hence the g_free calls below.
                    gchar* id = g_uri_escape_string(session->id.c_str(), nullptr, false);
                    gchar* token = g_uri_escape_string(kid.c_str(), nullptr, false);
                    text += std::string(kBase) + "m3u8Seg?kid=" + token + "&sessionid=" + id +
                            "&n=" + std::to_string(segment++) + "\n";
                    g_free(id);
                    g_free(token);
                } else {
                    // Tags and blank lines pass unchanged; getline removed the line end, so it is
                    // put back.
                    text += line + "\n";
                }
            }
            return textReply(text, "application/vnd.apple.mpegurl");
        }
        if (operation == "m3u8Seg") {
            if (!live(request)) return emptyReply(404);
            // A missing or non-numeric "n" becomes 0 and gives the first segment.
            const size_t n =
                std::strtoul(request.queryItem("n").value_or("0").c_str(), nullptr, 10);
            if (n >= segments.size()) return emptyReply(404);
            return textReply(segments[n], "video/mp2t");
        }
        return emptyReply(404);
    }
};

SimTranscoder::SimTranscoder(SimServer& device, int seconds, int width, int height)
    : state_(std::make_shared<State>()) {
    // GLib replaces the X's to get a unique name. When the folder or the stream cannot be made,
    // the routes are still installed, but ready stays false and m3u8Start answers 60001.
    gchar* folder = g_dir_make_tmp("orvalle-sim-hls-XXXXXX", nullptr);
    if (folder) {
        state_->folder = folder;
        g_free(folder);
        if (writeHlsStream(state_->folder, seconds, width, height)) {
            std::istringstream playlist(readWhole(state_->folder + "/index.m3u8"));
            for (std::string line; std::getline(playlist, line);) {
                state_->playlistLines.push_back(line);
                if (!line.empty() && line[0] != '#') {
                    state_->segments.push_back(readWhole(state_->folder + "/" + line));
                }
            }
            state_->ready = !state_->segments.empty();
        }
    }
    // The device keeps its routes after this object is gone. A weak pointer lets them answer 503
    // then, where a shared one would keep the state alive with them.
    std::weak_ptr<State> weak = state_;
    for (const char* operation :
         {"m3u8Video", "m3u8Start", "m3u8List", "m3u8Seg", "m3u8HB", "m3u8Stop", "m3u8Progress"}) {
        device.route("GET", path(operation),
                     [weak, op = std::string(operation)](const SimRequest& r) {
                         auto state = weak.lock();
                         return state ? state->answer(op, r) : emptyReply(503);
                     });
    }
}

SimTranscoder::~SimTranscoder() {
    std::error_code error;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    // Handlers still running don't miss the files, as they read the copies in memory.
    if (!state_->folder.empty()) std::filesystem::remove_all(state_->folder, error);
}

bool SimTranscoder::ready() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ready;
}

void SimTranscoder::setSupports(const json& supports) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->supports = supports;
}

// An empty optional removes the script and brings back the service's own answer.
void SimTranscoder::setReply(const std::string& operation, std::optional<SimReply> reply) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (reply) {
        state_->replies[operation] = *reply;
    } else {
        state_->replies.erase(operation);
    }
}

void SimTranscoder::setBusy(bool busy) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->busy = busy;
}

void SimTranscoder::setOmitSessionId(bool omit) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->omitSessionId = omit;
}

void SimTranscoder::setStartDelay(double seconds) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->startDelay = seconds;
}

void SimTranscoder::setProgressValues(std::vector<int64_t> values) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // An empty list falls back to {100}, which keeps the list from ever being empty; the count
    // restarts so that the new values are given from the first.
    state_->progress = values.empty() ? std::vector<int64_t>{100} : std::move(values);
    state_->progressAsked = 0;
}

void SimTranscoder::setIdleLimit(double seconds) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->idleLimit = seconds;
}

// The clock is called with the lock held, so it must not call back into this object: the mutex is
// not recursive.
void SimTranscoder::setClock(std::function<double()> now) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->now = now ? std::move(now) : steadySeconds;
}

// Gives copies, which stay valid after the sessions end. They come in the map's text order of ids,
// so "sess-10" stands before "sess-2".
std::vector<SimTranscoder::Session> SimTranscoder::liveSessions() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->expire();
    std::vector<Session> live;
    for (const auto& [id, session] : state_->sessions) live.push_back(session);
    return live;
}

size_t SimTranscoder::sessionsStarted() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->started;
}

}  // namespace sim
