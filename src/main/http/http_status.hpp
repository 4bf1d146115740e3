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

// 500 to 599: the server, or a proxy before it, failed; no verdict on the request.
[[nodiscard]] constexpr bool is_server_error(long status) {
    return status >= 500 && status <= 599;
}

}  // namespace varnholt
