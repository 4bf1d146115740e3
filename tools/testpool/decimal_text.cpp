/*
 * Turns untrusted text into a bounded number, refusing bad input instead of clamping it.
 */
#include "testpool/decimal_text.hpp"

#include <charconv>

namespace varnholt::testpool {

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Thirty nines pass the digit check, but from_chars reports them out of range.
    if (error != std::errc{} || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

}  // namespace varnholt::testpool
