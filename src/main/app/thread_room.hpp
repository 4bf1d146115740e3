#pragma once

#include <cstdint>
#include <optional>

#include "core/types/error.hpp"

namespace varnholt {

// Whether the system lets the process have `count` more threads: they are
// started, wait for each other and end again. Asked once before the first
// work request, so that a thread count the system refuses (a process or
// memory limit) is a start-up error and not a crash in the middle of a job.
// The error names how many the system did start.
[[nodiscard]] std::optional<Error> check_thread_room(std::uint64_t count);

}  // namespace varnholt
