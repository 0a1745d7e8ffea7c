// Owning holders for POSIX descriptors and directory streams: each closes on destruction.
#pragma once

#include <dirent.h>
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
