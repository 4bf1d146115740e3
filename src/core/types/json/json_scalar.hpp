#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt {

// One scalar JSON value as the reader hands it over; `text` points into the
// reader's buffer and lives only as long as the event.
struct JsonScalar {
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_value = 0;
    double floating = 0;
    std::string_view text;

    static JsonScalar null() { return {}; }
    static JsonScalar of_boolean(bool b) { return {Kind::Boolean, b, 0, 0, 0, {}}; }
    static JsonScalar of_integer(std::int64_t n) { return {Kind::Integer, false, n, 0, 0, {}}; }
    static JsonScalar of_unsigned(std::uint64_t n) { return {Kind::Unsigned, false, 0, n, 0, {}}; }
    static JsonScalar of_float(double x) { return {Kind::Float, false, 0, 0, x, {}}; }
    static JsonScalar of_string(std::string_view s) { return {Kind::String, false, 0, 0, 0, s}; }
};

// The value's name in reading errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"".
[[nodiscard]] std::string describe_scalar(const JsonScalar& value);

}  // namespace varnholt
