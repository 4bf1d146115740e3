"""Child processes whose output lines are kept with the time they arrived,
and that never outlive the script."""

import ctypes
import os
import signal
import subprocess
import threading
import time

from .clock import CLOCK

PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY")
PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)
# Every child, so that none outlives the script whatever happens.
STARTED = []


def child_environment():
    """This process's environment without proxies: every request goes to
    the loopback."""
    return {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}


def die_with_parent():
    # A child outlives a script that was killed outright unless the kernel
    # stops it; SIGTERM gives the miner and the pool their orderly stop. The
    # kernel sends it when the thread that started the child ends, so
    # children are started from the main thread.
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def popen(argv, preexec_fn=None, **options):
    """subprocess.Popen with the proxy-free environment, no standard input
    and the kernel's stop for the script's end, registered for `kill_all`."""

    def before_exec():
        die_with_parent()
        if preexec_fn is not None:
            preexec_fn()

    options.setdefault("stdin", subprocess.DEVNULL)
    process = subprocess.Popen(argv, env=child_environment(), preexec_fn=before_exec, **options)
    STARTED.append(process)
    return process


def kill(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def kill_all():
    for process in STARTED:
        kill(process)


def exit_time(process, limit):
    """SIGTERM, then the seconds until the process ended and its status, or
    (None, None) when it still runs after `limit` seconds."""
    started = time.monotonic()
    process.send_signal(signal.SIGTERM)
    try:
        status = process.wait(limit)
    except subprocess.TimeoutExpired:
        return None, None
    return time.monotonic() - started, status


class Process:
    """A program whose output is read as bytes, line by line. Each line is
    written with its time to `log` (when given) and handed to `on_line`
    (seconds of CLOCK, the line's bytes); the lines starting with one of
    `keep` (every line when None) stay in memory as (monotonic time, text),
    so that a run of hours holds little. With `err_log`, standard error goes
    there on its own, its lines counted."""

    def __init__(self, argv, log=None, keep=None, on_line=None, err_log=None, **options):
        self.lines = []
        self.changed = threading.Condition()
        self.keep = None if keep is None else tuple(keep)
        self.on_line = on_line
        self.log = log
        self.err_lines = 0
        self.process = popen(argv, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE if err_log else subprocess.STDOUT, **options)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err_reader = None
        if err_log:
            self.err_reader = threading.Thread(target=self._read_errors, args=(err_log,),
                                               daemon=True)
            self.err_reader.start()

    def _read(self):
        for raw in self.process.stdout:
            arrived = time.monotonic()
            if self.log is not None:
                self.log.write(b"%10.3f " % CLOCK.since_origin(arrived) + raw)
            line = raw[:-1] if raw.endswith(b"\n") else raw
            if self.on_line is not None:
                self.on_line(CLOCK.since_origin(arrived), line)
            text = line.decode("utf-8", "replace")
            with self.changed:
                if self.keep is None or text.startswith(self.keep):
                    self.lines.append((arrived, text))
                self.changed.notify_all()

    def _read_errors(self, log):
        for raw in self.process.stderr:
            log.write(b"%10.3f " % CLOCK.now() + raw)
            self.err_lines += 1

    def matching(self, prefix):
        with self.changed:
            return [(t, line) for t, line in self.lines if line.startswith(prefix)]

    def since(self, prefix, start, end=None):
        """The lines starting with `prefix` that arrived in [start, end)."""
        return [line for t, line in self.matching(prefix)
                if t >= start and (end is None or t < end)]

    def last(self, prefix):
        lines = self.matching(prefix)
        return lines[-1][1] if lines else None

    def tail(self, count=5):
        """The last lines kept, for an error message."""
        with self.changed:
            return " | ".join(line for _, line in self.lines[-count:])

    def wait_for(self, prefix, count, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while len([1 for _, line in self.lines if line.startswith(prefix)]) < count:
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    return False
                self.changed.wait(min(left, 0.5))
        return True

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                kill(self.process)
        self.reader.join(5)
        if self.err_reader is not None:
            self.err_reader.join(5)


def stop_all(started):
    """Stops `started` (Process or Popen) in the reverse order of their
    start, so that a miner ends before the pool it talks to."""
    for process in reversed(started):
        if isinstance(process, Process):
            process.stop()
        else:
            kill(process)


def sleep_until(deadline, processes):
    """Sleeps until `deadline` (seconds of CLOCK); the first of `processes`
    that ended before, or None."""
    while True:
        for process in processes:
            if process.process.poll() is not None:
                return process
        left = deadline - CLOCK.now()
        if left <= 0:
            return None
        time.sleep(min(left, 0.5))
