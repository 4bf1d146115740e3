/*
 * Turns response bytes into valid UTF-8. decode_body_text asks charset_label for the label in the
 * Content-Type and compares it with a list of Latin-1 and windows-1252 names: a match is decoded
 * through a table, and everything else, an empty label included, goes through the UTF-8 decoder.
 * Neither path reports failure; malformed input on the second shows up as replacement characters
 * in the text.
 */
#include "main/http/body_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "main/http/http_text.hpp"

namespace varnholt {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Holds for code points up to U+FFFF, as there is no four-byte form; the windows-1252 values stay
// below that. For 0x20AC the three bytes are E2, 82 and AC.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// windows-1252 differs from Latin-1 in 0x80..0x9F; 0 marks the five
// unassigned bytes, which map to the C1 control of the same value.
constexpr std::array<std::uint16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string decode_windows_1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        std::uint32_t c = b;
        if (b >= 0x80 && b <= 0x9F && WINDOWS_1252_HIGH[b - 0x80] != 0)
            c = WINDOWS_1252_HIGH[b - 0x80];
        append_utf8(out, c);
    }
    return out;
}

// Entries must be lowercase, because charset_label lowercases the label before the comparison.
constexpr std::string_view WINDOWS_1252_LABELS[] = {
    "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
    "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
    "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
    "windows-1252",   "x-cp1252"};

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t needed = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 are left out, since they could only start overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed = 2;
            // Only the second byte has a narrower range: after E0 it starts at A0 to bar overlong
            // forms, and after ED it ends at 9F to bar surrogates.
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed = 3;
            // After F0 the second byte starts at 90 to bar overlong forms, and after F4 it ends at
            // 8F, which keeps the value within U+10FFFF.
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.append(REPLACEMENT);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        // A bad or missing byte stops the loop with j still on it, so the bytes before it become
        // one replacement: E2 82 41 gives U+FFFD and then 'A'.
        for (std::size_t k = 0; k < needed; ++k, ++j) {
            if (j >= n || at(j) < low || at(j) > high) {
                complete = false;
                break;
            }
            low = 0x80;
            high = 0xBF;
        }
        if (complete)
            out.append(bytes.substr(i, j - i));
        else
            out.append(REPLACEMENT);
        // The byte that broke the sequence starts the next one.
        i = j;
    }
    return out;
}

std::string charset_label(std::string_view content_type) {
    std::size_t start = content_type.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = content_type.find(';', start + 1);
        std::string_view parameter = trim_optional_white_space(content_type.substr(
            start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos) {
            if (ascii_lowercase(trim_optional_white_space(parameter.substr(0, equals))) ==
                "charset") {
                std::string_view value = trim_optional_white_space(parameter.substr(equals + 1));
                // The size test keeps a single quote character from counting as both the opening
                // and the closing one.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                // The first charset parameter decides, even when its value is empty.
                return ascii_lowercase(value);
            }
        }
        start = end;
    }
    return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    const std::string label = charset_label(content_type);
    if (std::find(std::begin(WINDOWS_1252_LABELS), std::end(WINDOWS_1252_LABELS), label) !=
        std::end(WINDOWS_1252_LABELS)) {
        return decode_windows_1252(body);
    }
    return decode_utf8_lossy(body);
}

}  // namespace varnholt
