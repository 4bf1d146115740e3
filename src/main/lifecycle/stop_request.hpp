#pragma once

#include <atomic>
#include <stop_token>

#include "core/threads/stop_flag.hpp"

namespace varnholt {

// The miner's orderly stop, asked for once and seen by every thread that
// serves the run: a std::stop_source whose token the services sleep on
// (sleep_for, sleep_until), wait on (a condition_variable_any) or tie a
// std::stop_callback to (to stop the job in hand, to cut off requests that
// would only delay the end). libstdc++ runs the callbacks newest first, so a
// job's stop, tied on last, comes before the process's cuts.
class StopRequest {
  public:
    // True the first time, false on every later call, which does nothing.
    bool request() { return source_.request_stop(); }
    [[nodiscard]] bool requested() const { return source_.stop_requested(); }
    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
    // The stop as a flag, for code that may only look at one (the hashing
    // kernels, which know nothing of the process); it lives as long as this.
    [[nodiscard]] const std::atomic<bool>& flag() const { return flag_.flag(); }

  private:
    std::stop_source source_;
    StopFlag flag_{source_.get_token()};
};

}  // namespace varnholt
