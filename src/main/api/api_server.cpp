#include "main/api/api_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/threads/start_thread.hpp"
#include "main/api/status_page.hpp"
#include "main/status/process_metrics.hpp"
#include "main/status/status_text.hpp"

namespace varnholt {
namespace {

using Clock = std::chrono::steady_clock;

// How often the server thread looks at the clock and at the stop, at the
// latest: the resolution of the request deadline and the stop's delay.
constexpr int SERVE_WAKE_MS = 100;
// Connections the kernel holds until the server takes them. A crowd that
// fills a short queue faster than a busy server takes it makes the kernel
// drop or reset the probe's connection before the server sees it, however
// the server then makes room: the queue holds a crowd's burst, and the
// connection table, not the queue, bounds what the crowd can keep.
constexpr int LISTEN_BACKLOG = 1024;

StatusSnapshot snapshot_now(const MinerStats& stats) {
    return stats.snapshot(Clock::now());
}

struct Answer {
    unsigned status = MHD_HTTP_OK;
    std::string content_type;
    std::string body;
    const char* allow = nullptr;
    const char* content_security_policy = nullptr;
};

Answer text_answer(unsigned status, std::string body) {
    return {status, "text/plain; charset=utf-8", std::move(body)};
}

bool carries_body(MHD_Connection* connection) {
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char* encoding =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    return encoding != nullptr || (length != nullptr && std::strcmp(length, "0") != 0);
}

Answer answer_for(MHD_Connection* connection, std::string_view method, std::string_view path,
                  const MinerStats& stats) {
    // HEAD is GET without the body (the library leaves the body out), so
    // that a probe or a check of the headers gets what GET would.
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
        Answer answer = text_answer(MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD are served\n");
        answer.allow = "GET, HEAD";
        return answer;
    }
    if (carries_body(connection))
        return text_answer(MHD_HTTP_BAD_REQUEST, "a request with a body is not served\n");
    if (path == "/metrics") {
        StatusSnapshot snapshot = snapshot_now(stats);
        // Read here, for the scraper alone, on the API's own thread.
        if (Result<ProcessFigures> process = read_process_figures())
            snapshot.process = std::move(*process);
        return {MHD_HTTP_OK, std::string(METRICS_CONTENT_TYPE), metrics_text(snapshot)};
    }
    if (path == "/") {
        const StatusPage& page = status_page();
        Answer answer{MHD_HTTP_OK, STATUS_PAGE_CONTENT_TYPE, page.html};
        answer.content_security_policy = page.content_security_policy.c_str();
        return answer;
    }
    if (path == "/summary")
        return {MHD_HTTP_OK, "application/json", summary_json(snapshot_now(stats))};
    if (path == "/healthz") {
        const std::optional<std::string> stuck = stats.stuck_reason(Clock::now());
        if (stuck)
            return text_answer(MHD_HTTP_SERVICE_UNAVAILABLE, *stuck + "\n");
        return text_answer(MHD_HTTP_OK, stats.paused() ? "ok (paused)\n" : "ok\n");
    }
    return text_answer(MHD_HTTP_NOT_FOUND, "not found\n");
}

MHD_Result queue_answer(MHD_Connection* connection, const Answer& answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_Result added = MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                               answer.content_type.c_str());
    if (added == MHD_YES)
        added = MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (added == MHD_YES && answer.allow != nullptr)
        added = MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, answer.allow);
    if (added == MHD_YES && answer.content_security_policy != nullptr)
        added = MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_SECURITY_POLICY,
                                        answer.content_security_policy);
    const MHD_Result queued =
        added == MHD_YES ? MHD_queue_response(connection, answer.status, response) : MHD_NO;
    MHD_destroy_response(response);
    return queued;
}

// The listening socket, made here rather than by the library so that the
// address is exactly the one given (an IPv4 or IPv6 literal) and the port
// bound is known.
Result<int> listen_on(const ApiAddress& address, std::uint16_t& bound_port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v6 = address.host.find(':') != std::string::npos;
    if (v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(address.port);
        if (inet_pton(AF_INET6, address.host.c_str(), &in6.sin6_addr) != 1)
            return Error("not an IPv6 address: " + address.host);
        length = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(address.port);
        if (inet_pton(AF_INET, address.host.c_str(), &in4.sin_addr) != 1)
            return Error("not an IPv4 address: " + address.host);
        length = sizeof in4;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Error(std::strerror(errno));
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, LISTEN_BACKLOG) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        const int error = errno;
        ::close(fd);
        return Error(std::strerror(error));
    }
    bound_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                          : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    return fd;
}

}  // namespace

// The connections the library serves, with the time each was accepted and
// whether its request head is in, so that one still unanswered at its
// deadline can be cut off (the library's own time-out only counts idle time,
// which a client sending a byte now and then never reaches), and so that a
// newcomer finds room when the table, or its address's share of it, is full:
// the connection that has waited longest without a whole request head is cut
// for it. Refusing the newcomer instead would let a crowd that came first
// keep the liveness probe out. Touched only by the server thread (and by the
// stop, after that thread has ended), inside the library's calls or between
// them, so a descriptor is never shut that the library has already closed.
class ApiServer::Connections {
  public:
    Connections(const MinerStats& stats, const ApiLimits& limits)
        : stats_(stats), limits_(limits) {}

    // Called once the request line and the headers are in, before any body
    // is read: every request is answered at this first call, so a body is
    // never taken in, and the library closes a connection whose body it did
    // not read.
    static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url,
                                 const char* method, const char*, const char*, std::size_t*,
                                 void**) {
        auto& connections = *static_cast<Connections*>(self);
        connections.head_arrived(connection);
        return queue_answer(connection, answer_for(connection, method, url, connections.stats_));
    }

    static void on_change(void* self, MHD_Connection* connection, void**,
                          MHD_ConnectionNotificationCode code) {
        static_cast<Connections*>(self)->change(connection, code);
    }

    // The request head of `connection` is in: it is being answered, and no
    // newcomer may take its place.
    void head_arrived(MHD_Connection* connection) {
        if (const auto it = open_.find(connection); it != open_.end())
            it->second.head_in = true;
    }

    // Shuts every connection past its deadline; the library then sees it
    // end and closes it.
    void cut_overdue(Clock::time_point now) {
        for (auto& [connection, open] : open_) {
            if (!open.cut && now - open.accepted >= limits_.request_deadline)
                cut(open);
        }
    }

  private:
    struct Open {
        int fd = -1;
        std::string address;  // the client's address bytes, its port left out
        Clock::time_point accepted;
        bool head_in = false;
        bool cut = false;
    };

    static void cut(Open& open) {
        (void)::shutdown(open.fd, SHUT_RDWR);
        open.cut = true;
    }

    // Bytes that the kernel holds for the library unread: a request that has
    // come but not been looked at yet, which is no idle connection.
    static bool unread_bytes(const Open& open) {
        int pending = 0;
        return ::ioctl(open.fd, FIONREAD, &pending) == 0 && pending > 0;
    }

    static std::string address_of(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (info == nullptr || info->client_addr == nullptr)
            return {};
        const sockaddr* address = info->client_addr;
        if (address->sa_family == AF_INET6) {
            const auto& in6 = *reinterpret_cast<const sockaddr_in6*>(address);
            return {reinterpret_cast<const char*>(&in6.sin6_addr), sizeof in6.sin6_addr};
        }
        const auto& in4 = *reinterpret_cast<const sockaddr_in*>(address);
        return {reinterpret_cast<const char*>(&in4.sin_addr), sizeof in4.sin_addr};
    }

    void change(MHD_Connection* connection, MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            open_.erase(connection);
            return;
        }
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr)
            return;
        Open& newcomer = open_[connection] =
            Open{info->connect_fd, address_of(connection), Clock::now(), false, false};
        make_room(newcomer);
    }

    // Cuts one waiting connection for each limit the newcomer went past: from
    // its own address for the address's share, from any for the table. With
    // none to cut, the newcomer goes.
    void make_room(Open& newcomer) {
        std::size_t served = 0;
        std::size_t from_address = 0;
        for (const auto& [connection, open] : open_) {
            if (open.cut)
                continue;
            ++served;
            if (open.address == newcomer.address)
                ++from_address;
        }
        if (from_address > limits_.connections_per_address)
            cut_longest_waiting(newcomer, &newcomer.address);
        else if (served > limits_.connections)
            cut_longest_waiting(newcomer, nullptr);
    }

    void cut_longest_waiting(Open& newcomer, const std::string* address) {
        Open* longest = nullptr;
        bool longest_has_bytes = false;
        for (auto& [connection, open] : open_) {
            if (&open == &newcomer || open.cut || open.head_in ||
                (address != nullptr && open.address != *address))
                continue;
            // One whose request lies unread is cut only when no idle one is left.
            const bool has_bytes = unread_bytes(open);
            if (longest == nullptr || (longest_has_bytes && !has_bytes) ||
                (longest_has_bytes == has_bytes && open.accepted < longest->accepted)) {
                longest = &open;
                longest_has_bytes = has_bytes;
            }
        }
        cut(longest != nullptr ? *longest : newcomer);
    }

    const MinerStats& stats_;
    const ApiLimits limits_;
    std::unordered_map<MHD_Connection*, Open> open_;
};

ApiServer::ApiServer(ApiAddress address, const MinerStats& stats, const ApiLimits& limits)
    : address_(std::move(address)), connections_(std::make_unique<Connections>(stats, limits)) {}

Result<std::unique_ptr<ApiServer>> ApiServer::start(const ApiAddress& address,
                                                    const MinerStats& stats,
                                                    const ApiLimits& limits) {
    const auto failure = [&address](const Error& cause) {
        return cause.wrapped_in("cannot listen on " + api_authority(address) +
                                " for the status API");
    };
    ApiAddress bound = address;
    const Result<int> socket = listen_on(address, bound.port);
    if (!socket)
        return failure(socket.error());
    std::unique_ptr<ApiServer> api(new ApiServer(bound, stats, limits));
    const bool v6 = address.host.find(':') != std::string::npos;
    // The library's idle time-out, in whole seconds, backs the deadline up.
    const auto idle_seconds = static_cast<unsigned>(std::max<std::int64_t>(
        1, std::chrono::ceil<std::chrono::seconds>(limits.request_deadline).count()));
    // One above the table, so that a newcomer is taken in to be given room
    // (or turned away) by the connections' own rule; the library's limit for
    // one address, which would refuse it, is left off for the same reason.
    api->daemon_.reset(MHD_start_daemon(
        MHD_USE_EPOLL | (v6 ? MHD_USE_IPv6 : 0), 0, nullptr, nullptr, &Connections::on_request,
        api->connections_.get(), MHD_OPTION_LISTEN_SOCKET, *socket, MHD_OPTION_CONNECTION_LIMIT,
        limits.connections + 1, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.request_head_bytes,
        MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds, MHD_OPTION_NOTIFY_CONNECTION,
        &Connections::on_change, api->connections_.get(), MHD_OPTION_END));
    if (!api->daemon_) {
        ::close(*socket);
        return failure(Error("the HTTP server library refused its settings"));
    }
    Result<std::jthread> server =
        start_thread("api", [raw = api.get()](const std::stop_token& stop) { raw->serve(stop); });
    if (!server)
        return server.error();
    api->server_thread_ = std::move(*server);
    return api;
}

void ApiServer::serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        (void)MHD_run_wait(daemon_.get(), SERVE_WAKE_MS);
        connections_->cut_overdue(Clock::now());
    }
}

void ApiServer::StopDaemon::operator()(MHD_Daemon* daemon) const {
    // Closes the listening socket and every connection at once.
    MHD_stop_daemon(daemon);
}

ApiServer::~ApiServer() = default;

}  // namespace varnholt
