#include "main/lifecycle/signal_watcher.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/threads/start_thread.hpp"

namespace varnholt {
namespace {

sigset_t watched_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A closed terminal or SSH session: the operator has gone, and the run
    // ends in order rather than losing its summary and the block in hand.
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    // Job control at a terminal: the keys' mode is given back before the
    // process suspends itself or quits, and taken again once it continues.
    sigaddset(&signals, SIGTSTP);
    sigaddset(&signals, SIGCONT);
    sigaddset(&signals, SIGQUIT);
    return signals;
}

// Blocked, never taken: a job in the background that reads its terminal is
// refused (EIO) instead of stopped, and one that changes the terminal's mode
// or writes to it goes on, so that no stray look at the terminal stops the
// mining.
sigset_t blocked_signals() {
    sigset_t signals = watched_signals();
    sigaddset(&signals, SIGTTIN);
    sigaddset(&signals, SIGTTOU);
    return signals;
}

// The quit signal's own end (a core dump where the system keeps them), once
// the watcher has taken it: raised again in this thread with its default.
[[noreturn]] void quit_as_asked() {
    ::signal(SIGQUIT, SIG_DFL);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    ::raise(SIGQUIT);
    ::_exit(128 + SIGQUIT);
}

}  // namespace

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::start(Actions actions) {
    const sigset_t signals = watched_signals();
    const sigset_t blocked = blocked_signals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &blocked, nullptr); error != 0)
        return Error(std::strerror(error)).wrapped_in("cannot block the stop signals");
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd < 0)
        return Error(std::strerror(errno)).wrapped_in("cannot watch the stop signals");
    std::unique_ptr<SignalWatcher> watcher(new SignalWatcher(std::move(actions), signal_fd));
    if (!watcher->wake_.made())
        return Error(std::strerror(watcher->wake_.error()))
            .wrapped_in("cannot watch the stop signals");
    Result<std::jthread> thread = start_thread(
        "signals", [raw = watcher.get()](const std::stop_token& own) { raw->watch(own); });
    if (!thread)
        return thread.error();
    watcher->thread_ = std::move(*thread);
    return watcher;
}

SignalWatcher::SignalWatcher(Actions actions, int signal_fd)
    : actions_(std::move(actions)), signal_fd_(signal_fd) {}

SignalWatcher::Descriptor::~Descriptor() {
    ::close(fd);
}

void SignalWatcher::watch(const std::stop_token& own) {
    // The thread's stop wakes its poll through the wake event.
    const std::stop_callback wake(own, [this] { wake_.wake(); });
    bool stopping = false;
    for (;;) {
        pollfd fds[2] = {{signal_fd_.fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            // Never given up: with the signals blocked everywhere, only this
            // thread can take them.
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (fds[1].revents != 0)
            return;
        signalfd_siginfo info{};
        if (::read(signal_fd_.fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        const int number = static_cast<int>(info.ssi_signo);
        if (number == SIGTSTP) {
            // Suspended as the default would, the terminal given back first.
            if (actions_.before_exit)
                actions_.before_exit();
            (void)::kill(::getpid(), SIGSTOP);
        } else if (number == SIGCONT) {
            if (actions_.continued)
                actions_.continued();
        } else if (number == SIGQUIT) {
            if (actions_.before_exit)
                actions_.before_exit();
            quit_as_asked();
        } else if (number == SIGUSR1) {
            actions_.summary();
        } else if (number == SIGUSR2) {
            if (actions_.toggle_pause)
                actions_.toggle_pause();
        } else if (!stopping) {
            stopping = true;
            actions_.stop();
        } else if (number == SIGHUP) {
            // A closing terminal hangs up more than once (the shell passes
            // its own hang-up on to its jobs): no operator asked twice.
            continue;
        } else {
            // Asked twice: the operator does not want to wait for the orderly stop.
            if (actions_.before_exit)
                actions_.before_exit();
            ::_exit(128 + number);
        }
    }
}

}  // namespace varnholt
