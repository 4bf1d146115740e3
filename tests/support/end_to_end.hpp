#pragma once

#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "varnholt/build_settings.hpp"
#include "varnholt/signing_public_key.hpp"

#include "main/http/http_client.hpp"
#include "process/running_process.hpp"
#include "support/miner_command.hpp"
#include "support/scripted_http_server.hpp"

namespace varnholt::test {

using process::count_of;
using process::RunningProcess;

using namespace std::chrono_literals;

inline const std::string TESTPOOL = VARNHOLT_TESTPOOL_BINARY;
inline const std::string ADDRESS =
    "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";

// Sanitizer builds run the chain many times slower.
inline constexpr std::chrono::seconds SLOW_STEP = 180s;

// "http://127.0.0.1:PORT": the base URL of a test pool on `port`, and the
// --pool-url that sends the miner there whichever port its build takes.
inline std::string pool_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// A running test pool and the port it listens on.
struct TestPool {
    std::unique_ptr<RunningProcess> process;
    std::uint16_t port = 0;

    RunningProcess* operator->() const { return process.get(); }
    RunningProcess& operator*() const { return *process; }
    [[nodiscard]] std::string url() const { return pool_url(port); }
};

// Starts the test pool with `options` on `port` and waits until it listens.
// The build's pool port is where its miner's requests go; in a build that
// takes the port from --pool-url it is 0, and each pool gets a free port of
// its own, so that the end-to-end tests run side by side. A pool that cannot
// start (the port held by something else) fails the test here.
inline TestPool start_pool(std::vector<std::string> options,
                           std::uint16_t port = build_settings::POOL_PORT) {
    options.insert(options.begin(), {TESTPOOL, "--port", std::to_string(port)});
    options.push_back("--public-key");
    options.emplace_back(build_settings::SIGNING_PUBLIC_KEY_HEX);
    const std::string listening = "testpool: listening on http://";
    TestPool pool{std::make_unique<RunningProcess>(options), 0};
    EXPECT_TRUE(pool->wait_for_out(listening, 30s))
        << "the test pool did not start: " << pool->err();
    // "testpool: listening on http://127.0.0.1:PORT height=…": the port it
    // got, 0 when it did not start.
    const std::string out = pool->out();
    const std::size_t at = out.find(listening);
    const std::size_t colon = at == std::string::npos ? at : out.find(':', at + listening.size());
    if (colon != std::string::npos) {
        const char* digits = out.data() + colon + 1;
        std::from_chars(digits, out.data() + out.size(), pool.port);
    }
    return pool;
}

// The test pool on a free loopback port, for tests that run the miner's own
// code in this process and may point it anywhere; the pool's base URL, empty
// when it did not start.
inline std::string start_pool_on_free_port(std::vector<std::string> options, TestPool& pool) {
    pool = start_pool(std::move(options), 0);
    return pool.port == 0 ? std::string() : pool.url();
}

// Where a pool that starts after the miner is to listen, and nothing answers
// until then: the build's pool port (see pool_port_free), or in a build that
// takes the port from --pool-url, a free loopback port held, refusing every
// connection, until the pool starts on it.
class PoolToCome {
  public:
    PoolToCome() {
        if (port_ == 0) {
            held_.emplace();
            port_ = held_->port();
        }
    }
    [[nodiscard]] std::string url() const { return pool_url(port_); }
    TestPool start(std::vector<std::string> options) {
        held_.reset();
        return start_pool(std::move(options), port_);
    }

  private:
    std::uint16_t port_ = build_settings::POOL_PORT;
    std::optional<RefusingPort> held_;
};

// A build with a fixed pool port has its miners talk to that port alone; a
// stray listener there would answer in place of the test's own pool. (The
// build runs its end-to-end tests one at a time for it.)
inline bool pool_port_free() {
    if (build_settings::POOL_PORT == 0)
        return true;
    const bool free = !loopback_port_in_use(build_settings::POOL_PORT);
    EXPECT_TRUE(free) << "something else listens on 127.0.0.1:" << build_settings::POOL_PORT;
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
inline bool pool_control(const std::string& path_and_query, const std::string& base_url) {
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
