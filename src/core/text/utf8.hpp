#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnholt {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD

// One character read from the start of UTF-8 text.
struct Utf8Char {
    bool well_formed = false;
    // The character's value; U+FFFD when the bytes are not well formed.
    char32_t code_point = 0xFFFD;
    // Bytes it takes. For bytes that are not well formed: the maximal subpart
    // (the longest start of a well-formed sequence, at least the one byte),
    // so that the byte which broke the sequence starts the next one.
    std::size_t length = 1;
};

// The character at the start of `text`, which must not be empty. Well formed
// as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] Utf8Char next_utf8_char(std::string_view text);

// A Unicode scalar value in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// UTF-8 with every maximal subpart that is not well formed replaced by one
// U+FFFD, as the Encoding Standard decodes; well-formed text comes out as it
// went in.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace varnholt
