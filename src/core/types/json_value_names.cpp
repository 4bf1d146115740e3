/*
 * Turns JSON values into the short names that error messages quote. describe_json_value picks by
 * the stored type: numbers, booleans and strings show their value, while arrays, objects and
 * binary data give only their kind. Strings are quoted in full, with control characters escaped so
 * that they cannot break up the message.
 */
#include "core/types/json_value_names.hpp"

#include <charconv>
#include <cmath>

namespace varnholt {

std::string format_double(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Fixed notation gets long: the largest double has 309 digits before the point, and 5e-324
    // takes 326 characters. Both fit here, with room for a sign.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, error == std::errc{} ? end : buffer);
    // std::to_chars writes 5.0 as "5"; the added ".0" keeps it apart from an integer in the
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
        // `continue` goes on to the next byte of the text, while `break` leaves only the switch
        // and reaches the checks below it.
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
            ++i;
        } else {
            // Other bytes pass through unchanged, so the remaining multi-byte characters come out
            // whole, byte after byte.
            quoted.push_back(static_cast<char>(byte));
        }
    }
    quoted += "\"";
    return quoted;
}

std::string describe_integer(long long value) {
    return "integer `" + std::to_string(value) + "`";
}

std::string describe_unsigned(unsigned long long value) {
    return "integer `" + std::to_string(value) + "`";
}

std::string describe_float(double value) {
    return "floating point `" + format_double(value) + "`";
}

std::string describe_string(std::string_view text) {
    return "string " + quoted_string(text);
}

std::string describe_json_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Unsigned numbers are read apart from signed ones because those above 9223372036854775807
        // do not fit a std::int64_t.
        case Type::number_unsigned:
            return describe_unsigned(value.get<std::uint64_t>());
        case Type::number_integer:
            return describe_integer(value.get<std::int64_t>());
        case Type::number_float:
            return describe_float(value.get<double>());
        case Type::string:
            return describe_string(value.get_ref<const std::string&>());
        case Type::array:
            return "sequence";
        case Type::object:
            return "map";
        case Type::binary:
            return "byte array";
        case Type::discarded:
            break;
    }
    return "unknown value";
}

}  // namespace varnholt
