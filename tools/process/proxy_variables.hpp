#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace varnholt::process {

// The environment variables that would send libcurl's requests through a
// proxy. Tests and benchmarks talk only to loopback servers of their own,
// so these are removed from their process and from every process they start.
inline constexpr std::array<std::string_view, 6> PROXY_VARIABLES = {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

inline bool is_proxy_variable(std::string_view name) {
    return std::find(PROXY_VARIABLES.begin(), PROXY_VARIABLES.end(), name) != PROXY_VARIABLES.end();
}

}  // namespace varnholt::process
