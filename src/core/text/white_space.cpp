#include "core/text/white_space.hpp"

#include "core/text/character_class.hpp"
#include "core/text/utf8.hpp"

namespace varnholt {
namespace {

// Length of the white-space character at the start of `text`, or 0.
std::size_t leading_space_length(std::string_view text) {
    if (text.empty())
        return 0;
    const Utf8Char c = next_utf8_char(text);
    return c.well_formed && is_white_space_character(c.code_point) ? c.length : 0;
}

// Length of the white-space character that ends `text`, or 0. Every white
// space character is at most three bytes long in UTF-8.
std::size_t trailing_space_length(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const auto lead = static_cast<unsigned char>(text[text.size() - length]);
        if ((lead & 0xC0) == 0x80)
            continue;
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
