#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace varnholt::testpool {

struct Counters {
    std::atomic<std::uint64_t> work{0};
    std::atomic<std::uint64_t> shares_valid{0};
    std::atomic<std::uint64_t> shares_invalid{0};
    std::atomic<std::uint64_t> blocks_accepted{0};
    std::atomic<std::uint64_t> blocks_rejected{0};
    std::atomic<std::uint64_t> heartbeats{0};
    std::atomic<std::uint64_t> longpolls{0};
};

// "summary: work=N shares_valid=N ..." as printed at shutdown.
[[nodiscard]] std::string summary_line(const Counters& counters);

// Takes one from a budget shared by handler threads; false once it is spent.
[[nodiscard]] bool take_one(std::atomic<std::uint64_t>& budget);

}  // namespace varnholt::testpool
