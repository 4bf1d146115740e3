#include "main/app/pool_url_host.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace varnholt {

namespace {

// The authority of a --pool-url text: after the first "://" (and before any
// later one), up to the first '/', '?' or '#'; nothing without "://".
std::optional<std::string_view> pool_url_authority(std::string_view pool_url) {
    const std::size_t scheme_end = pool_url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = pool_url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find("://"));
    return rest.substr(0, rest.find_first_of("/?#"));
}

// The port text of an authority: after the first ':', empty without one.
std::string_view authority_port(std::string_view authority) {
    const std::size_t colon = authority.find(':');
    return colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
}

}  // namespace

std::optional<std::string_view> pool_url_host(std::string_view pool_url) {
    const std::optional<std::string_view> authority = pool_url_authority(pool_url);
    if (!authority || authority->find('@') != std::string_view::npos)
        return std::nullopt;
    return authority->substr(0, authority->find(':'));
}

std::optional<std::uint16_t> pool_url_port(std::string_view pool_url) {
    const std::optional<std::string_view> authority = pool_url_authority(pool_url);
    if (!authority)
        return std::nullopt;
    const std::string_view text = authority_port(*authority);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 ||
        port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

bool pool_url_allowed(std::string_view pool_url, std::string_view official_host) {
    const std::optional<std::string_view> host = pool_url_host(pool_url);
    return host && *host == official_host;
}

std::vector<std::string> pool_url_unused_parts(std::string_view pool_url, std::uint16_t pool_port) {
    const std::optional<std::string_view> authority = pool_url_authority(pool_url);
    if (!authority)
        return {};
    const std::string_view scheme = pool_url.substr(0, pool_url.find("://"));
    std::string_view path =
        pool_url.substr(authority->data() + authority->size() - pool_url.data());
    path = path.substr(0, path.find("://"));

    std::vector<std::string> unused;
    if (scheme != "http")
        unused.push_back("scheme " + std::string(scheme));
    const std::string_view port = authority_port(*authority);
    if (pool_port != 0 && !port.empty() && port != std::to_string(pool_port))
        unused.push_back("port " + std::string(port));
    if (path.find_first_not_of('/') != std::string_view::npos)
        unused.push_back("path " + std::string(path));
    return unused;
}

}  // namespace varnholt
