#pragma once

#include <ostream>
#include <span>
#include <variant>

#include "main/args.hpp"

namespace varnholt {

inline constexpr const char* PROGRAM_NAME = "varnholt-cpu-miner";

// Parse errors exit with 2, help and version with 0.
struct ExitRequest {
    int status = 0;
};

// Parses the command line. Help and version go to `out`; parse errors go to
// `err` as an "error:" line, the usage line and a hint to try '--help'.
[[nodiscard]] std::variant<Args, ExitRequest> parse_command_line(std::span<const char* const> argv,
                                                                 std::ostream& out,
                                                                 std::ostream& err);

}  // namespace varnholt
