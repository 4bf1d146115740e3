#pragma once

#include <cstdint>
#include <string_view>

#include "core/types/result.hpp"

namespace varnholt {

// What every Prometheus client library tells of its process, read from
// /proc when a scraper asks and never on the way of mining or a submission.
struct ProcessFigures {
    double cpu_seconds = 0.0;  // user and system time
    std::uint64_t resident_bytes = 0;
    std::uint64_t virtual_bytes = 0;
    std::uint64_t open_fds = 0;
    std::uint64_t max_fds = 0;        // the soft limit
    double start_time_seconds = 0.0;  // Unix time
};

[[nodiscard]] Result<ProcessFigures> read_process_figures();

// The fields of /proc/<pid>/stat the figures come from, in the units the
// kernel writes them.
struct ProcessStat {
    std::uint64_t user_ticks = 0;
    std::uint64_t system_ticks = 0;
    std::uint64_t start_ticks = 0;  // after the system's boot
    std::uint64_t virtual_bytes = 0;
    std::uint64_t resident_pages = 0;
};

// The program's name, the second field, is in parentheses and may hold
// spaces and parentheses itself: the fields after it are read from the
// last ')'.
[[nodiscard]] Result<ProcessStat> parse_process_stat(std::string_view text);

// The boot time, in Unix seconds, from the "btime" line of /proc/stat.
[[nodiscard]] Result<std::uint64_t> parse_boot_time(std::string_view text);

}  // namespace varnholt
