#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// The host named by a --pool-url text: after the first "://" (and before any
// later one), up to the first '/', '?' or '#', then up to the first ':'.
// Nothing when there is no "://" or the authority holds user information
// ('@'). Scheme, port, path, query and fragment play no part.
[[nodiscard]] std::optional<std::string_view> pool_url_host(std::string_view pool_url);

// True when the URL names exactly `official_host` (bytewise, case matters).
[[nodiscard]] bool pool_url_allowed(std::string_view pool_url, std::string_view official_host);

// The port named by a --pool-url text, after the host's ':': nothing when
// there is none, or when it is not a decimal number from 1 to 65535.
[[nodiscard]] std::optional<std::uint16_t> pool_url_port(std::string_view pool_url);

// What an allowed --pool-url names that no request uses: a scheme other
// than http, a port other than `pool_port` (none when `pool_port` is 0, the
// port --pool-url names), a path other than "/" (a query or a fragment
// among it), each as "scheme https", "port 443", "path /pool". None when the
// URL says what the requests do.
[[nodiscard]] std::vector<std::string> pool_url_unused_parts(std::string_view pool_url,
                                                             std::uint16_t pool_port);

}  // namespace varnholt
