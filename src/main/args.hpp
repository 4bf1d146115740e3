#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/api_address.hpp"

namespace varnholt {

// The parsed command line, one field per option, defaults already applied.
struct Args {
    std::optional<std::string> node;
    std::optional<std::string> pool_url;
    std::optional<std::string> address;
    std::string worker = "cpu-worker";
    std::uint64_t threads = 0;
    std::uint64_t poll_secs = 2;
    std::optional<ApiAddress> api_listen;  // off unless given
    // Seconds to measure this machine for, without a pool, instead of mining.
    std::optional<std::uint64_t> benchmark_seconds;
    // A terminal's lines keep their time of day but lose their colours.
    bool no_color = false;
};

}  // namespace varnholt
