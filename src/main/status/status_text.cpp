#include "main/status/status_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/text/safe_text.hpp"
#include "main/status/count_families.hpp"

namespace varnholt {
namespace {

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The shortest text that reads back as the same double: a sum of chances
// may be far below a thousandth.
std::string exact_number(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, end};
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
    // A family of one sample without labels.
    template <typename Value>
    void single(std::string_view name, std::string_view type, std::string_view help,
                const Value& value) {
        family(name, type, help);
        sample(name, "", value);
    }
    [[nodiscard]] std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// The snapshot's counts of each kind of hit with their table, in the order
// of the summary line and the hits counter.
template <typename Visit>
void for_each_hit_kind(const StatusSnapshot& s, const Visit& visit) {
    visit(SHARES, s.shares);
    visit(BLOCKS, s.blocks);
}

template <typename Outcome, std::size_t N>
std::string summary_outcomes(const OutcomeFamily<Outcome, N>& family,
                             const HitCounts<Outcome, N>& counts, SummaryPlace place) {
    std::string text;
    for (const OutcomeRow<Outcome>& row : family.outcomes) {
        if (row.summary_place == place)
            text += " " + std::string(row.summary_key) + "=" +
                    std::to_string(counts.ended[row.outcome]);
    }
    return text;
}

std::string label(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + std::string(value) + "\"";
}

// "<family's help>: <a>, <b> or <c>."
template <typename Outcome, std::size_t N>
std::string outcome_help(const OutcomeFamily<Outcome, N>& family) {
    std::string help = std::string(family.help) + ": ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            help += i + 1 == N ? " or " : ", ";
        help += family.outcomes[i].help;
    }
    return help + ".";
}

template <typename Outcome, std::size_t N>
void outcome_metric(MetricsWriter& m, const OutcomeFamily<Outcome, N>& family,
                    const HitCounts<Outcome, N>& counts) {
    m.family(family.metric, "counter", outcome_help(family));
    for (const OutcomeRow<Outcome>& row : family.outcomes)
        m.sample(family.metric, label(family.label, row.name), counts.ended[row.outcome]);
}

void expected_metrics(MetricsWriter& m, const ExpectedHits& expected) {
    m.single("varnholt_miner_expected_shares_total", "counter",
             "Shares that chance promised for the nonces tested: each adds its chance of "
             "meeting its job's share target but not its block target.",
             exact_number(expected.shares));
    m.single("varnholt_miner_expected_blocks_total", "counter",
             "Blocks that chance promised for the nonces tested: each adds its chance of "
             "meeting its job's block target.",
             exact_number(expected.blocks));
}

// The names and help texts every Prometheus client library gives them.
void process_metrics(MetricsWriter& m, const ProcessFigures& p) {
    m.single("process_cpu_seconds_total", "counter",
             "Total user and system CPU time spent in seconds.", exact_number(p.cpu_seconds));
    m.single("process_open_fds", "gauge", "Number of open file descriptors.", p.open_fds);
    m.single("process_max_fds", "gauge", "Maximum number of open file descriptors.", p.max_fds);
    m.single("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
             p.virtual_bytes);
    m.single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
             p.resident_bytes);
    m.single("process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.",
             exact_number(p.start_time_seconds));
}

nlohmann::json luck_json(const LuckCounts& luck) {
    const std::optional<double> ratio = luck.ratio();
    return {{"expected_shares", luck.expected_shares},
            {"accepted_shares", luck.accepted_shares},
            {"ratio", ratio ? nlohmann::json(*ratio) : nlohmann::json(nullptr)}};
}

}  // namespace

std::string cpu_line(const MinerIdentity& identity) {
    return "cpu: tier=" + identity.tier + " kernel=" + identity.kernel +
           " lanes=" + std::to_string(identity.lanes) +
           " threads=" + std::to_string(identity.threads) +
           " model=" + quoted_safe_text(identity.model);
}

std::string summary_line(const StatusSnapshot& s) {
    std::string line = "summary: uptime=" + std::to_string(s.uptime_seconds) +
                       "s hashrate 10s/60s/15m=" + std::to_string(s.hashrate_10s) + "/" +
                       std::to_string(s.hashrate_60s) + "/" + std::to_string(s.hashrate_15m) +
                       " H/s";
    for_each_hit_kind(s, [&line](const auto& family, const auto& counts) {
        line += " " + std::string(family.kind) +
                summary_outcomes(family, counts, SummaryPlace::WithItsKind);
    });
    line += " " + std::string(JOBS.total_key) + "=" + std::to_string(s.jobs.total()) +
            " stale=" + std::to_string(s.stale_jobs);
    for_each_hit_kind(s, [&line](const auto& family, const auto& counts) {
        line += summary_outcomes(family, counts, SummaryPlace::Appended);
    });
    line += " work_errors=" + std::to_string(s.work_errors);
    for_each_hit_kind(s, [&line](const auto& family, const auto& counts) {
        line += " " + std::string(family.found_summary_key) + "=" + std::to_string(counts.found);
    });
    return line;
}

std::string metrics_text(const StatusSnapshot& s) {
    MetricsWriter m;
    m.family("varnholt_miner_info", "gauge",
             "The miner's version, hashing tier and kernel, and worker name.");
    m.sample("varnholt_miner_info",
             "version=" + quoted_safe_text(s.identity.version) +
                 ",tier=" + quoted_safe_text(s.identity.tier) +
                 ",kernel=" + quoted_safe_text(s.identity.kernel) +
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
    outcome_metric(m, SHARES, s.shares);
    m.family(HITS.metric, "counter", HITS.help);
    for_each_hit_kind(s, [&m](const auto& family, const auto& counts) {
        m.sample(HITS.metric, label(HITS.label, family.hit_label), counts.found);
    });
    outcome_metric(m, BLOCKS, s.blocks);
    m.family(JOBS.metric, "counter", JOBS.help);
    for (const JobRow& row : JOBS.addresses)
        m.sample(JOBS.metric, label(JOBS.label, row.label), s.jobs[row.address]);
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
    expected_metrics(m, s.expected);
    if (s.process)
        process_metrics(m, *s.process);
    return m.take();
}

std::string summary_json(const StatusSnapshot& s) {
    using Json = nlohmann::json;
    Json json = {
        {"version", s.identity.version},
        {"worker", s.identity.worker},
        {"address", s.identity.address},
        {"tier", s.identity.tier},
        {"kernel", s.identity.kernel},
        {"lanes", s.identity.lanes},
        {"threads", s.identity.threads},
        {"model", s.identity.model},
        {"uptime_s", s.uptime_seconds},
        {"height", s.height},
        {"hashes", s.hashes},
        {"hashrate", {{"10s", s.hashrate_10s}, {"60s", s.hashrate_60s}, {"15m", s.hashrate_15m}}},
        {"stale_jobs", s.stale_jobs},
        {"work_errors", s.work_errors},
        {"last_work_age_s",
         s.last_work_age_seconds ? Json(*s.last_work_age_seconds) : Json(nullptr)},
    };
    for_each_hit_kind(s, [&json](const auto& family, const auto& counts) {
        Json& kind = json[std::string(family.kind)];
        kind["found"] = counts.found;
        for (const auto& row : family.outcomes)
            kind[std::string(row.name)] = counts.ended[row.outcome];
    });
    json[std::string(JOBS.total_key)] = s.jobs.total();
    for (const JobRow& row : JOBS.addresses) {
        if (!row.json_key.empty())
            json[std::string(row.json_key)] = s.jobs[row.address];
    }
    Json luck = luck_json({s.expected.shares, s.shares.ended[ShareOutcome::Accepted]});
    luck["expected_blocks"] = s.expected.blocks;
    luck["hour"] = luck_json(s.last_hour);
    json["luck"] = std::move(luck);
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varnholt
