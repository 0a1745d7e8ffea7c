// What the transfer engine asks of the program while it runs: where the device is, its token,
// its upload mode, and whether a local file may be opened, paused or closed. The transfer
// manager fills the callbacks; the engine calls them whenever it needs an answer (from its own
// threads), and each answers from the state of that moment.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class OVPPCDataReader {
  public:
    using TextBlock = std::function<std::string()>;
    using PortBlock = std::function<uint16_t()>;
    using FlagBlock = std::function<bool()>;
    using PathBlock = std::function<bool(const std::string& path)>;

    void setDeviceIpBlock(TextBlock block) { set(deviceIp_, std::move(block)); }
    void setDevicePortBlock(PortBlock block) { set(devicePort_, std::move(block)); }
    void setDeviceTokenBlock(TextBlock block) { set(deviceToken_, std::move(block)); }
    void setSupportNewUploadBlock(FlagBlock block) { set(supportNewUpload_, std::move(block)); }
    void setOpenPermission(PathBlock block) { set(openPermission_, std::move(block)); }
    void setPausePermission(PathBlock block) { set(pausePermission_, std::move(block)); }
    void setClosePermission(PathBlock block) { set(closePermission_, std::move(block)); }

    // The engine's questions. A callback that was never set answers "", 0 or false.
    std::string deviceIp() const { return ask(deviceIp_, std::string()); }
    uint16_t devicePort() const { return ask(devicePort_, uint16_t{0}); }
    std::string deviceToken() const { return ask(deviceToken_, std::string()); }
    bool supportNewUpload() const { return ask(supportNewUpload_, false); }
    bool openPermission(const std::string& path) const { return ask(openPermission_, false, path); }
    bool pausePermission(const std::string& path) const {
        return ask(pausePermission_, false, path);
    }
    bool closePermission(const std::string& path) const {
        return ask(closePermission_, false, path);
    }

  private:
    template <typename Block>
    void set(Block& slot, Block block) {
        std::lock_guard<std::mutex> lock(mutex_);
        slot = std::move(block);
    }
    template <typename Block, typename Result, typename... Args>
    Result ask(const Block& slot, Result fallback, const Args&... args) const {
        Block block;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            block = slot;
        }
        return block ? block(args...) : fallback;
    }

    mutable std::mutex mutex_;
    TextBlock deviceIp_;
    PortBlock devicePort_;
    TextBlock deviceToken_;
    FlagBlock supportNewUpload_;
    PathBlock openPermission_;
    PathBlock pausePermission_;
    PathBlock closePermission_;
};
