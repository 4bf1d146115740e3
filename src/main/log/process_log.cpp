#include <unistd.h>

#include <cerrno>
#include <string>

#include "main/log/log_sink.hpp"

namespace varnholt {
namespace {

// A line that cannot be written (closed pipe, full disk) is dropped: the miner
// runs unattended and must keep mining whatever happens to its output.
void write_line(int fd, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void ProcessLog::progress(std::string_view line) {
    std::lock_guard guard(write_mutex_);
    write_line(STDOUT_FILENO, line);
}

void ProcessLog::problem(std::string_view line) {
    std::lock_guard guard(write_mutex_);
    write_line(STDERR_FILENO, line);
}

}  // namespace varnholt
