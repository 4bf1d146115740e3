/*
 * Puts scalar JSON values into words for reading errors. describe_scalar picks a describer by the
 * value's kind, and that one adds the kind's name to the printed value. Floats get their digits
 * from format_double and strings their escapes from quoted_string.
 */
#include "core/types/json/json_value_names.hpp"

#include <charconv>
#include <cmath>

#include "core/types/json/json_scalar.hpp"

namespace varnholt {

std::string format_double(double value) {
    // NaN and the infinities are settled first, because their text has no point and would
    // otherwise get ".0" added below.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Fixed notation can need 309 digits before the point for the largest doubles and well over
    // 300 after it for the smallest, which 400 characters hold.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, error == std::errc{} ? end : buffer);
    // to_chars writes 5.0 as "5"; the added fraction keeps it distinct from an integer in the
    // message.
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string quoted_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The continue statements act on the for loop, so a byte escaped here skips the general
        // handling below the switch.
        switch (byte) {
            case '"':
                quoted += "\\\"";
                continue;
            case '\\':
                quoted += "\\\\";
                continue;
            case '\n':
                quoted += "\\n";
                continue;
            case '\r':
                quoted += "\\r";
                continue;
            case '\t':
                quoted += "\\t";
                continue;
            case '\0':
                quoted += "\\0";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            quoted += "\\u{";
            if (byte >= 0x10)
                quoted.push_back(HEX[byte >> 4]);
            quoted.push_back(HEX[byte & 0x0f]);
            quoted += "}";
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 control characters (U+0080..U+009F) have no glyph either.
            const auto low = static_cast<unsigned char>(text[i + 1]);
            quoted += "\\u{";
            quoted.push_back(HEX[low >> 4]);
            quoted.push_back(HEX[low & 0x0f]);
            quoted += "}";
            // The second byte is already part of the escape and must not be read again.
            ++i;
        } else {
            quoted.push_back(static_cast<char>(byte));
        }
    }
    quoted += "\"";
    return quoted;
}

std::string describe_integer(long long value) {
    return "integer `" + std::to_string(value) + "`";
}

// Kept apart from describe_integer because values above the signed 64-bit maximum would not fit
// there.
std::string describe_unsigned(unsigned long long value) {
    return "integer `" + std::to_string(value) + "`";
}

std::string describe_float(double value) {
    return "floating point `" + format_double(value) + "`";
}

std::string describe_string(std::string_view text) {
    return "string " + quoted_string(text);
}

std::string describe_scalar(const JsonScalar& value) {
    using Kind = JsonScalar::Kind;
    switch (value.kind) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return value.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned:
            return describe_unsigned(value.unsigned_value);
        case Kind::Integer:
            return describe_integer(value.integer);
        case Kind::Float:
            return describe_float(value.floating);
        case Kind::String:
            return describe_string(value.text);
    }
    return "unknown value";
}

}  // namespace varnholt
