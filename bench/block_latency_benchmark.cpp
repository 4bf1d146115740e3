// How long a found block takes to reach the pool while the job's tip watcher
// is stuck in a work request that the pool holds: the miner's own job loop,
// HTTP clients and share sender, against the local test pool on loopback.
// Only the hashing is replaced, by batches that find a block the moment the
// benchmark asks, so that the time of discovery is known to the microsecond.
// The reference, measured in the same run, is the same time while no work
// request hangs.
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/app/developer_fee.hpp"
#include "main/app/hit_pipeline.hpp"
#include "main/app/job_loop.hpp"
#include "main/http/http_client.hpp"
#include "process/proxy_variables.hpp"
#include "process/running_process.hpp"
#include "support/block_on_request.hpp"
#include "support/captured_log.hpp"
#include "varnholt/build_settings.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int TRIALS = 5;
// How long the pool holds a work request in the hanging trials.
constexpr std::chrono::milliseconds HOLD = 6000ms;
const std::string ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";

bool control(const HttpClient& client, const std::string& base_url, const std::string& path) {
    const Result<HttpResponse> response = client.post_json(base_url + path, "", BodyHandling::Read);
    return response && response->status == 200;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run() {
    // Requests go to the local pool itself, never to a proxy named by the environment.
    for (const std::string_view name : process::PROXY_VARIABLES)
        ::unsetenv(std::string(name).c_str());
    process::RunningProcess pool({VARNHOLT_TESTPOOL_BINARY, "--port", "0", "--trust-claimed-hashes",
                                  "--share-target", std::string(64, '0'), "--block-target",
                                  std::string(64, 'f')});
    if (!pool.wait_for_out("testpool: listening on http://", 30s)) {
        std::fprintf(stderr, "the test pool did not start: %s\n", pool.err().c_str());
        return 1;
    }
    const std::string listening = pool.out();
    const std::size_t url_at = listening.find("http://");
    const std::string base_url = listening.substr(url_at, listening.find(' ', url_at) - url_at);

    HttpLibrary http_library;
    RunConfig config;
    config.pool_base_url = base_url;
    config.address_text = ADDRESS;
    config.worker = "latency-bench";
    config.thread_count = 1;
    config.poll_interval_secs = 1;
    const PoolClients clients{*HttpClient::make(15s), *HttpClient::make(3s),
                              *HttpClient::make(20s)};
    const SharedCounters shared{std::make_shared<ThreadHashCounts>(config.thread_count)};
    test::CapturedLog log;
    MinerStats stats(MinerIdentity{}, shared.hash_counts, Clock::now(),
                     std::chrono::system_clock::now());
    StopRequest stop;
    auto shares =
        ShareSender::start(clients.share, base_url, share_outcomes_counted_in(stats), log);
    DeveloperFee developer_fee(build_settings::DEV_ADDRESS, log);
    test::BlockOnRequest hashing;
    JobLoop jobs({config, clients, shared, **shares, developer_fee, stats, stop, log},
                 test::mining_with(hashing.hasher()));
    const HttpClient control_client = *HttpClient::make(5s);

    std::vector<double> hanging_ms;
    std::vector<double> reference_ms;
    std::size_t jobs_served = 0;
    std::size_t held = 0;
    std::size_t received = 0;
    for (int trial = 0; trial < 2 * TRIALS; ++trial) {
        const bool hanging = trial % 2 == 0;
        if (!control(control_client, base_url, "/test/work-delay?ms=0"))
            return 1;
        std::thread job([&jobs] { jobs.run_job(); });
        ++jobs_served;
        bool ok = log.wait_for_progress("new work: ", jobs_served, 30s);
        if (ok && hanging) {
            // The tip watcher's next poll is held; the block turns up inside it.
            ok = control(control_client, base_url,
                         "/test/work-delay?ms=" + std::to_string(HOLD.count())) &&
                 pool.wait_for_out("work: holding", 30s, ++held);
        }
        std::this_thread::sleep_for(300ms);
        hashing.want_block();
        ok = ok && pool.wait_for_out("block: received", 30s, ++received);
        const Clock::time_point arrived = Clock::now();
        ok = ok && control(control_client, base_url, "/test/work-delay?ms=0");
        job.join();
        if (!ok) {
            std::fprintf(stderr, "trial %d failed; pool said:\n%s\n", trial, pool.out().c_str());
            for (const std::string& line : log.problem_lines())
                std::fprintf(stderr, "miner: %s\n", line.c_str());
            return 1;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(arrived - hashing.discovered()).count();
        (hanging ? hanging_ms : reference_ms).push_back(ms);
        std::printf("trial %d (%s): block reached the pool %.2f ms after its discovery\n", trial,
                    hanging ? "work request held" : "reference", ms);
    }
    std::printf(
        "block_latency: with a work request held %.2f ms median, %.2f ms max; "
        "reference without one %.2f ms median (%d trials each; goal under 50 ms)\n",
        median(hanging_ms), *std::max_element(hanging_ms.begin(), hanging_ms.end()),
        median(reference_ms), TRIALS);
    pool.stop();
    return 0;
}

}  // namespace
}  // namespace varnholt

int main() {
    return varnholt::run();
}
