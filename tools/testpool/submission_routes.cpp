/*
 * Answers /pool/share and /pool/submit: it verifies the posted body against the recent batches,
 * settles a reply that option or chaos faults may change, and records the outcome in the ledger.
 * The verdict and the reply are kept apart, so a submission can be taken while the miner is told
 * something else or nothing. Shares are checked for repeats in taken_shares and leave the heights
 * alone, whereas an accepted block goes through PoolState and moves both heights on. Chaos
 * refusals are decided after verification, so the ledger still shows whether the refused
 * submission was valid.
 */
#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

#include "testpool/connection_drop.hpp"
#include "testpool/json_text.hpp"
#include "testpool/routes.hpp"
#include "testpool/submission_verifier.hpp"

namespace varnholt::testpool {
namespace {

// A pool without a share target still judges stray shares, by the block
// target. Shares are judged by the target of the moment, also those found
// under one that /test/share-target has since replaced.
Hash share_target_of(const PoolContext& context) {
    return context.options.share_mode == ShareTargetMode::Sent ? context.share_target.get()
                                                               : context.options.block_target;
}

void answer(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "text/plain");
}

ConnectionEnds ends_of(const httplib::Request& request) {
    return {request.local_addr, request.local_port, request.remote_addr, request.remote_port};
}

// A chaos fault that answers a share or block without the pool taking it: the
// answer it gives, or none for a dropped connection; nothing when `fault`
// does not answer in place of the pool.
struct RefusalByChaos {
    std::optional<int> status;
    std::string body;
    std::string content_type = "text/plain";
};

// Faults that fall to the default leave the submission to be judged as usual; the slow ones and
// DropDuring take effect later, when the answer is due.
std::optional<RefusalByChaos> refusal_by_chaos(Fault fault) {
    switch (fault) {
        case Fault::DropBefore:
            return RefusalByChaos{std::nullopt, std::string(), "text/plain"};
        case Fault::ServerError:
            return RefusalByChaos{503, std::string(PROXY_ERROR_PAGE), "text/html"};
        case Fault::ClientError:
            return RefusalByChaos{400, "rejected by the pool", "text/plain"};
        case Fault::Duplicate:
            return RefusalByChaos{409, "duplicate", "text/plain"};
        default:
            return std::nullopt;
    }
}

// Gives the refusal (or drops the connection); its status, none when dropped.
std::optional<int> refuse(const httplib::Request& request, httplib::Response& response,
                          const RefusalByChaos& refusal) {
    if (!refusal.status) {
        (void)drop_connection(ends_of(request));
        // The handler still has to return a response after the drop; this status goes with it
        // should the socket not have been found.
        response.status = 503;
        return std::nullopt;
    }
    response.status = *refusal.status;
    response.set_content(refusal.body, refusal.content_type);
    return refusal.status;
}

// Waits out a slow fault's delay; false when the pool's stop cut it short
// and a late answer, which would now come early, was dropped instead, so
// that the ledger's "delivered" holds whatever the timing.
bool answer_in_its_time(const httplib::Request& request, httplib::Response& response,
                        PoolContext& context, Route route, Fault fault) {
    // The sleep stands first so that it runs whatever the fault is. It returns false only when the
    // pool stops, and that matters for SlowPast alone: other faults are answered early instead.
    if (context.state.sleep(chaos_delay(route, fault)) || fault != Fault::SlowPast)
        return true;
    (void)drop_connection(ends_of(request));
    response.status = 503;
    return false;
}

// Fills in what is known before any answer is chosen. Height and nonce are set only for a verified
// submission, the reason only for a failed one; taken, status and delivered are left to the
// caller.
LedgerEntry ledger_entry(std::string kind, Fault fault, const Result<VerifiedSubmission>& checked) {
    LedgerEntry entry;
    entry.kind = std::move(kind);
    entry.fault = fault;
    entry.verified = checked.has_value();
    if (checked) {
        entry.height = checked->height;
        entry.nonce = checked->nonce;
    } else {
        entry.reason = checked.error().full();
    }
    return entry;
}

// Every share is answered "ok" unless --share-status says otherwise, or 409
// "duplicate" when it was credited before; the verdict goes to the log, with
// the number of share requests in progress at the time (this one included).
void take_share(const httplib::Request& request, httplib::Response& response,
                PoolContext& context) {
    const InProgress in_flight(context.shares_in_flight);
    // Read before the delay below, so the log shows the overlap when the request arrived, not when
    // it was answered.
    const std::string in_flight_text =
        " in_flight=" + std::to_string(context.shares_in_flight.load());
    if (context.options.share.delay_ms > 0)
        context.state.sleep(std::chrono::milliseconds(context.options.share.delay_ms));
    const Fault fault = context.chaos_fault(Route::Share, "share");
    // Read after the delay, so a target changed while this share waited is the one it is judged
    // by.
    const Hash share_target = share_target_of(context);
    const SubmissionRules rules{share_target, "share", context.options.public_key,
                                !context.options.trust_claimed_hashes};
    const Result<VerifiedSubmission> share =
        verify_submission(request.body, context.state.recent(), rules);
    LedgerEntry entry = ledger_entry("share", fault, share);
    const std::optional<RefusalByChaos> refusal = refusal_by_chaos(fault);
    int status = 200;
    std::string body = "ok";
    // With reject_every at 3, the counter's old values 0, 1, 2 become 1, 2, 3 and the third share
    // gets 400, then the sixth. Shares refused by chaos are not counted, and 0 skips the modulo.
    const std::uint64_t every = context.options.share.reject_every;
    if (refusal) {
        // A dropped connection has no status; 0 stands in for it and is logged as "none".
        status = refusal->status.value_or(0);
    } else if (every > 0 && (context.shares_received.fetch_add(1) + 1) % every == 0) {
        status = 400;
        body = "stale share";
    } else if (context.options.share.status) {
        status = *context.options.share.status;
        body = context.options.share.body;
    }
    // take() comes last so that a share is remembered only when its answer would be a success. One
    // turned away with 400 can therefore be sent again and still be credited, while a repeat of a
    // credited one becomes 409.
    if (!refusal && share && status >= 200 && status <= 299 &&
        !context.taken_shares.take({share->height, share->nonce})) {
        status = 409;
        body = "duplicate";
    }
    const std::string answer_text =
        " answer=" + (refusal && !refusal->status ? std::string("none") : std::to_string(status));
    if (share) {
        // Counts what verified, whatever the answer: a valid share answered 400 or 409 is
        // included.
        context.counters.shares_valid.fetch_add(1);
        context.log.line("share: valid height=" + std::to_string(share->height) +
                         " nonce=" + std::to_string(share->nonce) + " address=" + share->address +
                         " worker=" + json_string(share->worker) + in_flight_text + answer_text);
    } else {
        context.counters.shares_invalid.fetch_add(1);
        context.log.line("share: invalid reason=" + one_line(share.error().full()) +
                         in_flight_text + answer_text);
    }
    if (refusal) {
        entry.status = refuse(request, response, *refusal);
        entry.delivered = entry.status.has_value();
        entry.taken = false;
    } else {
        // Uses the status after the duplicate check, so a repeated share, now at 409, is not
        // recorded as taken.
        entry.taken = share.has_value() && status >= 200 && status <= 299;
        if (answer_in_its_time(request, response, context, Route::Share, fault)) {
            entry.status = status;
            entry.delivered = fault != Fault::SlowPast;
            answer(response, status, body);
        } else {
            entry.delivered = false;
        }
    }
    context.ledger.record(entry);
}

// Judges one block in stages: a configured drop, a chaos refusal, verification or a configured
// rejection, then PoolState's verdict. Only the last can move the chain. The reply override and
// the delays come after it and cannot undo it.
void take_block(const httplib::Request& request, httplib::Response& response,
                PoolContext& context) {
    context.log.line("block: received work_held=" + std::to_string(context.work_held.load()));
    // A block dropped here is neither verified nor entered in the ledger, and no chaos fault is
    // drawn for it.
    if (take_one(context.submit_drops_left)) {
        const bool dropped = drop_connection(ends_of(request));
        context.log.line(dropped ? "block: dropped" : "block: dropped socket-not-found");
        response.status = 503;
        return;
    }

    const Fault fault = context.chaos_fault(Route::Block, "block");
    const SubmissionRules rules{context.options.block_target, "block", context.options.public_key,
                                !context.options.trust_claimed_hashes};
    // Older batches are searched too, so a late block can verify and then be named stale: with
    // work height 20, one for 18 gets "stale height 18 (current 20)".
    const Result<VerifiedSubmission> block =
        verify_submission(request.body, context.state.recent(), rules);
    LedgerEntry entry = ledger_entry("block", fault, block);
    entry.taken = false;
    if (const std::optional<RefusalByChaos> refusal = refusal_by_chaos(fault)) {
        context.log.line("block: refused by chaos fault=" + std::string(fault_name(fault)));
        entry.status = refuse(request, response, *refusal);
        entry.delivered = entry.status.has_value();
        context.ledger.record(entry);
        return;
    }
    int status = 200;
    std::string body = "ok";
    // An invalid block fails the first test, so it does not use up one of the configured
    // rejections.
    if (!block || take_one(context.block_rejections_left)) {
        context.counters.blocks_rejected.fetch_add(1);
        body = block ? "turned away by --reject-blocks" : block.error().full();
        status = 400;
        context.log.line("block: rejected reason=" + one_line(body));
    } else {
        const std::string at =
            "height=" + std::to_string(block->height) + " nonce=" + std::to_string(block->nonce);
        // Logged under the state's lock, ahead of the long-polls it wakes.
        const BlockOutcome outcome = context.state.accept_block(
            block->height, block->nonce, [&context, &at, &block](std::uint64_t now) {
                // Runs inside accept_block with the state's mutex held, so the new height comes as
                // an argument; asking context.state for it here would deadlock.
                context.counters.blocks_accepted.fetch_add(1);
                context.log.line("block: accepted " + at + " worker=" + json_string(block->worker));
                context.log.line("height: " + std::to_string(now));
            });
        switch (outcome.verdict) {
            case BlockVerdict::Accepted:
                entry.taken = true;
                break;  // counted and logged by the note
            case BlockVerdict::Duplicate:
                context.log.line("block: duplicate " + at);
                status = 409;
                body = "duplicate";
                break;
            case BlockVerdict::Stale:
                context.counters.blocks_rejected.fetch_add(1);
                body = "stale height " + std::to_string(block->height) + " (current " +
                       std::to_string(outcome.height) + ")";
                status = 400;
                context.log.line("block: rejected reason=" + body);
                break;
        }
    }
    // Replaces only the reply. An accepted block keeps entry.taken and the advanced height even if
    // the miner is told 500.
    if (context.options.submit.status) {
        status = *context.options.submit.status;
        body = context.options.submit.body;
    }
    // With slow_first at 2 the first two blocks to get this far wait and later ones do not; at 0
    // the counter is left alone and all of them wait.
    const bool slow = context.options.submit.slow_first == 0 || take_one(context.slow_submits_left);
    if (context.options.submit.delay_ms > 0 && slow)
        context.state.sleep(std::chrono::milliseconds(context.options.submit.delay_ms));
    if (!answer_in_its_time(request, response, context, Route::Block, fault)) {
        entry.delivered = false;
    } else if (fault == Fault::DropDuring) {
        // Taken, but the answer never leaves: the miner cannot tell.
        (void)drop_connection(ends_of(request));
        response.status = 503;
        // The status stays unset while taken keeps its value, which is how the ledger shows a
        // block accepted without the miner hearing of it.
        entry.delivered = false;
    } else {
        answer(response, status, body);
        entry.status = status;
        // A SlowPast answer is written after its full delay, yet recorded as not delivered.
        entry.delivered = fault != Fault::SlowPast;
    }
    context.ledger.record(entry);
}

}  // namespace

// The handlers keep a reference to the context, so it must outlive the server.
void install_submission_routes(httplib::Server& server, PoolContext& context) {
    server.Post("/pool/share",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    take_share(request, response, context);
                });
    server.Post("/pool/submit",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    take_block(request, response, context);
                });
}

}  // namespace varnholt::testpool
