#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt {

// The program writes hex in lower case everywhere but in percent-encoding,
// where RFC 3986 asks for upper case; both come from this one table.
inline constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

[[nodiscard]] constexpr char hex_digit(unsigned nibble) {
    return HEX_DIGITS[nibble & 0x0fu];
}

[[nodiscard]] constexpr char upper_hex_digit(unsigned nibble) {
    const char digit = hex_digit(nibble);
    return digit >= 'a' ? static_cast<char>(digit - 'a' + 'A') : digit;
}

// The value of a hex digit of either case, or -1 for any other character.
[[nodiscard]] constexpr int hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// `value` in lower-case hex, high digit first, padded with zeros to
// `min_digits` and longer where the value needs it.
void append_hex(std::string& out, std::uint32_t value, std::size_t min_digits);

}  // namespace varnholt
