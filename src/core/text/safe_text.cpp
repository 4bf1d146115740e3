#include "core/text/safe_text.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text/character_class.hpp"
#include "core/text/hex_digits.hpp"
#include "core/text/utf8.hpp"

namespace varnholt {
namespace {

// A control code point or a lone byte (below 0x100) as \x1b, a character that
// moves text as \u2028.
void append_escape(std::string& out, char32_t value) {
    const bool byte = value < 0x100;
    out += byte ? "\\x" : "\\u";
    append_hex(out, static_cast<std::uint32_t>(value), byte ? 2 : 4);
}

}  // namespace

std::string safe_text(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), SAFE_TEXT_MAX_BYTES) + 32);
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char c = next_utf8_char(text.substr(at));
        // A byte that is not UTF-8 is escaped on its own: the bytes after it
        // are read afresh, and the cut may fall between them.
        const std::size_t taken = c.well_formed ? c.length : 1;
        if (at + taken > SAFE_TEXT_MAX_BYTES)
            break;
        if (!c.well_formed)
            append_escape(out, static_cast<std::uint8_t>(text[at]));
        else if (is_control_character(c.code_point) || moves_text(c.code_point))
            append_escape(out, c.code_point);
        else
            out.append(text.substr(at, taken));
        at += taken;
    }
    if (at < text.size())
        out += " [" + std::to_string(text.size() - at) + " bytes left out]";
    return out;
}

std::string quoted_safe_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : safe_text(text)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace varnholt
