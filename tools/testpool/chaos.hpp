#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string_view>

namespace varnholt::testpool {

// The requests chaos mode chooses faults for, each from a stream of its own.
enum class Route { Work, Longpoll, Share, Block, Heartbeat };

// What chaos mode may do to a request; each route draws from those that fit it.
enum class Fault {
    None,
    DropBefore,   // the connection closed before any byte of an answer
    DropDuring,   // work: the headers and half the body, then closed; block: taken, then closed
    SlowPast,     // answered after the miner's time-out (shares and blocks taken first)
    SlowUnder,    // answered just within the miner's time-out
    ServerError,  // a 5xx with a proxy's HTML page; nothing taken
    ClientError,  // a 4xx: work refused, a share or block rejected, a long-poll 404
    Malformed,    // work: 200 with a body that is no work reply
    HeaderDrip,   // work: a header line now and then, never the end of the headers
    HeightUp,     // work: the height moves up before the answer
    HeightDown,   // work: the height moves down before the answer
    AtOnce,       // long-poll: answered at once with the height as it stands
    LowerHeight,  // long-poll: answered at once with a lower height
    Duplicate,    // share or block: 409 "duplicate", nothing taken
};

[[nodiscard]] std::string_view fault_name(Fault fault);

// How long the miner waits for each route's answer: its clients' time-outs.
[[nodiscard]] std::chrono::milliseconds miner_timeout(Route route);

// How long a SlowPast or SlowUnder answer waits: a second and a half past
// the miner's time-out or within it, a margin that scheduling on a busy host
// does not eat up; nothing for any other fault.
[[nodiscard]] std::chrono::milliseconds chaos_delay(Route route, Fault fault);

// The error page a proxy in front of a pool answers with.
inline constexpr std::string_view PROXY_ERROR_PAGE =
    "<html><head><title>503 Service Unavailable</title></head><body><h1>Service "
    "Unavailable</h1><p>The server is temporarily unable to service your request.</p></body>"
    "</html>\n";

// Seeded random faults: a share `rate` of each route's requests gets one of
// the route's faults, the rest none. Each route draws from a stream of its
// own, so the n-th request of a route gets the same fault for the same seed
// however the routes' requests interleave. Safe from any thread.
class Chaos {
  public:
    Chaos(std::uint64_t seed, double rate);
    [[nodiscard]] Fault next(Route route);

  private:
    std::mutex mutex_;
    const double rate_;
    std::array<std::mt19937_64, 5> streams_;
};

}  // namespace varnholt::testpool
