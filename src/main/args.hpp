#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varnholt {

// The parsed command line, one field per option, defaults already applied.
struct Args {
    std::optional<std::string> node;
    std::optional<std::string> pool_url;
    std::optional<std::string> address;
    std::string worker = "cpu-worker";
    std::uint64_t threads = 0;
    std::uint64_t poll_secs = 2;
};

}  // namespace varnholt
