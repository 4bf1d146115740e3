#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// The base URL without any trailing '/', so that "x", "x/" and "x///" give the
// same request URLs.
[[nodiscard]] std::string_view trim_trailing_slashes(std::string_view base_url);

// Percent-encodes a query value: every byte but the RFC 3986 unreserved
// characters (A-Z a-z 0-9 - . _ ~) becomes %XX, so that a value with a space,
// '&', '=' or '#' reaches the pool whole.
[[nodiscard]] std::string percent_encode(std::string_view value);

// "{base}/pool/work?address={}&worker={}&client={}&sig={}", values encoded.
[[nodiscard]] std::string work_url(std::string_view base_url, std::string_view address,
                                   std::string_view worker, std::string_view client,
                                   std::string_view sig);

// "{base}{path}" for the endpoints without a query.
[[nodiscard]] std::string endpoint_url(std::string_view base_url, std::string_view path);

}  // namespace varnholt
