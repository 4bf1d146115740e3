#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/threads/wake_event.hpp"
#include "core/types/result.hpp"

namespace varnholt {

// SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2, taken on a thread of their own rather
// than in a handler, so that what they start may lock, log and wait. The
// first SIGINT, SIGTERM or SIGHUP asks for the orderly stop; a SIGINT or
// SIGTERM after it ends the process at once with status 128 + the signal's
// number (after `before_exit`, when given), while a later SIGHUP changes
// nothing. SIGUSR1 asks for a summary, SIGUSR2 pauses or resumes mining.
// Job control keeps its meaning: SIGTSTP suspends the process and SIGQUIT
// ends it with its default end, each after `before_exit`; SIGCONT calls
// `continued`. SIGTTIN and SIGTTOU are blocked and never taken.
class SignalWatcher {
  public:
    struct Actions {
        std::function<void()> stop;
        std::function<void()> summary;
        std::function<void()> toggle_pause = {};
        // What must be undone even when the process ends at once, and
        // before it suspends itself.
        std::function<void()> before_exit = {};
        // After the process was continued: from a suspension, or a bare
        // SIGCONT.
        std::function<void()> continued = {};
    };

    // Blocks these signals in the calling thread, which every thread
    // started afterwards inherits: call it before any other thread starts.
    [[nodiscard]] static Result<std::unique_ptr<SignalWatcher>> start(Actions actions);

    // Ends the watching thread (its stop wakes it), then closes the
    // descriptors it watched; the signals stay blocked.
    ~SignalWatcher() = default;
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    // Closed as it goes.
    struct Descriptor {
        explicit Descriptor(int descriptor) : fd(descriptor) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        const int fd;
    };

    SignalWatcher(Actions actions, int signal_fd);
    void watch(const std::stop_token& own);

    Actions actions_;
    Descriptor signal_fd_;
    WakeEvent wake_;
    std::jthread thread_;  // last: ends before the descriptors close
};

}  // namespace varnholt
