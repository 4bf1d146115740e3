/*
 * Picks repeatable faults for a test pool's requests and tells how long a slow answer has to wait.
 * The constructor seeds one generator per route, and next() draws from the route's generator to
 * decide whether a fault happens and which one of the route's table it is. chaos_delay() then
 * turns the two slow faults into a wait based on the route's time-out.
 */
#include "testpool/chaos.hpp"

#include <span>

namespace varnholt::testpool {
namespace {

// The order within these tables is part of what a seed means: next() picks by index, so moving or
// adding an entry changes the faults an existing seed produces.
constexpr Fault WORK_FAULTS[] = {
    Fault::DropBefore,  Fault::DropDuring, Fault::SlowPast,   Fault::SlowUnder, Fault::ServerError,
    Fault::ClientError, Fault::Malformed,  Fault::HeaderDrip, Fault::HeightUp,  Fault::HeightDown};
constexpr Fault LONGPOLL_FAULTS[] = {Fault::DropBefore,  Fault::SlowPast, Fault::ServerError,
                                     Fault::ClientError, Fault::AtOnce,   Fault::LowerHeight};
constexpr Fault SHARE_FAULTS[] = {Fault::DropBefore,  Fault::SlowPast,    Fault::SlowUnder,
                                  Fault::ServerError, Fault::ClientError, Fault::Duplicate};
constexpr Fault BLOCK_FAULTS[] = {Fault::DropBefore, Fault::DropDuring,  Fault::SlowPast,
                                  Fault::SlowUnder,  Fault::ServerError, Fault::ClientError,
                                  Fault::Duplicate};
constexpr Fault HEARTBEAT_FAULTS[] = {Fault::DropBefore, Fault::SlowPast, Fault::ServerError};

std::span<const Fault> faults_of(Route route) {
    switch (route) {
        case Route::Work:
            return WORK_FAULTS;
        case Route::Longpoll:
            return LONGPOLL_FAULTS;
        case Route::Share:
            return SHARE_FAULTS;
        case Route::Block:
            return BLOCK_FAULTS;
        case Route::Heartbeat:
            break;
    }
    return HEARTBEAT_FAULTS;
}

// Spreads one seed over the routes' streams (SplitMix64's finaliser).
std::uint64_t mixed(std::uint64_t seed, std::uint64_t route) {
    // The route is counted from one, so that seed 0 on the first route does not enter the mixing
    // steps as zero, which they would return unchanged.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15u * (route + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

}  // namespace

std::string_view fault_name(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::DropBefore:
            return "drop_before";
        case Fault::DropDuring:
            return "drop_during";
        case Fault::SlowPast:
            return "slow_past_timeout";
        case Fault::SlowUnder:
            return "slow_under_timeout";
        case Fault::ServerError:
            return "server_error";
        case Fault::ClientError:
            return "client_error";
        case Fault::Malformed:
            return "malformed";
        case Fault::HeaderDrip:
            return "header_drip";
        case Fault::HeightUp:
            return "height_up";
        case Fault::HeightDown:
            return "height_down";
        case Fault::AtOnce:
            return "at_once";
        case Fault::LowerHeight:
            return "lower_height";
        case Fault::Duplicate:
            break;
    }
    return "duplicate";
}

// chaos_delay() builds on these values, so they have to follow the miner's own time-outs;
// otherwise a slow answer could land on the wrong side of the limit.
std::chrono::milliseconds miner_timeout(Route route) {
    using std::chrono::seconds;
    switch (route) {
        case Route::Work:
            return seconds(15);
        case Route::Longpoll:
            return seconds(35);
        case Route::Share:
            return seconds(3);
        case Route::Block:
            return seconds(20);
        case Route::Heartbeat:
            break;
    }
    return seconds(5);
}

std::chrono::milliseconds chaos_delay(Route route, Fault fault) {
    // The margin must stay below the shortest time-out that is used with SlowUnder, the 3 seconds
    // of a share. There the waits are 4500 ms for SlowPast and 1500 ms for SlowUnder.
    constexpr std::chrono::milliseconds MARGIN{1500};
    if (fault == Fault::SlowPast)
        return miner_timeout(route) + MARGIN;
    if (fault == Fault::SlowUnder)
        return miner_timeout(route) - MARGIN;
    return std::chrono::milliseconds(0);
}

Chaos::Chaos(std::uint64_t seed, double rate) : rate_(rate) {
    // The route's enum value is the index here and in next(), so a new route needs a larger
    // streams_ array.
    for (std::size_t route = 0; route < streams_.size(); ++route)
        streams_[route].seed(mixed(seed, route));
}

Fault Chaos::next(Route route) {
    const std::span<const Fault> faults = faults_of(route);
    const std::lock_guard lock(mutex_);
    std::mt19937_64& stream = streams_[static_cast<std::size_t>(route)];
    // Two draws for every request, faulted or not, so that one request's
    // choice never shifts the next one's.
    const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(stream);
    const std::uint64_t pick = stream();
    // The roll lies in [0, 1), so rate 0 gives no faults and rate 1 gives one every time. With
    // rate 0.25, a roll of 0.1 on a share and a pick of 20, the index is 20 % 6 = 2, which is
    // SlowUnder.
    if (roll >= rate_)
        return Fault::None;
    return faults[pick % faults.size()];
}

}  // namespace varnholt::testpool
