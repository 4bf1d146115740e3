#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt {

// How the reading errors quote what they name, as the reference formatter
// does: \0, \t, \n, \r, the backslash and the quote in use escaped, and a
// character without a glyph as \u{7f}.

// A JSON string in double quotes. The text is UTF-8, as the JSON reader has
// checked; a byte that is not passes as it is.
[[nodiscard]] std::string quoted_string(std::string_view text);

// A byte as a quoted character literal: 'g', '\n', '\'', '\u{7f}', and a byte
// above 0x7f as the character U+0080..U+00FF (escaped where that character
// has no glyph).
[[nodiscard]] std::string char_literal(std::uint8_t byte);

}  // namespace varnholt
