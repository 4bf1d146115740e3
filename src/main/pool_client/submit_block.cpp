#include "main/pool_client/submit_block.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text/safe_text.hpp"
#include "main/http/http_status.hpp"
#include "main/http/http_text.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {
namespace {

using Clock = std::chrono::steady_clock;

// Why the pool may hold the block whatever it answers next.
constexpr const char* EARLIER_ATTEMPT = "an earlier attempt lost its answer";
constexpr const char* SENT_AGAIN =
    "the attempt went out again after its first connection failed before an answer";

std::string seconds_text(Clock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(elapsed).count());
    return text;
}

// One block's attempts: what they have shown so far, and how their failures
// are logged (the first few each, later ones summed up now and then).
class BlockAttempts {
  public:
    BlockAttempts(std::uint64_t height, std::uint64_t nonce, LogSink& log)
        : block_("h=" + std::to_string(height) + " nonce=" + std::to_string(nonce)), log_(log) {}

    [[nodiscard]] const std::string& block() const { return block_; }
    [[nodiscard]] int count() const { return count_; }
    [[nodiscard]] const char* answer_lost() const { return answer_lost_; }

    void begin() { ++count_; }
    void lost_answer(const char* why) {
        if (answer_lost_ == nullptr)
            answer_lost_ = why;
    }

    // An attempt without a verdict, with its line as it would stand alone.
    void failed(const std::string& line, std::string error) {
        last_error_ = std::move(error);
        const Clock::time_point now = Clock::now();
        if (count_ <= BLOCK_ATTEMPTS_SHOWN) {
            log_.problem(line);
            last_line_ = now;
        } else if (now - last_line_ >= BLOCK_ATTEMPTS_SUMMED_EVERY) {
            log_.problem(ended_line("still no verdict"));
            last_line_ = now;
        }
    }

    // "submit: given up (h=… nonce=…) after N attempts over S s: <last error>"
    [[nodiscard]] std::string ended_line(const std::string& how) const {
        return "submit: " + how + " (" + block_ + ") after " + std::to_string(count_) +
               " attempts over " + seconds_text(Clock::now() - started_) + " s: " + last_error_;
    }

    [[nodiscard]] Clock::duration age() const { return Clock::now() - started_; }

  private:
    const std::string block_;
    LogSink& log_;
    const Clock::time_point started_ = Clock::now();
    Clock::time_point last_line_ = started_;
    int count_ = 0;
    const char* answer_lost_ = nullptr;
    std::string last_error_;
};

// A refusal that a race explains: the pool's answer calls the block stale,
// or the tip had moved past its height before the answer came. Another block
// took the height, so this one could not have won.
bool height_taken(std::string_view answer, const BlockTries& tries) {
    return !tries.height_open() || ascii_lowercase(answer).find("stale") != std::string::npos;
}

bool leaving(const BlockTries& tries) {
    return tries.leave != nullptr && tries.leave->load();
}

// Waits `pause`, or less once the stop leaves the block or its height is
// taken, or, after an attempt that never left, once `client` has an answer
// again (the pool is back).
void pause_between(Clock::duration pause, const BlockTries& tries, const HttpClient& client,
                   std::optional<std::uint64_t> answers) {
    const Clock::time_point until = Clock::now() + pause;
    while (!leaving(tries) && tries.height_open() &&
           (!answers || client.answers_seen() == *answers)) {
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(RETRY_PAUSE_STEP, until - now));
    }
}

}  // namespace

BlockOutcome submit_block(const HttpClient& client, std::string_view base_url,
                          const SubmissionTemplate& submission, std::uint64_t nonce,
                          const Hash& final_hash, std::uint64_t height, LogSink& log,
                          const BlockTries& tries) {
    BlockAttempts attempts(height, nonce, log);
    RetryPause pause;
    const std::string url = endpoint_url(base_url, "/pool/submit");
    for (;;) {
        attempts.begin();
        const std::string attempt = std::to_string(attempts.count());
        if (tries.on_attempt)
            tries.on_attempt();
        const SubmissionBody body = submission.body(nonce, final_hash);
        const std::vector<std::string_view> pieces = body.pieces();
        bool sent_any = false;
        const std::uint64_t answers = client.answers_seen();
        Result<HttpResponse> response = client.send({.method = HttpMethod::Post,
                                                     .url = url,
                                                     .body_pieces = pieces,
                                                     .body_handling = BodyHandling::Read,
                                                     .sent_any = &sent_any});
        if (!response) {
            // A request that never left cannot have reached the pool.
            if (sent_any)
                attempts.lost_answer(EARLIER_ATTEMPT);
            const std::string error = safe_text(response.error().plain());
            attempts.failed("submit: transport error (attempt " + attempt + "): " + error, error);
        } else {
            if (response->sent_again)
                attempts.lost_answer(SENT_AGAIN);
            Result<std::string> text = response_text(*response);
            const std::string body_text = safe_text(text ? *text : std::string());
            const std::string status = "status " + status_text(response->status);
            if (!is_server_error(response->status)) {
                const bool accepted = is_success(response->status);
                log.progress(
                    "submit: " + std::string(accepted ? "pool accepted" : "pool rejected") + " (" +
                    status + "): " + body_text + " (" + attempts.block() + " attempt=" + attempt +
                    ")");
                if (accepted)
                    return BlockOutcome::Accepted;
                if (attempts.answer_lost() == nullptr)
                    return height_taken(body_text, tries) ? BlockOutcome::HeightTaken
                                                          : BlockOutcome::Rejected;
                log.problem("submit: unconfirmed (" + attempts.block() +
                            "): " + attempts.answer_lost() +
                            ", so the pool may have taken the block then; ask the pool");
                return BlockOutcome::Unconfirmed;
            }
            attempts.lost_answer(EARLIER_ATTEMPT);
            attempts.failed(
                "submit: pool error (attempt " + attempt + "): " + status + ": " + body_text,
                status + ": " + body_text);
        }
        // The last pause ends when the tries grow too old, not after.
        const bool never_left = !response && !sent_any;
        pause_between(std::min<Clock::duration>(pause.next(), tries.longest - attempts.age()),
                      tries, client, never_left ? std::optional(answers) : std::nullopt);
        if (leaving(tries)) {
            log.problem(attempts.ended_line("left at the stop"));
            return attempts.answer_lost() != nullptr ? BlockOutcome::Unconfirmed
                                                     : BlockOutcome::Failed;
        }
        if (!tries.height_open() || attempts.age() >= tries.longest) {
            log.problem(attempts.ended_line("given up"));
            return BlockOutcome::Failed;
        }
    }
}

}  // namespace varnholt
