#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/types/result.hpp"

namespace varnholt::testpool {

// Deep enough for any batch; a bound at all keeps the recursive code of the
// JSON library (dump, comparison) from exhausting a handler thread's stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Parses without throwing; deeper nesting than MAX_JSON_DEPTH is refused
// before the parser sees it.
[[nodiscard]] Result<nlohmann::json> parse_json(std::string_view text);

// Compact dump that never throws: invalid UTF-8 is replaced, not reported.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

// The text as a JSON string literal, quotes included.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace varnholt::testpool
