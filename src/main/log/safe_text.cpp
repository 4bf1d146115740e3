#include "main/log/safe_text.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/types/hex.hpp"

namespace varnholt {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text` (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is
// none; `code_point` receives its value.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point) {
    const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code_point = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code_point = lead & 0x0fu;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code_point = lead & 0x07u;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xbf;
        if (next < min || next > max)
            return 0;
        code_point = (code_point << 6) | (next & 0x3fu);
    }
    return length;
}

bool is_control(std::uint32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f);
}

// Characters that are no control codes yet break or reorder what a reader
// sees: the line and paragraph separators (a line break to many viewers) and
// the bidirectional controls, which can make a line read as another.
bool moves_text(std::uint32_t code_point) {
    return code_point == 0x061c || code_point == 0x200e || code_point == 0x200f ||
           (code_point >= 0x2028 && code_point <= 0x202e) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

// A control code point or a lone byte (below 0x100) as \x1b, a character that
// moves text as \u2028.
void append_escape(std::string& out, std::uint32_t value) {
    if (value < 0x100) {
        const std::uint8_t byte = static_cast<std::uint8_t>(value);
        out += "\\x" + to_hex(std::span(&byte, 1));
        return;
    }
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value)};
    out += "\\u" + to_hex(std::span(bytes));
}

}  // namespace

std::string safe_text(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), SAFE_TEXT_MAX_BYTES) + 32);
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t code_point = 0;
        const std::size_t length = utf8_sequence(text.substr(at), code_point);
        const std::size_t taken = length == 0 ? 1 : length;
        if (at + taken > SAFE_TEXT_MAX_BYTES)
            break;
        if (length == 0)
            append_escape(out, static_cast<std::uint8_t>(text[at]));
        else if (is_control(code_point) || moves_text(code_point))
            append_escape(out, code_point);
        else
            out.append(text.substr(at, length));
        at += taken;
    }
    if (at < text.size())
        out += " [" + std::to_string(text.size() - at) + " bytes left out]";
    return out;
}

}  // namespace varnholt
