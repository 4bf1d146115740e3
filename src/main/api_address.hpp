#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// Where the status API listens: an IP address literal and a port (0: any
// free port, which the miner then names).
struct ApiAddress {
    std::string host;  // as given, without brackets: "127.0.0.1", "0.0.0.0", "::1"
    std::uint16_t port = 0;

    friend bool operator==(const ApiAddress&, const ApiAddress&) = default;
};

// "HOST:PORT" with an IPv4 literal, or "[HOST]:PORT" with an IPv6 one; the
// port in decimal from 0 to 65535. Nothing for any other text: names are not
// resolved, so that the address never depends on DNS.
[[nodiscard]] std::optional<ApiAddress> parse_api_address(std::string_view text);

// The address as a URL's authority: "127.0.0.1:9100", "[::1]:9100".
[[nodiscard]] std::string api_authority(const ApiAddress& address);

}  // namespace varnholt
