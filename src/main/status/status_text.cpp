#include "main/status/status_text.hpp"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/text/safe_text.hpp"

namespace varnholt {
namespace {

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

class MetricsWriter {
  public:
    void family(std::string_view name, std::string_view type, std::string_view help) {
        text_ += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
        text_ += "# TYPE " + std::string(name) + " " + std::string(type) + "\n";
    }
    void sample(std::string_view name, std::string_view labels, const std::string& value) {
        text_ += std::string(name);
        if (!labels.empty())
            text_ += "{" + std::string(labels) + "}";
        text_ += " " + value + "\n";
    }
    void sample(std::string_view name, std::string_view labels, std::uint64_t value) {
        sample(name, labels, std::to_string(value));
    }
    [[nodiscard]] std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

}  // namespace

std::string cpu_line(const MinerIdentity& identity) {
    return "cpu: tier=" + identity.tier + " lanes=" + std::to_string(identity.lanes) +
           " threads=" + std::to_string(identity.threads) +
           " model=" + quoted_safe_text(identity.model);
}

std::string summary_line(const StatusSnapshot& s) {
    return "summary: uptime=" + std::to_string(s.uptime_seconds) +
           "s hashrate 10s/60s/15m=" + std::to_string(s.hashrate_10s) + "/" +
           std::to_string(s.hashrate_60s) + "/" + std::to_string(s.hashrate_15m) +
           " H/s shares accepted=" + std::to_string(s.shares_accepted) +
           " rejected=" + std::to_string(s.shares_rejected) +
           " failed=" + std::to_string(s.shares_failed) +
           " blocks accepted=" + std::to_string(s.blocks_accepted) +
           " rejected=" + std::to_string(s.blocks_rejected) +
           " failed=" + std::to_string(s.blocks_failed) +
           " unconfirmed=" + std::to_string(s.blocks_unconfirmed) +
           " held_back=" + std::to_string(s.blocks_held_back) +
           " jobs=" + std::to_string(s.user_jobs + s.developer_jobs) +
           " stale=" + std::to_string(s.stale_jobs) +
           " shares_dropped=" + std::to_string(s.shares_dropped) +
           " work_errors=" + std::to_string(s.work_errors) +
           " shares_found=" + std::to_string(s.shares_found) +
           " blocks_found=" + std::to_string(s.blocks_found);
}

std::string metrics_text(const StatusSnapshot& s) {
    MetricsWriter m;
    m.family("varnholt_miner_info", "gauge", "The miner's version, hashing tier and worker name.");
    m.sample("varnholt_miner_info",
             "version=" + quoted_safe_text(s.identity.version) +
                 ",tier=" + quoted_safe_text(s.identity.tier) +
                 ",worker=" + quoted_safe_text(s.identity.worker),
             1);
    m.family("varnholt_miner_threads", "gauge", "Mining threads.");
    m.sample("varnholt_miner_threads", "", s.identity.threads);
    m.family("varnholt_miner_hashes_total", "counter",
             "Nonces begun, the unit of the hashrate line.");
    m.sample("varnholt_miner_hashes_total", "", s.hashes);
    m.family("varnholt_miner_hashrate", "gauge",
             "Nonces begun per second over the last 10 s report.");
    m.sample("varnholt_miner_hashrate", "", s.hashrate_10s);
    m.family("varnholt_miner_shares_total", "counter",
             "Shares by the pool's answer: accepted (2xx), rejected (other status), failed (no "
             "answer) or dropped (never sent).");
    for (const auto& [result, count] : {std::pair{"accepted", s.shares_accepted},
                                        {"rejected", s.shares_rejected},
                                        {"failed", s.shares_failed},
                                        {"dropped", s.shares_dropped}})
        m.sample("varnholt_miner_shares_total", "result=\"" + std::string(result) + "\"", count);
    m.family("varnholt_miner_hits_total", "counter", "Shares and blocks the mining threads found.");
    m.sample("varnholt_miner_hits_total", "kind=\"share\"", s.shares_found);
    m.sample("varnholt_miner_hits_total", "kind=\"block\"", s.blocks_found);
    m.family("varnholt_miner_blocks_total", "counter",
             "Blocks by their final outcome: accepted, rejected by the pool, failed (no attempt "
             "got a verdict), unconfirmed (a copy sent lost its answer and a later one was "
             "refused) or held back (an earlier block of the job was accepted).");
    for (const auto& [result, count] : {std::pair{"accepted", s.blocks_accepted},
                                        {"rejected", s.blocks_rejected},
                                        {"failed", s.blocks_failed},
                                        {"unconfirmed", s.blocks_unconfirmed},
                                        {"held_back", s.blocks_held_back}})
        m.sample("varnholt_miner_blocks_total", "result=\"" + std::string(result) + "\"", count);
    m.family("varnholt_miner_jobs_total", "counter",
             "Jobs that received work, by the address they mined for.");
    m.sample("varnholt_miner_jobs_total", "address=\"user\"", s.user_jobs);
    m.sample("varnholt_miner_jobs_total", "address=\"developer\"", s.developer_jobs);
    m.family("varnholt_miner_stale_jobs_total", "counter",
             "Jobs abandoned because the pool's tip moved past them.");
    m.sample("varnholt_miner_stale_jobs_total", "", s.stale_jobs);
    m.family("varnholt_miner_work_errors_total", "counter", "Work requests that failed.");
    m.sample("varnholt_miner_work_errors_total", "", s.work_errors);
    m.family("varnholt_miner_height", "gauge", "Chain height of the job being mined.");
    m.sample("varnholt_miner_height", "", s.height);
    m.family("varnholt_miner_last_work_timestamp_seconds", "gauge",
             "Unix time of the last successful work request (0 before the first).");
    m.sample("varnholt_miner_last_work_timestamp_seconds", "",
             number(s.last_work_time_seconds.value_or(0.0)));
    m.family("varnholt_miner_start_time_seconds", "gauge", "Unix time the miner started.");
    m.sample("varnholt_miner_start_time_seconds", "", number(s.start_time_seconds));
    return m.take();
}

std::string summary_json(const StatusSnapshot& s) {
    using Json = nlohmann::json;
    Json json = {
        {"version", s.identity.version},
        {"worker", s.identity.worker},
        {"address", s.identity.address},
        {"tier", s.identity.tier},
        {"lanes", s.identity.lanes},
        {"threads", s.identity.threads},
        {"model", s.identity.model},
        {"uptime_s", s.uptime_seconds},
        {"height", s.height},
        {"hashes", s.hashes},
        {"hashrate", {{"10s", s.hashrate_10s}, {"60s", s.hashrate_60s}, {"15m", s.hashrate_15m}}},
        {"shares",
         {{"found", s.shares_found},
          {"accepted", s.shares_accepted},
          {"rejected", s.shares_rejected},
          {"failed", s.shares_failed},
          {"dropped", s.shares_dropped}}},
        {"blocks",
         {{"accepted", s.blocks_accepted},
          {"rejected", s.blocks_rejected},
          {"failed", s.blocks_failed},
          {"unconfirmed", s.blocks_unconfirmed},
          {"held_back", s.blocks_held_back},
          {"found", s.blocks_found}}},
        {"jobs", s.user_jobs + s.developer_jobs},
        {"developer_jobs", s.developer_jobs},
        {"stale_jobs", s.stale_jobs},
        {"work_errors", s.work_errors},
        {"last_work_age_s",
         s.last_work_age_seconds ? Json(*s.last_work_age_seconds) : Json(nullptr)},
    };
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varnholt
