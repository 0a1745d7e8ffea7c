// A WebSocket client for the device's sockets, over libsoup. It is made, used and destroyed on the
// main thread: its libsoup session belongs to the main context, and every event arrives there.
//
// Events follow the life of one connection: `opened` once, then `message` and `pong` any number
// of times, and at most one of `failed` (the connection could not be made, or broke with an
// error) or `closed` (it ended, with the peer's close code; 1006 when it ended without a close
// frame). Nothing is reported after either, nor after the events were detached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DeviceWebSocket : public std::enable_shared_from_this<DeviceWebSocket> {
  public:
    using Bytes = std::vector<uint8_t>;

    enum class ReadyState { Connecting, Open, Closing, Closed };

    // The code reported when a connection ended without a close frame.
    static constexpr int kAbnormalClosure = 1006;
    // The largest payload of a control frame.
    static constexpr size_t kMaxControlPayload = 125;

    struct Events {
        std::function<void()> opened;
        std::function<void(const std::string& error)> failed;
        // `isText`: a text message (UTF-8); otherwise binary data.
        std::function<void(bool isText, const std::string& payload)> message;
        std::function<void(int code, const std::string& reason)> closed;
        std::function<void(const Bytes& payload)> pong;
    };

    // A client for `url` ("ws://..." or "wss://..."), not yet connecting.
    static std::shared_ptr<DeviceWebSocket> make(std::string url);
    // An open connection is closed in order (code 1000) after the object is gone.
    ~DeviceWebSocket();
    DeviceWebSocket(const DeviceWebSocket&) = delete;
    DeviceWebSocket& operator=(const DeviceWebSocket&) = delete;

    const std::string& url() const { return url_; }
    // Replaces the receiver of the events; empty events detach it.
    void setEvents(Events events) { events_ = std::move(events); }

    // Starts connecting; does nothing after the first call.
    void open();
    // Closes in order with code 1000, or gives up a connection still being made. The events are
    // still reported unless they were detached first.
    void close();
    ReadyState readyState() const;

    // Queues a text message. False (with a reason in `error`) when the socket is not open or
    // the text is not valid UTF-8.
    [[nodiscard]] bool sendText(const std::string& text, std::string* error = nullptr);
    // Queues a ping control frame carrying `payload` (at most 125 bytes). False when the socket
    // is not open or the payload is too long.
    [[nodiscard]] bool sendPing(const Bytes& payload);

    // libsoup types, opaque to users of this header.
    struct Impl;

  private:
    explicit DeviceWebSocket(std::string url);

    std::string url_;
    Events events_;
    std::unique_ptr<Impl> impl_;
};
