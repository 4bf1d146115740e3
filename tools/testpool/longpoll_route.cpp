#include <httplib.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include "testpool/routes.hpp"

namespace varnholt::testpool {
namespace {

constexpr std::chrono::milliseconds LONGPOLL_HOLD{25'000};

std::optional<std::uint64_t> parse_height(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

void install_longpoll_route(httplib::Server& server, PoolContext& context) {
    server.Get("/pool/longpoll", [&context](const httplib::Request& request,
                                            httplib::Response& response) {
        const std::optional<std::uint64_t> seen = parse_height(request.get_param_value("height"));
        // Without a height to compare against there is nothing to wait for.
        const std::uint64_t now =
            seen ? context.state.wait_for_change(*seen, LONGPOLL_HOLD) : context.state.height();
        context.counters.longpolls.fetch_add(1);
        context.log.line("longpoll: height=" + std::to_string(now));
        response.status = 200;
        response.set_content("{\"height\":" + std::to_string(now) + "}", "application/json");
    });
}

}  // namespace varnholt::testpool
