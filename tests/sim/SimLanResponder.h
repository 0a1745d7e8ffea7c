// The answering side of local-network discovery, for tests and the simulator: a UDP socket on
// 127.0.0.1 (a free port) that answers every probe with its scripted answers, one datagram each.
// It runs on a thread of its own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SimLanResponder {
  public:
    SimLanResponder();
    ~SimLanResponder();
    SimLanResponder(const SimLanResponder&) = delete;
    SimLanResponder& operator=(const SimLanResponder&) = delete;

    uint16_t port() const;
    // "127.0.0.1:<port>", a discovery target.
    std::string target() const;

    // Answers a device: {"id": id, "ip": ip} plus the members of `extra`.
    void addDevice(const std::string& id, const std::string& ip,
                   const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());
    // Answers with this exact datagram (for malformed answers).
    void addRawAnswer(const std::string& datagram);
    void clearAnswers();

    // Probes received and answered; datagrams that are not our probe are counted apart and
    // never answered.
    size_t probesAnswered() const;
    size_t othersIgnored() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
