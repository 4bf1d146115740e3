/*
 * Answers HTTP clients on a loopback port by playing a list of scripted actions from one
 * background thread. The constructor binds the port and starts serve(), which takes one connection
 * at a time and gives it to handle(); act() then records each request and performs the next
 * action. A pipe interrupts the thread's waits so that the destructor can join it. A mutex guards
 * the recorded requests, which other threads may ask for meanwhile. The same loopback helpers
 * serve RefusingPort, which holds a port without listening.
 */
#include "support/scripted_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace varnholt::test {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A socket bound to a free loopback port, or -1; `port` receives the port.
int bind_free_loopback_port(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket is
    // bound but not listening, so connections are refused until a caller listens on it.
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string loopback_base_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Whatever";
    }
}

void send_all(int fd, std::string_view bytes) {
    // One send may take only part of the bytes, so the rest is tried again. A peer that has gone
    // ends the loop quietly, and MSG_NOSIGNAL keeps SIGPIPE from killing the test process.
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Leaves out the blank line that ends a head, so that callers can still add headers.
std::string response_head(int status, const std::string& content_type, std::size_t length) {
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    raw += "Content-Type: " + content_type + "\r\n";
    return raw + "Content-Length: " + std::to_string(length) + "\r\n";
}

// One request off the connection: the head, then as many body bytes as
// Content-Length announces; none once `wake` is readable (the server is
// shutting down). `data` holds what was read beyond it, for the next request
// of a connection kept open.
std::optional<RecordedRequest> read_request(int connection, int wake, std::string& data) {
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    for (;;) {
        // The buffered data is examined before any waiting, since it may already hold a whole
        // request left over from the previous read.
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::string head = data.substr(0, head_end);
                // Header names are case-insensitive, so the search runs on a lower-case copy; the
                // recorded headers keep their spelling.
                for (char& c : head)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // The name with its colon is 15 characters long, and std::stoul skips the space
                // after it. Without this header the body length stays 0.
                const std::size_t at = head.find("content-length:");
                if (at != std::string::npos)
                    body_length = std::stoul(head.substr(at + 15));
            }
        }
        // The 4 counts the blank line's "\r\n\r\n": with a head of 100 bytes and a body of 20, the
        // request is complete at 124 bytes.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length)
            break;
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake, POLLIN, 0}};
        // Five seconds without a new byte also give up on the connection; the wait starts afresh
        // after each arrival.
        if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0)
            return std::nullopt;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    RecordedRequest request;
    const std::size_t line_end = data.find("\r\n");
    const std::string request_line = data.substr(0, line_end);
    const std::size_t first_space = request_line.find(' ');
    const std::size_t second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For "POST /work HTTP/1.1" the spaces are at 4 and 10, so the target is the 10 - 4 - 1 = 5
    // characters from position 5.
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    request.headers = data.substr(line_end + 2, head_end - line_end - 2);
    request.body = data.substr(head_end + 4, body_length);
    data.erase(0, head_end + 4 + body_length);
    return request;
}

}  // namespace

ScriptedAction reply(int status, std::string body, std::string content_type) {
    return raw_reply(response_head(status, content_type, body.size()) +
                     "Connection: close\r\n\r\n" + body);
}

ScriptedAction kept_reply(int status, std::string body) {
    ScriptedAction action =
        raw_reply(response_head(status, "text/plain", body.size()) + "\r\n" + body);
    // Makes act() return true, so that handle() reads a further request from the same connection.
    // The head has no "Connection: close", which in HTTP/1.1 leaves the connection open.
    action.keep_open = true;
    return action;
}

ScriptedAction raw_reply(std::string raw_response) {
    return ScriptedAction{ScriptedAction::Kind::Reply, std::move(raw_response), {}, {}, {}};
}

ScriptedAction close_without_reply() {
    return ScriptedAction{ScriptedAction::Kind::Close, {}, {}, {}, {}};
}

ScriptedAction go_away() {
    return ScriptedAction{ScriptedAction::Kind::GoAway, {}, {}, {}, {}};
}

ScriptedAction stall(std::string raw_response, std::chrono::milliseconds how_long) {
    return ScriptedAction{ScriptedAction::Kind::Stall, std::move(raw_response), how_long, {}, {}};
}

ScriptedAction drip(std::string raw_response, std::string repeated,
                    std::chrono::milliseconds interval, std::chrono::milliseconds how_long) {
    return ScriptedAction{ScriptedAction::Kind::Drip, std::move(raw_response), how_long,
                          std::move(repeated), interval};
}

ScriptedHttpServer::ScriptedHttpServer(std::vector<ScriptedAction> script)
    : ScriptedHttpServer(std::move(script), std::chrono::milliseconds(0)) {}

ScriptedHttpServer::ScriptedHttpServer(std::vector<ScriptedAction> script,
                                       std::chrono::milliseconds refused_for)
    : script_(std::move(script)) {
    listener_ = bind_free_loopback_port(port_);
    // With a refusal time the port is bound but not yet listened on, so clients are refused until
    // serve() calls listen.
    if (listener_ < 0 || (refused_for.count() == 0 && ::listen(listener_, 16) != 0) ||
        ::pipe2(wake_pipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("scripted server cannot listen");
    // Started last, because serve() uses the listener and the pipe at once.
    thread_ = std::thread([this, refused_for] { serve(refused_for); });
}

// The byte written to the pipe is never read, so the pipe stays readable and each later poll on it
// returns at once, whichever wait the thread is in.
ScriptedHttpServer::~ScriptedHttpServer() {
    (void)!::write(wake_pipe_[1], "x", 1);
    // The descriptors are closed after the join, since the thread uses them until it ends.
    thread_.join();
    ::close(listener_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

std::string ScriptedHttpServer::base_url() const {
    return loopback_base_url(port_);
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
    // The caller gets a copy taken under the lock, because the server thread may append at the
    // same time.
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedHttpServer::serve(std::chrono::milliseconds refused_for) {
    if (refused_for.count() > 0) {
        pollfd wake{wake_pipe_[0], POLLIN, 0};
        // This poll is a sleep that can be interrupted: 0 means the refusal time ran out, and
        // another result ends the thread before it has ever listened.
        if (::poll(&wake, 1, static_cast<int>(refused_for.count())) != 0 ||
            ::listen(listener_, 16) != 0)
            return;
    }
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        // Once gone, only the end of the server is awaited.
        if (::poll(gone_ ? fds + 1 : fds, gone_ ? 1 : 2, -1) < 0)
            continue;
        if (gone_)
            return;
        if (fds[1].revents != 0)
            return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        handle(connection);
        ::close(connection);
    }
}

void ScriptedHttpServer::handle(int connection) {
    const int one = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string data;
    // Serves requests until none arrives or act() asks for the connection to be closed. Other
    // clients wait in the listen queue meanwhile.
    while (std::optional<RecordedRequest> request = read_request(connection, wake_pipe_[0], data)) {
        if (!act(connection, *std::move(request)))
            return;
    }
}

bool ScriptedHttpServer::act(int connection, RecordedRequest request) {
    ScriptedAction action;
    {
        // The lock covers recording and choosing, not the sending and waiting below, so requests()
        // is not held up by a stall. A request is recorded before its answer goes out, so a client
        // that has the answer finds its request listed.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        // The last action repeats once the script runs out: with three actions, a next_action_ of
        // 4 picks index 2. The script needs at least one action, as at() throws on an empty one.
        action = script_.at(std::min(next_action_, script_.size() - 1));
        ++next_action_;
    }
    switch (action.kind) {
        case ScriptedAction::Kind::Reply:
            send_all(connection, action.raw_response);
            break;
        case ScriptedAction::Kind::Close:
            break;
        case ScriptedAction::Kind::GoAway:
            // A listening socket shut down refuses connections from then on.
            (void)::shutdown(listener_, SHUT_RDWR);
            gone_ = true;
            break;
        case ScriptedAction::Kind::Stall: {
            send_all(connection, action.raw_response);
            // Waiting on the pipe instead of sleeping lets the destructor cut the stall short.
            pollfd wake{wake_pipe_[0], POLLIN, 0};
            (void)::poll(&wake, 1, static_cast<int>(action.delay.count()));
            break;
        }
        case ScriptedAction::Kind::Drip: {
            send_all(connection, action.raw_response);
            const auto until = std::chrono::steady_clock::now() + action.delay;
            // The time is checked before each pause, so the last piece can go out late: with an
            // interval of 300 ms and a delay of 1000 ms, pieces leave at about 300, 600, 900 and
            // 1200 ms.
            while (std::chrono::steady_clock::now() < until) {
                pollfd wake{wake_pipe_[0], POLLIN, 0};
                if (::poll(&wake, 1, static_cast<int>(action.interval.count())) != 0)
                    break;  // the server is shutting down
                send_all(connection, action.drip);
            }
            break;
        }
    }
    return action.keep_open;
}

// The socket never listens, so the kernel refuses connections to the port, and while it stays
// bound the port is not given out as a free one.
RefusingPort::RefusingPort() {
    socket_ = bind_free_loopback_port(port_);
    if (socket_ < 0)
        throw std::runtime_error("cannot bind a loopback port");
}

RefusingPort::~RefusingPort() {
    ::close(socket_);
}

std::string RefusingPort::base_url() const {
    return loopback_base_url(port_);
}

bool loopback_port_in_use(std::uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback_address(port);
    // A connection that succeeds proves a listener. Any failure, even to create the probe socket,
    // counts as not in use.
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

}  // namespace varnholt::test
