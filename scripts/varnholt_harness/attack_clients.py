"""The clients of bench_attacks.py's attacks: streams of request bytes,
the liveness probe, slow clients, the sampler of the miner's busy threads."""

import http.client
import os
import select
import signal
import socket
import threading
import time

from . import proc_stats
from .attack_verdicts import busy_percent
from .log_readers import summary_line_counts
from .status_api import REQUEST_ERRORS

MB = 1000 * 1000
SCHED_IDLE = 5


def stream(port, head, piece, seconds, pid):
    """Sends `head`, then `piece` over and over as fast as the socket takes it,
    for `seconds` or until the server closes. Returns the bytes taken, the
    seconds until the close (None: still open), the first line of any answer
    and whether the miner's resident memory passed the safety limit (4 GB of
    growth), which ends the stream early."""
    limit = proc_stats.rss_kb(pid) * 1024 + 4000 * MB
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    sock.setblocking(False)
    taken = 0
    closed = None
    answer = b""
    capped = False
    pending = memoryview(head)
    started = time.monotonic()
    checked = started
    try:
        while True:
            now = time.monotonic()
            if now - started >= seconds:
                break
            if now - checked >= 0.25:
                checked = now
                if proc_stats.rss_kb(pid) * 1024 > limit:
                    capped = True
                    break
            readable, writable, _ = select.select([sock], [sock], [], 0.25)
            if readable:
                try:
                    data = sock.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    closed = time.monotonic() - started
                    break
                answer += data[:200 - len(answer)]
            if writable:
                if not pending:
                    pending = memoryview(piece)
                try:
                    sent = sock.send(pending)
                except BlockingIOError:
                    sent = 0
                except OSError:
                    closed = time.monotonic() - started
                    break
                taken += sent
                pending = pending[sent:]
    finally:
        sock.close()
    first_line = answer.split(b"\r\n", 1)[0].decode("latin-1") if answer else None
    return taken, closed, first_line, capped


class Prober:
    """GET /healthz on a fresh connection every 0.5 s (time-out 5 s)."""

    def __init__(self, port):
        self.port = port
        self.times = []
        self.failures = 0
        self.unhealthy = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.is_set():
            started = time.monotonic()
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                try:
                    connection.request("GET", "/healthz")
                    response = connection.getresponse()
                    response.read()
                finally:
                    connection.close()
                if response.status != 200:
                    self.unhealthy += 1
            except REQUEST_ERRORS:
                self.failures += 1
            self.times.append(time.monotonic() - started)
            self.done.wait(0.5)

    def stop(self):
        self.done.set()
        self.thread.join(10)

    def text(self):
        text = "/healthz worst %.2f s, %d of %d unanswered" % (
            max(self.times, default=0), self.failures, len(self.times))
        if self.unhealthy:
            text += ", %d not 200" % self.unhealthy
        return text


class SlowClients:
    """Clients that each send a request line, then a header one byte every
    0.5 s, never ending it; a client the server closes connects again."""

    def __init__(self, port, count=4):
        self.port = port
        self.connections = 0
        self.closed_by_server = 0
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.threads = [threading.Thread(target=self._run, daemon=True) for _ in range(count)]
        for thread in self.threads:
            thread.start()

    def _run(self):
        while not self.done.is_set():
            try:
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=2)
            except OSError:
                self.done.wait(0.5)
                continue
            with self.lock:
                self.connections += 1
            with sock:
                try:
                    sock.sendall(b"GET /healthz HTTP/1.1\r\nX-Slow: ")
                    while not self.done.wait(0.5):
                        # poll, not select: beside a crowd the descriptor
                        # may lie above select's limit of 1024.
                        waiting = select.poll()
                        waiting.register(sock, select.POLLIN)
                        if waiting.poll(0):  # an answer or the close
                            break
                        sock.sendall(b"a")
                    else:
                        continue
                except OSError:
                    pass
            with self.lock:
                self.closed_by_server += 1

    def stop(self):
        self.done.set()
        for thread in self.threads:
            thread.join(5)


class BusyThreads:
    """CPU time of the miner's threads outside SCHED_IDLE over a window,
    sampled every 0.25 s so that threads that end during it still count
    (up to their last sample); also the most descriptors it held."""

    def __init__(self, pid):
        self.pid = pid
        self.base = proc_stats.thread_times(pid)
        self.last = dict(self.base)
        self.most_fds = 0
        self.started = time.monotonic()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _sample(self):
        self.last.update(proc_stats.thread_times(self.pid))
        try:
            self.most_fds = max(self.most_fds, len(os.listdir("/proc/%d/fd" % self.pid)))
        except OSError:
            pass

    def _run(self):
        while not self.done.wait(0.25):
            self._sample()

    def stop(self):
        """The share of one core the threads used, in percent."""
        self.done.set()
        self.thread.join(5)
        self._sample()
        return busy_percent(self.base, self.last, time.monotonic() - self.started, SCHED_IDLE)


def summary_line(run):
    """The summary line the miner prints on SIGUSR1, or None."""
    seen = len(run.miner.matching("summary: "))
    run.miner.process.send_signal(signal.SIGUSR1)
    if not run.miner.wait_for("summary: ", seen + 1, 10):
        return None
    return run.miner.matching("summary: ")[-1][1]


def shares_failed(run):
    """The miner's count of failed shares, from its summary line."""
    return summary_line_counts(summary_line(run) or "").get("shares_failed")


def healthz(port):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            connection.request("GET", "/healthz")
            return str(connection.getresponse().status)
        finally:
            connection.close()
    except REQUEST_ERRORS as error:
        return "no answer (%s)" % (type(error).__name__)


def fill_pipe(write_end):
    """Fills what is left of the pipe through a descriptor of its own, so
    that the miner's stays blocking."""
    own = os.open("/proc/self/fd/%d" % write_end, os.O_WRONLY | os.O_NONBLOCK)
    try:
        size = 4096
        while size >= 1:
            try:
                os.write(own, b"\n" * size)
            except BlockingIOError:
                size //= 2
    finally:
        os.close(own)
