#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/types/hit_outcome.hpp"
#include "core/types/payee.hpp"

// Each family of the miner's counts described once: what every view (the
// summary line, /metrics, /summary) calls it. The views loop over these
// tables; a count added to a table shows in all three.
namespace varnholt {

// Where an outcome's count stands on the summary line: among its kind's
// ("shares accepted=… rejected=…"), or among the keys the line gained after
// the job counts, under a name of its own ("shares_dropped=…"), where the
// line's earliest readers did not look.
enum class SummaryPlace { WithItsKind, Appended };

template <typename Outcome>
struct OutcomeRow {
    Outcome outcome;
    // Its value of the outcome metric's label, and its key in its kind's JSON
    // object.
    std::string_view name;
    std::string_view summary_key;
    SummaryPlace summary_place;
    // Its part of the outcome metric's help text.
    std::string_view help;
    // Its value of the family's reason label, for an outcome that shares
    // its name with another (the pool's two kinds of refusal); empty for
    // none. The summary line and the JSON summary show the rows of one name
    // as one count, the metrics one sample per reason.
    std::string_view reason = {};
};

// One kind of hit and how its hits ended: on the summary line the kind's
// word, its outcomes and its hits found; in the metrics a counter by outcome
// and the kind's sample of the hits counter; in the JSON summary an object
// of the kind, with its hits found and its outcomes.
template <typename Outcome, std::size_t N>
struct OutcomeFamily {
    std::string_view kind;
    std::string_view found_summary_key;
    std::string_view hit_label;  // the kind's value of the hits counter's label
    std::string_view metric;
    std::string_view label;
    // The label that tells apart the outcomes of one name; empty for none.
    std::string_view reason_label;
    // Followed by its outcomes' parts: "<help>: <a>, <b> or <c>."
    std::string_view help;
    // In the order of the enum's values, the order of every view.
    std::array<OutcomeRow<Outcome>, N> outcomes;
};

inline constexpr OutcomeFamily SHARES{
    .kind = "shares",
    .found_summary_key = "shares_found",
    .hit_label = "share",
    .metric = "varnholt_miner_shares_total",
    .label = "result",
    .reason_label = "",
    .help = "Shares by the pool's answer",
    .outcomes = std::to_array<OutcomeRow<ShareOutcome>>({
        {ShareOutcome::Accepted, "accepted", "accepted", SummaryPlace::WithItsKind,
         "accepted (2xx)"},
        {ShareOutcome::Rejected, "rejected", "rejected", SummaryPlace::WithItsKind,
         "rejected (other status)"},
        {ShareOutcome::Failed, "failed", "failed", SummaryPlace::WithItsKind, "failed (no answer)"},
        {ShareOutcome::Dropped, "dropped", "shares_dropped", SummaryPlace::Appended,
         "dropped (never sent)"},
    })};

inline constexpr OutcomeFamily BLOCKS{
    .kind = "blocks",
    .found_summary_key = "blocks_found",
    .hit_label = "block",
    .metric = "varnholt_miner_blocks_total",
    .label = "result",
    .reason_label = "reason",
    .help = "Blocks by their final outcome",
    .outcomes = std::to_array<OutcomeRow<BlockOutcome>>({
        {BlockOutcome::Accepted, "accepted", "accepted", SummaryPlace::WithItsKind, "accepted"},
        {BlockOutcome::Rejected, "rejected", "rejected", SummaryPlace::WithItsKind,
         "rejected by the pool (reason refused: it could have won)", "refused"},
        {BlockOutcome::HeightTaken, "rejected", "rejected", SummaryPlace::WithItsKind,
         "rejected as its height was taken (reason height_taken: the pool called it stale, or the "
         "tip had moved before its answer)",
         "height_taken"},
        {BlockOutcome::Failed, "failed", "failed", SummaryPlace::WithItsKind,
         "failed (no attempt got a verdict)"},
        {BlockOutcome::Unconfirmed, "unconfirmed", "unconfirmed", SummaryPlace::WithItsKind,
         "unconfirmed (a copy sent lost its answer and a later one was refused)"},
        {BlockOutcome::HeldBack, "held_back", "held_back", SummaryPlace::WithItsKind,
         "held back (an earlier block of the job was accepted)"},
    })};

// The hits of every kind in one counter, a sample per kind.
struct HitsMetric {
    std::string_view metric;
    std::string_view label;
    std::string_view help;
};
inline constexpr HitsMetric HITS{"varnholt_miner_hits_total", "kind",
                                 "Shares and blocks the mining threads found."};

// Whom a job mined for, and with it its hits: the value of the payee label
// that the shares, blocks, hits and jobs counters carry, and the payee's key
// in the JSON summary's split by payee.
struct PayeeRow {
    Payee payee;
    std::string_view name;
};

struct PayeeSplit {
    std::string_view label;
    std::string_view json_key;
    // In the order of the enum's values.
    std::array<PayeeRow, PAYEE_COUNT> payees;
};

inline constexpr PayeeSplit PAYEES{.label = "payee",
                                   .json_key = "payees",
                                   .payees = std::to_array<PayeeRow>({
                                       {Payee::User, "user"},
                                       {Payee::Developer, "developer"},
                                   })};

struct JobRow {
    Payee payee;
    // Its own key in the JSON summary; empty when only the total shows it.
    std::string_view json_key;
};

// Jobs that received work: their total on the summary line and in the JSON
// summary, a counter by payee in the metrics.
template <std::size_t N>
struct JobFamily {
    std::string_view total_key;  // on the summary line and in the JSON summary
    std::string_view metric;
    std::string_view help;
    // In the order of the enum's values.
    std::array<JobRow, N> payees;
};

inline constexpr JobFamily JOBS{.total_key = "jobs",
                                .metric = "varnholt_miner_jobs_total",
                                .help = "Jobs that received work, by whom they mined for.",
                                .payees = std::to_array<JobRow>({
                                    {Payee::User, ""},
                                    {Payee::Developer, "developer_jobs"},
                                })};

// A figure that the metrics and the JSON summary show, each under its name.
struct FigureNames {
    std::string_view metric;
    std::string_view json_key;
    std::string_view help;
};

// The time each payee's jobs took, from the work request to the job's end:
// the time the developer fee shares out. In the JSON summary a key of each
// payee's, and the developer's part of the whole.
inline constexpr FigureNames JOB_SECONDS{
    "varnholt_miner_job_seconds_total", "job_seconds",
    "Seconds spent on jobs that received work, from the work request to the job's end, by "
    "whom they mined for."};
inline constexpr std::string_view DEVELOPER_TIME_SHARE_KEY = "developer_job_time_share";

// Each mining thread's nonces begun (their sum is the hashes counter), and in
// the JSON summary an array of the threads with their rate over the last
// report.
inline constexpr FigureNames THREAD_HASHES{
    "varnholt_miner_thread_hashes_total", "per_thread",
    "Nonces begun by each mining thread; their sum is varnholt_miner_hashes_total."};
inline constexpr std::string_view THREAD_LABEL = "thread";

// In the JSON summary its age in seconds, null before the first.
inline constexpr FigureNames LAST_SHARE_ACCEPTED{
    "varnholt_miner_last_share_accepted_timestamp_seconds", "last_share_accepted_age_s",
    "Unix time of the last share the pool accepted (0 before the first)."};

inline constexpr FigureNames PAUSED{"varnholt_miner_paused", "paused",
                                    "1 while mining is paused, else 0."};

// A table's rows stand in the order of its enum's values, which index its
// counts.
template <typename Row, std::size_t N, typename Key>
constexpr bool in_enum_order(const std::array<Row, N>& rows, Key Row::*key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(rows[i].*key) != i)
            return false;
    }
    return true;
}
static_assert(in_enum_order(SHARES.outcomes, &OutcomeRow<ShareOutcome>::outcome));
static_assert(in_enum_order(BLOCKS.outcomes, &OutcomeRow<BlockOutcome>::outcome));
static_assert(in_enum_order(PAYEES.payees, &PayeeRow::payee));
static_assert(in_enum_order(JOBS.payees, &JobRow::payee));

}  // namespace varnholt
