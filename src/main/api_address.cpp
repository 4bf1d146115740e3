#include "main/api_address.hpp"

#include <arpa/inet.h>

#include <array>

namespace varnholt {
namespace {

// The whole of `host`: inet_pton would stop at a NUL byte and take the text
// before it for the address.
bool is_address_literal(const std::string& host, int family) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    return host.find('\0') == std::string::npos &&
           inet_pton(family, host.c_str(), bytes.data()) == 1;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five digits reach at most 99999, so the sum cannot overflow before the range check.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<ApiAddress> parse_api_address(std::string_view text) {
    // The last colon, because an IPv6 host has its own: "[::1]:9100" splits into "[::1]" and
    // "9100".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::uint16_t> port = parse_port(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    int family = AF_INET;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        family = AF_INET6;
    }
    ApiAddress address{std::string(host), *port};
    if (!is_address_literal(address.host, family))
        return std::nullopt;
    return address;
}

std::string api_authority(const ApiAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace varnholt
