/*
 * Keeps one optional fault behind a mutex, handing readers whole copies of it.
 */
#include "testpool/work_status_switch.hpp"

#include <utility>

namespace varnholt::testpool {

WorkStatusSwitch::WorkStatusSwitch(std::optional<WorkStatusFault> initial)
    : fault_(std::move(initial)) {}

std::optional<WorkStatusFault> WorkStatusSwitch::get() const {
    const std::lock_guard lock(mutex_);
    return fault_;
}

void WorkStatusSwitch::set(std::optional<WorkStatusFault> fault,
                           const std::function<void()>& note) {
    const std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
    // `note` must not call get() or set(), as the mutex is not recursive; if it throws, the new
    // fault stays.
    note();
}

}  // namespace varnholt::testpool
