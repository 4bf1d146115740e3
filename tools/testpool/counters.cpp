/*
 * Formats the pool's event counters for the shutdown line and hands out units of a shared budget
 * without a lock.
 */
#include "testpool/counters.hpp"

namespace varnholt::testpool {

std::string summary_line(const Counters& counters) {
    // Each counter is loaded on its own, so the line is one consistent snapshot only once the
    // handlers have finished.
    auto field = [](const char* name, const std::atomic<std::uint64_t>& value) {
        return std::string(name) + "=" + std::to_string(value.load());
    };
    return "summary: " + field("work", counters.work) + " " +
           field("shares_valid", counters.shares_valid) + " " +
           field("shares_invalid", counters.shares_invalid) + " " +
           field("blocks_accepted", counters.blocks_accepted) + " " +
           field("blocks_rejected", counters.blocks_rejected) + " " +
           field("heartbeats", counters.heartbeats) + " " + field("longpolls", counters.longpolls);
}

bool take_one(std::atomic<std::uint64_t>& budget) {
    std::uint64_t left = budget.load();
    while (left > 0) {
        // A failed exchange reloads left, so zero is tested again: two threads after a budget of 1
        // cannot both win or wrap it.
        if (budget.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

}  // namespace varnholt::testpool
