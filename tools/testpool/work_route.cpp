#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/types/address.hpp"
#include "core/types/hex.hpp"
#include "testpool/chaos.hpp"
#include "testpool/connection_drop.hpp"
#include "testpool/json_text.hpp"
#include "testpool/routes.hpp"
#include "testpool/signature_check.hpp"
#include "testpool/work_reply.hpp"

namespace varnholt::testpool {
namespace {

ConnectionEnds ends_of(const httplib::Request& request) {
    return {request.local_addr, request.local_port, request.remote_addr, request.remote_port};
}

// The length header announces the whole body; half of it goes out and the
// provider then fails, which makes the library drop the connection.
void send_truncated(httplib::Response& response, std::string body) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    response.set_content_provider(
        shared->size(), "application/json",
        [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            const std::size_t half = shared->size() / 2;
            if (offset < half)
                sink.write(shared->data() + offset, half - offset);
            return false;
        });
}

// A status line and a header, then a line of white space every second, never the
// empty line that would end the headers; the connection is dropped once the
// pool stops or a minute has passed. Written straight to the socket: the HTTP
// library only sends whole heads.
void send_endless_headers(const httplib::Request& request, PoolContext& context) {
    const int fd = connection_socket(ends_of(request));
    if (fd < 0) {
        context.log.line("work: fault endless-headers socket-not-found");
        return;
    }
    context.log.line("work: fault endless-headers");
    // A header first: white space at the start of the header block would be
    // refused at once, while after a header it reads as that header's
    // continuation.
    std::string_view next = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    for (int line = 0; line < 60; ++line) {
        if (::send(fd, next.data(), next.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(next.size()))
            break;
        next = " \t  \r\n";
        if (!context.state.sleep(std::chrono::seconds(1)))
            break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

// Answers with a fault when the options ask for one; true when it did.
bool answer_with_fault(const httplib::Request& request, httplib::Response& response,
                       PoolContext& context) {
    const WorkFaults& faults = context.options.work;
    if (take_one(context.work_drops_left)) {
        const bool dropped = drop_connection(ends_of(request));
        context.log.line(dropped ? "work: fault dropped" : "work: fault dropped socket-not-found");
        response.status = 503;
        return true;
    }
    if (const std::optional<WorkStatusFault> fault = context.work_status.get()) {
        context.log.line("work: fault status=" + std::to_string(fault->status));
        response.status = fault->status;
        response.set_content(fault->body, "text/plain");
        return true;
    }
    if (faults.endless_headers) {
        send_endless_headers(request, context);
        response.status = 503;
        return true;
    }
    if (faults.reply_file_bytes) {
        context.log.line("work: fault reply-file");
        response.status = 200;
        response.set_content(*faults.reply_file_bytes, "application/json");
        return true;
    }
    return false;
}

// The ledger's line for a work request; `height` is the height of the work
// served, none when the answer carried no work.
void record_work(PoolContext& context, Fault fault, std::optional<int> status, bool delivered,
                 std::optional<std::uint64_t> height) {
    context.ledger.record({"work", fault, status, delivered, height, std::nullopt, std::nullopt,
                           std::string(), std::nullopt});
}

// Chaos faults that answer in place of the work; true when one did.
bool answer_with_chaos(const httplib::Request& request, httplib::Response& response,
                       PoolContext& context, Fault fault) {
    switch (fault) {
        case Fault::DropBefore:
            (void)drop_connection(ends_of(request));
            response.status = 503;
            record_work(context, fault, std::nullopt, false, std::nullopt);
            return true;
        case Fault::ServerError:
            response.status = 503;
            response.set_content(std::string(PROXY_ERROR_PAGE), "text/html");
            record_work(context, fault, 503, true, std::nullopt);
            return true;
        case Fault::ClientError:
            response.status = 403;
            response.set_content("forbidden", "text/plain");
            record_work(context, fault, 403, true, std::nullopt);
            return true;
        case Fault::Malformed:
            response.status = 200;
            response.set_content("{\"height\":7,\"target\":\"zz\",\"batch\":[1,2,",
                                 "application/json");
            record_work(context, fault, 200, true, std::nullopt);
            return true;
        case Fault::HeaderDrip:
            send_endless_headers(request, context);
            response.status = 503;
            record_work(context, fault, std::nullopt, false, std::nullopt);
            return true;
        case Fault::HeightUp:
            (void)context.state.advance([&context](std::uint64_t now) {
                context.log.line("height: " + std::to_string(now));
            });
            return false;
        case Fault::HeightDown: {
            const std::uint64_t now = context.state.work_height();
            context.state.set_heights(now > 1 ? now - 1 : now, [&context](std::uint64_t lower) {
                context.log.line("height: " + std::to_string(lower));
            });
            return false;
        }
        case Fault::SlowPast:
        case Fault::SlowUnder:
            // Cut short by the pool's stop, a late answer would come early:
            // it is dropped, so that the ledger's "delivered" holds.
            if (context.state.sleep(chaos_delay(Route::Work, fault)) || fault == Fault::SlowUnder)
                return false;
            (void)drop_connection(ends_of(request));
            response.status = 503;
            record_work(context, fault, std::nullopt, false, std::nullopt);
            return true;
        default:
            return false;
    }
}

void serve_work(const httplib::Request& request, httplib::Response& response,
                PoolContext& context) {
    context.counters.work.fetch_add(1);
    if (const std::uint64_t delay_ms = context.work_delay_ms.load(); delay_ms > 0) {
        const InProgress held(context.work_held);
        context.log.line("work: holding ms=" + std::to_string(delay_ms));
        if (!context.state.sleep(std::chrono::milliseconds(delay_ms))) {
            response.status = 503;
            response.set_content("pool is stopping", "text/plain");
            return;
        }
    }
    if (answer_with_fault(request, response, context))
        return;
    const Fault fault = context.chaos_fault(Route::Work, "work");
    if (answer_with_chaos(request, response, context, fault))
        return;

    const std::string address_text = request.get_param_value("address");
    const Result<Address> address = parse_address(address_text);
    if (!address) {
        const std::string reason = "invalid address: " + address.error().full();
        context.log.line("work: rejected reason=" + one_line(reason));
        response.status = 400;
        response.set_content(reason, "text/plain");
        record_work(context, fault, 400, true, std::nullopt);
        return;
    }
    const std::string worker = request.get_param_value("worker");
    const std::string client = request.get_param_value("client");
    const SigStatus signature =
        check_signature(context.options.public_key, *address, request.get_param_value("sig"));

    const std::shared_ptr<const SentBatch> sent = context.state.current();
    std::string body = work_reply_body(*sent, context.options, context.share_target.get());
    const bool truncate = context.options.work.truncate || fault == Fault::DropDuring;
    context.log.line(std::string(truncate ? "work: fault truncated " : "work: ") + "height=" +
                     std::to_string(sent->height) + " address=" + address_to_text(*address) +
                     " worker=" + json_string(worker) + " client=" + one_line(client) +
                     " sig=" + std::string(sig_status_text(signature)) +
                     " mining_input=" + to_hex(sent->mining_input));
    response.status = 200;
    if (truncate)
        send_truncated(response, std::move(body));
    else
        response.set_content(body, "application/json");
    record_work(context, fault, 200, !truncate && fault != Fault::SlowPast,
                truncate ? std::nullopt : std::optional<std::uint64_t>(sent->height));
}

}  // namespace

void install_work_route(httplib::Server& server, PoolContext& context) {
    server.Get("/pool/work",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   serve_work(request, response, context);
               });
}

}  // namespace varnholt::testpool
