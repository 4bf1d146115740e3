#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// The pieces of a scalar's name in reading errors (see describe_scalar).
[[nodiscard]] std::string describe_integer(long long value);
[[nodiscard]] std::string describe_unsigned(unsigned long long value);
[[nodiscard]] std::string describe_float(double value);
[[nodiscard]] std::string describe_string(std::string_view text);

// A double in plain decimal, never with an exponent, with at least one
// fractional digit: 5.0, 1.5, 100000000000000000000.0.
[[nodiscard]] std::string format_double(double value);

}  // namespace varnholt
