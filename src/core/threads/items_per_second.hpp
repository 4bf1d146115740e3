#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/start_thread.hpp"
#include "core/types/result.hpp"

namespace varnholt {

// Runs `unit` (which returns how many items it did) on `threads` threads until
// `seconds` have passed, and returns items per second summed over the threads.
// Each thread's rate is taken up to the end of its last whole unit, so long
// units are not cut short. A thread the system refuses is an Error, once the
// threads already started are done.
[[nodiscard]] inline Result<double> items_per_second(std::uint64_t threads, double seconds,
                                                     const std::function<std::uint64_t()>& unit) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<double> rates(threads, 0.0);
    {
        std::vector<std::jthread> workers;
        for (std::uint64_t t = 0; t < threads; ++t) {
            Result<std::jthread> worker = start_thread("timed/" + std::to_string(t), [&, t] {
                const auto start = std::chrono::steady_clock::now();
                std::uint64_t items = 0;
                auto now = start;
                do {
                    items += unit();
                    now = std::chrono::steady_clock::now();
                } while (now < deadline);
                rates[t] =
                    static_cast<double>(items) / std::chrono::duration<double>(now - start).count();
            });
            if (!worker)
                return worker.error();
            workers.push_back(std::move(*worker));
        }
    }
    double total = 0;
    for (double rate : rates)
        total += rate;
    return total;
}

}  // namespace varnholt
