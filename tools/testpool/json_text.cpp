/*
 * Wraps the JSON library so that request text is parsed and dumped without exceptions, with
 * nesting measured beforehand.
 */
#include "testpool/json_text.hpp"

#include <algorithm>

namespace varnholt::testpool {
namespace {

// Counts brackets outside string literals only: [{"a":"]["}] gives 2. It does not check that
// brackets pair up, which is left to the parser.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for zero above keeps a stray closing bracket from wrapping the unsigned
            // depth.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
    if (nesting_depth(text) > MAX_JSON_DEPTH)
        return Error("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error shows only as a discarded value.
    if (value.is_discarded())
        return Error("body is not valid JSON");
    return value;
}

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
    return compact_json(nlohmann::json(std::string(text)));
}

}  // namespace varnholt::testpool
