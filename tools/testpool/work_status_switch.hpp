#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace varnholt::testpool {

struct WorkStatusFault {
    int status = 0;
    std::string body;
};

// The --work-status fault, which tests may also turn on, change or turn off
// while the pool runs to show the miner work failing and coming back. Handler
// threads read it while a control request writes it.
class WorkStatusSwitch {
  public:
    explicit WorkStatusSwitch(std::optional<WorkStatusFault> initial);

    [[nodiscard]] std::optional<WorkStatusFault> get() const;
    // `note` runs under the lock, so that its log line comes before that of
    // any work request answered the new way.
    void set(std::optional<WorkStatusFault> fault, const std::function<void()>& note);

  private:
    mutable std::mutex mutex_;
    std::optional<WorkStatusFault> fault_;
};

}  // namespace varnholt::testpool
