// The device's transcoding service in the simulator, under "/olmcloud/v1/media/video/":
//   GET m3u8Video?kid=&path=                        {"supports": [{"profile": n}, ...]}
//   GET m3u8Start?kid=&path=&profile=&offset=&seg_duration=   {"sessionid"}, or 60005 when busy
//   GET m3u8List?kid=&sessionid=                   the session's HLS playlist
//   GET m3u8Seg?kid=&sessionid=&n=                 its segments (MPEG-TS, one second each)
//   GET m3u8HB?kid=&sessionid=                     keeps the session alive
//   GET m3u8Stop?kid=&sessionid=                   ends it
//   GET m3u8Progress?kid=&sessionid=&seg=          {"progress": 0..100}
// The stream is real: a short HLS stream made with libavformat when the service is installed.
// A session that gets no heartbeat for the idle limit ends by itself. Replies follow
// {"code", "msg", "data"}; an unknown or ended session gets code 60004.
#pragma once

#include "sim/SimServer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class SimTranscoder {
  public:
    static constexpr const char* kBase = "/olmcloud/v1/media/video/";
    static constexpr int64_t kBusyCode = 60005;
    static constexpr int64_t kNoSessionCode = 60004;

    struct Session {
        std::string id;
        std::string path;
        int64_t profile = 0;
        int64_t offset = 0;
        int64_t segDuration = 0;
        double lastBeat = 0;
        size_t heartbeats = 0;
    };

    // Installs the service on `device` (which must outlive it) with a stream of `seconds` at
    // width x height.
    explicit SimTranscoder(SimServer& device, int seconds = 2, int width = 160, int height = 90);
    ~SimTranscoder();
    SimTranscoder(const SimTranscoder&) = delete;
    SimTranscoder& operator=(const SimTranscoder&) = delete;

    // Whether the stream could be made.
    bool ready() const;
    static std::string path(const std::string& operation) { return kBase + operation; }

    // --- Scripting ---
    // The "supports" list of m3u8Video (profiles 1, 2 and 3 unless set).
    void setSupports(const json& supports);
    // The whole reply of an operation, in place of the service's own (failures, odd data).
    void setReply(const std::string& operation, std::optional<SimReply> reply);
    // m3u8Start answers 60005 "busy" while set.
    void setBusy(bool busy);
    // m3u8Start answers success without a "sessionid" while set.
    void setOmitSessionId(bool omit);
    // m3u8Start answers this many seconds after the session was made (0 unless set).
    void setStartDelay(double seconds);
    // Successive m3u8Progress answers; the last one repeats (100 unless set).
    void setProgressValues(std::vector<int64_t> values);
    // Seconds without a heartbeat after which a session ends (30 unless set).
    void setIdleLimit(double seconds);
    // The service's clock in seconds (a steady clock unless set).
    void setClock(std::function<double()> now);

    // --- Looking ---
    // Sessions alive now (those past the idle limit end first).
    std::vector<Session> liveSessions();
    size_t sessionsStarted() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace sim
