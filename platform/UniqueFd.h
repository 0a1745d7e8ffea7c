// Owning holders for POSIX handles (descriptors, directory streams, interface lists): each lets
// go of its handle on destruction.
#pragma once

#include <dirent.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <memory>
#include <utility>

// A file descriptor of our own; -1 when none. Move-only.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) {
        const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
        if (old >= 0 && old != fd_) ::close(old);
    }
    // Gives the descriptor to the caller, who closes it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes now and tells whether close succeeded: after writes, its failure can mean lost data.
    // True when nothing was held.
    bool close() {
        const int old = release();
        return old < 0 || ::close(old) == 0;
    }

  private:
    int fd_ = -1;
};

struct DirClose {
    void operator()(DIR* dir) const {
        if (dir) closedir(dir);
    }
};
// An open directory stream (opendir, fdopendir), closed with closedir.
using DirRef = std::unique_ptr<DIR, DirClose>;

struct InterfaceListFree {
    void operator()(ifaddrs* list) const {
        if (list) freeifaddrs(list);
    }
};
// The list getifaddrs made, freed with freeifaddrs.
using InterfaceListRef = std::unique_ptr<ifaddrs, InterfaceListFree>;

// The stream of the open folder `fd`. The stream takes the descriptor over; when there is none
// (fdopendir failed), the descriptor is closed all the same.
inline DirRef adoptDir(UniqueFd fd) {
    DirRef dir(fdopendir(fd.get()));
    if (dir) static_cast<void>(fd.release());
    return dir;
}
