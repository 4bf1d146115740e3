#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "testpool/counters.hpp"
#include "testpool/event_log.hpp"
#include "testpool/options.hpp"
#include "testpool/pool_state.hpp"
#include "testpool/work_status_switch.hpp"

namespace httplib {
class Server;
}

namespace varnholt::testpool {

// What every handler shares. Lives in main for as long as the server runs.
struct PoolContext {
    PoolContext(const Options& pool_options, PoolState& pool_state, EventLog& event_log,
                Counters& event_counters)
        : options(pool_options),
          state(pool_state),
          log(event_log),
          counters(event_counters),
          work_status(initial_work_status(pool_options)),
          work_drops_left(pool_options.work.drop_first),
          submit_drops_left(pool_options.submit.drop_first) {}

    const Options& options;
    PoolState& state;
    EventLog& log;
    Counters& counters;
    WorkStatusSwitch work_status;
    std::atomic<std::uint64_t> work_drops_left;
    std::atomic<std::uint64_t> submit_drops_left;

  private:
    static std::optional<WorkStatusFault> initial_work_status(const Options& options) {
        if (!options.work.status)
            return std::nullopt;
        return WorkStatusFault{*options.work.status, options.work.body};
    }
};

void install_routes(httplib::Server& server, PoolContext& context);

void install_work_route(httplib::Server& server, PoolContext& context);
void install_longpoll_route(httplib::Server& server, PoolContext& context);
void install_submission_routes(httplib::Server& server, PoolContext& context);
void install_heartbeat_route(httplib::Server& server, PoolContext& context);
// Test-only switches under /test/: heights and the work status while running.
void install_control_routes(httplib::Server& server, PoolContext& context);

}  // namespace varnholt::testpool
