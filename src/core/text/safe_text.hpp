#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnholt {

// Longest stretch of outside text that one log line carries.
inline constexpr std::size_t SAFE_TEXT_MAX_BYTES = 4096;

// Text from outside the program (a body or an error naming what the pool
// sent, the operator's worker name), made fit for one log line: control
// characters (U+0000 to U+001F and U+007F to U+009F) and bytes that are not
// UTF-8 are written as escapes such as \x1b, the line and paragraph
// separators and the bidirectional controls (U+061C, U+200E, U+200F, U+2028
// to U+202E, U+2066 to U+2069) as escapes such as \u2028, so that nothing
// reaches a terminal or journal as a command, a line break, reordered text
// or a line of the miner's own; beyond SAFE_TEXT_MAX_BYTES the text is cut
// at a character boundary, with a note of the bytes left out.
[[nodiscard]] std::string safe_text(std::string_view text);

// Outside text as a double-quoted value (a metrics label, a field of a log
// line): safe_text, then its quotes and backslashes escaped, so that the
// value ends only at the closing quote.
[[nodiscard]] std::string quoted_safe_text(std::string_view text);

}  // namespace varnholt
