#include "main/status/miner_stats.hpp"

#include <algorithm>

#include "main/status/hashrate.hpp"

namespace varnholt {
namespace {

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double unix_seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

MinerStats::MinerStats(MinerIdentity identity, std::shared_ptr<const ThreadHashCounts> hash_counts,
                       SteadyClock::time_point steady_start, SystemClock::time_point system_start)
    : identity_(std::move(identity)),
      hash_counts_(std::move(hash_counts)),
      steady_start_(steady_start),
      system_start_(system_start),
      pool_requests_(std::make_shared<PoolRequestTimes>(steady_start)),
      last_request_(steady_start),
      last_hash_change_(steady_start),
      last_count_seen_(hash_counts_->total()),
      last_hour_(steady_start) {
    readings_.push_back({steady_start, last_count_seen_});
}

void MinerStats::job_started(Payee payee, std::uint64_t height) {
    jobs_.add(payee);
    height_.store(height);
}

void MinerStats::job_ended(Payee payee, double seconds) {
    std::lock_guard lock(mutex_);
    job_seconds_[payee] += std::max(0.0, seconds);
}

void MinerStats::job_mining(HitChances chances,
                            std::shared_ptr<const std::atomic<std::uint64_t>> tested) {
    expected_.job_mining(chances, std::move(tested));
}

void MinerStats::share_found(Payee payee) {
    shares_[payee].found.fetch_add(1);
}

void MinerStats::share_ended(ShareOutcome outcome, Payee payee, std::uint64_t count,
                             SteadyClock::time_point steady_now,
                             SystemClock::time_point system_now) {
    shares_[payee].ended.add(outcome, count);
    if (outcome != ShareOutcome::Accepted)
        return;
    // The sender's threads answer in any order: the latest time stays.
    std::lock_guard lock(mutex_);
    if (!last_accepted_steady_ || *last_accepted_steady_ < steady_now) {
        last_accepted_steady_ = steady_now;
        last_accepted_system_ = system_now;
    }
}

void MinerStats::share_verdict(ShareOutcome outcome, std::chrono::milliseconds round_trip,
                               SystemClock::time_point system_now) {
    std::lock_guard lock(mutex_);
    recent_verdicts_.push(
        {outcome, static_cast<double>(round_trip.count()), unix_seconds(system_now)});
}

void MinerStats::block_found(Payee payee) {
    blocks_[payee].found.fetch_add(1);
}

void MinerStats::block_ended(BlockOutcome outcome, Payee payee) {
    blocks_[payee].ended.add(outcome);
}

void MinerStats::set_paused(bool paused, SteadyClock::time_point now) {
    std::lock_guard lock(mutex_);
    // The hashes stood still on purpose: the progress limit counts from
    // the pause's end, not from the last hash before it.
    if (!paused && paused_.load())
        last_hash_change_ = std::max(last_hash_change_, now);
    paused_.store(paused);
}

bool MinerStats::paused() const {
    return paused_.load();
}

void MinerStats::job_went_stale() {
    stale_jobs_.fetch_add(1);
}

void MinerStats::work_request(bool succeeded, SteadyClock::time_point steady_now,
                              SystemClock::time_point system_now) {
    if (!succeeded)
        work_errors_.fetch_add(1);
    std::lock_guard lock(mutex_);
    // Threads may take the lock in another order than they read the clock; the maximum keeps the
    // time from going back. A failed request counts as activity too.
    last_request_ = std::max(last_request_, steady_now);
    if (succeeded) {
        // Both are set together, since snapshot tests one and reads both: the steady time gives an
        // age that clock changes cannot disturb, the system time a date.
        last_work_steady_ = steady_now;
        last_work_system_ = system_now;
    }
}

void MinerStats::progress(SteadyClock::time_point now) {
    std::lock_guard lock(mutex_);
    last_request_ = std::max(last_request_, now);
}

void MinerStats::hashrate_reading(std::uint64_t count, SteadyClock::time_point now,
                                  std::uint64_t rate, std::vector<std::uint64_t> thread_rates) {
    // The report's beat is the one the last minute's pool figures count by.
    pool_requests_->mark(now);
    std::lock_guard lock(mutex_);
    last_rate_ = rate;
    last_thread_rates_ = std::move(thread_rates);
    hashrate_history_.push(rate);
    readings_.push_back({now, count});
    // The reading just past the longest window stays: the window's average
    // reaches back to it.
    while (readings_.size() > 2 && readings_[1].time <= now - LONGEST_WINDOW)
        readings_.pop_front();
    observe_hashes_locked(now);
    last_hour_.observe(now, luck_totals());
}

LuckCounts MinerStats::luck_totals() const {
    std::uint64_t accepted = 0;
    for (const PayeeRow& row : PAYEES.payees)
        accepted += shares_[row.payee].load().ended[ShareOutcome::Accepted];
    return {expected_.total().shares, accepted};
}

void MinerStats::observe_hashes_locked(SteadyClock::time_point now) const {
    const std::uint64_t count = hash_counts_->total();
    if (count != last_count_seen_) {
        last_count_seen_ = count;
        last_hash_change_ = now;
    }
}

std::uint64_t MinerStats::average_locked(std::chrono::seconds window, SteadyClock::time_point now,
                                         std::uint64_t count_now) const {
    // The oldest reading inside the window: before the miner has run that
    // long, the figure averages what it holds so far.
    const auto oldest = std::find_if(readings_.begin(), readings_.end(),
                                     [&](const Reading& r) { return r.time >= now - window; });
    // When the latest reading is older than the window, the average runs from that reading, over a
    // longer time than asked for.
    const Reading& from = oldest == readings_.end() ? readings_.back() : *oldest;
    if (from.time >= now)
        return 0;
    // With readings at 0 s (0) and 10 s (1000), a 60 s window at 70 s starts from the second; a
    // count of 7000 then gives 6000 / 60 = 100.
    return hashrate(count_now - from.count, seconds_between(from.time, now));
}

StatusSnapshot MinerStats::snapshot(SteadyClock::time_point steady_now) const {
    StatusSnapshot s;
    s.identity = identity_;
    s.uptime_seconds = static_cast<std::uint64_t>(
        std::max<double>(0.0, seconds_between(steady_start_, steady_now)));
    s.start_time_seconds = unix_seconds(system_start_);
    // The run's count and the threads' from one look, so that they agree.
    const std::vector<std::uint64_t> thread_hashes = hash_counts_->read();
    s.hashes = sum_of(thread_hashes);
    for (const std::uint64_t hashes : thread_hashes)
        s.threads.push_back({.hashes = hashes});
    for (const PayeeRow& row : PAYEES.payees) {
        PayeeCounts& part = s.by_payee[row.payee];
        part.shares = shares_[row.payee].load();
        part.blocks = blocks_[row.payee].load();
        s.shares += part.shares;
        s.blocks += part.blocks;
    }
    s.jobs = jobs_.load();
    s.paused = paused_.load();
    s.stale_jobs = stale_jobs_.load();
    s.work_errors = work_errors_.load();
    s.height = height_.load();
    s.pool = pool_requests_->figures(steady_now);
    s.expected = expected_.total();
    const LuckCounts luck{s.expected.shares, s.shares.ended[ShareOutcome::Accepted]};
    std::lock_guard lock(mutex_);
    s.last_hour = last_hour_.over_the_span(steady_now, luck);
    s.hashrate_10s = last_rate_;
    s.hashrate_history = hashrate_history_.in_order();
    s.recent_verdicts = recent_verdicts_.in_order();
    for (std::size_t i = 0; i < s.threads.size() && i < last_thread_rates_.size(); ++i)
        s.threads[i].hashrate_10s = last_thread_rates_[i];
    for (const PayeeRow& row : PAYEES.payees)
        s.by_payee[row.payee].job_seconds = job_seconds_[row.payee];
    s.hashrate_60s = average_locked(std::chrono::seconds(60), steady_now, s.hashes);
    s.hashrate_15m = average_locked(LONGEST_WINDOW, steady_now, s.hashes);
    if (last_work_system_) {
        s.last_work_time_seconds = unix_seconds(*last_work_system_);
        s.last_work_age_seconds = std::max(0.0, seconds_between(*last_work_steady_, steady_now));
    }
    if (last_accepted_system_) {
        s.last_share_accepted_time_seconds = unix_seconds(*last_accepted_system_);
        s.last_share_accepted_age_seconds =
            std::max(0.0, seconds_between(*last_accepted_steady_, steady_now));
    }
    return s;
}

std::optional<std::string> MinerStats::stuck_reason(SteadyClock::time_point now) const {
    std::lock_guard lock(mutex_);
    observe_hashes_locked(now);
    if (paused_.load())
        return std::nullopt;
    const SteadyClock::time_point last = std::max(last_hash_change_, last_request_);
    if (now - last < PROGRESS_LIMIT)
        return std::nullopt;
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - last).count();
    return "no hashes counted and no work request made for " + std::to_string(idle) + " s";
}

}  // namespace varnholt
