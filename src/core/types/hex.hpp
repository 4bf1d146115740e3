#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/result.hpp"

namespace varnholt {

// Lowercase hex, two digits per byte, high nibble first.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// Decodes pairs of hex digits (either case). An odd length fails first with
// "Odd number of digits"; otherwise the first bad digit stops decoding with
// "Invalid character {} at position {}".
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace varnholt
