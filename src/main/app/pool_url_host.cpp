#include "main/app/pool_url_host.hpp"

#include <algorithm>
#include <vector>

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
    return authority.substr(0, authority.find(':'));
}

bool pool_url_allowed(std::string_view pool_url, std::string_view official_host) {
    const std::optional<std::string_view> host = pool_url_host(pool_url);
    return host && *host == official_host;
}

std::vector<std::string> pool_url_unused_parts(std::string_view pool_url) {
    const std::size_t scheme_end = pool_url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    const std::string_view scheme = pool_url.substr(0, scheme_end);
    std::string_view rest = pool_url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find("://"));
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    const std::string_view path = rest.substr(authority_end);

    std::vector<std::string> unused;
    if (scheme != "http")
        unused.push_back("scheme " + std::string(scheme));
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (!port.empty() && port != "8090")
            unused.push_back("port " + std::string(port));
    }
    if (path.find_first_not_of('/') != std::string_view::npos)
        unused.push_back("path " + std::string(path));
    return unused;
}

}  // namespace varnholt
