#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnholt::test {

// What the server does with one request, after reading it.
struct ScriptedAction {
    enum class Kind { Reply, Close, GoAway, Stall, Drip };
    Kind kind = Kind::Reply;
    std::string raw_response;            // bytes sent as they stand, first
    std::chrono::milliseconds delay{0};  // Stall, Drip: how long to hold the connection after that
    std::string drip;                    // Drip: sent again every `interval` while held
    std::chrono::milliseconds interval{0};
    // Reply: the connection stays open, and its next request gets the next
    // action.
    bool keep_open = false;
};

ScriptedAction reply(int status, std::string body, std::string content_type = "text/plain");
// A reply without "Connection: close", after which the connection stays open
// for the client's next request.
ScriptedAction kept_reply(int status, std::string body);
ScriptedAction raw_reply(std::string raw_response);
ScriptedAction close_without_reply();
// Closes the connection without a reply and stops listening: every later
// connection is refused, as by a pool that stopped with a request in hand.
ScriptedAction go_away();
ScriptedAction stall(std::string raw_response, std::chrono::milliseconds how_long);
// `raw_response`, then `repeated` every `interval` until `how_long` has passed.
ScriptedAction drip(std::string raw_response, std::string repeated,
                    std::chrono::milliseconds interval, std::chrono::milliseconds how_long);

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string headers;  // the header lines as received
    std::string body;
};

// A one-connection-at-a-time HTTP server on 127.0.0.1 (ephemeral port) that
// plays a script: the n-th request gets the n-th action, the last action
// repeats. A connection is closed after its action, unless a kept reply
// keeps it for the next request.
class ScriptedHttpServer {
  public:
    explicit ScriptedHttpServer(std::vector<ScriptedAction> script);
    // The same, but refusing every connection for `refused_for` first (its
    // port bound, not listening): a server that is away, then back.
    ScriptedHttpServer(std::vector<ScriptedAction> script, std::chrono::milliseconds refused_for);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] std::vector<RecordedRequest> requests() const;

  private:
    void serve(std::chrono::milliseconds refused_for);
    // Plays actions on `connection` until one closes it.
    void handle(int connection);
    // Plays the next action on a request read whole; true when the
    // connection stays open.
    bool act(int connection, RecordedRequest request);

    int listener_ = -1;
    bool gone_ = false;  // the server thread's alone
    std::uint16_t port_ = 0;
    std::vector<ScriptedAction> script_;
    std::size_t next_action_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    int wake_pipe_[2] = {-1, -1};
    std::thread thread_;
};

// A loopback port that refuses every connection for as long as this object
// lives: bound, so no one else gets it, but not listening.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// True when something accepts connections on 127.0.0.1:`port`.
bool loopback_port_in_use(std::uint16_t port);

}  // namespace varnholt::test
