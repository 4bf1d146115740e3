#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnholt::testpool {

// Plain decimal digits only: no sign, no spaces, no "0x", nothing after the
// number, and nothing above `max` (so no wrap-around either).
[[nodiscard]] std::optional<std::uint64_t> parse_decimal(std::string_view text,
                                                         std::uint64_t max = UINT64_MAX);

}  // namespace varnholt::testpool
