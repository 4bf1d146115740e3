/*
 * Lets a test script steer the running pool through POST requests that change heights, work
 * faults, work delay and share target. Each handler checks its parameter first, then changes the
 * shared PoolContext and logs the change, and answers "ok"; a bad value goes to reject and changes
 * nothing. install_control_routes offers the same ROUTES table in two ways, as ordinary POST
 * routes and through a pre-routing handler for requests without body headers.
 */
#include <httplib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/types/hex.hpp"
#include "testpool/decimal_text.hpp"
#include "testpool/routes.hpp"
#include "testpool/targets.hpp"

namespace varnholt::testpool {
namespace {

// Enough of a bad value to recognise it; a hostile one cannot flood the log.
constexpr std::size_t ECHOED_CHARS = 64;

// The log gets both texts through one_line because the path and the reason can carry bytes sent by
// the client; the client gets the reason as it is.
void reject(const httplib::Request& request, httplib::Response& response, PoolContext& context,
            const std::string& reason) {
    context.log.line("control: rejected path=" + one_line(request.path) +
                     " reason=" + one_line(reason));
    response.status = 400;
    response.set_content(reason, "text/plain");
}

void ok(httplib::Response& response) {
    response.status = 200;
    response.set_content("ok", "text/plain");
}

// Cuts by bytes, so a multi-byte character may be split at the limit. A 70-byte value comes out as
// its first 64 bytes in quotes followed by three dots, which shows that it was cut.
std::string echoed(std::string_view value) {
    if (value.size() <= ECHOED_CHARS)
        return "'" + one_line(value) + "'";
    return "'" + one_line(value.substr(0, ECHOED_CHARS)) + "'...";
}

// The value of `name`, a decimal in [min, max], or why it is not one.
std::optional<std::uint64_t> decimal_param(const httplib::Request& request, const char* name,
                                           std::uint64_t min, std::uint64_t max,
                                           std::string& reason) {
    // A missing parameter is told apart from a malformed one here, since get_param_value gives an
    // empty string for both a missing and an empty one.
    if (!request.has_param(name)) {
        reason = std::string("missing ") + name;
        return std::nullopt;
    }
    const std::string text = request.get_param_value(name);
    const std::optional<std::uint64_t> value = parse_decimal(text, max);
    // parse_decimal has already refused anything above max, so only the lower bound is left to
    // test. For code=700 with max 599 it returns nullopt, and the reason names the range 0 to 599
    // and echoes '700'.
    if (!value || *value < min) {
        reason = std::string(name) + " must be a decimal integer from " + std::to_string(min) +
                 " to " + std::to_string(max) + ", got " + echoed(text);
        return std::nullopt;
    }
    return value;
}

// Selects which height a request moves. The push height is the one the long-poll route answers
// with; moving it apart from the work height lets a test make the two disagree.
enum class Moves { Push, Work, Both };

void set_height(const httplib::Request& request, httplib::Response& response, PoolContext& context,
                Moves moves) {
    std::string reason;
    const std::optional<std::uint64_t> height =
        decimal_param(request, "height", 0, MAX_SET_HEIGHT, reason);
    if (!height) {
        reject(request, response, context, reason);
        return;
    }
    // Logged under the state's lock: the line precedes those of the
    // long-polls the change wakes, and of work replies at the new height.
    switch (moves) {
        // Each callback logs the height the state passes to it, not the request's own number.
        case Moves::Push:
            context.state.set_push_height(*height, [&context](std::uint64_t now) {
                context.log.line("control: push height=" + std::to_string(now));
            });
            break;
        case Moves::Work:
            context.state.set_work_height(*height, [&context](std::uint64_t now) {
                context.log.line("control: work height=" + std::to_string(now));
            });
            break;
        case Moves::Both:
            context.state.set_heights(*height, [&context](std::uint64_t now) {
                context.log.line("control: height=" + std::to_string(now));
            });
            break;
    }
    ok(response);
}

void set_work_status(const httplib::Request& request, httplib::Response& response,
                     PoolContext& context) {
    std::string reason;
    const std::optional<std::uint64_t> code = decimal_param(request, "code", 0, 599, reason);
    // The range 0 to 599 still lets 1 to 99 through, which are no HTTP statuses. For code=42
    // decimal_param succeeds and leaves reason empty, so the message has to be built here; for 700
    // its reason is used.
    if (!code || (*code != 0 && *code < 100)) {
        reject(request, response, context,
               code ? "code must be 0 (normal replies) or from 100 to 599, got " +
                          std::to_string(*code)
                    : reason);
        return;
    }
    const int status = static_cast<int>(*code);
    // Stays empty for code 0, which clears a fault set earlier. Otherwise it carries the status
    // and the "body" parameter, which may be absent and is then an empty string.
    std::optional<WorkStatusFault> fault;
    if (status != 0)
        fault = WorkStatusFault{status, request.get_param_value("body")};
    context.work_status.set(std::move(fault), [&context, status] {
        context.log.line("control: work status=" + std::to_string(status));
    });
    ok(response);
}

void set_work_delay(const httplib::Request& request, httplib::Response& response,
                    PoolContext& context) {
    std::string reason;
    const std::optional<std::uint64_t> ms = decimal_param(request, "ms", 0, MAX_WAIT_MS, reason);
    if (!ms) {
        reject(request, response, context, reason);
        return;
    }
    // Stored before it is logged, so a script that has read the log line can count on the new
    // delay being in place.
    context.work_delay_ms.store(*ms);
    context.log.line("control: work delay ms=" + std::to_string(*ms));
    ok(response);
}

void set_share_target(const httplib::Request& request, httplib::Response& response,
                      PoolContext& context) {
    const std::string text = request.get_param_value("hex");
    // Parsed in full before anything is set, so a rejected value leaves the current share target
    // as it was.
    const Result<Hash> target = parse_target(text);
    if (!target) {
        reject(request, response, context, "hex must be 64 hex digits, got " + echoed(text));
        return;
    }
    context.share_target.set(*target);
    context.log.line("control: share target=" + to_hex(*target));
    ok(response);
}

// This and the next two wrappers fix the Moves argument, because the route table holds plain
// function pointers that all take the same three parameters.
void set_push(const httplib::Request& request, httplib::Response& response, PoolContext& context) {
    set_height(request, response, context, Moves::Push);
}

void set_work_height(const httplib::Request& request, httplib::Response& response,
                     PoolContext& context) {
    set_height(request, response, context, Moves::Work);
}

void set_both(const httplib::Request& request, httplib::Response& response, PoolContext& context) {
    set_height(request, response, context, Moves::Both);
}

using Handler = void (*)(const httplib::Request&, httplib::Response&, PoolContext&);

// The size must equal the number of entries: a larger one would compile and leave null handlers at
// the end. Post() reads a path as a pattern while the pre-routing handler compares it literally,
// so paths should stay free of regex characters.
constexpr std::array<std::pair<std::string_view, Handler>, 6> ROUTES = {{
    {"/test/push", set_push},
    {"/test/work-height", set_work_height},
    {"/test/height", set_both},
    {"/test/work-status", set_work_status},
    {"/test/work-delay", set_work_delay},
    {"/test/share-target", set_share_target},
}};

}  // namespace

// The lambdas keep a reference to the context, so it must outlive the server's request handling. A
// server holds a single pre-routing handler, and setting another one later would replace this one.
void install_control_routes(httplib::Server& server, PoolContext& context) {
    for (const auto& [path, handler] : ROUTES) {
        server.Post(std::string(path), [&context, handler](const httplib::Request& request,
                                                           httplib::Response& response) {
            handler(request, response, context);
        });
    }
    // `curl -X POST` sends neither Content-Length nor Transfer-Encoding, which
    // in HTTP/1.1 means no body, yet the HTTP library answers 400 before
    // routing. Such requests are taken here, before it tries to read a body;
    // any with a body header still go the ordinary way.
    server.set_pre_routing_handler(
        [&context](const httplib::Request& request,
                   httplib::Response& response) -> httplib::Server::HandlerResponse {
            // With no body to read, the parameters of such a request can only come from the query
            // string, as in /test/height?height=5.
            if (request.method != "POST" || request.has_header("Content-Length") ||
                request.has_header("Transfer-Encoding"))
                return httplib::Server::HandlerResponse::Unhandled;
            for (const auto& [path, handler] : ROUTES) {
                if (request.path == path) {
                    handler(request, response, context);
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            // A POST to some other path is left to the library, with whatever answer it gives.
            return httplib::Server::HandlerResponse::Unhandled;
        });
}

}  // namespace varnholt::testpool
