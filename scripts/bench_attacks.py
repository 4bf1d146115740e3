#!/usr/bin/python3
"""What a hostile client, a slow pool or a stuck log reader does to the miner
(not part of CI). Each attack runs against a fresh local test pool and a fresh
miner with its status API on 127.0.0.1, and prints one line: what was done,
the figures measured, and the goal.

  api-body       a chunked POST to /metrics streamed for 30 s: growth of the
                 miner's peak resident memory (VmHWM), bytes the socket took,
                 whether and when the miner closed the connection;
  api-header     one header line that never ends, streamed for 10 s: the same
                 figures;
  api-slow       four clients sending a request a header byte every 0.5 s for
                 30 s while /healthz is asked every 0.5 s: its worst latency
                 and failures;
  api-crowd      1,100 idle connections and four slow clients, all from the
                 liveness probe's own address (127.0.0.1, or --crowd-source),
                 for 20 s to a miner whose descriptor limit is 1024, with a
                 share every 0.3 s; the probe starts at the crowd's onset:
                 /healthz latency, shares that reached the pool against the
                 20 s before, failed shares, CPU time of the miner's threads
                 outside the idle scheduling class;
  log-stall      standard output and error in one 4 KiB pipe nobody reads
                 (the script fills what is left of it): work requests, shares
                 and blocks at the pool over 60 s against 20 s while it was
                 read, /healthz, and the time from SIGTERM to exit;
  starved-stop   one mining thread and a busy loop of normal priority on
                 processor 0: the time from SIGTERM to exit;
  slow-api-stop  four slow API clients as in api-slow: the time from SIGTERM to
                 exit;
  block-verdict  a pool that answers the first block submission after 21 s,
                 longer than the miner's block time-out, and later ones at
                 once (a repeated block as a duplicate): blocks it accepted
                 against the miner's counts;
  error-body     every work request answered 503 with a 60 MB body for 30 s:
                 the miner's peak resident memory;
  share-texts    a 15 MB work reply whose block target ends each job after
                 about 0.5 s of mining, a share every ~0.05 s and a pool that
                 holds each share for 60 s, so that they queue: shares of many
                 jobs wait at once, each holding its job's submission text;
                 the miner's peak resident memory after 30 s and 60 s against
                 the reply.

Shares and blocks come at rates set from the miner's hash rate, measured once
at the start (about 12 s) unless --hashrate gives it. The pool checks claimed
final hashes without recomputing chains. The pool's port is fixed (8090): run
the script where nothing else uses it, e.g. in a network namespace of its own:

  unshare -n sh -c 'ip link set lo up; exec scripts/bench_attacks.py'   # ~12 min
  scripts/bench_attacks.py --only api-crowd
  scripts/bench_attacks.py --miner OTHER --testpool POOL --public-key HEX

The exit status is 0 whether the goals are met or not, 1 when an attack
could not run.
"""

import argparse
import fcntl
import http.client
import os
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The shared process handling, from the folder of this script.
import bench_memory as memory
import bench_pipeline as pipeline

MB = 1000 * 1000
KIB = 1024
F_SETPIPE_SZ = 1031
SCHED_IDLE = 5
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
ATTACKS = ("api-body", "api-header", "api-slow", "api-crowd", "log-stall", "starved-stop",
           "slow-api-stop", "block-verdict", "error-body", "share-texts")
# Every child, so that none outlives the script whatever happens.
STARTED = []


class Child(pipeline.Process):
    """A Process whose start takes further options of subprocess.Popen."""

    def __init__(self, argv, **popen):
        env = {k: v for k, v in os.environ.items() if k not in pipeline.PROXY_VARIABLES}
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env, text=True,
                                        errors="replace", **popen)
        STARTED.append(self.process)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def since(self, prefix, start, end=None):
        return [line for t, line in self.matching(prefix)
                if t >= start and (end is None or t < end)]


class Attack(pipeline.Run):
    """The test pool at --testpool and, unless told otherwise, the miner with
    its status API, stopped together whatever happens."""

    def __init__(self, args, pool_options, miner_options=(), threads=None, start_miner=True,
                 popen=None):
        super().__init__(args, pool_options, miner_options)
        self.threads = args.threads if threads is None else threads
        self.start_miner = start_miner
        self.popen = popen or {}

    def __enter__(self):
        try:
            self.pool = Child([self.args.testpool, "--trust-claimed-hashes", "--public-key",
                               self.args.public_key] + self.pool_options)
            if not self.pool.wait_for("testpool: listening on", 1, 30):
                raise RuntimeError("the test pool did not start: " +
                                   " | ".join(line for _, line in self.pool.lines[-5:]))
            if self.start_miner:
                self.miner = Child(self.miner_argv(), **self.popen)
        except BaseException:
            self.__exit__()
            raise
        return self

    def miner_argv(self):
        return [self.args.miner, "--pool-url", "http://127.0.0.1", "--address",
                pipeline.ADDRESS, "--threads", str(self.threads), "--worker", "bench_attacks.py",
                "--api-listen", "127.0.0.1:0"] + self.miner_options

    def api_port(self):
        if not self.miner.wait_for("api: listening on ", 1, 30):
            raise RuntimeError("the miner did not start its status API: " +
                               " | ".join(line for _, line in self.miner.lines[-5:]))
        return int(self.miner.matching("api: listening on ")[0][1].rsplit(":", 1)[1])

    def mining(self, timeout=30):
        """Waits for the miner's first job."""
        if not self.miner.wait_for("new work: ", 1, timeout):
            raise RuntimeError("the miner received no work: " +
                               " | ".join(line for _, line in self.miner.lines[-5:]))


def status_field(pid, name):
    """A field of /proc/PID/status in bytes."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no %s for process %d" % (name, pid))


def size_text(count):
    if count >= 1000 * MB:
        return "%.1f GB" % (count / (1000 * MB))
    if count >= MB:
        return "%.1f MB" % (count / MB)
    if count >= 1000:
        return "%.1f kB" % (count / 1000)
    return "%d bytes" % count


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


def kill(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def exit_text(seconds, status, limit):
    if seconds is None:
        return "no exit within %d s" % limit
    return "exit after %.1f s with status %d" % (seconds, status)


def hash_rate(args):
    """The miner's hash rate on this machine, measured once: its first report."""
    if args.hashrate is None:
        with Attack(args, ["--share-target", pipeline.NEVER, "--block-target",
                           pipeline.NEVER]) as run:
            if not run.miner.wait_for("hashrate: ", 1, 40):
                raise RuntimeError("the miner reported no hash rate: " +
                                   " | ".join(line for _, line in run.miner.lines[-5:]))
            args.hashrate = max(1, int(run.miner.matching("hashrate: ")[0][1].split()[1]))
    return args.hashrate


def share_every(args, seconds):
    """The share (or block) target met about once every `seconds` of mining."""
    return pipeline.target_for_one_in(max(1.0, seconds * hash_rate(args)))


def stream(port, head, piece, seconds, pid):
    """Sends `head`, then `piece` over and over as fast as the socket takes it,
    for `seconds` or until the server closes. Returns the bytes taken, the
    seconds until the close (None: still open), the first line of any answer
    and whether the miner's resident memory passed the safety limit (4 GB of
    growth), which ends the stream early."""
    limit = status_field(pid, "VmRSS") + 4000 * MB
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
                if status_field(pid, "VmRSS") > limit:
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


def stream_text(taken, closed, first_line, capped, seconds):
    text = "%s accepted, " % size_text(taken)
    if capped:
        text += "stopped after %.1f s at the 4 GB safety limit, " % seconds
    text += ("connection closed after %.1f s" % closed if closed is not None else
             "connection open after %.1f s" % seconds)
    if first_line:
        text += " (answer \"%s\")" % first_line
    return text


def api_stream(args, name, what, head, piece, seconds, goal):
    with Attack(args, ["--share-target", pipeline.NEVER, "--block-target",
                       pipeline.NEVER]) as run:
        port = run.api_port()
        run.mining()
        time.sleep(2)
        pid = run.miner.process.pid
        before = memory.peak_bytes(pid)
        started = time.monotonic()
        taken, closed, first_line, capped = stream(port, head, piece, seconds, pid)
        streamed = time.monotonic() - started
        time.sleep(1)
        after = memory.peak_bytes(pid)
    print("%s: %s: peak resident memory %+.1f MB, %s (goal: %s)"
          % (name, what, (after - before) / MB,
             stream_text(taken, closed, first_line, capped, streamed), goal), flush=True)


def api_body(args):
    chunk = 1024 * KIB
    piece = b"%x\r\n" % chunk + b"x" * chunk + b"\r\n"
    head = (b"POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n")
    api_stream(args, "api-body", "chunked POST to /metrics in chunks of 1 MiB for 30 s", head,
               piece, 30, "+8 MB at most, closed before any body byte is read")


def api_header(args):
    head = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: "
    api_stream(args, "api-header", "one header line that never ends, for 10 s", head,
               b"a" * (64 * KIB), 10, "+8 MB at most, closed once the request line and "
               "headers pass 8 KiB")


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
            except (OSError, http.client.HTTPException):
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


def api_slow(args):
    with Attack(args, ["--share-target", pipeline.NEVER, "--block-target",
                       pipeline.NEVER]) as run:
        port = run.api_port()
        run.mining()
        slow = SlowClients(port)
        prober = Prober(port)
        try:
            time.sleep(30)
        finally:
            prober.stop()
            slow.stop()
    print("api-slow: 4 clients sending a header byte every 0.5 s for 30 s: %s; the miner closed "
          "the slow clients %d times (goal: every /healthz answered within 2 s)"
          % (prober.text(), slow.closed_by_server), flush=True)


def thread_times(pid):
    """{thread id: (scheduling policy, CPU seconds)} of the process's threads."""
    times = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return times
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # Fields 14 and 15 (utime, stime) and 41 (policy), counted from 1 with
        # the two before the state left out.
        times[int(tid)] = (int(fields[38]), (int(fields[11]) + int(fields[12])) / CLOCK_TICKS)
    return times


class BusyThreads:
    """CPU time of the miner's threads outside SCHED_IDLE over a window,
    sampled every 0.25 s so that threads that end during it still count
    (up to their last sample); also the most descriptors it held."""

    def __init__(self, pid):
        self.pid = pid
        self.base = thread_times(pid)
        self.last = dict(self.base)
        self.most_fds = 0
        self.started = time.monotonic()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _sample(self):
        self.last.update(thread_times(self.pid))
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
        seconds = time.monotonic() - self.started
        used = sum(cpu - self.base.get(tid, (0, 0.0))[1]
                   for tid, (policy, cpu) in self.last.items() if policy != SCHED_IDLE)
        return 100 * used / seconds


def summary(run):
    """The summary line the miner prints on SIGUSR1, or None."""
    seen = len(run.miner.matching("summary: "))
    run.miner.process.send_signal(signal.SIGUSR1)
    if not run.miner.wait_for("summary: ", seen + 1, 10):
        return None
    return run.miner.matching("summary: ")[-1][1]


def shares_failed(run):
    """The miner's count of failed shares, from its summary line."""
    match = re.search(r"shares .*?failed=(\d+)", summary(run) or "")
    return int(match.group(1)) if match else None


def api_crowd(args):
    crowd_size = 1100
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    popen = {"preexec_fn": lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))}
    with Attack(args, ["--share-target", share_every(args, 0.3), "--block-target",
                       pipeline.NEVER], popen=popen) as run:
        port = run.api_port()
        run.mining()
        pid = run.miner.process.pid
        time.sleep(5)
        before_start = time.monotonic()
        failed_before = shares_failed(run)
        busy_before = BusyThreads(pid)
        time.sleep(20)
        busy_before_percent = busy_before.stop()
        crowd = []
        prober = None
        slow = None
        try:
            start = time.monotonic()
            busy = BusyThreads(pid)
            slow = SlowClients(port)
            # A few at a time, at a pace the listen backlog takes, so that the
            # handshakes complete at once instead of in the kernel's retries.
            # The probe's first request comes at the crowd's onset, when the
            # first connections already hold the address's share.
            for index in range(crowd_size):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                crowd.append(sock)
                sock.bind((args.crowd_source, 0))
                sock.setblocking(False)
                sock.connect_ex(("127.0.0.1", port))
                if index == 20:
                    prober = Prober(port)
                if index % 4 == 3:
                    time.sleep(0.005)
            time.sleep(20)
            end = time.monotonic()
            busy_percent = busy.stop()
            failed_after = shares_failed(run)
            connected = 0
            for sock in crowd:
                try:
                    sock.getpeername()
                    connected += 1
                except OSError:
                    pass
        finally:
            if prober is not None:
                prober.stop()
            if slow is not None:
                slow.stop()
            for sock in crowd:
                sock.close()
        shares_before = len(run.pool.since("share: valid", before_start, start))
        shares_during = len(run.pool.since("share: valid", start, end))
        refused = len([1 for t, line in run.miner.lines
                       if start <= t < end and "Couldn't connect" in line])
    failed = ("%+d" % (failed_after - failed_before)
              if failed_before is not None and failed_after is not None else "unknown")
    print("api-crowd: %d idle connections and 4 slow clients from %s for 20 s to a miner "
          "limited to 1024 "
          "descriptors (%d connected, the miner held up to %d descriptors), a share every "
          "0.3 s: %s; shares at the pool %d in the 20 s before, %d during; failed shares %s, "
          "%d \"Couldn't connect\" lines; threads outside SCHED_IDLE %.1f%% of a core (%.1f%% "
          "before) (goal: /healthz within 2 s throughout, shares still reach the pool with "
          "none failed, under 10%% of a core)"
          % (crowd_size, args.crowd_source, connected, busy.most_fds, prober.text(),
             shares_before, shares_during,
             failed, refused, busy_percent, busy_before_percent), flush=True)


def pool_counts(run, start, end):
    return (len(run.pool.since("work: ", start, end)), len(run.pool.since("share: ", start, end)),
            len(run.pool.since("block: received", start, end)))


def healthz(port):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            connection.request("GET", "/healthz")
            return str(connection.getresponse().status)
        finally:
            connection.close()
    except (OSError, http.client.HTTPException) as error:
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


def log_stall(args):
    pool_options = ["--share-target", share_every(args, 0.3), "--block-target",
                    share_every(args, 10), "--advance-secs", "5"]
    with Attack(args, pool_options, start_miner=False) as run:
        read_end, write_end = os.pipe()
        miner = None
        lines = []
        reading = threading.Event()
        reading.set()

        def read():
            text = b""
            while reading.is_set():
                if select.select([read_end], [], [], 0.2)[0]:
                    data = os.read(read_end, 65536)
                    if not data:
                        break
                    text += data
                    *whole, text = text.split(b"\n")
                    lines.extend(line.decode("utf-8", "replace") for line in whole)

        reader = threading.Thread(target=read, daemon=True)
        try:
            fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
            env = {k: v for k, v in os.environ.items() if k not in pipeline.PROXY_VARIABLES}
            miner = subprocess.Popen(run.miner_argv(), stdin=subprocess.DEVNULL,
                                     stdout=write_end, stderr=write_end, env=env)
            STARTED.append(miner)
            reader.start()
            if not run.pool.wait_for("work: ", 1, 30):
                raise RuntimeError("the miner asked for no work: " + " | ".join(lines[-5:]))
            read_start = time.monotonic()
            time.sleep(20)
            reading.clear()
            reader.join(5)
            read_end_time = time.monotonic()
            fill_pipe(write_end)
            ports = [line for line in lines if line.startswith("api: listening on ")]
            if not ports:
                raise RuntimeError("the miner printed no API address: " + " | ".join(lines[-5:]))
            port = int(ports[0].rsplit(":", 1)[1])
            time.sleep(10)
            stall_start = time.monotonic()
            time.sleep(60)
            stall_end = time.monotonic()
            health = healthz(port)
            seconds, status = exit_time(miner, 60)
        finally:
            reading.clear()
            if miner is not None:
                kill(miner)
            os.close(write_end)
            if reader.ident is not None:
                reader.join(5)
            os.close(read_end)
        read_counts = pool_counts(run, read_start, read_end_time)
        stall_counts = pool_counts(run, stall_start, stall_end)
    print("log-stall: standard output and error in a full 4 KiB pipe nobody reads, a share "
          "every 0.3 s, the height moving every 5 s: in 60 s %d work requests, %d shares, %d "
          "blocks at the pool (%d, %d, %d in 20 s while read); /healthz %s at the end; "
          "SIGTERM: %s (goal: counts keep moving, exit within 5 s)"
          % (stall_counts + read_counts + (health, exit_text(seconds, status, 60))), flush=True)


def starved_stop(args):
    def pin():
        os.sched_setaffinity(0, {0})

    with Attack(args, ["--share-target", pipeline.NEVER, "--block-target", pipeline.NEVER],
                threads=1, popen={"preexec_fn": pin}) as run:
        run.miner.wait_for("hashrate: ", 1, 15)
        busy = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                stdin=subprocess.DEVNULL, preexec_fn=pin)
        STARTED.append(busy)
        late = None
        try:
            time.sleep(5)
            seconds, status = exit_time(run.miner.process, 60)
        finally:
            kill(busy)
        if seconds is None:
            started = time.monotonic()
            try:
                status = run.miner.process.wait(10)
                late = time.monotonic() - started
            except subprocess.TimeoutExpired:
                pass
    text = exit_text(seconds, status, 60)
    if late is not None:
        text = "no exit within 60 s; exit %.1f s after the busy loop ended, status %d" % (
            late, status)
    print("starved-stop: 1 mining thread and a busy loop of normal priority on processor 0, "
          "SIGTERM: %s (goal: exit 0 within 5 s)" % text, flush=True)


def slow_api_stop(args):
    with Attack(args, ["--share-target", pipeline.NEVER, "--block-target",
                       pipeline.NEVER]) as run:
        port = run.api_port()
        run.mining()
        slow = SlowClients(port)
        try:
            time.sleep(3)
            seconds, status = exit_time(run.miner.process, 90)
        finally:
            slow.stop()
    print("slow-api-stop: 4 clients sending a header byte every 0.5 s, SIGTERM: %s (goal: exit 0 "
          "within 5 s)" % exit_text(seconds, status, 90), flush=True)


def metrics_blocks(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", "/metrics")
        text = connection.getresponse().read().decode("utf-8", "replace")
    finally:
        connection.close()
    return dict((result, int(float(count))) for result, count in re.findall(
        r'^varnholt_miner_blocks_total\{result="(\w+)"\} (\S+)', text, re.MULTILINE))


def block_verdict(args):
    rate = hash_rate(args)
    with Attack(args, ["--share-target", pipeline.NEVER, "--block-target",
                       pipeline.target_for_one_in(max(100, rate)), "--submit-delay-ms",
                       "21000", "--slow-submits", "1"]) as run:
        port = run.api_port()
        started = time.monotonic()
        blocks = {}
        while time.monotonic() - started < 170 and run.miner.process.poll() is None:
            blocks = metrics_blocks(port)
            if sum(blocks.values()) >= 2:
                break
            time.sleep(1)
        waited = time.monotonic() - started
        accepted = set(re.findall(r"height=(\d+) nonce=(\d+)",
                                  " ".join(line for _, line in
                                           run.pool.matching("block: accepted"))))
        verdicts = " ".join(line for _, line in run.miner.matching("submit: "))
        rejected = set(re.findall(r"pool rejected \(status [^)]*\): .*? \(h=(\d+) nonce=(\d+)",
                                  verdicts))
        unconfirmed = set(re.findall(r"submit: unconfirmed \(h=(\d+) nonce=(\d+)\)", verdicts))
    counts = " ".join("%s=%d" % item for item in sorted(blocks.items()))
    print("block-verdict: the first block answered after 21 s, later ones at once, %d blocks "
          "with a final outcome in %.0f s: the pool accepted %d, the miner counts %s, %d of the "
          "pool's accepted blocks counted rejected by the miner (goal: none)"
          % (sum(blocks.values()), waited, len(accepted), counts or "nothing",
             len(accepted & (rejected - unconfirmed))), flush=True)


def error_body(args):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "body.txt")
        line = b"the pool is overloaded, try again later\n"
        with open(path, "wb") as file:
            file.write(line * (60 * MB // len(line)))
        size = os.path.getsize(path)
        with Attack(args, ["--work-status", "503", "--work-body-file", path]) as run:
            time.sleep(30)
            answers = len(run.pool.matching("work: fault status=503"))
            most = memory.peak_bytes(run.miner.process.pid)
    print("error-body: every work request answered 503 with a %s body for 30 s (%d answers): "
          "peak resident memory %.1f MB (goal: under 128 MB)"
          % (size_text(size), answers, most / MB), flush=True)


def share_texts(args):
    """The reply stays under the pool's 16 MiB limit on a request body, which a
    share repeats. The pool holds each share for 60 s, past the miner's 3 s
    time-out, so that shares queue. Each waiting share keeps its job's text
    alive, as does each of the eight requests in flight; the miner holds at
    most two jobs' shares in its queue, so its peak stops growing with the
    jobs: at most the texts of two queued jobs, eight requests, the job mined
    and the one being read."""
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "reply.json")
        body = memory.commit_reply(15 * MB)
        targets = ('"target":"%s","share_target":"%s"'
                   % (share_every(args, 0.5), share_every(args, 0.05)))
        body = body.replace('"target":"' + "00" * 32 + '"', targets, 1)
        with open(path, "w") as file:
            file.write(body)
        del body
        reply = os.path.getsize(path)
        with Attack(args, ["--work-reply-file", path, "--share-delay-ms", "60000"]) as run:
            run.mining(60)
            started = time.monotonic()
            time.sleep(30)
            half = memory.peak_bytes(run.miner.process.pid)
            time.sleep(30)
            most = memory.peak_bytes(run.miner.process.pid)
            jobs = len(run.miner.since("new work: ", started))
            line = summary(run) or ""
    counts = []
    for pattern in (r"shares .*?failed=(\d+)", r"shares_dropped=(\d+)"):
        match = re.search(pattern, line)
        counts.append(match.group(1) if match else "?")
    print("share-texts: a %.1f MB work reply, a block ending each job after about 0.5 s of "
          "mining, a share every ~0.05 s, the pool holding shares for 60 s (%d jobs in 60 s, "
          "%s shares failed, %s dropped): peak resident memory %.1f MB after 30 s, %.1f MB "
          "after 60 s, %.2f times the reply (goal: at most %.1f MB at both times, twelve "
          "replies and 40 MB, however many jobs pass)"
          % (reply / MB, jobs, counts[0], counts[1], half / MB, most / MB, most / reply,
             (12 * reply + 40 * MB) / MB), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--miner", default=None,
                        help="the miner binary (default: this repository's release build)")
    parser.add_argument("--testpool", default=None,
                        help="the test pool binary (default: this repository's release build)")
    parser.add_argument("--public-key", default=None,
                        help="the miner build's signing public key (default: this build's)")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--hashrate", type=int, default=None,
                        help="the miner's hash rate here in H/s (default: measured once)")
    parser.add_argument("--only", choices=ATTACKS, help="run one attack only")
    parser.add_argument("--crowd-source", default="127.0.0.1",
                        help="the address of api-crowd's idle connections (the probe's own "
                             "by default, the hardest case)")
    args = parser.parse_args()
    pipeline.resolve_binaries(args)
    # The crowd's connections are this script's descriptors too.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 4096:
        raise RuntimeError("the hard descriptor limit (%d) is below 4096" % hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    print("miner: %s, %d threads" % (args.miner, args.threads), flush=True)
    failed = False
    for name in ATTACKS:
        if args.only not in (None, name):
            continue
        try:
            globals()[name.replace("-", "_")](args)
        except (RuntimeError, OSError) as error:
            print("%s: could not run: %s" % (name, error), flush=True)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    status = 1
    try:
        status = main()
    except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
        print("bench_attacks.py: %s" % error, file=sys.stderr)
    finally:
        for process in STARTED:
            if process.poll() is None:
                process.kill()
                process.wait()
    sys.exit(status)
