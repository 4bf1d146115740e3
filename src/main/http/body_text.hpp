#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// A response body as text: decoded by the charset that the Content-Type names
// (UTF-8 when it names none or one this program does not know; the Latin-1
// family as windows-1252), malformed sequences replaced by U+FFFD. The result
// is always valid UTF-8.
[[nodiscard]] std::string decode_body_text(std::string_view body, std::string_view content_type);

// The lowercase charset label of a Content-Type value, or empty.
[[nodiscard]] std::string charset_label(std::string_view content_type);

}  // namespace varnholt
