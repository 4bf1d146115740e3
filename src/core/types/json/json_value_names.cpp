#include "core/types/json/json_value_names.hpp"

#include <charconv>
#include <cmath>

#include "core/text/quoted_value.hpp"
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
