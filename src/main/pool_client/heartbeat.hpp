#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/http/http_client.hpp"

namespace varnholt {

// Where heartbeats go; absent when the heartbeat client could not be made.
struct HeartbeatTarget {
    HttpClient client;
    std::string base_url;
    std::string address_text;  // always the user's address
};

// {"address":…,"hashrate":<integer>,"sig":…,"worker":…}, compact.
[[nodiscard]] std::string heartbeat_body(std::string_view address, std::uint64_t rate,
                                         std::string_view worker);

// Sends one heartbeat; its outcome does not matter to the miner, so the
// exchange ends at the status.
void send_heartbeat(const HeartbeatTarget& target, std::uint64_t rate, std::string_view worker);

}  // namespace varnholt
