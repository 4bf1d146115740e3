#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "core/types/result.hpp"

namespace varnholt {

// Every thread of the miner starts here. A std::jthread, so that its owner
// stops and joins it by letting it go, on every path out, an exception's
// too: a thread never outlives what it works on. A thread the system
// refuses is an Error for the owner to hand up, never an end of the process
// decided down here.
template <class Function, class... Args>
[[nodiscard]] Result<std::jthread> start_thread(Function&& function, Args&&... args) {
    try {
        return std::jthread(std::forward<Function>(function), std::forward<Args>(args)...);
    } catch (const std::system_error& error) {
        return Error(error.what()).wrapped_in("failed to spawn thread");
    }
}

}  // namespace varnholt
