// The answering side of local-network discovery, for tests and the simulator: a UDP socket on
// 127.0.0.1 (a free port) that answers every probe with its scripted answers, one datagram each.
// An answer goes out from the address it names when that is a loopback address (127.0.0.0/8), so
// several devices can answer honestly from one machine; an impostor's answer names one address
// and comes from another. It runs on a thread of its own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SimLanResponder {
  public:
    // Listens on 127.0.0.1 at `port`, or at a free port when it is 0 (port() is 0 when the
    // port could not be bound).
    explicit SimLanResponder(uint16_t port = 0);
    ~SimLanResponder();
    SimLanResponder(const SimLanResponder&) = delete;
    SimLanResponder& operator=(const SimLanResponder&) = delete;

    uint16_t port() const;
    // "127.0.0.1:<port>", a discovery target.
    std::string target() const;

    // Answers a device: {"id": id, "ip": ip} plus the members of `extra`, sent from `ip` when it
    // is a loopback address, else from 127.0.0.1.
    void addDevice(const std::string& id, const std::string& ip,
                   const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());
    // The same answer sent from the loopback address `from` instead of the one it claims.
    void addDeviceAnsweringFrom(
        const std::string& id, const std::string& ip, const std::string& from,
        const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());
    // Answers with this exact datagram from 127.0.0.1 (for malformed answers).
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
