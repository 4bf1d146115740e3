/*
 * Starts a program with its output and error on pipes, gathers both on a reader thread, and ends
 * the program on request or on destruction. The constructor forks and execs, then starts
 * collect(), which appends text under mutex_ and signals changed_ for the waiting methods.
 * stall_output() and resume_output() steer the reader through a flag and an eventfd. The exit
 * status comes from reap(), which runs before a first signal is sent.
 */
#include "process/running_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "process/proxy_variables.hpp"

extern char** environ;

namespace varnholt::process {

// Matches do not overlap, because the search goes on after the whole needle: "aa" is counted twice
// in "aaaa", not three times.
std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

RunningProcess::RunningProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_environment) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Requests must reach the local pool itself, never a proxy named by the environment.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (is_proxy_variable(name))
            continue;
        // An inherited entry gives way to an added one with the same name before the first '=':
        // with "LANG=C" added, "LANG=de" is left out.
        const bool replaced = std::any_of(
            extra_environment.begin(), extra_environment.end(), [&name](const std::string& added) {
                return std::string_view(added).substr(0, added.find('=')) == name;
            });
        if (replaced)
            continue;
        environment.emplace_back(text);
    }
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    // The pointers are taken only once the vector is complete, since growth could move the
    // strings. It happens before fork() because the child must not allocate.
    std::vector<char*> env;
    for (std::string& entry : environment)
        env.push_back(entry.data());
    env.push_back(nullptr);

    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on. The child dies with the
        // test, even when the test process itself is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl() took effect, no death signal would come, so the child
        // checks that its parent is still the same.
        if (getppid() != parent)
            _exit(127);
        const int null_fd = open("/dev/null", O_RDONLY);
        // The copies made by dup2() lack the close-on-exec flag, so they survive execve() while
        // the originals from pipe2() close.
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
            dup2(err_pipe[1], 2) < 0)
            _exit(127);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    // The parent must give up its writing ends, or collect() would not see end of file when the
    // program ends.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (child < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    pid_ = child;
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    reader_ = std::thread([this] { collect(); });
}

RunningProcess::~RunningProcess() {
    stop();
    // The reader polls wake_fd_ until it returns, so the descriptor is closed only after the join.
    reader_.join();
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

void RunningProcess::collect() {
    for (;;) {
        int fds_now[2];
        bool stalled = false;
        {
            // The state is copied under the lock, but poll() runs without it, so that a sleeping
            // reader does not block out(), err() or stall_output(). Only this thread closes the
            // two pipes once it runs, so the copies stay valid.
            std::lock_guard lock(mutex_);
            fds_now[0] = out_fd_;
            fds_now[1] = err_fd_;
            stalled = stalled_;
        }
        if (fds_now[0] < 0 && fds_now[1] < 0)
            break;
        // poll() ignores negative descriptors. While stalled, only the wake event can end the
        // wait, and end of file goes unnoticed too.
        pollfd fds[3] = {{stalled ? -1 : fds_now[0], POLLIN, 0},
                         {stalled ? -1 : fds_now[1], POLLIN, 0},
                         {wake_fd_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[2].revents != 0) {
            // Reading resets the eventfd's counter; left unread, it would make the next poll()
            // return at once.
            std::uint64_t count = 0;
            (void)!read(wake_fd_, &count, sizeof count);
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                (i == 0 ? out_fd_ : err_fd_) = -1;
            }
        }
    }
    std::lock_guard lock(mutex_);
    streams_closed_ = true;
    changed_.notify_all();
}

void RunningProcess::stall_output() {
    {
        std::lock_guard lock(mutex_);
        stalled_ = true;
        for (const int fd : {out_fd_, err_fd_}) {
            if (fd >= 0)
                (void)fcntl(fd, F_SETPIPE_SZ, 4096);
        }
    }
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
}

void RunningProcess::resume_output() {
    {
        std::lock_guard lock(mutex_);
        stalled_ = false;
    }
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
}

bool RunningProcess::wait_for(const std::string& stream, std::string_view needle,
                              std::chrono::milliseconds timeout, std::size_t count) {
    std::unique_lock lock(mutex_);
    const std::string& text = stream == "out" ? out_ : err_;
    // Closed streams also end the wait, as no more text can come, and the second count tells that
    // case from success: two matches wanted and one found gives false.
    return changed_.wait_for(lock, timeout, [&] {
        return count_of(text, needle) >= count || streams_closed_;
    }) && count_of(text, needle) >= count;
}

bool RunningProcess::wait_for_out(std::string_view needle, std::chrono::milliseconds timeout,
                                  std::size_t count) {
    return wait_for("out", needle, timeout, count);
}

bool RunningProcess::wait_for_err(std::string_view needle, std::chrono::milliseconds timeout,
                                  std::size_t count) {
    return wait_for("err", needle, timeout, count);
}

// Once a status is stored the pid may belong to another process, hence the early return. With
// WNOHANG a running child yields 0 and leaves exit_status_ empty. Exit code 3 is kept as 3; death
// by a signal becomes -1.
void RunningProcess::reap(bool block) {
    if (exit_status_ || pid_ < 0)
        return;
    int status = 0;
    pid_t done = 0;
    do {
        done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_)
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    else if (done < 0)
        exit_status_ = -1;  // not our child any more: nothing left to wait for
}

std::optional<int> RunningProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        reap(false);
        if (exit_status_ || std::chrono::steady_clock::now() >= deadline)
            return exit_status_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RunningProcess::send_signal(int signal) {
    // An ended child keeps its pid until it is reaped, so while no status is stored the signal
    // cannot reach an unrelated process.
    reap(false);
    if (!exit_status_)
        kill(pid_, signal);
}

int RunningProcess::stop(std::chrono::milliseconds grace) {
    reap(false);
    if (!exit_status_) {
        kill(pid_, SIGTERM);
        if (!wait_for_exit(grace)) {
            kill(pid_, SIGKILL);
            reap(true);
        }
    }
    // Output written just before the end is collected before anyone reads it.
    resume_output();
    std::unique_lock lock(mutex_);
    // The wait is bounded because a descendant of the program may have inherited the pipes and
    // still hold them open.
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return streams_closed_; });
    return exit_status_.value_or(-1);
}

std::string RunningProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string RunningProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

}  // namespace varnholt::process
