/*
 * Trims white space from both ends of UTF-8 text without copying: the result is a view into the
 * caller's text. Both ends share one decoder, leading_space_length; at the back, the start of the
 * last character is found first and then decoded forwards. A length of 0 ends the trimming.
 */
#include "core/types/json/white_space.hpp"

#include <cstdint>

namespace varnholt {
namespace {

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the white-space character at the start of `text`, or 0.
std::size_t leading_space_length(std::string_view text) {
    if (text.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80)
        return is_white_space(b0) ? 1 : 0;
    auto continuation = [&](std::size_t i) {
        return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    if ((b0 & 0xE0) == 0xC0 && continuation(1)) {
        // For the bytes C2 A0 this gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
        const std::uint32_t c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[1]) & 0x3Fu);
        return is_white_space(c) ? 2 : 0;
    }
    if ((b0 & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
        const std::uint32_t c = ((b0 & 0x0Fu) << 12) |
                                ((static_cast<unsigned char>(text[1]) & 0x3Fu) << 6) |
                                (static_cast<unsigned char>(text[2]) & 0x3Fu);
        return is_white_space(c) ? 3 : 0;
    }
    // Four-byte characters, stray continuation bytes and cut sequences end here; no white space
    // lies beyond U+3000.
    return 0;
}

// Length of the white-space character that ends `text`, or 0. Every white
// space character is at most three bytes long in UTF-8.
std::size_t trailing_space_length(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const auto lead = static_cast<unsigned char>(text[text.size() - length]);
        if ((lead & 0xC0) == 0x80)
            continue;
        // The character must fill the whole tail. A space followed by a stray 0x80 gives length 2
        // here but 1 from the decoder, so nothing is trimmed.
        return leading_space_length(text.substr(text.size() - length)) == length ? length : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = leading_space_length(text))
        text.remove_prefix(n);
    while (const std::size_t n = trailing_space_length(text))
        text.remove_suffix(n);
    return text;
}

}  // namespace varnholt
