// Any bytes through the log-safe writer: what it writes is well-formed UTF-8
// without a control character, a line separator or a bidirectional control;
// it renders exactly the first bytes of the text, never more than
// SAFE_TEXT_MAX_BYTES of them, cut only where the next character would cross
// the bound, and notes how many it left out; the quoted form ends only at its
// closing quote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/safe_text.hpp"
#include "well_formed_utf8.hpp"

namespace {

using varnholt::SAFE_TEXT_MAX_BYTES;
using varnholt::fuzz::sequence_length;
using varnholt::fuzz::well_formed_utf8;

void check(bool holds) {
    if (!holds)
        std::abort();
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of the `digits` lower-case hex digits at `at`, or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size())
        return -1;
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = digit_value(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

std::string utf8_of(long c) {
    std::string out;
    if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
    } else {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    }
    out += static_cast<char>(0x80 | (c & 0x3f));
    return out;
}

// No C0 control or DEL byte, no C1 control, line or paragraph separator or
// bidirectional control, spelt as the UTF-8 bytes they have; in well-formed
// UTF-8 no sequence can match across a character's border.
void check_shows_nothing_that_moves(std::string_view out) {
    for (const char c : out)
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(out[i]);
        const auto b1 = static_cast<unsigned char>(out[i + 1]);
        check(!(b0 == 0xc2 && b1 <= 0x9f));
        check(!(b0 == 0xd8 && b1 == 0x9c));
        if (i + 2 < out.size()) {
            const auto b2 = static_cast<unsigned char>(out[i + 2]);
            check(!(b0 == 0xe2 && b1 == 0x80 && (b2 == 0x8e || b2 == 0x8f)));
            check(!(b0 == 0xe2 && b1 == 0x80 && b2 >= 0xa8 && b2 <= 0xae));
            check(!(b0 == 0xe2 && b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9));
        }
    }
}

// Walks the rendering against the text it came from and returns how many of
// the text's bytes it renders: every character shown as itself, every escape
// standing for the byte or the character at that place.
std::size_t rendered_bytes(std::string_view text, std::string_view out) {
    std::size_t at = 0;
    std::size_t i = 0;
    while (i < out.size()) {
        check(at < text.size());
        if (out[i] == '\\' && text[at] != '\\') {
            check(i + 1 < out.size());
            if (out[i + 1] == 'x') {
                const long byte = hex_at(out, i + 2, 2);
                check(byte >= 0);
                if (static_cast<unsigned char>(text[at]) == byte) {
                    at += 1;
                } else {
                    // A C1 control, two bytes of UTF-8.
                    check(byte >= 0x80 && byte <= 0x9f && text.substr(at, 2) == utf8_of(byte));
                    at += 2;
                }
                i += 4;
            } else {
                check(out[i + 1] == 'u');
                const long code_point = hex_at(out, i + 2, 4);
                check(code_point >= 0x100);
                const std::string bytes = utf8_of(code_point);
                check(text.substr(at, bytes.size()) == bytes);
                at += bytes.size();
                i += 6;
            }
            continue;
        }
        check(text[at] == out[i]);
        ++at;
        ++i;
    }
    return at;
}

// The length of the character at the start of `text` as a reader would cut
// it: the well-formed sequence there, or its first byte.
std::size_t next_character_length(std::string_view text) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[0]));
    return length <= text.size() && well_formed_utf8(text.substr(0, length)) ? length : 1;
}

void check_quoted(std::string_view text, const std::string& safe) {
    const std::string quoted = varnholt::quoted_safe_text(text);
    check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        check(quoted[i] != '"');
        if (quoted[i] == '\\') {
            ++i;
            check(i + 1 < quoted.size() && (quoted[i] == '"' || quoted[i] == '\\'));
        }
        unquoted += quoted[i];
    }
    check(unquoted == safe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string safe = varnholt::safe_text(text);
    std::string_view shown = safe;
    std::size_t left_out = 0;
    if (text.size() > SAFE_TEXT_MAX_BYTES) {
        const std::string_view note_end = " bytes left out]";
        check(shown.ends_with(note_end));
        shown.remove_suffix(note_end.size());
        const std::size_t note = shown.rfind(" [");
        check(note != std::string_view::npos);
        left_out = std::stoul(std::string(shown.substr(note + 2)));
        shown = shown.substr(0, note);
        check(left_out > 0 && left_out <= text.size());
    }
    check(well_formed_utf8(shown));
    check_shows_nothing_that_moves(shown);
    const std::size_t rendered = rendered_bytes(text, shown);
    check(rendered + left_out == text.size());
    check(rendered <= SAFE_TEXT_MAX_BYTES);
    if (left_out > 0)
        check(rendered + next_character_length(text.substr(rendered)) > SAFE_TEXT_MAX_BYTES);
    // Each byte carried takes four at most: \x1b.
    check(shown.size() <= 4 * rendered);
    check_quoted(text, safe);
    return 0;
}
