// The operator's keys and the pause they and SIGUSR2 share: what each key
// prints or changes, and the thread that reads them from a stand-in input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "main/app/mining_pause.hpp"
#include "main/console/key_commands.hpp"
#include "main/console/key_reader.hpp"
#include "support/captured_log.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;

class Keys : public ::testing::Test {
  protected:
    std::shared_ptr<ThreadHashCounts> counts_ = std::make_shared<ThreadHashCounts>(2);
    MinerStats stats_{MinerIdentity{"1.0", "w", "", "avx2", "sixteen_lane_asm", 16, 2, "cpu"},
                      counts_, std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    std::shared_ptr<PauseGate> gate_ = std::make_shared<PauseGate>();
    test::CapturedLog log_;
    MiningPause pause_{gate_, stats_, log_};
    KeyCommands keys_{stats_, pause_, log_};
};

// Each key in turn, with the lines it adds and the pause after it: a pause
// or resume that changes nothing prints nothing, and any other key does
// nothing at all.
TEST_F(Keys, EachKeyPrintsOrChangesWhatItShould) {
    stats_.hashrate_reading(0, std::chrono::steady_clock::now(), 300, {100, 200});
    const std::string summary_start = "summary: uptime=";
    struct Case {
        char key;
        std::vector<std::string> lines;  // a line ending in '*' is a prefix
        bool paused;
    };
    const Case cases[] = {
        {'?', {std::string(KEYS_LINE)}, false},
        {'h',
         {"threads: tier=avx2 kernel=sixteen_lane_asm threads=2 hashrate 10s=300 H/s",
          "thread 0: 100 H/s", "thread 1: 200 H/s"},
         false},
        {'s', {summary_start + "*"}, false},
        {'p', {"mining: paused (key p)"}, true},
        {'p', {}, true},
        {'x', {}, true},
        {'\n', {}, true},
        {'r', {"mining: resumed"}, false},
        {'r', {}, false},
        {'P', {}, false},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        keys_.handle(c.key);
        const std::vector<std::string> lines = log_.progress_lines();
        ASSERT_EQ(lines.size(), seen + c.lines.size()) << "key " << c.key;
        for (const std::string& expected : c.lines) {
            const std::string& line = lines[seen++];
            if (expected.ends_with('*'))
                EXPECT_TRUE(line.starts_with(expected.substr(0, expected.size() - 1))) << line;
            else
                EXPECT_EQ(line, expected);
        }
        EXPECT_EQ(gate_->paused(), c.paused) << "key " << c.key;
        EXPECT_EQ(stats_.paused(), c.paused) << "key " << c.key;
        EXPECT_EQ(stats_.snapshot(std::chrono::steady_clock::now()).paused, c.paused);
    }
    EXPECT_TRUE(log_.problem_lines().empty());
}

TEST_F(Keys, TheSignalTogglesThePauseWithItsOwnCause) {
    pause_.toggle("SIGUSR2");
    pause_.toggle("SIGUSR2");
    pause_.pause("key p");
    pause_.toggle("SIGUSR2");
    EXPECT_EQ(log_.progress_lines(),
              (std::vector<std::string>{"mining: paused (SIGUSR2)", "mining: resumed",
                                        "mining: paused (key p)", "mining: resumed"}));
    EXPECT_FALSE(gate_->paused());
}

// The reader hands on every byte as it comes, and ends at the input's end
// or at the run's stop, whichever comes first.
TEST_F(Keys, TheReaderHandsOnEachKeyUntilTheInputEndsOrTheStop) {
    for (const bool end_by_stop : {false, true}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::stop_source run_stop;
        Result<std::unique_ptr<KeyReader>> reader = KeyReader::start(
            ends[0], nullptr, [this](char key) { keys_.handle(key); }, run_stop.get_token());
        ASSERT_TRUE(reader) << reader.error().full();
        ASSERT_EQ(::write(ends[1], "p?", 2), 2);
        EXPECT_TRUE(log_.wait_for_progress("keys: ", 1 + (end_by_stop ? 1 : 0), 10s));
        EXPECT_TRUE(gate_->paused());
        if (end_by_stop)
            run_stop.request_stop();
        else
            ::close(ends[1]);
        reader->reset();  // joins: the end woke it
        pause_.resume();
        ::close(ends[0]);
        if (end_by_stop)
            ::close(ends[1]);
    }
}

}  // namespace
}  // namespace varnholt
