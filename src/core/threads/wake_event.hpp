#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace varnholt {

// What wakes a thread that waits in poll() on a descriptor of the world's
// (standard input, the signals): an event it watches beside it, written to
// by a std::stop_callback when the thread's stop comes, or by whatever else
// it must look again for. Closed as it goes.
class WakeEvent {
  public:
    WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
    ~WakeEvent() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when the system refused the event, for the reason error() gives.
    [[nodiscard]] bool made() const { return fd_ >= 0; }
    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] int fd() const { return fd_; }
    void wake() const {
        const std::uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }
    // Takes back every wake so far, for a thread that goes on waiting.
    void drain() const {
        std::uint64_t count = 0;
        (void)!::read(fd_, &count, sizeof count);
    }

  private:
    const int fd_;
    const int error_;  // errno when the event was refused
};

}  // namespace varnholt
