// What the system around a running miner sees: its threads' names, and the
// service manager's side of the notify protocol.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/operator_run.hpp"
#include "support/thread_names.hpp"

namespace varnholt {
namespace {

using namespace test;

class ServiceManagerEndToEnd : public OperatorRun {};

// top -H, ps -L and a debugger tell a running miner's threads apart: every
// mining and service thread carries its name.
TEST_F(ServiceManagerEndToEnd, EveryThreadOfARunningMinerCarriesItsName) {
    auto pool = start_pool({"--share-target", ONE_IN_64, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"}));
    (void)api_url(*miner);
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
    // A share has come from the job's mining threads: the job is under way.
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP)) << pool->out();
    const std::multiset<std::string> names = thread_names(miner->pid());
    for (const char* name : {"log", "signals", "api", "heartbeat", "longpoll", "shares/0",
                             "shares/7", "tip", "mine/0", "mine/1"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(names.count("mine/2"), 0u) << "two mining threads asked for";
    EXPECT_EQ(miner->stop(), 0) << miner->out();
}

// The service manager's side of the notify protocol: a datagram socket of
// the test's own, with a watchdog of 400 ms. No pool runs: start-up is done
// all the same, and the miner stays healthy while it retries.
TEST_F(ServiceManagerEndToEnd, NotifyProtocolMessages) {
    char folder[] = "/tmp/varnholt-notify-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/notify";
    const int socket_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_fd, 0);
    struct Cleanup {
        int fd;
        std::string folder;
        ~Cleanup() {
            ::close(fd);
            std::filesystem::remove_all(folder);
        }
    } cleanup{socket_fd, folder};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{0, 200'000};
    ::setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto receive_until = [&](const std::string& wanted, std::vector<std::string>& seen) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            const ssize_t n = ::recv(socket_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            seen.emplace_back(buffer, static_cast<std::size_t>(n));
            if (seen.back().starts_with(wanted))
                return true;
        }
        return false;
    };

    const PoolToCome away;
    auto miner =
        start_miner(miner_options(away.url()), {"NOTIFY_SOCKET=" + path, "WATCHDOG_USEC=400000"});
    std::vector<std::string> seen;
    ASSERT_TRUE(receive_until("READY=1", seen));
    EXPECT_EQ(seen.front(), "READY=1");
    EXPECT_TRUE(receive_until("STATUS=height=0 hashrate=0 H/s", seen));
    EXPECT_TRUE(receive_until("WATCHDOG=1", seen));
    EXPECT_TRUE(miner->wait_for_err("fetch_work error: ", 30s)) << "the pool is away";
    miner->send_signal(SIGTERM);
    EXPECT_TRUE(receive_until("STOPPING=1", seen));
    EXPECT_EQ(miner->wait_for_exit(30s), 0) << miner->err();
}

}  // namespace
}  // namespace varnholt
