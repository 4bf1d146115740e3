#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "varnholt/build_settings.hpp"
#include "varnholt/signing_public_key.hpp"

#include "main/http/http_client.hpp"
#include "process/running_process.hpp"
#include "support/miner_command.hpp"
#include "support/own_network.hpp"
#include "support/scripted_http_server.hpp"

namespace varnholt::test {

using process::count_of;
using process::RunningProcess;

using namespace std::chrono_literals;

// Every end-to-end test process runs in a network namespace of its own when
// it may make one (the build then lets these tests run side by side), before
// any test starts a pool or a miner.
inline const bool IN_OWN_NETWORK = enter_own_network();

inline const std::string TESTPOOL = VARNHOLT_TESTPOOL_BINARY;
inline const std::string ADDRESS =
    "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";

// Sanitizer builds run the chain many times slower.
inline constexpr std::chrono::seconds SLOW_STEP = 180s;

// Starts the test pool with `options` and waits until it listens; a pool
// that cannot start (the port held by something else) fails the test here.
inline std::unique_ptr<RunningProcess> start_pool(std::vector<std::string> options) {
    options.insert(options.begin(), TESTPOOL);
    options.push_back("--public-key");
    options.emplace_back(build_settings::SIGNING_PUBLIC_KEY_HEX);
    auto pool = std::make_unique<RunningProcess>(options);
    EXPECT_TRUE(pool->wait_for_out("testpool: listening on", 30s))
        << "the test pool did not start: " << pool->err();
    return pool;
}

// The test pool on a free loopback port, for tests that run the miner's own
// code in this process and may point it anywhere; the pool's base URL.
inline std::string start_pool_on_free_port(std::vector<std::string> options,
                                           std::unique_ptr<RunningProcess>& pool) {
    options.insert(options.begin(), {"--port", "0"});
    pool = start_pool(std::move(options));
    const std::string out = pool->out();
    const std::size_t at = out.find("http://");
    return at == std::string::npos ? std::string() : out.substr(at, out.find(' ', at) - at);
}

// The miner always talks to port 8090; a stray listener there would answer
// in place of the test's own pool.
inline bool pool_port_free() {
#ifdef VARNHOLT_TESTS_OWN_NETWORK
    // Built to run beside the other end-to-end tests: only a namespace of
    // its own keeps their pools apart.
    EXPECT_TRUE(IN_OWN_NETWORK) << "no network namespace of its own (root is needed)";
#endif
    const bool free = !loopback_port_in_use(8090);
    EXPECT_TRUE(free) << "something else listens on 127.0.0.1:8090";
    return free;
}

inline std::unique_ptr<RunningProcess> start_miner(
    std::vector<std::string> options, const std::vector<std::string>& environment = {}) {
    return std::make_unique<RunningProcess>(miner_command(std::move(options)), environment);
}

// The line of `text` that starts with `prefix`, the first one or the n-th.
inline std::string line_starting(const std::string& text, const std::string& prefix,
                                 std::size_t nth = 0) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0 && nth-- == 0)
            return text.substr(at, end - at);
        at = end + 1;
    }
    return {};
}

// The last line of `text` that starts with `prefix`.
inline std::string last_line_starting(const std::string& text, const std::string& prefix) {
    std::string last;
    for (std::size_t i = 0;; ++i) {
        std::string line = line_starting(text, prefix, i);
        if (line.empty())
            return last;
        last = std::move(line);
    }
}

// The value of `key=` in a log line (up to the next space).
inline std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

// Sends a control request to the test pool (POST /test/...); true on 200.
inline bool pool_control(const std::string& path_and_query,
                         const std::string& base_url = "http://127.0.0.1:8090") {
    const Result<HttpClient> client = HttpClient::make(5s);
    if (!client)
        return false;
    const Result<HttpResponse> response =
        client->post_json(base_url + path_and_query, "", BodyHandling::Read);
    const bool done = response && response->status == 200;
    EXPECT_TRUE(done) << "pool control " << path_and_query;
    return done;
}

// The developer address as the miner announces and sends it.
inline std::string developer_address_text() {
    return std::string(build_settings::DEV_ADDRESS.substr(0, 64));
}

// The build's secret signing seed, to prove that it leaks nowhere.
inline std::string signing_seed_hex() {
    std::ifstream file(VARNHOLT_SIGNING_SEED_FILE);
    std::string seed;
    file >> seed;
    return seed;
}

}  // namespace varnholt::test
