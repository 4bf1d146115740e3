// The only translation unit that includes CLI11: it is heavy to compile.
#include "testpool/options.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "core/types/hex.hpp"
#include "testpool/decimal_text.hpp"
#include "testpool/pool_state.hpp"
#include "testpool/targets.hpp"
#include "varnholt/build_settings.hpp"
#include "varnholt/signing_public_key.hpp"

namespace varnholt::testpool {
namespace {

constexpr std::uint64_t MAX_ADVANCE_SECS = 86'400;
constexpr std::uint64_t MAX_LONGPOLL_HOLD_SECS = 3'600;

// Expected hashes per share and per block: at about 100 nonces a second a
// miner finds a share every 3 s and a block every 60 s.
constexpr std::uint32_t HASHES_PER_SHARE = 300;
constexpr std::uint32_t HASHES_PER_BLOCK = 6000;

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

CLI::Validator hex_digits_64() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (parse_target(value))
                return {};
            return "expected 64 hex digits, got '" + value + "'";
        },
        "", "HEX");
}

// Dotted-quad IPv4 with 127 as its first octet: the pool must never be
// reachable from outside this machine.
bool is_loopback_literal(const std::string& host) {
    std::istringstream pieces(host);
    std::string octet;
    int count = 0;
    while (std::getline(pieces, octet, '.')) {
        // A leading zero would read as octal to some resolvers.
        if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0') ||
            !parse_decimal(octet, 255))
            return false;
        if (count == 0 && octet != "127")
            return false;
        ++count;
    }
    return count == 4 && host.back() != '.';
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

int fail(const std::string& message) {
    std::cerr << "testpool: " << message << "\n";
    std::cerr.flush();
    return 2;
}

}  // namespace

std::variant<Options, ExitWith> parse_options(int argc, char** argv) {
    CLI::App app{"Local pool for testing varnholt-cpu-miner (loopback only)", "varnholt-testpool"};

    std::string host(build_settings::OFFICIAL_POOL_HOST);
    std::string port = std::to_string(build_settings::POOL_PORT);
    std::string share_target = to_hex(target_for_one_in(HASHES_PER_SHARE));
    std::string block_target = to_hex(target_for_one_in(HASHES_PER_BLOCK));
    bool no_share_target = false;
    bool null_share_target = false;
    std::string start_height = "1";
    std::string advance_secs = "0";
    std::string public_key(build_settings::SIGNING_PUBLIC_KEY_HEX);
    std::string work_status, work_body, work_body_file, work_reply_file, work_delay_ms = "0",
                                                                         drop_work = "0";
    bool truncate_work = false;
    bool endless_work_headers = false;
    std::string submit_status, submit_body, drop_submits = "0", reject_blocks = "0";
    std::string share_status, share_body, share_delay_ms = "0", reject_shares_every = "0",
                                          submit_delay_ms = "0", slow_submits = "0";
    std::string longpoll_status, longpoll_body, longpoll_hold_secs = "25";
    std::string chaos_seed, chaos_rate = "0.3", ledger_path;
    bool trust_claimed_hashes = false;

    auto text = [&](const char* name, const char* value_name, std::string& target,
                    const char* help) {
        return app.add_option(name, target, help)
            ->type_name(value_name)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    text("--host", "HOST", host, "Address to listen on; must be in 127.0.0.0/8")
        ->capture_default_str();
    text("--port", "PORT", port, "Port to listen on (0: any free port, printed when listening)")
        ->check(decimal_up_to(65535))
        ->capture_default_str();
    CLI::Option* share_option =
        text("--share-target", "HEX", share_target, "Share target, 64 hex digits, byte 0 first")
            ->check(hex_digits_64())
            ->capture_default_str();
    text("--block-target", "HEX", block_target, "Block target, 64 hex digits, byte 0 first")
        ->check(hex_digits_64())
        ->capture_default_str();
    CLI::Option* no_share = app.add_flag("--no-share-target", no_share_target,
                                         "Omit share_target from work replies (a block-only pool)");
    CLI::Option* null_share = app.add_flag("--null-share-target", null_share_target,
                                           "Send \"share_target\":null in work replies");
    no_share->excludes(null_share)->excludes(share_option);
    null_share->excludes(share_option);
    text("--start-height", "N", start_height, "Height of the first job")
        ->check(decimal_up_to(MAX_SET_HEIGHT))
        ->capture_default_str();
    text("--advance-secs", "N", advance_secs, "Advance the height every N seconds (0: never)")
        ->check(decimal_up_to(MAX_ADVANCE_SECS))
        ->capture_default_str();
    text("--public-key", "HEX", public_key,
         "Ed25519 public key that client signatures must verify with")
        ->check(hex_digits_64())
        ->capture_default_str();

    CLI::Option* work_status_option = text("--work-status", "CODE", work_status,
                                           "Answer every work request with this HTTP status")
                                          ->check(decimal_in(100, 599));
    CLI::Option* work_body_option =
        text("--work-body", "TEXT", work_body, "Body (text/plain) sent with --work-status")
            ->needs(work_status_option);
    text("--work-body-file", "PATH", work_body_file,
         "Body sent with --work-status, this file's bytes as they stand")
        ->needs(work_status_option)
        ->excludes(work_body_option);
    text("--work-reply-file", "PATH", work_reply_file,
         "Answer work requests with 200 and this file's bytes as application/json");
    text("--work-delay-ms", "N", work_delay_ms, "Wait this long before answering a work request")
        ->check(decimal_up_to(MAX_WAIT_MS));
    app.add_flag("--truncate-work", truncate_work,
                 "Announce the full length of the work reply, send half, drop the connection");
    app.add_flag("--endless-work-headers", endless_work_headers,
                 "Answer work requests with a status line and a header, then a line of spaces "
                 "and a tab every second, never the empty line that ends the headers (60 s at "
                 "most)");
    text("--drop-work", "N", drop_work, "Close the first N work connections without a reply")
        ->check(decimal_up_to(UINT64_MAX));
    CLI::Option* submit_status_option =
        text("--submit-status", "CODE", submit_status,
             "Answer block submissions with this status after verifying them")
            ->check(decimal_in(100, 599));
    text("--submit-body", "TEXT", submit_body, "Body (text/plain) sent with --submit-status")
        ->needs(submit_status_option);
    text("--drop-submits", "N", drop_submits,
         "Close the first N block submission connections without a reply or a verdict")
        ->check(decimal_up_to(UINT64_MAX));
    text("--reject-blocks", "N", reject_blocks,
         "Answer the first N block submissions 400 after verifying them, without accepting")
        ->check(decimal_up_to(UINT64_MAX));
    text("--submit-delay-ms", "N", submit_delay_ms,
         "Wait this long before answering a block submission, after verifying it")
        ->check(decimal_up_to(MAX_WAIT_MS));
    text("--slow-submits", "N", slow_submits,
         "Only the first N block submissions wait --submit-delay-ms; later ones are answered at "
         "once (0: every one waits)")
        ->check(decimal_up_to(UINT64_MAX));
    CLI::Option* chaos_option =
        text("--chaos", "SEED", chaos_seed,
             "Answer a share of all requests with a fault chosen at random from SEED (dropped "
             "connections, answers past or just within the miner's time-outs, 5xx pages, 4xx, "
             "truncated or malformed work, header drips, heights moved, shares and blocks "
             "rejected, accepted late or called duplicates); the same SEED gives each route "
             "the same faults in the same order")
            ->check(decimal_up_to(UINT64_MAX));
    text("--chaos-rate", "P", chaos_rate, "The share of requests --chaos gives a fault, 0 to 1")
        ->needs(chaos_option)
        ->capture_default_str();
    text("--ledger", "PATH", ledger_path,
         "Append one JSON line for every work, share and block answer: what was received, "
         "whether it verified, the fault and the answer, and whether the miner got it in time; "
         "read first, so that no share or block an earlier pool took is taken again");
    text("--share-delay-ms", "N", share_delay_ms, "Wait this long before answering a share")
        ->check(decimal_up_to(MAX_WAIT_MS));
    text("--reject-shares-every", "N", reject_shares_every,
         "Answer every N-th share 400 \"stale share\" after verifying it (0: none)")
        ->check(decimal_up_to(UINT64_MAX));
    CLI::Option* share_status_option = text("--share-status", "CODE", share_status,
                                            "Answer shares with this status after verifying them "
                                            "(a 2xx gives way to 409 for a share taken before)")
                                           ->check(decimal_in(100, 599));
    text("--share-body", "TEXT", share_body, "Body (text/plain) sent with --share-status")
        ->needs(share_status_option);
    app.add_flag("--trust-claimed-hashes", trust_claimed_hashes,
                 "Check a share's or block's final hash against the target without recomputing "
                 "its chain (load measurements on a machine the miner shares)");
    CLI::Option* longpoll_status_option =
        text("--longpoll-status", "CODE", longpoll_status,
             "Answer every long-poll at once with this status (body \"not found\" for 404, "
             "otherwise the push height as JSON)")
            ->check(decimal_in(100, 599));
    text("--longpoll-body", "TEXT", longpoll_body,
         "Body (text/html) of the --longpoll-status answers, in place of the height")
        ->needs(longpoll_status_option);
    text("--longpoll-hold-secs", "N", longpoll_hold_secs,
         "Hold a long-poll at most this long while the push height stays the one it asked with")
        ->check(decimal_in(1, MAX_LONGPOLL_HOLD_SECS))
        ->capture_default_str();

    app.footer(
        "Test controls, POST on loopback, answered 200 \"ok\" or 400 with a reason:\n"
        "  /test/push?height=H         long-polls announce H (held ones wake); work stays\n"
        "  /test/work-height?height=H  work is served at H (up or down); long-polls stay held\n"
        "  /test/height?height=H       both at H, as an advance would\n"
        "  /test/work-status?code=CODE[&body=TEXT]  work answered with CODE (0: normally)\n"
        "  /test/work-delay?ms=N       work requests wait N ms before their answer (0: none)\n"
        "  /test/share-target?hex=HEX  work is served with this share target, and shares are\n"
        "                              judged by it, from now on");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        std::cout.flush();
        return ExitWith{0};
    } catch (const CLI::ParseError& error) {
        return ExitWith{fail(error.what())};
    }

    if (!is_loopback_literal(host))
        return ExitWith{fail("--host must be an IPv4 address in 127.0.0.0/8, got '" + host + "'")};

    Options options;
    options.host = host;
    options.port = static_cast<std::uint16_t>(*parse_decimal(port, 65535));
    options.share_target = *parse_target(share_target);
    options.block_target = *parse_target(block_target);
    options.share_mode = no_share_target     ? ShareTargetMode::Omitted
                         : null_share_target ? ShareTargetMode::Null
                                             : ShareTargetMode::Sent;
    options.start_height = *parse_decimal(start_height, MAX_SET_HEIGHT);
    options.advance_secs = *parse_decimal(advance_secs, MAX_ADVANCE_SECS);
    options.longpoll_hold_secs = *parse_decimal(longpoll_hold_secs, MAX_LONGPOLL_HOLD_SECS);
    Result<PublicKey> key = parse_public_key(public_key);
    if (!key)
        return ExitWith{fail("--public-key: " + key.error().full())};
    options.public_key = *key;

    if (!work_status.empty()) {
        options.work.status = static_cast<int>(*parse_decimal(work_status, 599));
        options.work.body = work_body;
        if (!work_body_file.empty()) {
            const std::optional<std::string> bytes = read_file(work_body_file);
            if (!bytes)
                return ExitWith{fail("cannot read --work-body-file '" + work_body_file + "'")};
            options.work.body = *bytes;
        }
    }
    if (!work_reply_file.empty()) {
        options.work.reply_file_bytes = read_file(work_reply_file);
        if (!options.work.reply_file_bytes)
            return ExitWith{fail("cannot read --work-reply-file '" + work_reply_file + "'")};
    }
    options.work.delay_ms = *parse_decimal(work_delay_ms, MAX_WAIT_MS);
    options.work.truncate = truncate_work;
    options.work.endless_headers = endless_work_headers;
    options.work.drop_first = *parse_decimal(drop_work, UINT64_MAX);
    if (!submit_status.empty()) {
        options.submit.status = static_cast<int>(*parse_decimal(submit_status, 599));
        options.submit.body = submit_body;
    }
    options.submit.drop_first = *parse_decimal(drop_submits, UINT64_MAX);
    options.submit.reject_first = *parse_decimal(reject_blocks, UINT64_MAX);
    options.share.delay_ms = *parse_decimal(share_delay_ms, MAX_WAIT_MS);
    options.share.reject_every = *parse_decimal(reject_shares_every, UINT64_MAX);
    options.submit.delay_ms = *parse_decimal(submit_delay_ms, MAX_WAIT_MS);
    options.submit.slow_first = *parse_decimal(slow_submits, UINT64_MAX);
    if (!share_status.empty()) {
        options.share.status = static_cast<int>(*parse_decimal(share_status, 599));
        options.share.body = share_body;
    }
    if (!longpoll_status.empty()) {
        options.longpoll.status = static_cast<int>(*parse_decimal(longpoll_status, 599));
        if (!longpoll_body.empty())
            options.longpoll.body = longpoll_body;
    }
    options.trust_claimed_hashes = trust_claimed_hashes;
    if (!chaos_seed.empty()) {
        options.chaos.seed = *parse_decimal(chaos_seed, UINT64_MAX);
        double rate = -1;
        const auto [end, error] =
            std::from_chars(chaos_rate.data(), chaos_rate.data() + chaos_rate.size(), rate);
        if (error != std::errc() || end != chaos_rate.data() + chaos_rate.size() || !(rate >= 0) ||
            rate > 1)
            return ExitWith{fail("--chaos-rate: a number from 0 to 1, not '" + chaos_rate + "'")};
        options.chaos.rate = rate;
    }
    options.ledger_path = ledger_path;
    return options;
}

}  // namespace varnholt::testpool
