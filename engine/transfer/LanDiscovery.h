// Finding devices on the local network with a UDP probe of our own.
//
// The probe is the datagram {"probe":"orvalle-lan","v":1}, sent to each target ("host:port" with
// an IPv4 address; the broadcast address reaches the whole segment). A device answers with one
// JSON object per datagram carrying at least a non-empty text "id" and an IP address text "ip".
// Answers are collected for a short window; malformed ones are ignored, an answer whose "ip" is
// not the address it came from is ignored (with a log line), and the first answer for an id wins.
#pragma once

#include <nlohmann/json.hpp>

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LanDiscovery {
  public:
    using json = nlohmann::ordered_json;
    using Completion = std::function<void(const json& devices)>;

    static constexpr double kDefaultWindowSeconds = 1.5;
    static constexpr const char* kProbeName = "orvalle-lan";
    static constexpr int kProbeVersion = 1;

    LanDiscovery() = delete;

    // What a caller may watch of one run of the probe.
    class Run {
      public:
        virtual ~Run() = default;
        // Datagrams that came back so far, malformed ones included.
        virtual size_t datagramsReceived() const = 0;
    };

    // Probes every target, collects answers for `windowSeconds` (on dispatch::clock()) and then
    // calls `completion` once, on the main context, with an array of answer objects in the order
    // they arrived. Targets that do not parse are skipped; with no usable target, or no socket,
    // the completion gets an empty array. Answers are read on the main context.
    static std::shared_ptr<const Run> discover(const std::vector<std::string>& targets,
                                               double windowSeconds, Completion completion);

    // The probe datagram.
    static std::string probeText();
    // True when `text` is our probe (used by the answering side).
    static bool isProbe(const std::string& text);
    // "a.b.c.d:port" → address and port; none for anything else (names, IPv6, port 0).
    struct Target {
        std::string host;
        uint16_t port = 0;
    };
    static std::optional<Target> parseTarget(const std::string& text);
    // An answer datagram → its object, when it has a non-empty text "id" and an IP address "ip".
    static std::optional<json> parseAnswer(const std::string& datagram);
    // True when `claimed` (an answer's "ip") is the address of `sender`, the answer's source.
    static bool claimsSender(const std::string& claimed, GSocketAddress* sender);
};
