/*
 * Converts bytes to hex and back, and renders single bytes as quoted literals for error messages.
 * decode_hex reads digits through hex_value, and a negative result ends decoding with an error
 * that invalid_character builds from char_literal and the position. No state is kept between
 * calls.
 */
#include "core/types/hex.hpp"

namespace varnholt {
namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// Returns 0 to 15, or -1 for anything else, so callers must test the sign before they combine
// digits.
int hex_value(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// Controls, the no-break space and the soft hyphen have no visible glyph, so
// they are written as escapes; every other Latin-1 character is shown as itself.
bool printable_latin1(std::uint8_t byte) {
    if (byte < 0x20 || byte == 0x7f)
        return false;
    if (byte >= 0x80 && byte <= 0xa0)
        return false;
    return byte != 0xad;
}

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
        // For 0xaf the shift gives 10, written a, and the mask gives 15, written f.
        text.push_back(HEX_DIGITS[byte >> 4]);
        text.push_back(HEX_DIGITS[byte & 0x0f]);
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
        const int high = hex_value(text[position]);
        if (high < 0)
            return invalid_character(text, position);
        const int low = hex_value(text[position + 1]);
        if (low < 0)
            return invalid_character(text, position + 1);
        // The pair "1f" gives 1 << 4 | 15, which is 31.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string char_literal(std::uint8_t byte) {
    static constexpr std::string_view LOWER_HEX = "0123456789abcdef";
    std::string literal = "'";
    switch (byte) {
        case '\0':
            literal += "\\0";
            break;
        case '\t':
            literal += "\\t";
            break;
        case '\n':
            literal += "\\n";
            break;
        case '\r':
            literal += "\\r";
            break;
        case '\'':
            literal += "\\'";
            break;
        case '\\':
            literal += "\\\\";
            break;
        default:
            if (!printable_latin1(byte)) {
                literal += "\\u{";
                if (byte >= 0x10)
                    literal.push_back(LOWER_HEX[byte >> 4]);
                literal.push_back(LOWER_HEX[byte & 0x0f]);
                literal += "}";
            } else if (byte < 0x80) {
                literal.push_back(static_cast<char>(byte));
            } else {
                // U+0080..U+00FF in UTF-8 takes two bytes.
                literal.push_back(static_cast<char>(0xc0 | (byte >> 6)));
                // The low six bits go in the second byte: 0xe9 is written as 0xc3 0xa9.
                literal.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
            }
    }
    literal += "'";
    return literal;
}

}  // namespace varnholt
