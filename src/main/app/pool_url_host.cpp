/*
 * Cuts the host out of a pool URL by text searches alone; the result is a view into the caller's
 * text and must not outlive it.
 */
#include "main/app/pool_url_host.hpp"

namespace varnholt {

std::optional<std::string_view> pool_url_host(std::string_view pool_url) {
    const std::size_t scheme_end = pool_url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = pool_url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find("://"));
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    // Without a port, find gives npos and substr keeps the whole authority.
    return authority.substr(0, authority.find(':'));
}

bool pool_url_allowed(std::string_view pool_url, std::string_view official_host) {
    const std::optional<std::string_view> host = pool_url_host(pool_url);
    return host && *host == official_host;
}

}  // namespace varnholt
