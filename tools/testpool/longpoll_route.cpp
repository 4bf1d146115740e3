#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

#include "testpool/decimal_text.hpp"
#include "testpool/routes.hpp"

namespace varnholt::testpool {
namespace {

std::string height_body(std::uint64_t height) {
    return "{\"height\":" + std::to_string(height) + "}";
}

// Tests of the miner's reaction to a failing long-poll need the failure at
// once, not after a hold.
void answer_with_status(httplib::Response& response, PoolContext& context, int status) {
    const std::uint64_t now = context.state.push_height();
    context.counters.longpolls.fetch_add(1);
    context.log.line("longpoll: status=" + std::to_string(status) +
                     " height=" + std::to_string(now));
    response.status = status;
    if (context.options.longpoll.body)
        response.set_content(*context.options.longpoll.body, "text/html");
    else if (status == 404)
        response.set_content("not found", "text/plain");
    else
        response.set_content(height_body(now), "application/json");
}

}  // namespace

void install_longpoll_route(httplib::Server& server, PoolContext& context) {
    server.Get("/pool/longpoll", [&context](const httplib::Request& request,
                                            httplib::Response& response) {
        if (context.options.longpoll.status) {
            answer_with_status(response, context, *context.options.longpoll.status);
            return;
        }
        const std::optional<std::uint64_t> seen = parse_decimal(request.get_param_value("height"));
        const std::chrono::seconds hold(context.options.longpoll_hold_secs);
        // Without a height to compare against there is nothing to wait for.
        const std::uint64_t now =
            seen ? context.state.wait_for_change(*seen, hold) : context.state.push_height();
        context.counters.longpolls.fetch_add(1);
        context.log.line("longpoll: height=" + std::to_string(now));
        response.status = 200;
        response.set_content(height_body(now), "application/json");
    });
}

}  // namespace varnholt::testpool
