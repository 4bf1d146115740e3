#include "testpool/after_parsing.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testpool/decimal_text.hpp"

namespace varnholt::testpool {
namespace {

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

}  // namespace

std::optional<std::string> finish_options(const AfterParsing& later, Options& options) {
    if (!is_loopback_literal(options.host))
        return "--host must be an IPv4 address in 127.0.0.0/8, got '" + options.host + "'";
    Result<PublicKey> key = parse_public_key(later.public_key);
    if (!key)
        return "--public-key: " + key.error().full();
    options.public_key = *key;
    if (!later.work_body_file.empty()) {
        const std::optional<std::string> bytes = read_file(later.work_body_file);
        if (!bytes)
            return "cannot read --work-body-file '" + later.work_body_file + "'";
        options.work.body = *bytes;
    }
    if (!later.work_reply_file.empty()) {
        options.work.reply_file_bytes = read_file(later.work_reply_file);
        if (!options.work.reply_file_bytes)
            return "cannot read --work-reply-file '" + later.work_reply_file + "'";
    }
    if (options.chaos.seed) {
        const std::string& text = later.chaos_rate;
        double rate = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
        if (error != std::errc() || end != text.data() + text.size() || !(rate >= 0) || rate > 1)
            return "--chaos-rate: a number from 0 to 1, not '" + text + "'";
        options.chaos.rate = rate;
    }
    return std::nullopt;
}

}  // namespace varnholt::testpool
