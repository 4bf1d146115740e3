#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "core/types/result.hpp"

namespace varnholt {

// SIGINT, SIGTERM, SIGHUP and SIGUSR1, taken on a thread of their own rather
// than in a handler, so that what they start may lock, log and wait. The
// first SIGINT, SIGTERM or SIGHUP asks for the orderly stop; a SIGINT or
// SIGTERM after it ends the process at once with status 128 + the signal's
// number, while a later SIGHUP changes nothing. SIGUSR1 asks for a summary.
class SignalWatcher {
  public:
    struct Actions {
        std::function<void()> stop;
        std::function<void()> summary;
    };

    // Blocks the four signals in the calling thread, which every thread
    // started afterwards inherits: call it before any other thread starts.
    [[nodiscard]] static Result<std::unique_ptr<SignalWatcher>> start(Actions actions);

    // Ends the watching thread; the signals stay blocked.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    SignalWatcher(Actions actions, int signal_fd, int wake_fd);
    void watch();

    Actions actions_;
    int signal_fd_ = -1;
    int wake_fd_ = -1;
    std::jthread thread_;
};

}  // namespace varnholt
