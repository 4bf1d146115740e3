#pragma once

// The ASCII rules of HTTP header text: field names and charset labels compare
// without regard to case, and the optional white space around values is
// spaces and tabs only.

#include <string>
#include <string_view>

namespace varnholt {

[[nodiscard]] std::string ascii_lowercase(std::string_view text);

// `lowercase_prefix` must already be lower case.
[[nodiscard]] bool starts_with_ignoring_case(std::string_view text,
                                             std::string_view lowercase_prefix);

// Strips spaces and tabs at both ends.
[[nodiscard]] std::string_view trim_optional_white_space(std::string_view text);

}  // namespace varnholt
