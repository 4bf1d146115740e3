// The only translation unit that includes CLI11: it is heavy to compile.
#include "testpool/options.hpp"

#include <CLI/CLI.hpp>

#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>

#include "core/types/hex.hpp"
#include "testpool/after_parsing.hpp"
#include "testpool/decimal_text.hpp"
#include "testpool/pool_state.hpp"
#include "testpool/targets.hpp"
#include "varnholt/build_settings.hpp"

namespace varnholt::testpool {
namespace {

// One day at most between advances, and below, one hour at most for a held long-poll.
constexpr std::uint64_t MAX_ADVANCE_SECS = 86'400;
constexpr std::uint64_t MAX_LONGPOLL_HOLD_SECS = 3'600;

// Expected hashes per share and per block: at about 100 nonces a second a
// miner finds a share every 3 s and a block every 60 s.
constexpr std::uint32_t HASHES_PER_SHARE = 300;
// Twenty times the hashes of a share, so with the default targets about one share in 20 is also
// good enough for a block.
constexpr std::uint32_t HASHES_PER_BLOCK = 6000;

// CLI11 takes an empty string as a pass and any other text as the error. The upper bound is
// enforced by parse_decimal and the lower one here: for 1 to 3600, "3601" does not parse and "0"
// parses but falls short, and both get the same message.
CLI::Validator decimal_in(std::uint64_t min, std::uint64_t max) {
    return CLI::Validator(
        [min, max](std::string& value) -> std::string {
            const std::optional<std::uint64_t> number = parse_decimal(value, max);
            if (number && *number >= min)
                return {};
            return "expected a decimal integer from " + std::to_string(min) + " to " +
                   std::to_string(max) + ", got '" + value + "'";
        },
        "", "N");
}

CLI::Validator decimal_up_to(std::uint64_t max) {
    return decimal_in(0, max);
}

// Accepts exactly what parse_target accepts, so a setter that parses the same text again always
// gets a value.
CLI::Validator hex_digits_64() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (parse_target(value))
                return {};
            return "expected 64 hex digits, got '" + value + "'";
        },
        "", "HEX");
}

// Returns the exit status for a bad command line, so that callers can report and return in one
// expression.
int fail(const std::string& message) {
    std::cerr << "testpool: " << message << "\n";
    std::cerr.flush();
    return 2;
}

// Stores the text straight into `target`, which must therefore outlive parsing. TakeLast lets a
// later option override an earlier one instead of being an error: with --host A --host B the pool
// gets B.
CLI::Option* text(CLI::App& app, const char* name, const char* value_name, std::string& target,
                  const char* help) {
    return app.add_option(name, target, help)
        ->type_name(value_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A text option that sets its field through `set` once CLI11 has checked it.
CLI::Option* checked(CLI::App& app, const char* name, const char* value_name, const char* help,
                     std::function<void(const std::string&)> set) {
    // Repeats are settled as in text: --port 1 --port 2 hands only "2" to `set`.
    return app.add_option_function<std::string>(name, std::move(set), help)
        ->type_name(value_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// One row of the decimal options: N from `min` to `max`, written to `field`,
// whose value before parsing is the default.
struct Decimal {
    const char* name;
    const char* help;
    // Supplies the default and receives the parsed number, so it must already hold its default
    // when the row is made.
    std::uint64_t& field;
    std::uint64_t max;
    std::uint64_t min = 0;
    // Left false where the help should not print a default.
    bool show_default = false;
};

void add_decimals(CLI::App& app, std::initializer_list<Decimal> rows) {
    for (const Decimal& row : rows) {
        // The callback runs later, inside app.parse, when the row is long gone. It therefore binds
        // to the field the row refers to and copies max, and must not capture the row itself.
        CLI::Option* option =
            checked(app, row.name, "N", row.help,
                    [&field = row.field, max = row.max](const std::string& value) {
                        // The check below has passed with the same max by the time this runs, so
                        // the optional holds a value.
                        field = *parse_decimal(value, max);
                    })
                ->check(decimal_in(row.min, row.max));
        // CLI11 sees only a callback here, not the variable behind it, so the help needs the
        // default as text. This does not set the field.
        if (row.show_default)
            option->default_str(std::to_string(row.field));
    }
}

// An HTTP status to answer with in place of the usual one; none unless given.
CLI::Option* add_status(CLI::App& app, const char* name, std::optional<int>& field,
                        const char* help) {
    return checked(app, name, "CODE", help,
                   [&field](const std::string& value) {
                       // Only the upper bound is needed again here; the check has already refused
                       // anything below 100. The optional stays empty when the option is not
                       // given, which is how an unset status differs from a set one.
                       field = static_cast<int>(*parse_decimal(value, 599));
                   })
        ->check(decimal_in(100, 599));
}

// The default shown in the help is read from `field` at this moment, so the caller must assign it
// before the call.
CLI::Option* add_hash(CLI::App& app, const char* name, Hash& field, const char* help) {
    return checked(app, name, "HEX", help,
                   [&field](const std::string& value) { field = *parse_target(value); })
        ->check(hex_digits_64())
        ->default_str(to_hex(field));
}

void add_listening(CLI::App& app, Options& options) {
    // Defaults come before the options are registered, because capture_default_str and default_str
    // read the values as they stand at that point.
    options.host = build_settings::OFFICIAL_POOL_HOST;
    // The miner's own: in a test build 0, where every test gives its pool a port.
    options.port = build_settings::POOL_PORT;
    text(app, "--host", "HOST", options.host, "Address to listen on; must be in 127.0.0.0/8")
        ->capture_default_str();
    checked(app, "--port", "PORT", "Port to listen on (0: any free port, printed when listening)",
            [&options](const std::string& value) {
                // The cast cannot lose bits: 65535 is the largest value that passes, and it fits
                // in 16 bits.
                options.port = static_cast<std::uint16_t>(*parse_decimal(value, 65535));
            })
        ->check(decimal_up_to(65535))
        ->default_str(std::to_string(options.port));
}

void add_chain(CLI::App& app, Options& options, AfterParsing& later) {
    // Both targets must be set before add_hash reads them for the help.
    options.share_target = target_for_one_in(HASHES_PER_SHARE);
    options.block_target = target_for_one_in(HASHES_PER_BLOCK);
    CLI::Option* share_option = add_hash(app, "--share-target", options.share_target,
                                         "Share target, 64 hex digits, byte 0 first");
    add_hash(app, "--block-target", options.block_target,
             "Block target, 64 hex digits, byte 0 first");
    CLI::Option* no_share = app.add_flag_callback(
        "--no-share-target", [&options] { options.share_mode = ShareTargetMode::Omitted; },
        "Omit share_target from work replies (a block-only pool)");
    CLI::Option* null_share = app.add_flag_callback(
        "--null-share-target", [&options] { options.share_mode = ShareTargetMode::Null; },
        "Send \"share_target\":null in work replies");
    // CLI11 applies an exclusion in both directions, so these three pairs cover every combination:
    // a given share target, an omitted one and a null one cannot be mixed, and share_mode never
    // depends on the order of the flags.
    no_share->excludes(null_share)->excludes(share_option);
    null_share->excludes(share_option);
    add_decimals(app, {{"--start-height", "Height of the first job", options.start_height,
                        MAX_SET_HEIGHT, 0, true},
                       {"--advance-secs", "Advance the height every N seconds (0: never)",
                        options.advance_secs, MAX_ADVANCE_SECS, 0, true}});
    // The digits are checked here for form only. The text stays in `later` until finish_options
    // runs, after the whole command line has been read.
    text(app, "--public-key", "HEX", later.public_key,
         "Ed25519 public key that client signatures must verify with")
        ->check(hex_digits_64())
        ->capture_default_str();
}

void add_work_faults(CLI::App& app, WorkFaults& work, AfterParsing& later) {
    // Kept so that the body options can require it: --work-body or --work-body-file without
    // --work-status is a parse error, not a setting silently ignored.
    CLI::Option* status = add_status(app, "--work-status", work.status,
                                     "Answer every work request with this HTTP status");
    CLI::Option* body =
        text(app, "--work-body", "TEXT", work.body, "Body (text/plain) sent with --work-status")
            ->needs(status);
    // Only the path is stored while parsing, in `later` with the other values left for
    // finish_options. It excludes --work-body because both would supply the same body.
    text(app, "--work-body-file", "PATH", later.work_body_file,
         "Body sent with --work-status, this file's bytes as they stand")
        ->needs(status)
        ->excludes(body);
    text(app, "--work-reply-file", "PATH", later.work_reply_file,
         "Answer work requests with 200 and this file's bytes as application/json");
    add_decimals(app, {{"--work-delay-ms", "Wait this long before answering a work request",
                        work.delay_ms, MAX_WAIT_MS}});
    app.add_flag("--truncate-work", work.truncate,
                 "Announce the full length of the work reply, send half, drop the connection");
    app.add_flag("--endless-work-headers", work.endless_headers,
                 "Answer work requests with a status line and a header, then a line of spaces "
                 "and a tab every second, never the empty line that ends the headers (60 s at "
                 "most)");
    // UINT64_MAX sets no limit of its own; it only refuses numbers that do not fit in 64 bits.
    add_decimals(app, {{"--drop-work", "Close the first N work connections without a reply",
                        work.drop_first, UINT64_MAX}});
}

void add_submit_faults(CLI::App& app, SubmitFaults& submit) {
    CLI::Option* status =
        add_status(app, "--submit-status", submit.status,
                   "Answer block submissions with this status after verifying them");
    text(app, "--submit-body", "TEXT", submit.body, "Body (text/plain) sent with --submit-status")
        ->needs(status);
    // The counts and the delay are independent fields, so the options combine: --submit-delay-ms
    // 500 with --slow-submits 2 asks for a 500 ms wait on the first two submissions only, while a
    // slow count without a delay leaves the wait at its default.
    add_decimals(
        app,
        {{"--drop-submits",
          "Close the first N block submission connections without a reply or a verdict",
          submit.drop_first, UINT64_MAX},
         {"--reject-blocks",
          "Answer the first N block submissions 400 after verifying them, without accepting",
          submit.reject_first, UINT64_MAX},
         {"--submit-delay-ms",
          "Wait this long before answering a block submission, after verifying it", submit.delay_ms,
          MAX_WAIT_MS},
         {"--slow-submits",
          "Only the first N block submissions wait --submit-delay-ms; later ones are answered at "
          "once (0: every one waits)",
          submit.slow_first, UINT64_MAX}});
}

void add_chaos_and_ledger(CLI::App& app, Options& options, AfterParsing& later) {
    CLI::Option* chaos =
        checked(app, "--chaos", "SEED",
                "Answer a share of all requests with a fault chosen at random from SEED (dropped "
                "connections, answers past or just within the miner's time-outs, 5xx pages, 4xx, "
                "truncated or malformed work, header drips, heights moved, shares and blocks "
                "rejected, accepted late or called duplicates); the same SEED gives each route "
                "the same faults in the same order",
                [&options](const std::string& value) {
                    // The seed is an optional, and its presence is what turns chaos on in the pool
                    // set-up, so --chaos 0 is a seed like any other.
                    options.chaos.seed = *parse_decimal(value, UINT64_MAX);
                })
            ->check(decimal_up_to(UINT64_MAX));
    // Kept as text because the decimal options take whole numbers only. No validator is attached,
    // so a bad rate is not caught by CLI11 itself.
    text(app, "--chaos-rate", "P", later.chaos_rate,
         "The share of requests --chaos gives a fault, 0 to 1")
        ->needs(chaos)
        ->capture_default_str();
    // An empty path means no ledger: Ledger then opens nothing and read_taken returns empty sets.
    text(app, "--ledger", "PATH", options.ledger_path,
         "Append one JSON line for every work, share and block answer: what was received, "
         "whether it verified, the fault and the answer, and whether the miner got it in time; "
         "read first, so that no share or block an earlier pool took is taken again");
}

void add_share_faults(CLI::App& app, Options& options) {
    // This local name may end with the function: the callbacks bind to the fields inside
    // `options`, not to the reference.
    ShareFaults& share = options.share;
    add_decimals(app, {{"--share-delay-ms", "Wait this long before answering a share",
                        share.delay_ms, MAX_WAIT_MS},
                       {"--reject-shares-every",
                        "Answer every N-th share 400 \"stale share\" after verifying it (0: none)",
                        share.reject_every, UINT64_MAX}});
    // The body option below needs this one, in the same way as for work and submissions.
    CLI::Option* status = add_status(app, "--share-status", share.status,
                                     "Answer shares with this status after verifying them "
                                     "(a 2xx gives way to 409 for a share taken before)");
    text(app, "--share-body", "TEXT", share.body, "Body (text/plain) sent with --share-status")
        ->needs(status);
    app.add_flag("--trust-claimed-hashes", options.trust_claimed_hashes,
                 "Check a share's or block's final hash against the target without recomputing "
                 "its chain (load measurements on a machine the miner shares)");
}

void add_longpoll_faults(CLI::App& app, Options& options) {
    CLI::Option* status =
        add_status(app, "--longpoll-status", options.longpoll.status,
                   "Answer every long-poll at once with this status (body \"not found\" for 404, "
                   "otherwise the push height as JSON)");
    // Goes through a callback because the field is an optional string. An empty value is stored as
    // no body, so it acts as if the option had not been given and the height is sent.
    checked(app, "--longpoll-body", "TEXT",
            "Body (text/html) of the --longpoll-status answers, in place of the height",
            [&options](const std::string& value) {
                options.longpoll.body =
                    value.empty() ? std::nullopt : std::optional<std::string>(value);
            })
        ->needs(status);
    // The minimum is 1, so a hold of 0 is refused while parsing.
    add_decimals(app, {{"--longpoll-hold-secs",
                        "Hold a long-poll at most this long while the push height stays the one "
                        "it asked with",
                        options.longpoll_hold_secs, MAX_LONGPOLL_HOLD_SECS, 1, true}});
}

// Text for the foot of the help only: changing it does not change what the controls accept.
constexpr const char* TEST_CONTROLS =
    "Test controls, POST on loopback, answered 200 \"ok\" or 400 with a reason:\n"
    "  /test/push?height=H         long-polls announce H (held ones wake); work stays\n"
    "  /test/work-height?height=H  work is served at H (up or down); long-polls stay held\n"
    "  /test/height?height=H       both at H, as an advance would\n"
    "  /test/work-status?code=CODE[&body=TEXT]  work answered with CODE (0: normally)\n"
    "  /test/work-delay?ms=N       work requests wait N ms before their answer (0: none)\n"
    "  /test/share-target?hex=HEX  work is served with this share target, and shares are\n"
    "                              judged by it, from now on";

}  // namespace

// Registers every option, parses, then lets finish_options complete what CLI11 could not do alone.
// The registered options keep references into `options` and `later`, so both must stay in place
// until app.parse returns. The caller gets either usable options or the status to exit with, the
// message or help having been printed already.
std::variant<Options, ExitWith> parse_options(int argc, char** argv) {
    CLI::App app{"Local pool for testing varnholt-cpu-miner (loopback only)", "varnholt-testpool"};
    Options options;
    AfterParsing later;
    // In this order in the help.
    add_listening(app, options);
    // The order of these calls sets only the order in the help, since no group uses an option
    // registered by another.
    add_chain(app, options, later);
    add_work_faults(app, options.work, later);
    add_submit_faults(app, options.submit);
    add_chaos_and_ledger(app, options, later);
    add_share_faults(app, options);
    add_longpoll_faults(app, options);
    app.footer(TEST_CONTROLS);

    try {
        // Validators run before the callbacks that store values, which is what lets the setters
        // dereference their parse results unchecked.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CLI11's CallForHelp derives from ParseError, so this handler has to stay ahead of the
        // next one, which would report a request for help as an error with status 2.
        std::cout << app.help();
        std::cout.flush();
        return ExitWith{0};
    } catch (const CLI::ParseError& error) {
        return ExitWith{fail(error.what())};
    }
    // Runs only after a successful parse, when every option has its final value. A problem found
    // here ends like a parse error: message on stderr, status 2.
    if (const std::optional<std::string> problem = finish_options(later, options))
        return ExitWith{fail(*problem)};
    return options;
}

}  // namespace varnholt::testpool
