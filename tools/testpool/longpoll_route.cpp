/*
 * Serves the miner's long-poll: a request naming a height is held until the push height changes,
 * the hold runs out or the pool stops. Before that, a status fixed in the options answers at once,
 * and failing that a chaos fault may answer instead. Handlers share the pool state, whose push
 * height is what the successful answers report.
 */
#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

#include "testpool/connection_drop.hpp"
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
    // A configured body wins for any status, 404 included. Without one, 404 gets plain text and
    // other statuses get the usual height JSON.
    if (context.options.longpoll.body)
        response.set_content(*context.options.longpoll.body, "text/html");
    else if (status == 404)
        response.set_content("not found", "text/plain");
    else
        response.set_content(height_body(now), "application/json");
}

// Chaos faults that answer in place of the held long-poll; true when one did.
bool answer_with_chaos(const httplib::Request& request, httplib::Response& response,
                       PoolContext& context, Fault fault) {
    const std::uint64_t now = context.state.push_height();
    switch (fault) {
        // The 503 matters only if no socket was found to drop; the client then still sees a
        // failure.
        case Fault::DropBefore:
            (void)drop_connection(
                {request.local_addr, request.local_port, request.remote_addr, request.remote_port});
            response.status = 503;
            return true;
        // The height is read again after the sleep, because it may have moved meanwhile and the
        // value taken on entry would be stale.
        case Fault::SlowPast:
            (void)context.state.sleep(chaos_delay(Route::Longpoll, fault));
            response.status = 200;
            response.set_content(height_body(context.state.push_height()), "application/json");
            return true;
        case Fault::ServerError:
            response.status = 503;
            response.set_content(std::string(PROXY_ERROR_PAGE), "text/html");
            return true;
        case Fault::ClientError:
            response.status = 404;
            response.set_content("not found", "text/plain");
            return true;
        // Both answer without holding, even if the height is the one the miner already has.
        case Fault::AtOnce:
        case Fault::LowerHeight:
            response.status = 200;
            // At push height 7, AtOnce answers 7 and LowerHeight answers 6. At 0 both answer 0,
            // since subtracting would wrap the unsigned height to a huge number.
            response.set_content(height_body(fault == Fault::AtOnce || now == 0 ? now : now - 1),
                                 "application/json");
            return true;
        // No fault, or one with no meaning here, lets the ordinary hold go ahead.
        default:
            return false;
    }
}

}  // namespace

void install_longpoll_route(httplib::Server& server, PoolContext& context) {
    server.Get("/pool/longpoll", [&context](const httplib::Request& request,
                                            httplib::Response& response) {
        // Tested before chaos_fault is called, so a pool with a fixed status draws no chaos fault
        // for its long-polls.
        if (context.options.longpoll.status) {
            answer_with_status(response, context, *context.options.longpoll.status);
            return;
        }
        if (answer_with_chaos(request, response, context,
                              context.chaos_fault(Route::Longpoll, "longpoll")))
            return;
        // A missing or malformed height gives nullopt, and the request is answered at once with
        // the current height, not refused.
        const std::optional<std::uint64_t> seen = parse_decimal(request.get_param_value("height"));
        const std::chrono::seconds hold(context.options.longpoll_hold_secs);
        // Without a height to compare against there is nothing to wait for.
        const std::uint64_t now =
            seen ? context.state.wait_for_change(*seen, hold) : context.state.push_height();
        // Counted after the wait, so a poll still being held is not yet in the total. The answers
        // of answer_with_chaos return earlier and do not reach this line.
        context.counters.longpolls.fetch_add(1);
        context.log.line("longpoll: height=" + std::to_string(now));
        response.status = 200;
        response.set_content(height_body(now), "application/json");
    });
}

}  // namespace varnholt::testpool
