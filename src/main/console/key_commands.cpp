#include "main/console/key_commands.hpp"

#include <chrono>

#include "main/status/status_text.hpp"

namespace varnholt {

const std::string_view KEYS_LINE =
    "keys: h thread rates, s summary, p pause, r resume, ? these keys";

std::vector<std::string> thread_rate_lines(const StatusSnapshot& status) {
    std::vector<std::string> lines;
    lines.push_back("threads: tier=" + status.identity.tier + " kernel=" + status.identity.kernel +
                    " threads=" + std::to_string(status.threads.size()) +
                    " hashrate 10s=" + std::to_string(status.hashrate_10s) + " H/s");
    for (std::size_t i = 0; i < status.threads.size(); ++i)
        lines.push_back("thread " + std::to_string(i) + ": " +
                        std::to_string(status.threads[i].hashrate_10s) + " H/s");
    return lines;
}

KeyCommands::KeyCommands(const MinerStats& stats, MiningPause& pause, LogSink& log)
    : stats_(stats), pause_(pause), log_(log) {}

void KeyCommands::handle(char key) const {
    switch (key) {
        case 'h':
            for (const std::string& line :
                 thread_rate_lines(stats_.snapshot(std::chrono::steady_clock::now())))
                log_.progress(line);
            return;
        case 's':
            log_.progress(summary_line(stats_.snapshot(std::chrono::steady_clock::now())));
            return;
        case 'p':
            pause_.pause("key p");
            return;
        case 'r':
            pause_.resume();
            return;
        case '?':
            log_.progress(KEYS_LINE);
            return;
        default:
            return;
    }
}

}  // namespace varnholt
