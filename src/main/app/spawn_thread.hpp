#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace varnholt {

// Starts a thread or stops the program: a miner that cannot start its
// reporter, long-poll or tip watcher would run blind.
template <class Function>
[[nodiscard]] std::thread spawn_thread(Function&& function) {
    try {
        return std::thread(std::forward<Function>(function));
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::abort();
    }
}

}  // namespace varnholt
