#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
[[nodiscard]] std::string_view reason_phrase(long status);

// A status as shown in messages: "404 Not Found".
[[nodiscard]] std::string status_text(long status);

// 200 to 299 inclusive.
[[nodiscard]] constexpr bool is_success(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace varnholt
