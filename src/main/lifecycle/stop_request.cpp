/*
 * Makes the stop a one-time event that wakes sleepers and runs hooks on the thread that asked. The
 * mutex orders registration against the request: a hook kept before the flag is set is left to
 * request(), a later one is run at once by add_hook().
 */
#include "main/lifecycle/stop_request.hpp"

#include <vector>

#include "core/time/saturating_time.hpp"

namespace varnholt {

bool StopRequest::request() {
    std::vector<Hook> hooks;
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or a sleeper between its check and its wait would miss the
        // notification.
        if (requested_.exchange(true))
            return false;
        for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it)
            hooks.push_back(it->second);
    }
    changed_.notify_all();
    // Outside the lock: a hook may take locks of its own.
    for (const Hook& hook : hooks)
        hook();
    return true;
}

bool StopRequest::sleep_for(std::chrono::steady_clock::duration duration) const {
    // Not wait_for: it adds the duration to the clock's reading unchecked.
    return sleep_until(deadline_after(std::chrono::steady_clock::now(), duration));
}

// True when the time ran out, false when the stop came first.
bool StopRequest::sleep_until(std::chrono::steady_clock::time_point time) const {
    std::unique_lock lock(mutex_);
    return !changed_.wait_until(lock, time, [this] { return requested_.load(); });
}

std::uint64_t StopRequest::add_hook(Hook hook) {
    {
        std::lock_guard lock(mutex_);
        if (!requested_.load()) {
            hooks_.emplace(next_hook_, std::move(hook));
            return next_hook_++;
        }
    }
    hook();
    // 0 stands for a hook that has run and was not kept.
    return 0;
}

void StopRequest::remove_hook(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    hooks_.erase(id);
}

}  // namespace varnholt
