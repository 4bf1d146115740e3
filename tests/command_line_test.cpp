// The real binary, run with each kind of command line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "main/command_line.hpp"
#include "support/miner_command.hpp"
#include "support/subprocess.hpp"
#include "varnholt/build_settings.hpp"

namespace varnholt {
namespace {

// Compared in full, including the final newline, so a change to the program's wording must be
// repeated here.
const std::string POOL_LOCKED =
    "Error: pool-locked build — run with --pool-url <pool> --address <hex> (see the pool's "
    "connect page)\n";

// Selects which exit status and which streams the test expects. Parsed still means a failing run,
// because none of those cases gives a pool URL.
enum class Outcome { Parsed, ParseError, Help, Version };

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    Outcome outcome;
    // Left empty, it matches whatever was printed, since searching for an empty string succeeds at
    // position 0. Such cases check only the general shape of the error.
    const char* error_contains = "";
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the same namespace as
// the struct.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// Runs the built program once per case and checks exit status, standard output and standard error
// together. The status alone tells a usage error (2) from a run that parsed and then stopped (1).
TEST_P(CommandLine, ExitStatusAndStreams) {
    const CommandLineCase& c = GetParam();
    const test::ProcessOutput run = test::run_process(test::miner_command(c.args));
    // Comes first because a run that timed out has no meaningful exit status to compare.
    ASSERT_FALSE(run.timed_out);
    switch (c.outcome) {
        case Outcome::Parsed:
            // Parsing succeeded; without --pool-url the run stops pool-locked.
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, POOL_LOCKED);
            break;
        case Outcome::ParseError:
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_EQ(run.out, "");
            // Parse errors start with a lower-case "error: ", unlike the pool-locked message with
            // its capital letter, so the two cannot be confused.
            EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
            EXPECT_NE(run.err.find(c.error_contains), std::string::npos) << run.err;
            // The newlines on both sides require the usage text to stand on a line of its own.
            EXPECT_NE(run.err.find("\nUsage: varnholt-cpu-miner [OPTIONS]\n"), std::string::npos);
            EXPECT_NE(run.err.find("try '--help'"), std::string::npos);
            break;
        case Outcome::Help:
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.err, "");
            // Only the opening line is checked here, and the separate help test below looks at the
            // option texts.
            EXPECT_TRUE(run.out.starts_with("CPU getwork miner for the VORNA varnholt pool\n"));
            break;
        case Outcome::Version:
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out,
                      "varnholt-cpu-miner " + std::string(build_settings::PROGRAM_VERSION) + "\n");
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{"no_arguments", {}, Outcome::Parsed},
        CommandLineCase{"node_and_address_without_pool_url",
                        {"--node", "http://127.0.0.1:1", "--address", std::string(64, 'a')},
                        Outcome::Parsed},
        CommandLineCase{"threads_plus_sign", {"--threads", "+4"}, Outcome::Parsed},
        CommandLineCase{"threads_max_u64", {"--threads", "18446744073709551615"}, Outcome::Parsed},
        CommandLineCase{"threads_zero_equals_form", {"--threads=0"}, Outcome::Parsed},
        CommandLineCase{"poll_secs_zero", {"--poll-secs", "0"}, Outcome::Parsed},
        CommandLineCase{"empty_worker", {"--worker", ""}, Outcome::Parsed},
        CommandLineCase{"empty_worker_equals_form", {"--worker="}, Outcome::Parsed},
        CommandLineCase{"api_listen_loopback", {"--api-listen", "127.0.0.1:9100"}, Outcome::Parsed},
        CommandLineCase{"api_listen_any_address", {"--api-listen=0.0.0.0:0"}, Outcome::Parsed},
        CommandLineCase{"api_listen_empty_is_off", {"--api-listen", ""}, Outcome::Parsed},
        CommandLineCase{"api_listen_ipv6", {"--api-listen", "[::1]:65535"}, Outcome::Parsed},
        CommandLineCase{"api_listen_host_name",
                        {"--api-listen", "localhost:9100"},
                        Outcome::ParseError,
                        "expected an IP address and a port"},
        CommandLineCase{
            "api_listen_no_port", {"--api-listen", "127.0.0.1"}, Outcome::ParseError, "127.0.0.1"},
        CommandLineCase{"api_listen_port_beyond_16_bits",
                        {"--api-listen", "127.0.0.1:65536"},
                        Outcome::ParseError},
        CommandLineCase{
            "api_listen_signed_port", {"--api-listen", "127.0.0.1:+80"}, Outcome::ParseError},
        CommandLineCase{
            "api_listen_ipv6_without_brackets", {"--api-listen", "::1:9100"}, Outcome::ParseError},
        CommandLineCase{
            "api_listen_short_address", {"--api-listen", "127.1:9100"}, Outcome::ParseError},
        CommandLineCase{"benchmark_zero",
                        {"--benchmark", "0"},
                        Outcome::ParseError,
                        "invalid value '0': expected whole seconds from 1 to 3600"},
        CommandLineCase{"benchmark_beyond_an_hour", {"--benchmark", "3601"}, Outcome::ParseError},
        CommandLineCase{"benchmark_fraction", {"--benchmark", "0.5"}, Outcome::ParseError, "0.5"},
        CommandLineCase{"benchmark_missing_value", {"--benchmark"}, Outcome::ParseError},
        CommandLineCase{"threads_negative", {"--threads", "-1"}, Outcome::ParseError},
        CommandLineCase{
            "threads_negative_equals_form", {"--threads=-1"}, Outcome::ParseError, "--threads"},
        CommandLineCase{"threads_fraction", {"--threads", "1.5"}, Outcome::ParseError, "1.5"},
        CommandLineCase{"threads_hex", {"--threads", "0x10"}, Outcome::ParseError, "0x10"},
        CommandLineCase{"threads_two_signs", {"--threads", "++4"}, Outcome::ParseError},
        CommandLineCase{"threads_space", {"--threads", " 4"}, Outcome::ParseError},
        CommandLineCase{"threads_beyond_u64",
                        {"--threads", "18446744073709551616"},
                        Outcome::ParseError,
                        "18446744073709551616"},
        CommandLineCase{"poll_secs_empty", {"--poll-secs", ""}, Outcome::ParseError, "--poll-secs"},
        CommandLineCase{"poll_secs_empty_equals_form", {"--poll-secs="}, Outcome::ParseError},
        CommandLineCase{"poll_secs_missing_value", {"--poll-secs"}, Outcome::ParseError},
        CommandLineCase{"worker_repeated",
                        {"--worker", "a", "--worker", "b"},
                        Outcome::ParseError,
                        "cannot be used multiple times"},
        CommandLineCase{"threads_repeated_same_value",
                        {"--threads", "1", "--threads=1"},
                        Outcome::ParseError,
                        "cannot be used multiple times"},
        CommandLineCase{"unknown_option", {"--solo"}, Outcome::ParseError, "--solo"},
        CommandLineCase{"short_option_not_defined", {"-t", "4"}, Outcome::ParseError},
        CommandLineCase{"positional_argument", {"mine"}, Outcome::ParseError, "mine"},
        CommandLineCase{"help", {"--help"}, Outcome::Help},
        CommandLineCase{"help_short", {"-h"}, Outcome::Help},
        CommandLineCase{"version", {"--version"}, Outcome::Version},
        CommandLineCase{"version_short", {"-V"}, Outcome::Version}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CommandLineHelp, ListsEveryOptionWithValueNameDefaultAndHelpText) {
    const test::ProcessOutput run = test::run_process(test::miner_command({"--help"}));
    const std::vector<std::string> expected = {
        "Usage: varnholt-cpu-miner [OPTIONS]",
        "--node NODE",
        "Base URL of the central node for SOLO/direct mining. Internal builds only (`--features "
        "solo`); compiled out of the public binary",
        "--pool-url POOL_URL",
        "Base URL of the VORNA pool. When set, the miner uses the pool protocol and requires "
        "--address. The build only accepts the official pool",
        "--address ADDRESS",
        "Payout address (64-hex = 32 bytes) to mine to via the pool. The pool watermarks the "
        "coinbase with this address; the pool credits THIS address",
        "--worker WORKER [default: cpu-worker]",
        "Worker name (for logs / pool aggregation)",
        "--threads THREADS [default: 0]",
        "Number of mining threads (0 = all available cores)",
        "--poll-secs POLL_SECS [default: 2]",
        "How often (seconds) to re-poll for a new tip to abandon stale work",
        "--api-listen HOST:PORT",
        "--benchmark SECONDS",
        "Measure this machine instead of mining",
        "--no-color",
        "-h,--help",
        "-V,--version",
    };
    for (const std::string& text : expected) {
        EXPECT_NE(run.out.find(text), std::string::npos) << "missing: " << text;
    }
    // Options appear in their documented order.
    EXPECT_LT(run.out.find("--node"), run.out.find("--pool-url"));
    EXPECT_LT(run.out.find("--pool-url"), run.out.find("--address ADDRESS"));
    EXPECT_LT(run.out.find("--address ADDRESS"), run.out.find("--worker"));
    EXPECT_LT(run.out.find("--worker"), run.out.find("--threads"));
    EXPECT_LT(run.out.find("--threads"), run.out.find("--poll-secs"));
    EXPECT_LT(run.out.find("--api-listen"), run.out.find("--benchmark"));
}

// The argument vector includes the program name in first place, as main receives it.
struct ParsedCase {
    std::vector<const char*> argv;
    Args expected;
};

TEST(ParseCommandLine, FillsArgsWithValuesAndDefaults) {
    Args defaults;
    Args full;
    full.node = "n";
    full.pool_url = "http://127.0.0.1:8090";
    full.address = " aa ";
    full.worker = "";
    full.threads = 4;
    full.poll_secs = 0;
    full.benchmark_seconds = 7;
    full.no_color = true;
    Args an_hour_benchmark;
    an_hour_benchmark.benchmark_seconds = 3600;
    const std::vector<ParsedCase> cases = {
        {{"miner"}, defaults},
        {{"miner", "--node=n", "--pool-url", "http://127.0.0.1:8090", "--address", " aa ",
          "--worker=", "--threads", "+4", "--poll-secs", "0", "--benchmark", "7", "--no-color"},
         full},
        {{"miner", "--benchmark=+3600"}, an_hour_benchmark},
    };
    for (const ParsedCase& c : cases) {
        std::ostringstream out, err;
        auto parsed = parse_command_line(c.argv, out, err);
        ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << err.str();
        const Args& args = std::get<Args>(parsed);
        EXPECT_EQ(args.node, c.expected.node);
        EXPECT_EQ(args.pool_url, c.expected.pool_url);
        EXPECT_EQ(args.address, c.expected.address);
        EXPECT_EQ(args.worker, c.expected.worker);
        EXPECT_EQ(args.threads, c.expected.threads);
        EXPECT_EQ(args.poll_secs, c.expected.poll_secs);
        EXPECT_EQ(args.benchmark_seconds, c.expected.benchmark_seconds);
        EXPECT_EQ(args.no_color, c.expected.no_color);
    }
}

}  // namespace
}  // namespace varnholt
