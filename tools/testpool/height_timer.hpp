#pragma once

#include <cstdint>
#include <thread>

#include "testpool/event_log.hpp"
#include "testpool/pool_state.hpp"

namespace varnholt::testpool {

// Advances the height every `period_secs` (never for 0) until the pool stops;
// each advance wakes the held long-polls. Joins on destruction, so stop the
// pool state first.
class HeightTimer {
  public:
    HeightTimer(PoolState& state, EventLog& log, std::uint64_t period_secs);
    ~HeightTimer();
    HeightTimer(const HeightTimer&) = delete;
    HeightTimer& operator=(const HeightTimer&) = delete;

  private:
    std::thread thread_;
};

}  // namespace varnholt::testpool
