#pragma once

#include <memory>

#include "main/http/request_end.hpp"
#include "main/status/pool_request_times.hpp"

namespace varnholt {

// What a pool client is told of each of its requests, kept in `times` as a
// request of `route`.
[[nodiscard]] RequestObserver timed_as(PoolRoute route, std::shared_ptr<PoolRequestTimes> times);

}  // namespace varnholt
