#include "main/http/body_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text/utf8.hpp"
#include "main/http/http_text.hpp"

namespace varnholt {
namespace {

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
        char32_t c = b;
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
