#include "support/terminal_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace varnholt::test {

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv) {
    if (::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0)
        std::abort();
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // A session of its own, whose controlling terminal this one is.
        ::setsid();
        (void)::ioctl(terminal_, TIOCSCTTY, 0);
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(terminal_, fd);
        ::close(terminal_);
        ::close(controller_);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::fcntl(controller_, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    reader_ = std::jthread([this](const std::stop_token& stop) { read_output(stop); });
}

TerminalProcess::~TerminalProcess() {
    if (!wait_for_exit(std::chrono::milliseconds(0))) {
        ::kill(pid_, SIGKILL);
        (void)wait_for_exit(std::chrono::seconds(30));
    }
    reader_.request_stop();
    reader_.join();
    ::close(controller_);
    ::close(terminal_);
}

void TerminalProcess::read_output(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        pollfd fd{controller_, POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(controller_, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        std::lock_guard lock(mutex_);
        shown_.append(buffer, static_cast<std::size_t>(got));
        shown_more_.notify_all();
    }
}

void TerminalProcess::type(std::string_view keys) {
    (void)!::write(controller_, keys.data(), keys.size());
}

void TerminalProcess::send_signal(int signal) {
    if (!status_)
        ::kill(pid_, signal);
}

bool TerminalProcess::wait_for(std::string_view needle, std::chrono::milliseconds timeout,
                               std::size_t count) {
    std::unique_lock lock(mutex_);
    return shown_more_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (std::size_t at = shown_.find(needle); at != std::string::npos;
             at = shown_.find(needle, at + needle.size()))
            ++seen;
        return seen >= count;
    });
}

std::optional<int> TerminalProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string TerminalProcess::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

termios TerminalProcess::mode() const {
    termios mode{};
    (void)::tcgetattr(terminal_, &mode);
    return mode;
}

}  // namespace varnholt::test
