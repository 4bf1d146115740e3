#include "core/text/quoted_value.hpp"

#include "core/text/character_class.hpp"
#include "core/text/hex_digits.hpp"
#include "core/text/utf8.hpp"

namespace varnholt {
namespace {

// Appends the escape of `c` inside `quote`s, if it has one; false when it is
// shown as itself.
bool append_escape(std::string& out, char32_t c, char quote, bool has_glyph) {
    switch (c) {
        case '\0':
            out += "\\0";
            return true;
        case '\t':
            out += "\\t";
            return true;
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\\':
            out += "\\\\";
            return true;
        default:
            break;
    }
    if (c == static_cast<unsigned char>(quote)) {
        out += '\\';
        out += quote;
        return true;
    }
    if (has_glyph)
        return false;
    out += "\\u{";
    append_hex(out, static_cast<std::uint32_t>(c), 1);
    out += '}';
    return true;
}

}  // namespace

std::string quoted_string(std::string_view text) {
    std::string quoted = "\"";
    while (!text.empty()) {
        const Utf8Char c = next_utf8_char(text);
        const std::size_t taken = c.well_formed ? c.length : 1;
        if (!c.well_formed ||
            !append_escape(quoted, c.code_point, '"', !is_control_character(c.code_point)))
            quoted.append(text.substr(0, taken));
        text.remove_prefix(taken);
    }
    return quoted + '"';
}

std::string char_literal(std::uint8_t byte) {
    const char32_t c = byte;  // the byte as a Latin-1 character
    // The no-break space and the soft hyphen have no visible glyph on their
    // own either.
    const bool has_glyph = !is_control_character(c) && c != 0xa0 && c != 0xad;
    std::string literal = "'";
    if (!append_escape(literal, c, '\'', has_glyph))
        append_utf8(literal, c);
    return literal + "'";
}

}  // namespace varnholt
