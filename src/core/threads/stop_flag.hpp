#pragma once

#include <atomic>
#include <stop_token>
#include <utility>

namespace varnholt {

// A stop seen as a flag, set the moment the stop is asked for, for code
// that may only look at a std::atomic<bool> (the hashing kernels between
// two chain steps, a transfer's progress callback).
class StopFlag {
  public:
    explicit StopFlag(std::stop_token stop) : set_on_stop_(std::move(stop), Set{&flag_}) {}

    [[nodiscard]] const std::atomic<bool>& flag() const { return flag_; }

  private:
    struct Set {
        std::atomic<bool>* flag;
        void operator()() const { flag->store(true); }
    };

    // Before the callback, which sets it at once when the stop came first.
    std::atomic<bool> flag_{false};
    std::stop_callback<Set> set_on_stop_;
};

}  // namespace varnholt
