#pragma once

#include <algorithm>
#include <chrono>

namespace varnholt {

// The pause before a request that got nowhere is made again (a block without
// a verdict, a share that never left): short at first, so that a pool back
// in a moment is met at once, then doubling up to a few seconds, so that an
// outage is not met with a flood.
class RetryPause {
  public:
    static constexpr std::chrono::milliseconds FIRST{200};
    static constexpr std::chrono::milliseconds LONGEST{5000};

    // The pause to wait now; the one after it is twice as long, up to LONGEST.
    [[nodiscard]] std::chrono::milliseconds next() {
        const std::chrono::milliseconds now = current_;
        current_ = std::min(current_ * 2, LONGEST);
        return now;
    }

  private:
    std::chrono::milliseconds current_ = FIRST;
};

// How often a pause looks at what may end it early: the stop, the height,
// an answer from the pool.
inline constexpr std::chrono::milliseconds RETRY_PAUSE_STEP{50};

}  // namespace varnholt
