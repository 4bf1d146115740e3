/*
 * Turns one StatusSnapshot into text in three shapes: a key=value log line, Prometheus metrics and
 * a JSON object; a fourth function writes the processor line from the identity alone. The
 * functions here read the snapshot and change nothing in it, so one snapshot yields the same
 * counts in each shape. Names, labels, keys and help texts of shares, blocks, jobs, payees and
 * pool routes come mostly from constant tables, and the helpers walk those tables rather than
 * spell out the rows. Metrics go through MetricsWriter, which needs a family's header written
 * before its samples. The log line and the JSON fold outcome rows of the same name into one count,
 * while the metrics keep them apart by reason.
 */
#include "main/status/status_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/text/safe_text.hpp"
#include "main/status/bucket_quantile.hpp"
#include "main/status/count_families.hpp"
#include "main/status/pool_request_families.hpp"

namespace varnholt {
namespace {

// Fixed three decimals, so 0.0004 becomes "0.000"; use exact_number where small values matter.
// snprintf cuts a text too long for the buffer instead of running past it.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The shortest text that reads back as the same double: a sum of chances
// may be far below a thousandth.
std::string exact_number(double value) {
    // The shortest form of a double takes at most 24 characters, as in "-1.7976931348623157e+308",
    // so to_chars has room enough and its error code is not looked at.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    // to_chars writes no terminating zero, so the string is built from the two ends.
    return {text, end};
}

// Collects the exposition text in one string. It checks no order: the caller must call family()
// first and write that family's samples straight after it, because the format wants the lines of
// one family together.
class MetricsWriter {
  public:
    void family(std::string_view name, std::string_view type, std::string_view help) {
        text_ += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
        text_ += "# TYPE " + std::string(name) + " " + std::string(type) + "\n";
    }
    // `labels` is the finished list without its braces, with quotes and escapes already in place;
    // `value` is written as it stands.
    void sample(std::string_view name, std::string_view labels, const std::string& value) {
        text_ += std::string(name);
        if (!labels.empty())
            text_ += "{" + std::string(labels) + "}";
        text_ += " " + value + "\n";
    }
    // Integers, a plain int among them, land here and not in the text overload. A double would
    // convert as well and lose its fraction, so it has to be made text first.
    void sample(std::string_view name, std::string_view labels, std::uint64_t value) {
        sample(name, labels, std::to_string(value));
    }
    // A family of one sample without labels.
    template <typename Value>
    void single(std::string_view name, std::string_view type, std::string_view help,
                const Value& value) {
        family(name, type, help);
        // The type of `value` picks the overload: text is written as given, an integer goes
        // through std::to_string.
        sample(name, "", value);
    }
    // Moves the text out, so this is the last call on a writer.
    [[nodiscard]] std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// The snapshot's counts of each kind of hit with their table, in the order
// of the summary line and the hits counter.
template <typename Visit>
void for_each_hit_kind(const StatusSnapshot& s, const Visit& visit) {
    // The two families have different types, so a visitor must be a generic lambda; its body is
    // compiled once for shares and once for blocks. Changing the order here changes the order of
    // the summary line.
    visit(SHARES, s.shares);
    visit(BLOCKS, s.blocks);
}

// What a view without reasons shows at row `i`: its count with those of the
// other rows of its name; nothing at a row whose name an earlier row shows.
template <typename Outcome, std::size_t N>
std::optional<std::uint64_t> count_by_name(const OutcomeFamily<Outcome, N>& family,
                                           const HitCounts<Outcome, N>& counts, std::size_t i) {
    // Say the rows are named a, b, a with counts 2, 1 and 3: row 0 gives 2 + 3 = 5, row 1 gives 1,
    // and row 2 gives nothing because row 0 has shown its 3 already.
    std::uint64_t count = 0;
    for (std::size_t j = 0; j < N; ++j) {
        if (family.outcomes[j].name != family.outcomes[i].name)
            continue;
        // `j` climbs from 0, so an earlier row of the same name is met before row `i` itself and
        // no partial sum can be returned.
        if (j < i)
            return std::nullopt;
        count += counts.ended[family.outcomes[j].outcome];
    }
    return count;
}

// Each piece brings its own leading space, so a place without outcomes adds nothing to the line.
// For rows that share a name, the first one decides both the key and the place; those fields of
// the later rows are not used.
template <typename Outcome, std::size_t N>
std::string summary_outcomes(const OutcomeFamily<Outcome, N>& family,
                             const HitCounts<Outcome, N>& counts, SummaryPlace place) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        const std::optional<std::uint64_t> count = count_by_name(family, counts, i);
        if (family.outcomes[i].summary_place == place && count)
            text +=
                " " + std::string(family.outcomes[i].summary_key) + "=" + std::to_string(*count);
    }
    return text;
}

// Adds the quotes but escapes nothing, so `value` must hold no quote, backslash or line break. The
// callers here pass names from the tables, thread indices and bucket bounds; free text goes
// through quoted_safe_text instead, which brings its own quotes.
std::string label(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + std::string(value) + "\"";
}

// "<family's help>: <a>, <b> or <c>."
template <typename Outcome, std::size_t N>
std::string outcome_help(const OutcomeFamily<Outcome, N>& family) {
    std::string help = std::string(family.help) + ": ";
    for (std::size_t i = 0; i < N; ++i) {
        // With two rows the text reads "a or b", and with one row no separator is written.
        if (i > 0)
            help += i + 1 == N ? " or " : ", ";
        help += family.outcomes[i].help;
    }
    return help + ".";
}

// A sample's labels with the payee's after them.
std::string with_payee(const std::string& labels, const PayeeRow& payee) {
    // The comma is written unconditionally, so `labels` must not be empty.
    return labels + "," + label(PAYEES.label, payee.name);
}

// One payee's counts of the kind of hit of `family`.
const ShareCounts& counts_of(const PayeeCounts& part, const decltype(SHARES)&) {
    // The second parameter is there for its type alone: passing the family picks the overload at
    // compile time, which lets one generic lambda reach the right counts for either kind.
    return part.shares;
}
const BlockCounts& counts_of(const PayeeCounts& part, const decltype(BLOCKS)&) {
    return part.blocks;
}

// By outcome and payee.
template <typename Outcome, std::size_t N>
void outcome_metric(MetricsWriter& m, const OutcomeFamily<Outcome, N>& family,
                    const StatusSnapshot& s) {
    // Every row is written for every payee, zeros included, so a series does not first appear with
    // its first event. Rows that share a name stay separate series here, told apart by their
    // reason label.
    m.family(family.metric, "counter", outcome_help(family));
    for (const OutcomeRow<Outcome>& row : family.outcomes) {
        std::string labels = label(family.label, row.name);
        // A row without a reason gets no reason label at all, rather than an empty one.
        if (!row.reason.empty())
            labels += "," + label(family.reason_label, row.reason);
        for (const PayeeRow& payee : PAYEES.payees)
            m.sample(family.metric, with_payee(labels, payee),
                     counts_of(s.by_payee[payee.payee], family).ended[row.outcome]);
    }
}

// Microseconds as seconds, to the digit and no further: "0.005", "2.5", "30".
std::string seconds_text(std::uint64_t micros) {
    // Integer arithmetic throughout, so no bucket bound or sum is blurred by rounding.
    std::string text = std::to_string(micros / 1'000'000);
    if (const std::uint64_t fraction = micros % 1'000'000; fraction != 0) {
        std::string digits = std::to_string(fraction);
        // The zeros in front keep the place value. For 5000 the digits "5000" become "005000", and
        // cutting the zeros at the end leaves "005", hence "0.005". A nonzero fraction guarantees
        // a digit for find_last_not_of to find.
        digits.insert(0, 6 - digits.size(), '0');
        text += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
    }
    return text;
}

// Per route, the time histogram over the run and the requests by class.
void pool_request_metrics(MetricsWriter& m, const PoolRequestFigures& pool) {
    const std::string name(POOL_REQUEST_DURATION_METRIC);
    m.family(name, "histogram", POOL_REQUEST_DURATION_HELP);
    for (const PoolRouteRow& row : POOL_ROUTES) {
        // `pool` is indexed by the route's enum value, not by the row's position, so reordering
        // the table changes the order of the output but not which figures belong to a route.
        const RouteRequests& run = pool[static_cast<std::size_t>(row.route)].run;
        const std::string route = label("route", row.name);
        // Prometheus buckets are cumulative while `in_bucket` holds each bucket's own requests.
        // Counts of 3, 2 and 1 are written as 3, 5 and 6.
        std::uint64_t up_to = 0;
        for (std::size_t i = 0; i < row.buckets.size(); ++i) {
            up_to += run.in_bucket[i];
            m.sample(
                name + "_bucket",
                route + "," + label("le", seconds_text(static_cast<std::uint64_t>(row.buckets[i]))),
                up_to);
        }
        // The +Inf bucket and the _count sample must agree in a histogram, so both take
        // run.count().
        m.sample(name + "_bucket", route + "," + label("le", "+Inf"), run.count());
        m.sample(name + "_sum", route, seconds_text(run.sum_micros));
        m.sample(name + "_count", route, run.count());
    }
    // A second walk over the routes, since samples of this family written inside the first loop
    // would break up the histogram's lines.
    m.family(POOL_REQUESTS_METRIC, "counter", POOL_REQUESTS_HELP);
    for (const PoolRouteRow& row : POOL_ROUTES) {
        const RouteRequests& run = pool[static_cast<std::size_t>(row.route)].run;
        for (const AnswerClassRow& answer : ANSWER_CLASSES)
            m.sample(POOL_REQUESTS_METRIC,
                     label("route", row.name) + "," + label("class", answer.name),
                     run.answers[answer.answer]);
    }
}

// Per route, the last minute's requests and the median and 90th percentile
// of their times in milliseconds (null without a request).
nlohmann::json pool_request_json(const PoolRequestFigures& pool) {
    using Json = nlohmann::json;
    // Reads `last_minute`, whereas pool_request_metrics reads `run`: the JSON shows recent
    // behaviour, and the metrics keep totals that a scraper can take differences of.
    Json json = Json::object();
    for (const PoolRouteRow& row : POOL_ROUTES) {
        const RouteRequests& minute = pool[static_cast<std::size_t>(row.route)].last_minute;
        const auto milliseconds = [&](double q) {
            const std::optional<double> micros = bucket_quantile(row.buckets, minute.in_bucket, q);
            // Rounds to a tenth of a millisecond: 12345 microseconds give 123.45, rounded to 123,
            // then 12.3.
            return micros ? Json(std::round(*micros / 100.0) / 10.0) : Json(nullptr);
        };
        // A braced list whose entries are all pairs beginning with a string becomes a JSON object,
        // not an array of arrays.
        json[std::string(row.name)] = {{"median_ms", milliseconds(0.5)},
                                       {"p90_ms", milliseconds(0.9)},
                                       {"requests", minute.count()}};
    }
    return json;
}

// By kind and payee.
void hits_metric(MetricsWriter& m, const StatusSnapshot& s) {
    // One header covers both kinds, which differ in their label value, so it is written before the
    // visit.
    m.family(HITS.metric, "counter", HITS.help);
    // The snapshot's overall counts are ignored here; `found` comes from each payee's part, and
    // adding the payee series up is left to the reader of the metrics.
    for_each_hit_kind(s, [&m, &s](const auto& family, const auto&) {
        for (const PayeeRow& payee : PAYEES.payees)
            m.sample(HITS.metric, with_payee(label(HITS.label, family.hit_label), payee),
                     counts_of(s.by_payee[payee.payee], family).found);
    });
}

// The label is the thread's position in the snapshot, so a series keeps its meaning as long as
// that order stays the same. Without threads the header stands alone.
void thread_hashes_metric(MetricsWriter& m, const StatusSnapshot& s) {
    m.family(THREAD_HASHES.metric, "counter", THREAD_HASHES.help);
    for (std::size_t i = 0; i < s.threads.size(); ++i)
        m.sample(THREAD_HASHES.metric, label(THREAD_LABEL, std::to_string(i)), s.threads[i].hashes);
}

// The number of jobs comes from `jobs` and their time from `by_payee`. Two loops keep each
// family's samples under its own header.
void jobs_metrics(MetricsWriter& m, const StatusSnapshot& s) {
    m.family(JOBS.metric, "counter", JOBS.help);
    for (const PayeeRow& payee : PAYEES.payees)
        m.sample(JOBS.metric, label(PAYEES.label, payee.name), s.jobs[payee.payee]);
    m.family(JOB_SECONDS.metric, "counter", JOB_SECONDS.help);
    for (const PayeeRow& payee : PAYEES.payees)
        m.sample(JOB_SECONDS.metric, label(PAYEES.label, payee.name),
                 number(s.by_payee[payee.payee].job_seconds));
}

// Null tells "not yet" apart from a true 0.
nlohmann::json optional_number(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// "per_thread": [{"hashes":…,"hashrate_10s":…,"thread":0},…]
nlohmann::json threads_json(const StatusSnapshot& s) {
    // Starts as an array, so that no threads gives [] and not null.
    nlohmann::json threads = nlohmann::json::array();
    for (std::size_t i = 0; i < s.threads.size(); ++i)
        threads.push_back({{std::string(THREAD_LABEL), i},
                           {"hashes", s.threads[i].hashes},
                           {"hashrate_10s", s.threads[i].hashrate_10s}});
    return threads;
}

// "recent_shares": [{"outcome": "accepted", "round_trip_ms": 34, "time": …}, …]
nlohmann::json recent_verdicts_json(const std::vector<ShareVerdict>& verdicts) {
    nlohmann::json list = nlohmann::json::array();
    // The outcome's enum value is used directly as a position in the table, so the rows of SHARES
    // must stand in the order of the enum. The other functions here go through the row's `outcome`
    // field and do not depend on that.
    for (const ShareVerdict& verdict : verdicts)
        list.push_back(
            {{"outcome",
              std::string(SHARES.outcomes[static_cast<std::size_t>(verdict.outcome)].name)},
             {"round_trip_ms", verdict.round_trip_ms},
             {"time", verdict.time_seconds}});
    return list;
}

// "payees": {"user": {"shares": {…}, "blocks": {…}, "jobs": …, "job_seconds": …}, …}
template <typename Outcome, std::size_t N>
nlohmann::json hit_kind_json(const OutcomeFamily<Outcome, N>& family,
                             const HitCounts<Outcome, N>& counts) {
    // The doubled braces make an object with one key; single braces would make a two-element
    // array. An outcome named "found" would overwrite this entry.
    nlohmann::json kind = {{"found", counts.found}};
    for (std::size_t i = 0; i < N; ++i) {
        // Rows that share a name arrive as one sum at the first of them; the later ones are
        // skipped, so they cannot overwrite it.
        if (const std::optional<std::uint64_t> count = count_by_name(family, counts, i))
            kind[std::string(family.outcomes[i].name)] = *count;
    }
    return kind;
}

nlohmann::json payees_json(const StatusSnapshot& s) {
    nlohmann::json payees = nlohmann::json::object();
    for (const PayeeRow& payee : PAYEES.payees) {
        const PayeeCounts& part = s.by_payee[payee.payee];
        // operator[] creates the payee's entry as null, and the first assignment by key through
        // this reference turns it into an object.
        nlohmann::json& json = payees[std::string(payee.name)];
        for_each_hit_kind(s, [&json, &part](const auto& family, const auto&) {
            json[std::string(family.kind)] = hit_kind_json(family, counts_of(part, family));
        });
        json[std::string(JOBS.total_key)] = s.jobs[payee.payee];
        json[std::string(JOB_SECONDS.json_key)] = part.job_seconds;
    }
    return payees;
}

// The developer's part of the job time, 0 before any job ended.
double developer_time_share(const StatusSnapshot& s) {
    double total = 0;
    for (const PayeeRow& payee : PAYEES.payees)
        total += s.by_payee[payee.payee].job_seconds;
    // The test keeps 0/0 out, which would be NaN and appear in the JSON as null. With 2970 s for
    // the user and 30 s for the developer the share is 30 / 3000 = 0.01.
    return total > 0 ? s.by_payee[Payee::Developer].job_seconds / total : 0.0;
}

void expected_metrics(MetricsWriter& m, const ExpectedHits& expected) {
    m.single("varnholt_miner_expected_shares_total", "counter",
             "Shares that chance promised for the nonces tested: each adds its chance of "
             "meeting its job's share target but not its block target.",
             exact_number(expected.shares));
    // With three decimals, a sum of 0.00002 would read 0.000 and its growth would not show;
    // exact_number writes 2e-05, a form Prometheus reads.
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
    // Serves both the whole run and the last hour. The ratio is null when LuckCounts has none to
    // give.
    const std::optional<double> ratio = luck.ratio();
    return {{"expected_shares", luck.expected_shares},
            {"accepted_shares", luck.accepted_shares},
            {"ratio", ratio ? nlohmann::json(*ratio) : nlohmann::json(nullptr)}};
}

}  // namespace

// The model goes through quoted_safe_text, while tier and kernel are inserted as they are.
std::string cpu_line(const MinerIdentity& identity) {
    return "cpu: tier=" + identity.tier + " kernel=" + identity.kernel +
           " lanes=" + std::to_string(identity.lanes) +
           " threads=" + std::to_string(identity.threads) +
           " model=" + quoted_safe_text(identity.model);
}

// The tables' rows are placed by three visits to both kinds of hit, with the job and error counts
// between them. The counts are the snapshot's overall ones, not split by payee.
std::string summary_line(const StatusSnapshot& s) {
    std::string line = "summary: uptime=" + std::to_string(s.uptime_seconds) +
                       "s hashrate 10s/60s/15m=" + std::to_string(s.hashrate_10s) + "/" +
                       std::to_string(s.hashrate_60s) + "/" + std::to_string(s.hashrate_15m) +
                       " H/s";
    // Writes the kind's word and then its own outcomes, for instance " shares accepted=5", first
    // for shares and then for blocks.
    for_each_hit_kind(s, [&line](const auto& family, const auto& counts) {
        line += " " + std::string(family.kind) +
                summary_outcomes(family, counts, SummaryPlace::WithItsKind);
    });
    line += " " + std::string(JOBS.total_key) + "=" + std::to_string(s.jobs.total()) +
            " stale=" + std::to_string(s.stale_jobs);
    // Outcomes marked Appended come after the stale count and without their kind's word, so their
    // summary keys must be clear on their own.
    for_each_hit_kind(s, [&line](const auto& family, const auto& counts) {
        line += summary_outcomes(family, counts, SummaryPlace::Appended);
    });
    line += " work_errors=" + std::to_string(s.work_errors);
    for_each_hit_kind(s, [&line](const auto& family, const auto& counts) {
        line += " " + std::string(family.found_summary_key) + "=" + std::to_string(counts.found);
    });
    return line;
}

// Writes the families one after another, each header directly followed by its samples. A new
// family belongs between two finished ones, not between a header and its samples.
std::string metrics_text(const StatusSnapshot& s) {
    MetricsWriter m;
    // The facts are in the labels and the value is a constant 1, the usual Prometheus way to
    // publish text.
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
    thread_hashes_metric(m, s);
    m.family("varnholt_miner_hashrate", "gauge",
             "Nonces begun per second over the last 10 s report.");
    m.sample("varnholt_miner_hashrate", "", s.hashrate_10s);
    outcome_metric(m, SHARES, s);
    hits_metric(m, s);
    outcome_metric(m, BLOCKS, s);
    jobs_metrics(m, s);
    m.family("varnholt_miner_stale_jobs_total", "counter",
             "Jobs abandoned because the pool's tip moved past them.");
    m.sample("varnholt_miner_stale_jobs_total", "", s.stale_jobs);
    m.family("varnholt_miner_work_errors_total", "counter", "Work requests that failed.");
    m.sample("varnholt_miner_work_errors_total", "", s.work_errors);
    m.family("varnholt_miner_height", "gauge", "Chain height of the job being mined.");
    m.sample("varnholt_miner_height", "", s.height);
    m.family("varnholt_miner_last_work_timestamp_seconds", "gauge",
             "Unix time of the last successful work request (0 before the first).");
    // Before the first success the metric reads 0.000, while summary_json gives null for the age.
    m.sample("varnholt_miner_last_work_timestamp_seconds", "",
             number(s.last_work_time_seconds.value_or(0.0)));
    m.family(LAST_SHARE_ACCEPTED.metric, "gauge", LAST_SHARE_ACCEPTED.help);
    m.sample(LAST_SHARE_ACCEPTED.metric, "",
             number(s.last_share_accepted_time_seconds.value_or(0.0)));
    m.family("varnholt_miner_start_time_seconds", "gauge", "Unix time the miner started.");
    m.sample("varnholt_miner_start_time_seconds", "", number(s.start_time_seconds));
    pool_request_metrics(m, s.pool);
    m.family(PAUSED.metric, "gauge", PAUSED.help);
    m.sample(PAUSED.metric, "", s.paused ? 1 : 0);
    expected_metrics(m, s.expected);
    // Without process figures these families are left out altogether, so that missing figures are
    // not mistaken for zeros.
    if (s.process)
        process_metrics(m, *s.process);
    return m.take();
}

std::string summary_json(const StatusSnapshot& s) {
    using Json = nlohmann::json;
    // nlohmann::json keeps object keys sorted, so the order of entries and of the assignments
    // below does not show in the output. The address appears here but in neither the metrics nor
    // the log lines.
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
        {"last_work_age_s", optional_number(s.last_work_age_seconds)},
    };
    for_each_hit_kind(s, [&json](const auto& family, const auto& counts) {
        json[std::string(family.kind)] = hit_kind_json(family, counts);
    });
    json[std::string(JOBS.total_key)] = s.jobs.total();
    // A payee whose row has no JSON key gets no count of its own at the top level; its jobs are
    // still in the total above and in its entry under the payees.
    for (const JobRow& row : JOBS.payees) {
        if (!row.json_key.empty())
            json[std::string(row.json_key)] = s.jobs[row.payee];
    }
    json[std::string(THREAD_HASHES.json_key)] = threads_json(s);
    json[std::string(PAYEES.json_key)] = payees_json(s);
    json[std::string(DEVELOPER_TIME_SHARE_KEY)] = developer_time_share(s);
    json[std::string(LAST_SHARE_ACCEPTED.json_key)] =
        optional_number(s.last_share_accepted_age_seconds);
    json[std::string(PAUSED.json_key)] = s.paused;
    json["hashrate_history"] = s.hashrate_history;
    json["recent_shares"] = recent_verdicts_json(s.recent_verdicts);
    json["pool"] = pool_request_json(s.pool);
    // The braces fill LuckCounts by position, expected shares first and accepted shares second;
    // swapping them would turn the ratio round.
    Json luck = luck_json({s.expected.shares, s.shares.ended[ShareOutcome::Accepted]});
    luck["expected_blocks"] = s.expected.blocks;
    // The hour has the same keys as the run except expected_blocks, which was added to the outer
    // object alone.
    luck["hour"] = luck_json(s.last_hour);
    json["luck"] = std::move(luck);
    // -1 puts everything on one line, and false leaves characters beyond ASCII as UTF-8. With
    // `replace`, a byte that is not valid UTF-8 becomes the replacement character; the default
    // handler would throw and the whole summary would be lost for one bad string.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varnholt
