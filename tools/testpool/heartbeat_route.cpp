/*
 * Serves the miner's heartbeat POST. A chaos fault is drawn first and may drop the connection or
 * answer 503 before the body is looked at; otherwise the handler waits out the fault's delay, has
 * read_heartbeat validate the JSON, checks the signature, then counts and logs the heartbeat.
 */
#include <httplib.h>

#include <string>

#include "core/types/address.hpp"
#include "testpool/connection_drop.hpp"
#include "testpool/json_text.hpp"
#include "testpool/routes.hpp"
#include "testpool/signature_check.hpp"

namespace varnholt::testpool {
namespace {

struct Heartbeat {
    Address address;
    std::uint64_t hashrate = 0;
    std::string sig;
    std::string worker;
};

// Checks every member before building the result, and the first failure decides the error text.
// Members other than these four are ignored.
Result<Heartbeat> read_heartbeat(std::string_view body) {
    Result<nlohmann::json> parsed = parse_json(body);
    if (!parsed)
        return parsed.error();
    const nlohmann::json& root = *parsed;
    if (!root.is_object())
        return Error("body is not a JSON object");
    for (const char* member : {"address", "sig", "worker"}) {
        const auto found = root.find(member);
        if (found == root.end() || !found->is_string())
            return Error(std::string("member \"") + member + "\" must be a string");
    }
    const auto hashrate = root.find("hashrate");
    // The parser stores only non-negative whole numbers that fit 64 bits as unsigned, so -1, 1.5
    // and 1e3 are all refused.
    if (hashrate == root.end() || !hashrate->is_number_unsigned())
        return Error("member \"hashrate\" must be a non-negative integer");

    // Indexing a const JSON object with a missing key is undefined, so the member loop above has
    // to come first.
    Result<Address> address = parse_address(root["address"].get<std::string>());
    if (!address)
        return address.error().wrapped_in("member \"address\" is not an address");
    return Heartbeat{*address, hashrate->get<std::uint64_t>(), root["sig"].get<std::string>(),
                     root["worker"].get<std::string>()};
}

}  // namespace

void install_heartbeat_route(httplib::Server& server, PoolContext& context) {
    server.Post("/pool/heartbeat", [&context](const httplib::Request& request,
                                              httplib::Response& response) {
        const Fault fault = context.chaos_fault(Route::Heartbeat, "heartbeat");
        if (fault == Fault::DropBefore) {
            (void)drop_connection(
                {request.local_addr, request.local_port, request.remote_addr, request.remote_port});
            // Set even though the connection should be gone: if no socket matched, the client gets
            // a 503 and not a success.
            response.status = 503;
            return;
        }
        if (fault == Fault::ServerError) {
            response.status = 503;
            response.set_content(std::string(PROXY_ERROR_PAGE), "text/html");
            return;
        }
        (void)context.state.sleep(chaos_delay(Route::Heartbeat, fault));
        const Result<Heartbeat> heartbeat = read_heartbeat(request.body);
        if (!heartbeat) {
            const std::string reason = heartbeat.error().full();
            // The reason may quote client text, hence one_line for the log.
            context.log.line("heartbeat: rejected reason=" + one_line(reason));
            response.status = 400;
            response.set_content(reason, "text/plain");
            return;
        }
        // The outcome is only reported in the log line: a heartbeat whose signature does not
        // verify is still counted and answered with 200.
        const SigStatus signature =
            check_signature(context.options.public_key, heartbeat->address, heartbeat->sig);
        context.counters.heartbeats.fetch_add(1);
        // The worker name is free text from the client; as a JSON literal its quotes and newlines
        // are escaped, so it cannot pass for further fields or lines.
        context.log.line("heartbeat: address=" + address_to_text(heartbeat->address) +
                         " hashrate=" + std::to_string(heartbeat->hashrate) +
                         " worker=" + json_string(heartbeat->worker) +
                         " sig=" + std::string(sig_status_text(signature)));
        response.status = 200;
        response.set_content("ok", "text/plain");
    });
}

}  // namespace varnholt::testpool
