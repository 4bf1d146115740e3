#include "core/text/hex_digits.hpp"

namespace varnholt {

void append_hex(std::string& out, std::uint32_t value, std::size_t min_digits) {
    std::size_t digits = 1;
    while (digits < 8 && (value >> (4 * digits)) != 0)
        ++digits;
    if (digits < min_digits)
        out.append(min_digits - digits, '0');
    for (std::size_t shift = 4 * digits; shift != 0; shift -= 4)
        out.push_back(hex_digit(value >> (shift - 4)));
}

}  // namespace varnholt
