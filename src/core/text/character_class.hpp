#pragma once

namespace varnholt {

// The C0 controls, DEL and the C1 controls (U+0080 to U+009F): none has a
// glyph, and a terminal takes several of them for commands.
[[nodiscard]] constexpr bool is_control_character(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Unicode's White_Space property.
[[nodiscard]] constexpr bool is_white_space_character(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Characters that are no control codes yet break or reorder what a reader
// sees: the line and paragraph separators (a line break to many viewers) and
// the bidirectional controls, which can make a line read as another.
[[nodiscard]] constexpr bool moves_text(char32_t c) {
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace varnholt
