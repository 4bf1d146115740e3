/*
 * Lowers, compares and trims header text byte by byte under ASCII rules alone, so the process
 * locale has no say in the result.
 */
#include "main/http/http_text.hpp"

namespace varnholt {
namespace {

char ascii_lower(char c) {
    // Bytes outside 'A' to 'Z', UTF-8 sequences included, pass unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_optional_white_space(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        c = ascii_lower(c);
    return lowered;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view lowercase_prefix) {
    // Keeps text[i] below within range.
    if (text.size() < lowercase_prefix.size())
        return false;
    for (std::size_t i = 0; i < lowercase_prefix.size(); ++i) {
        if (ascii_lower(text[i]) != lowercase_prefix[i])
            return false;
    }
    return true;
}

std::string_view trim_optional_white_space(std::string_view text) {
    // The result is a view into the caller's text; a text of blanks only comes out empty.
    while (!text.empty() && is_optional_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_optional_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace varnholt
