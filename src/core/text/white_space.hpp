#pragma once

#include <string_view>

namespace varnholt {

// Strips leading and trailing Unicode White_Space characters from UTF-8 text
// (ASCII tab to carriage return and space, NEL, no-break space, the U+2000
// block spaces, line and paragraph separators, ideographic space and the rest
// of the class). Bytes that are not well-formed UTF-8 stop the trimming.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace varnholt
