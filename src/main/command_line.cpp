// The only translation unit that includes CLI11: it is heavy to compile.
#include "main/command_line.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <string>
#include <vector>

#include "varnholt/build_settings.hpp"

namespace varnholt {
namespace {

constexpr const char* ABOUT = "CPU getwork miner for the VORNA varnholt pool";
constexpr const char* USAGE = "Usage: varnholt-cpu-miner [OPTIONS]";

// Unsigned decimal, one optional leading '+', nothing else; CLI11's own
// conversion would wrap -1 around and accept hex and octal forms.
std::optional<std::uint64_t> parse_strict_u64(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // This also catches a lone "+", whose sign was removed above.
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t value = 0;
    // The characters are known to be digits, so the error left to catch is overflow:
    // 18446744073709551615 passes, and one more gives result_out_of_range.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

CLI::Validator unsigned_64_bit() {
    // CLI11 takes an empty string as acceptance and other text as the error message. The
    // description stays empty because CLI11 would append it to the value name, in the help and in
    // the repeated-option message.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (parse_strict_u64(value))
                return {};
            return "invalid value '" + value +
                   "': expected an unsigned decimal integer from 0 to 18446744073709551615";
        },
        "", "u64");
}

CLI::Validator api_address() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // Empty text passes, so that "--api-listen=" is accepted and read as off after the
            // parse.
            if (value.empty() || parse_api_address(value))
                return {};
            return "invalid value '" + value +
                   "': expected an IP address and a port, such as 127.0.0.1:9100 or [::1]:9100";
        },
        "", "HOST:PORT");
}

// A measurement needs at least a second to say anything, and an hour says
// all it can.
constexpr std::uint64_t LONGEST_BENCHMARK_SECONDS = 3600;

CLI::Validator seconds_to_measure() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            const std::optional<std::uint64_t> seconds = parse_strict_u64(value);
            if (seconds && *seconds >= 1 && *seconds <= LONGEST_BENCHMARK_SECONDS)
                return {};
            return "invalid value '" + value + "': expected whole seconds from 1 to " +
                   std::to_string(LONGEST_BENCHMARK_SECONDS);
        },
        "", "SECONDS");
}

struct OptionSpec {
    const char* name;
    const char* value_name;
    const char* help;
};

// Value names and defaults as "--worker WORKER [default: cpu-worker]".
class MinerHelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string text;
        if (option->get_type_size() == 0)
            return text;
        text += " " + option->get_type_name();
        if (!option->get_default_str().empty()) {
            text += " [default: " + option->get_default_str() + "]";
        }
        return text;
    }
};

// "--worker=" names an empty value, which CLI11 would otherwise read as a
// missing one; spelling it as two arguments keeps the empty text.
std::vector<std::string> arguments_for_cli11(std::span<const char* const> argv) {
    std::vector<std::string> arguments;
    // argv[0] is the program's own name and is not passed on.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        std::string argument = argv[i];
        // The first '=' must also be the last character: "--worker=" becomes "--worker" and an
        // empty argument, while "--worker=a=" passes through whole. The size test leaves out
        // "--=", which names no option.
        if (argument.size() > 3 && argument.starts_with("--") && argument.back() == '=' &&
            argument.find('=') == argument.size() - 1) {
            argument.pop_back();
            arguments.push_back(std::move(argument));
            arguments.emplace_back();
        } else {
            arguments.push_back(std::move(argument));
        }
    }
    // CLI11 takes its argument list back to front.
    return {arguments.rbegin(), arguments.rend()};
}

void report_parse_error(std::ostream& err, const std::string& message) {
    err << "error: " << message << "\n\n" << USAGE << "\n\nFor more information, try '--help'.\n";
    err.flush();
}

}  // namespace

std::variant<Args, ExitRequest> parse_command_line(std::span<const char* const> argv,
                                                   std::ostream& out, std::ostream& err) {
    CLI::App app{ABOUT, PROGRAM_NAME};
    app.set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " +
                                             std::string(build_settings::PROGRAM_VERSION));
    auto formatter = std::make_shared<MinerHelpFormatter>();
    formatter->column_width(44);
    app.formatter(formatter);

    std::string node, pool_url, address, worker = "cpu-worker", threads = "0", poll_secs = "2",
                                         api_listen, benchmark;
    std::vector<CLI::Option*> options;
    auto add = [&](const OptionSpec& spec, std::string& target) {
        CLI::Option* option =
            app.add_option(spec.name, target, spec.help)->type_name(spec.value_name);
        // Taking the last value keeps CLI11 from throwing its own message; a
        // repeated option is rejected below in the words users expect.
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        options.push_back(option);
        return option;
    };
    add({"--node", "NODE",
         "Base URL of the central node for SOLO/direct mining. Internal builds only "
         "(`--features solo`); compiled out of the public binary"},
        node);
    add({"--pool-url", "POOL_URL",
         "Base URL of the VORNA pool. When set, the miner uses the pool protocol and requires "
         "--address. The build only accepts the official pool"},
        pool_url);
    add({"--address", "ADDRESS",
         "Payout address (64-hex = 32 bytes) to mine to via the pool. The pool watermarks the "
         "coinbase with this address; the pool credits THIS address"},
        address);
    add({"--worker", "WORKER", "Worker name (for logs / pool aggregation)"}, worker)
        ->default_str("cpu-worker");
    add({"--threads", "THREADS", "Number of mining threads (0 = all available cores)"}, threads)
        ->default_str("0")
        ->check(unsigned_64_bit());
    add({"--poll-secs", "POLL_SECS",
         "How often (seconds) to re-poll for a new tip to abandon stale work"},
        poll_secs)
        ->default_str("2")
        ->check(unsigned_64_bit());
    add({"--api-listen", "HOST:PORT",
         "Serve the status API (/metrics for Prometheus, /summary, /healthz) on this IP "
         "address and port, e.g. 127.0.0.1:9100 (0.0.0.0:9100 in a container); off when not "
         "given or empty"},
        api_listen)
        ->check(api_address());
    add({"--benchmark", "SECONDS",
         "Measure this machine instead of mining, for about SECONDS in all: each hashing "
         "kernel, first checked against the published proof-of-work answers, on one thread, "
         "half the processors and all of them, then the kernel and threads the miner would "
         "use; needs no pool or address and sends nothing"},
        benchmark)
        ->check(seconds_to_measure());
    bool no_color = false;
    app.add_flag("--no-color", no_color,
                 "No colours on a terminal (so does a non-empty NO_COLOR); a pipe, a file and "
                 "the journal never get any");

    std::vector<std::string> arguments = arguments_for_cli11(argv);
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        out.flush();
        return ExitRequest{0};
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << "\n";
        out.flush();
        return ExitRequest{0};
    } catch (const CLI::ParseError& error) {
        report_parse_error(err, error.what());
        return ExitRequest{2};
    }
    for (const CLI::Option* option : options) {
        if (option->count() > 1) {
            report_parse_error(err, "the argument '" + option->get_name() + " <" +
                                        option->get_type_name() +
                                        ">' cannot be used multiple times");
            return ExitRequest{2};
        }
    }

    Args args;
    auto given = [&](std::size_t index, const std::string& value) -> std::optional<std::string> {
        if (options[index]->count() == 0)
            return std::nullopt;
        return value;
    };
    args.node = given(0, node);
    args.pool_url = given(1, pool_url);
    args.address = given(2, address);
    args.worker = worker;
    args.threads = *parse_strict_u64(threads);
    args.poll_secs = *parse_strict_u64(poll_secs);
    // Empty is off too, so that a service's environment file can leave it unset.
    if (options[6]->count() > 0 && !api_listen.empty())
        args.api_listen = parse_api_address(api_listen);
    if (options[7]->count() > 0)
        args.benchmark_seconds = parse_strict_u64(benchmark);
    args.no_color = no_color;
    return args;
}

}  // namespace varnholt
