#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace varnholt {

// A miner that cannot start a thread it needs would run blind or not mine at
// all: it stops, naming the system's error.
[[noreturn]] inline void fail_to_spawn(const std::string& error_text) {
    std::fprintf(stderr, "%s\n", error_text.c_str());
    std::abort();
}

// Starts a thread or stops the program.
template <class Function>
[[nodiscard]] std::thread spawn_thread(Function&& function) {
    try {
        return std::thread(std::forward<Function>(function));
    } catch (const std::system_error& error) {
        fail_to_spawn(std::string("failed to spawn thread: ") + error.what());
    }
}

}  // namespace varnholt
