// The real miner against the local test pool: work, shares and blocks cross
// the process boundary and the pool checks each of them on its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/simd_mining/kernel_choice.hpp"
#include "support/end_to_end.hpp"

namespace varnholt {
namespace {

using namespace test;

// A quarter of all nonces are shares, one in 64 a block: a few seconds of
// mining show both, even in sanitizer builds.
const std::string SHARE_TARGET = "4" + std::string(63, '0');
const std::string BLOCK_TARGET = "04" + std::string(62, '0');
const std::string WORKER = "rig 1&x#y=z";

std::string lower_upper(const std::string& text, bool upper) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
    return out;
}

TEST(MiningEndToEnd, SharesAndBlocksAreAcceptedByThePool) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool({"--share-target", SHARE_TARGET, "--block-target", BLOCK_TARGET});
    auto miner = start_miner({"--pool-url", "https://127.0.0.1:" + std::to_string(pool.port) + "/",
                              "--address", " " + ADDRESS, "--threads", "3", "--worker", WORKER,
                              "--poll-secs", "0"});

    EXPECT_TRUE(miner->wait_for_out("submit: pool accepted (status 200 OK): ok", SLOW_STEP))
        << miner->out() << miner->err();
    EXPECT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP)) << pool->out();
    // After the accepted block the pool moves on, and so does the miner.
    EXPECT_TRUE(miner->wait_for_out("new work: height=2 ", SLOW_STEP)) << miner->out();
    const int miner_status = miner->stop();
    EXPECT_EQ(pool->stop(), 0);
    EXPECT_EQ(miner_status, 0) << "SIGTERM is the orderly stop";

    const std::string out = miner->out();
    const std::string pool_out = pool->out();
    EXPECT_EQ(line_starting(out, "varnholt-cpu-miner "),
              "varnholt-cpu-miner worker=" + WORKER + " POOL url=" + pool.url() +
                  " address=" + ADDRESS + " threads=3 client=cpu");
    // The processor line follows the banner and the developer-fee line.
    const std::string cpu = line_starting(out, "cpu: ");
    EXPECT_EQ(out.find(cpu), out.find("\n", out.find("dev-fee: ")) + 1) << out;
    EXPECT_TRUE(cpu.starts_with("cpu: tier=")) << cpu;
    // The miner's self-check on this processor chooses as this test's does.
    const HashingKernel& kernel = *kernel_choice().kernel;
    EXPECT_EQ(field(cpu, "tier"), tier_name(kernel.tier)) << cpu;
    EXPECT_EQ(field(cpu, "kernel"), kernel.name) << cpu;
    EXPECT_EQ(field(cpu, "lanes"), std::to_string(kernel.lanes)) << cpu;
    EXPECT_EQ(field(cpu, "threads"), "3");
    EXPECT_NE(cpu.find(" model=\""), std::string::npos) << cpu;
    // The orderly stop ends with the summary. Every share the pool answered
    // is accepted there; one whose answer the stop cut off counts as failed.
    const std::string summary = last_line_starting(out, "summary: ");
    EXPECT_TRUE(out.ends_with(summary + "\n")) << out;
    const std::uint64_t shares_accepted = std::stoull(field(summary, "accepted"));
    const std::uint64_t shares_failed = std::stoull(field(summary, "failed"));
    EXPECT_LE(shares_accepted, count_of(pool_out, "share: valid")) << summary;
    EXPECT_GE(shares_accepted + shares_failed, count_of(pool_out, "share: valid")) << summary;

    // The first piece of work: both sides derive the same mining input.
    const std::string new_work = line_starting(out, "new work: ");
    ASSERT_FALSE(new_work.empty()) << out;
    EXPECT_EQ(field(new_work, "height"), "1");
    EXPECT_EQ(field(new_work, "block_target"), BLOCK_TARGET);
    EXPECT_EQ(field(new_work, "share_target"), SHARE_TARGET);
    const std::string served = line_starting(pool_out, "work: ");
    EXPECT_EQ(field(served, "mining_input"), field(new_work, "mining_input")) << pool_out;
    // The worker name reached the pool whole, and the signature held.
    EXPECT_NE(served.find("worker=\"" + WORKER + "\""), std::string::npos) << served;
    EXPECT_EQ(field(served, "sig"), "valid");

    const std::string found = line_starting(out, "BLOCK FOUND: ");
    EXPECT_FALSE(found.empty());
    const std::string accepted = line_starting(pool_out, "block: accepted");
    EXPECT_EQ(field(accepted, "height"), field(found, "height"));
    EXPECT_EQ(field(accepted, "nonce"), field(found, "nonce"));
    EXPECT_NE(line_starting(
                  out, "submit: pool accepted (status 200 OK): ok (h=" + field(found, "height") +
                           " nonce=" + field(found, "nonce") + " attempt=1)"),
              "");
    EXPECT_EQ(count_of(pool_out, "share: invalid"), 0u) << pool_out;
    EXPECT_EQ(count_of(pool_out, "block: rejected"), 0u) << pool_out;
    EXPECT_EQ(miner->err(), "");
    EXPECT_NE(line_starting(pool_out, "summary: "), "");

    const std::string seed = signing_seed_hex();
    ASSERT_EQ(seed.size(), 64u);
    for (const bool upper : {false, true}) {
        const std::string form = lower_upper(seed, upper);
        EXPECT_EQ(out.find(form), std::string::npos);
        EXPECT_EQ(miner->err().find(form), std::string::npos);
        EXPECT_EQ(pool_out.find(form), std::string::npos);
    }
}

}  // namespace
}  // namespace varnholt
