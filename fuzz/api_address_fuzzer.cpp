// Any text as the status API's address: what the parser accepts is the text
// itself, an IP literal of the family the brackets say (bracketed IPv6,
// bare IPv4) and a port of one to five decimal digits up to 65535, and
// written back as an authority it reads to the same address.
#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "main/api_address.hpp"

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

bool is_literal(const std::string& host, int family) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    return host.find('\0') == std::string::npos &&
           inet_pton(family, host.c_str(), bytes.data()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnholt;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<ApiAddress> address = parse_api_address(text);
    if (!address)
        return 0;
    const bool v6 = text.starts_with('[');
    check(is_literal(address->host, v6 ? AF_INET6 : AF_INET));
    const std::string host_text = v6 ? "[" + address->host + "]" : address->host;
    check(text.starts_with(host_text) && text.size() > host_text.size() &&
          text[host_text.size()] == ':');
    const std::string_view port_text = text.substr(host_text.size() + 1);
    check(!port_text.empty() && port_text.size() <= 5);
    std::uint32_t port = 0;
    for (const char c : port_text) {
        check(c >= '0' && c <= '9');
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    check(port == address->port);
    check(parse_api_address(api_authority(*address)) == address);
    return 0;
}
