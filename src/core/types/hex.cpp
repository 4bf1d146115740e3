#include "core/types/hex.hpp"

#include "core/text/hex_digits.hpp"
#include "core/text/quoted_value.hpp"

namespace varnholt {
namespace {

// Reports one byte, with a zero-based position in the whole text: "0g" gives 'g' at position 1.
Error invalid_character(std::string_view text, std::size_t position) {
    return Error("Invalid character " + char_literal(static_cast<std::uint8_t>(text[position])) +
                 " at position " + std::to_string(position));
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(hex_digit(byte >> 4));
        text.push_back(hex_digit(byte));
    }
    return text;
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    // An odd length is refused before any digit is looked at.
    if (text.size() % 2 != 0)
        return Error("Odd number of digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t position = 0; position < text.size(); position += 2) {
        // The first digit of a pair is examined before the second.
        const int high = hex_digit_value(text[position]);
        if (high < 0)
            return invalid_character(text, position);
        const int low = hex_digit_value(text[position + 1]);
        if (low < 0)
            return invalid_character(text, position + 1);
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace varnholt
