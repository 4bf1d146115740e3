#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "testpool/chaos.hpp"
#include "testpool/counters.hpp"
#include "testpool/event_log.hpp"
#include "testpool/ledger.hpp"
#include "testpool/options.hpp"
#include "testpool/pool_state.hpp"
#include "testpool/taken_submissions.hpp"
#include "testpool/work_status_switch.hpp"

namespace httplib {
class Server;
}

namespace varnholt::testpool {

// A value that handler threads read while a control request may replace it.
template <class T>
class Guarded {
  public:
    explicit Guarded(T value) : value_(std::move(value)) {}
    [[nodiscard]] T get() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        const std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    T value_;
};

// What every handler shares. Lives in main for as long as the server runs.
struct PoolContext {
    PoolContext(const Options& pool_options, PoolState& pool_state, EventLog& event_log,
                Counters& event_counters, Ledger& pool_ledger,
                std::set<SubmissionKey> shares_taken_before = {})
        : options(pool_options),
          state(pool_state),
          log(event_log),
          counters(event_counters),
          ledger(pool_ledger),
          taken_shares(std::move(shares_taken_before)),
          work_status(initial_work_status(pool_options)),
          work_drops_left(pool_options.work.drop_first),
          submit_drops_left(pool_options.submit.drop_first),
          block_rejections_left(pool_options.submit.reject_first),
          slow_submits_left(pool_options.submit.slow_first),
          share_target(pool_options.share_target),
          work_delay_ms(pool_options.work.delay_ms) {
        if (pool_options.chaos.seed)
            chaos.emplace(*pool_options.chaos.seed, pool_options.chaos.rate);
    }

    // The fault chaos mode chooses for a request of `route`, logged; none
    // without --chaos.
    Fault chaos_fault(Route route, std::string_view route_name) {
        if (!chaos)
            return Fault::None;
        const Fault fault = chaos->next(route);
        if (fault != Fault::None)
            log.line("chaos: " + std::string(route_name) +
                     " fault=" + std::string(fault_name(fault)));
        return fault;
    }

    const Options& options;
    PoolState& state;
    EventLog& log;
    Counters& counters;
    Ledger& ledger;
    TakenShares taken_shares;
    // Present with --chaos.
    std::optional<Chaos> chaos;
    WorkStatusSwitch work_status;
    std::atomic<std::uint64_t> work_drops_left;
    std::atomic<std::uint64_t> submit_drops_left;
    std::atomic<std::uint64_t> block_rejections_left;
    std::atomic<std::uint64_t> slow_submits_left;
    // Served with work and used to judge shares; /test/share-target sets it.
    Guarded<Hash> share_target;
    // How long work requests wait before their answer; /test/work-delay sets it.
    std::atomic<std::uint64_t> work_delay_ms;
    // Work requests waiting out that delay, and share requests being answered,
    // right now: they show whether the miner sends while another request hangs.
    std::atomic<std::uint64_t> work_held{0};
    std::atomic<std::uint64_t> shares_in_flight{0};
    std::atomic<std::uint64_t> shares_received{0};

  private:
    static std::optional<WorkStatusFault> initial_work_status(const Options& options) {
        if (!options.work.status)
            return std::nullopt;
        return WorkStatusFault{*options.work.status, options.work.body};
    }
};

// Counts a request as in progress for as long as it lives.
class InProgress {
  public:
    explicit InProgress(std::atomic<std::uint64_t>& count) : count_(count) { count_.fetch_add(1); }
    ~InProgress() { count_.fetch_sub(1); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

  private:
    std::atomic<std::uint64_t>& count_;
};

void install_routes(httplib::Server& server, PoolContext& context);

void install_work_route(httplib::Server& server, PoolContext& context);
void install_longpoll_route(httplib::Server& server, PoolContext& context);
void install_submission_routes(httplib::Server& server, PoolContext& context);
void install_heartbeat_route(httplib::Server& server, PoolContext& context);
// Test-only switches under /test/: heights and the work status while running.
void install_control_routes(httplib::Server& server, PoolContext& context);

}  // namespace varnholt::testpool
