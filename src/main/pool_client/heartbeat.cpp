/*
 * Builds a small signed JSON status report and posts it once, ignoring the result.
 */
#include "main/pool_client/heartbeat.hpp"

#include <nlohmann/json.hpp>

#include "main/pool_client/client_signature.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {

std::string heartbeat_body(std::string_view address, std::uint64_t rate, std::string_view worker) {
    nlohmann::json body = nlohmann::json::object();
    body["address"] = std::string(address);
    body["hashrate"] = rate;
    // Empty when the address is malformed; the heartbeat still goes out.
    body["sig"] = client_signature(address);
    body["worker"] = std::string(worker);
    // With the replace handler, invalid UTF-8 in the address or worker becomes U+FFFD; the default
    // strict handler would throw here.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_heartbeat(const HeartbeatTarget& target, std::uint64_t rate, std::string_view worker) {
    (void)target.client.post_json(endpoint_url(target.base_url, "/pool/heartbeat"),
                                  heartbeat_body(target.address_text, rate, worker),
                                  BodyHandling::Skip);
}

}  // namespace varnholt
