#!/usr/bin/python3
"""Long runs of the miner against the local test pool (not part of CI).

Plain soak (the default): the miner against the test pool for ten minutes,
or the seconds given, with a new job every second and a share every few
seconds. Prints the miner's and the pool's resident memory after a 20 s
warm-up and at the end (both should stay flat), the miner's jobs, the jobs it
abandoned as stale, its blocks and its lines on standard error, and the
pool's summary.

Chaos soak (--chaos): first the miner's plain hash rate, over 30 s against a
pool without faults that gives a share every ~0.5 s and a block every ~20 s
(targets set from a 10 s estimate against a pool whose targets are never
met); then SECONDS (ten minutes by default) with the same targets against a
pool that answers about a third of all requests with a fault chosen by a
seeded random generator (dropped connections, answers after the miner's
time-out or just within it, 5xx pages, 4xx, truncated or malformed work,
header drips, heights moved, shares and blocks rejected, taken late or called
duplicates). The pool is restarted every one to three minutes, its port
closed for up to 30 s in between, each pool starting at the height the one
before stood at when it stopped, so that what the miner found during the
outage is still current when the pool is back. The pool verifies every share
and block in full (chain recomputed, targets, signature) and writes a ledger
of what it received and answered. Every 2 s the miner's resident memory,
descriptors, threads, /healthz and /metrics are sampled. At the end the miner
gets SIGTERM, and each invariant is printed on a line of its own, PASS or
FAIL with its figures (a broken one with the seed and its first violation):

  shares accounted      shares found = accepted + rejected + failed + dropped,
                        from the miner's last summary line;
  blocks accounted      blocks found = accepted + rejected + failed +
                        unconfirmed + held back;
  shares/blocks ledger  the miner's accepted counts equal the 2xx answers the
                        ledger says reached it;
  ledger verified       every share and block the pool received verified;
  held back             a block was held back only after an earlier block of
                        its height was accepted;
  blocks lost to outages  no block found reached no pool although a pool was
                        there at its height or below after it was found;
  shares lost to outages  at most 1% of the shares found never reached a pool
                        (an upper bound: also those cut off by a pool's stop);
  shares sent twice     no share reached the pool again after an answer that
                        the miner got (the HTTP library's own copies after a
                        dropped connection aside);
  memory                resident memory after the first minute grows less
                        than 2 MB an hour (slope of the per-minute minima);
  descriptors, threads  each minute's minimum back at the first minute's,
                        give or take a connection kept by each HTTP client
                        and a job's threads;
  healthz               never 503 or unanswered while the pool served work
                        within the last 60 s;
  orderly stop          exit 0 within 5 s of SIGTERM;
  log lines             none over 4,300 bytes, no control byte but the line
                        feed;
  mining went on        nonces hashed at least 0.9 of the plain hash rate over
                        the time the miner held work.

The seed (random unless --seed gives it, printed either way) chooses the
restarts, the closed times and each pool's own chaos seed, so that the same
seed brings the same faults in the same order on every route.

The pool's port is fixed (8090): run the script where nothing else uses it,
e.g. in a network namespace of its own:

  scripts/soak.py                                                  # 600 s
  scripts/soak.py 120
  unshare -n sh -c 'ip link set lo up; exec scripts/soak.py --chaos'  # ~11 min
  unshare -n sh -c 'ip link set lo up; exec scripts/soak.py --chaos 180 --seed 7'
  scripts/soak.py --chaos --miner OTHER --testpool POOL --public-key HEX

Without --miner and --testpool the release build of this repository is made
first. The processes' output lines, each after the seconds since the script
began, and the chaos soak's ledger stay in the directory the first line
names. Exit status: 0, or 1 when an invariant broke, 2 when the run could not
be made.
"""

import argparse
import array
import bisect
import ctypes
import hashlib
import http.client
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The shared process handling, from the folder of this script.
import bench_pipeline as pipeline

MB = 1000 * 1000
PLAIN_WARMUP_SECS = 20
ESTIMATE_SECS = 10
RATE_SECS = 30
SHARE_EVERY_SECS = 0.5
BLOCK_EVERY_SECS = 20
POLL_SECS = 1
SAMPLE_SECS = 2
WARMUP_SECS = 60
MINUTE = 60
RESTART_SECS = (60, 180)
CLOSED_SECS = (0, 30)
# A pool restarted later than this before the end would leave the stop to a
# pool the miner has barely seen again; the restart is skipped instead.
LAST_RESTART_SECS = 20
HEALTHZ_SECS = 2
HEALTHZ_WINDOW_SECS = 60
STOP_GOAL_SECS = 5
STOP_LIMIT_SECS = 30
LINE_LIMIT = 4300
GROWTH_LIMIT_MB_PER_HOUR = 2
# A run of a few minutes cannot tell 2 MB an hour from one step of the
# allocator (a few hundred kB, once): the per-minute minima of a run shorter
# than this may instead rise less than a megabyte in all. Long runs are held
# to the rate alone.
SHORT_RUN_MINUTES = 10
SHORT_RUN_RISE_KB = 1024
# Blocks whose submission was still on its way when the run ended: the
# orderly stop would leave them after 5 s, so the stop waits for their
# verdict first, this long at most.
BLOCKS_SETTLE_SECS = 130
MINING_GOAL = 0.9
# Shares found that may never reach a pool: those sent into a pool as it
# stops, whose answer never comes and which the miner must not send again.
SHARES_LOST_LIMIT = 0.01
# A pool stopped this soon after it took a request may not have answered it.
COPY_CUT_SECS = 2
# The miner sleeps --poll-secs after a failed work request and asks again; a
# normal answer takes milliseconds, so a new job within this much more came
# "at once", even on a busy host.
AT_ONCE_SECS = POLL_SECS + 2
# Each of the miner's five HTTP clients holds one channel from its start
# (libcurl's handles with their wake-up socket pair), and the channel keeps
# the connection of its last request until the pool has dropped it and the
# next request finds out: the pool drops idle ones after a second, a restart
# or a closed port drops them all. A minute's fewest descriptors is a moment
# when only the long-poll is out, on its client's own channel, so it lies
# between the channels alone and the channels with a connection each: at
# most one descriptor per client above another minute's fewest. A leak adds
# descriptors with each fault that causes it, hundreds over a soak, more than
# this hides.
HTTP_CLIENTS = 5
DESCRIPTOR_ALLOWANCE = HTTP_CLIENTS
# Where the times of the logs and the report count from, set once the build
# is done.
ORIGIN = time.monotonic()
WALL_ORIGIN = time.time()
PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)
# Every child, so that none outlives the script whatever happens.
STARTED = []


class Interrupted(Exception):
    pass


def now():
    """Seconds since the script began, the times of the logs and the report."""
    return time.monotonic() - ORIGIN


def die_with_parent():
    # A child outlives a script that was killed outright unless the kernel
    # stops it; SIGTERM gives the miner and the pool their orderly stop.
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Watched(pipeline.Process):
    """A Process read as bytes, each line written with its time to `log`
    and handed to `on_line`; only lines starting with one of `keep` stay in
    memory, so that a run of hours holds little. With `err_log`, standard
    error goes there on its own, its lines counted."""

    def __init__(self, argv, log, keep=(), on_line=None, err_log=None):
        env = {k: v for k, v in os.environ.items() if k not in pipeline.PROXY_VARIABLES}
        self.lines = []
        self.changed = threading.Condition()
        self.keep = tuple(keep)
        self.on_line = on_line
        self.log = log
        self.err_lines = 0
        self.process = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE if err_log else subprocess.STDOUT, env=env,
            preexec_fn=die_with_parent)
        STARTED.append(self.process)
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
            self.log.write(b"%10.3f " % (arrived - ORIGIN) + raw)
            line = raw[:-1] if raw.endswith(b"\n") else raw
            if self.on_line is not None:
                self.on_line(arrived - ORIGIN, line)
            text = line.decode("utf-8", "replace")
            with self.changed:
                if text.startswith(self.keep):
                    self.lines.append((arrived, text))
                self.changed.notify_all()

    def _read_errors(self, log):
        for raw in self.process.stderr:
            log.write(b"%10.3f " % now() + raw)
            self.err_lines += 1

    def stop(self):
        super().stop()
        if self.err_reader is not None:
            self.err_reader.join(5)

    def last(self, prefix):
        lines = self.matching(prefix)
        return lines[-1][1] if lines else None


def kill_all():
    for process in STARTED:
        if process.poll() is None:
            process.kill()
            process.wait()


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for process %d" % pid)


def get(port, path, timeout):
    """Status and body of GET `path` on the miner's status API."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.read().decode("utf-8", "replace")
    finally:
        connection.close()


def metric(text, name):
    match = re.search(r"^%s (\S+)$" % re.escape(name), text, re.MULTILINE)
    return int(float(match.group(1))) if match else None


def miner_argv(args, worker, extra=()):
    return [args.miner, "--pool-url", "http://127.0.0.1:8090", "--address", pipeline.ADDRESS,
            "--threads", str(args.threads), "--worker", worker] + list(extra)


def start_pool(args, log, options, on_line=None):
    pool = Watched([args.testpool, "--public-key", args.public_key] + options, log,
                   keep=("testpool: listening on", "summary: "), on_line=on_line)
    if not pool.wait_for("testpool: listening on", 1, 30):
        pool.stop()
        raise RuntimeError("the test pool did not start (status %s); see %s"
                           % (pool.process.poll(), log.name))
    return pool


def sleep_until(deadline, processes):
    """Sleeps until `deadline` (script seconds); the first of `processes`
    that ended before, or None."""
    while True:
        for process in processes:
            if process.process.poll() is not None:
                return process
        left = deadline - now()
        if left <= 0:
            return None
        time.sleep(min(left, 0.5))


# ---------------------------------------------------------------- plain soak

def plain(args):
    logs = tempfile.mkdtemp(prefix="soak-")
    counts = {b"new work: ": 0, b"tip moved ": 0, b"BLOCK FOUND": 0}

    def count(_, line):
        for prefix in counts:
            if line.startswith(prefix):
                counts[prefix] += 1

    with open(os.path.join(logs, "pool.out"), "wb") as pool_log, \
            open(os.path.join(logs, "miner.out"), "wb") as miner_log, \
            open(os.path.join(logs, "miner.err"), "wb") as miner_err:
        pool = miner = None
        try:
            # The pool's default targets: a share every few seconds at ~100
            # nonces/s; the height moves every second.
            pool = start_pool(args, pool_log, ["--advance-secs", "1"])
            miner = Watched(miner_argv(args, "soak"), miner_log, on_line=count, err_log=miner_err)
            ended = sleep_until(now() + PLAIN_WARMUP_SECS, (miner, pool))
            if ended is None:
                start_rss, start_pool_rss = rss_kb(miner.process.pid), rss_kb(pool.process.pid)
                ended = sleep_until(now() + max(args.seconds - PLAIN_WARMUP_SECS, 0),
                                    (miner, pool))
            if ended is not None:
                raise RuntimeError("%s ended on its own with status %d; see %s"
                                   % ("the miner" if ended is miner else "the pool",
                                      ended.process.poll(), logs))
            end_rss, end_pool_rss = rss_kb(miner.process.pid), rss_kb(pool.process.pid)
        finally:
            for process in (miner, pool):
                if process is not None:
                    process.stop()
    print("soak: %d s, logs in %s" % (args.seconds, logs))
    print("miner resident memory: %d kB after %d s, %d kB at the end"
          % (start_rss, PLAIN_WARMUP_SECS, end_rss))
    print("pool resident memory:  %d kB after %d s, %d kB at the end"
          % (start_pool_rss, PLAIN_WARMUP_SECS, end_pool_rss))
    print("miner: %d jobs, %d abandoned as stale, %d blocks, %d lines on standard error"
          % (counts[b"new work: "], counts[b"tip moved "], counts[b"BLOCK FOUND"],
             miner.err_lines))
    summary = pool.last("summary: ")
    if summary:
        print(summary)
    return 0


# ---------------------------------------------------------------- chaos soak

class MinerLog:
    """What the checks need of the miner's output, taken line by line as it
    arrives: the events of jobs and blocks, the last summary line, and the
    lines that are too long or hold a control byte."""

    # C0 controls but the line feed (already cut off), DEL, and C1 controls
    # as UTF-8 encodes them.
    CONTROL = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")
    AT = re.compile(rb"h=(\d+) nonce=(\d+)")
    HEIGHT = re.compile(rb"height=(\d+)")
    BLOCK = re.compile(rb"height=(\d+) nonce=(\d+)")
    EVENTS = ((b"new work: ", "new work"), (b"fetch_work error: ", "fetch error"),
              (b"BLOCK FOUND: ", "block found"), (b"tip moved ", "tip moved"),
              (b"submit: pool accepted ", "accepted"), (b"submit: held back ", "held back"),
              (b"submit: skipped (already accepted ", "skipped"))

    def __init__(self):
        self.lock = threading.Lock()
        self.events = []  # (time, kind, height, nonce)
        self.lines = 0
        self.long_lines = 0
        self.first_long = None
        self.control_lines = 0
        self.first_control = None
        self.summary = None  # (time, text)

    def __call__(self, t, line):
        self.lines += 1
        if len(line) > LINE_LIMIT:
            self.long_lines += 1
            if self.first_long is None:
                self.first_long = (t, len(line), line[:60])
        control = self.CONTROL.search(line)
        if control:
            self.control_lines += 1
            if self.first_control is None:
                start = max(0, control.start() - 30)
                self.first_control = (t, control.group(), line[start:control.end() + 30])
        for prefix, kind in self.EVENTS:
            if line.startswith(prefix):
                height = nonce = None
                if kind == "new work":
                    match = self.HEIGHT.search(line)
                    height = int(match.group(1)) if match else None
                elif kind == "block found":
                    match = self.BLOCK.search(line)
                    if match:
                        height, nonce = int(match.group(1)), int(match.group(2))
                elif kind in ("accepted", "held back", "skipped"):
                    match = self.AT.findall(line)
                    if match:
                        height, nonce = (int(x) for x in match[-1])
                with self.lock:
                    self.events.append((t, kind, height, nonce))
                break
        if line.startswith(b"summary: "):
            self.summary = (t, line.decode("utf-8", "replace"))

    def of(self, *kinds):
        with self.lock:
            return [event for event in self.events if event[1] in kinds]


class PoolLog:
    """The height a pool announced last, where the next one starts, and when
    the pool gave a work request a fault."""

    HEIGHT = re.compile(rb"(?:^height: |^testpool: listening on .* height=)(\d+)")

    def __init__(self):
        self.last = 0
        self.work_faults = []
        self.heights = []  # (time, height) of every announcement, in order

    def __call__(self, t, line):
        match = self.HEIGHT.match(line)
        if match:
            height = int(match.group(1))
            self.last = height
            self.heights.append((t, height))
        elif line.startswith(b"chaos: work fault="):
            self.work_faults.append(t)

    def height_at(self, t):
        """The height a pool stood at at time t, by its last announcement."""
        i = bisect.bisect_right(self.heights, (t, float("inf")))
        return self.heights[i - 1][1] if i else None


TCP_STATES = {"01": "established", "02": "syn-sent", "04": "fin-wait-1", "05": "fin-wait-2",
              "06": "time-wait", "07": "close", "08": "close-wait", "09": "last-ack",
              "0A": "listening", "0B": "closing"}


def descriptor_kinds(pid):
    """The process's descriptors by kind, TCP sockets by state: what a rise
    in their number is made of."""
    sockets = {}
    for table, kind in (("tcp", "TCP"), ("tcp6", "TCP"), ("unix", "unix")):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    if kind == "TCP":
                        sockets[fields[9]] = "TCP " + TCP_STATES.get(fields[3], fields[3])
                    elif len(fields) > 6:
                        sockets[fields[6]] = "unix socket"
        except (OSError, StopIteration):
            pass
    counts = {}
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            kind = sockets.get(target[8:-1], "other socket")
        elif target.startswith("anon_inode:"):
            kind = target[11:].strip("[]")
        else:
            kind = target.split(":", 1)[0] if ":[" in target else "file"
        counts[kind] = counts.get(kind, 0) + 1
    return ", ".join("%d %s" % (n, kind) for kind, n in sorted(counts.items()))


class Sampler:
    """Every SAMPLE_SECS: the miner's VmRSS, open descriptors and threads
    (read first, while none of the sampler's own requests is open), then
    /healthz and /metrics. For each minute from `start`, the kinds of
    descriptors at its fewest."""

    def __init__(self, pid, port, start):
        self.pid = pid
        self.port = port
        self.start = start
        self.fewest = {}  # minute: (descriptors, their kinds)
        # (time, rss kB, descriptors, threads, healthz status or None, nonces
        # begun, shares accepted, blocks accepted)
        self.samples = []
        self.unhealthy = {}  # time: what /healthz said when not 200
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        due = now()
        while not self.done.is_set():
            try:
                self._sample()
            except OSError:
                return  # the miner is gone
            due += SAMPLE_SECS
            self.done.wait(max(0.0, due - now()))

    def _sample(self):
        t = now()
        rss = rss_kb(self.pid)
        fds = len(os.listdir("/proc/%d/fd" % self.pid))
        threads = len(os.listdir("/proc/%d/task" % self.pid))
        minute = int((t - self.start) // MINUTE)
        if minute not in self.fewest or fds < self.fewest[minute][0]:
            self.fewest[minute] = (fds, descriptor_kinds(self.pid))
        try:
            health, body = get(self.port, "/healthz", HEALTHZ_SECS)
            if health != 200:
                self.unhealthy[t] = "%d %s" % (health, body.strip()[:120])
        except (OSError, http.client.HTTPException) as error:
            health = None
            self.unhealthy[t] = "unanswered (%s)" % type(error).__name__
        hashes = shares = blocks = None
        try:
            _, text = get(self.port, "/metrics", HEALTHZ_SECS)
            hashes = metric(text, "varnholt_miner_hashes_total")
            shares = metric(text, 'varnholt_miner_shares_total{result="accepted"}')
            blocks = metric(text, 'varnholt_miner_blocks_total{result="accepted"}')
        except (OSError, http.client.HTTPException):
            pass
        self.samples.append((t, rss, fds, threads, health, hashes, shares, blocks))

    def stop(self):
        self.done.set()
        self.thread.join(10)


class Ledger:
    """What the checks need of the pool's ledger, read one line at a time."""

    def __init__(self, path):
        self.entries = {"work": 0, "share": 0, "block": 0}
        self.faults = 0
        self.unreadable = 0
        self.work_served = array.array("d")    # times of work that reached the miner
        self.shares_received = array.array("d")  # times of 2xx share answers it got
        self.blocks_received = []               # (time, height, nonce) of 2xx block answers
        self.shares_taken = 0
        self.blocks_taken = 0
        self.taken_at = {"share": array.array("d"), "block": array.array("d")}  # credited, when
        # Shares and blocks that came more than once. The miner sends a share
        # once, so a copy is the HTTP library's: it sends a request again when
        # the connection it reused fails before any answer. A block's copies
        # are mostly the miner's own later attempts.
        self.submitted = set()
        self.came_again = {"share": 0, "block": 0}
        # (height, nonce): [(time, answer status or None)] of every share
        # that reached a pool, and the blocks that did.
        self.shares = {}
        self.blocks_reached = set()
        self.unverified = 0
        self.first_unverified = None
        if not os.path.exists(path):
            return
        with open(path, "rb") as lines:
            for raw in lines:
                try:
                    entry = json.loads(raw)
                    self._add(entry)
                except (ValueError, KeyError, TypeError):
                    self.unreadable += 1
        self.work_served = array.array("d", sorted(self.work_served))
        self.shares_received = array.array("d", sorted(self.shares_received))

    def _add(self, entry):
        t = entry["time"] - WALL_ORIGIN
        kind = entry["kind"]
        self.entries[kind] = self.entries.get(kind, 0) + 1
        if entry.get("fault", "none") != "none":
            self.faults += 1
        status = entry.get("status")
        received = (isinstance(status, int) and 200 <= status <= 299
                    and entry.get("delivered") is True)
        if kind == "work":
            # A 200 without a height carried no work (malformed or cut off).
            if received and entry.get("height") is not None:
                self.work_served.append(t)
            return
        key = (kind, entry.get("height"), entry.get("nonce"))
        if key[2] is not None:
            self.came_again[kind] += key in self.submitted
            self.submitted.add(key)
        if entry.get("verified") is not True:
            self.unverified += 1
            if self.first_unverified is None:
                self.first_unverified = (t, kind, entry.get("height"), entry.get("nonce"),
                                         entry.get("reason"), entry.get("fault"))
        if kind == "share" and key[2] is not None:
            self.shares.setdefault(key[1:], []).append((t, status))
        elif kind == "block" and key[2] is not None:
            self.blocks_reached.add(key[1:])
        if kind == "share":
            self.shares_taken += entry.get("taken") is True
            if entry.get("taken") is True:
                self.taken_at["share"].append(t)
            if received:
                self.shares_received.append(t)
        elif kind == "block":
            self.blocks_taken += entry.get("taken") is True
            if entry.get("taken") is True:
                self.taken_at["block"].append(t)
            if received:
                self.blocks_received.append((t, entry.get("height"), entry.get("nonce")))


def derived_seed(seed, index):
    """Pool `index`'s chaos seed: its own stream of faults, the same for the
    same --seed."""
    digest = hashlib.sha256(b"varnholt soak %d %d" % (seed, index)).digest()
    return int.from_bytes(digest[:8], "big")


def summary_fields(text):
    """The counts of a miner summary line: shares_accepted, blocks_failed,
    held_back, shares_found, ..."""
    fields = {}
    section = ""
    for token in text.split():
        if token in ("shares", "blocks"):
            section = token + "_"
        elif "=" in token:
            name, value = token.split("=", 1)
            if name in ("accepted", "rejected", "failed", "unconfirmed"):
                name = section + name
            if value.isdigit():
                fields[name] = int(value)
    return fields


def slope(points):
    """Least-squares slope of (x, y) points."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread


def held_work(events, start, end):
    """The stretches of [start, end] in which the miner held work, and those
    in which it mined a job.

    From a `new work:` line the miner holds work. It mines that job until a
    block (`BLOCK FOUND:`, or `submit: skipped` in its place) or `tip moved`
    ends it, then submits the block if any and asks for work again: a new job
    prints `new work:` again, a failed request `fetch_work error:` once the
    request has failed (at once when refused, after the 15 s time-out when the
    pool sat on it), followed by a pause of --poll-secs and the next request.
    A failure whose next request brings a new job at once (within
    AT_ONCE_SECS) is a blip: the pool still serves work, and the time lost to
    it, to a slow answer that did come, or to a block's submission counts as
    held, since mining there is the miner's to keep up. A failure that is not
    followed by a new job at once means the pool stopped serving work; from
    when the job before ended, which is when the miner first needed it, until
    the next `new work:`, the miner held none."""
    marks = [(t, kind) for t, kind, _, _ in events
             if kind in ("new work", "fetch error", "block found", "skipped", "tip moved")]
    # For each mark, the next work request's outcome after it.
    following = [None] * len(marks)
    for index in range(len(marks) - 2, -1, -1):
        t, kind = marks[index + 1]
        following[index] = marks[index + 1] if kind in ("new work", "fetch error") else \
            following[index + 1]
    held = []
    mining = []
    holding = False
    since = job_start = job_end = None
    for index, (t, kind) in enumerate(marks):
        if kind == "new work":
            if job_start is not None:
                mining.append((job_start, t if job_end is None else job_end))
            job_start, job_end = t, None
            if not holding:
                holding, since = True, t
        elif kind in ("block found", "skipped", "tip moved"):
            if job_start is not None and job_end is None:
                job_end = t
        elif kind == "fetch error":
            if job_start is not None:
                mining.append((job_start, t if job_end is None else job_end))
                job_end = job_end if job_end is not None else t
                job_start = None
            if not holding:
                continue
            after = following[index]
            if after and after[1] == "new work" and after[0] - t <= AT_ONCE_SECS:
                continue
            held.append((since, job_end if job_end is not None else t))
            holding = False
    if holding:
        held.append((since, end))
    if job_start is not None:
        mining.append((job_start, end if job_end is None else job_end))

    def clipped(stretches):
        return [(max(a, start), min(b, end)) for a, b in stretches if b > start and a < end]

    return clipped(held), clipped(mining)


def held_by_the_miner(mining, work_faults, outages, start, end):
    """The stretches in which the miner held work, or owed itself some: the
    jobs it mined, and every gap between two jobs in which the pool neither
    gave a work request a fault nor was away. Such a gap is the miner's own
    (ending a job, a block's verdict, asking again); a gap the pool caused, by
    a slow, dropped or refused work request or by its restart, is not."""
    held = list(mining)
    for (_, gap_start), (gap_end, _) in zip(mining, mining[1:]):
        faulted = any(gap_start - 0.5 <= t <= gap_end for t in work_faults)
        away = any(a < gap_end and b > gap_start for a, b in outages)
        if gap_end > gap_start and not faulted and not away:
            held.append((gap_start, gap_end))
    return [(max(a, start), min(b, end)) for a, b in sorted(held) if b > start and a < end]


def overlap(stretches, start, end):
    return sum(max(0.0, min(b, end) - max(a, start)) for a, b in stretches)


def idle_stretches(held, mining):
    """The parts of the held stretches in which no job was mined."""
    idle = []
    for start, end in held:
        at = start
        for a, b in mining:
            if b <= at or a >= end:
                continue
            if a > at:
                idle.append((at, a))
            at = max(at, b)
        if at < end:
            idle.append((at, end))
    return idle


def hashes_at(samples, t):
    """Nonces begun at time t, interpolated between the samples around it."""
    points = [(s[0], s[5]) for s in samples if s[5] is not None]
    times = [p[0] for p in points]
    i = bisect.bisect_left(times, t)
    if i == 0:
        return points[0][1]
    if i == len(points):
        return points[-1][1]
    (t0, h0), (t1, h1) = points[i - 1], points[i]
    return h0 + (h1 - h0) * (t - t0) / (t1 - t0) if t1 > t0 else h1


class Verdicts:
    def __init__(self, seed):
        self.seed = seed
        self.broken = 0

    def add(self, ok, name, figures, violation=None):
        print("%s %s: %s" % ("PASS" if ok else "FAIL", name, figures), flush=True)
        if not ok:
            self.broken += 1
            print("  seed %d; first violation: %s" % (self.seed, violation or "see the figures"),
                  flush=True)


class ChaosSoak:
    def __init__(self, args):
        self.args = args
        self.seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
        self.logs = tempfile.mkdtemp(prefix="soak-chaos-")
        self.ledger_path = os.path.join(self.logs, "ledger.jsonl")
        self.miner_log = MinerLog()
        self.pool_heights = PoolLog()
        # When the pool process was away, restarting: [stopped, started].
        self.outages = []
        self.pool = None
        # [started, stopped or None, start height] of each pool in turn.
        self.pools = []
        self.miner = None
        self.sampler = None
        self.port = None
        self.pool_summaries = []  # of each pool stopped, in turn
        self.miner_ended = None  # (time, status) when it ended before the stop

    def run(self):
        args = self.args
        print("soak --chaos: %d s, seed %d, miner %s, %d threads, logs in %s"
              % (args.seconds, self.seed, args.miner, args.threads, self.logs), flush=True)
        help_text = subprocess.run([args.testpool, "--help"], capture_output=True, text=True,
                                   check=False).stdout
        if "--chaos" not in help_text or "--ledger" not in help_text:
            raise RuntimeError("%s has no --chaos or no --ledger" % args.testpool)
        with open(os.path.join(self.logs, "pool.out"), "wb") as pool_file, \
                open(os.path.join(self.logs, "miner.out"), "wb") as miner_file:
            self.pool_file = pool_file
            try:
                rate = self.plain_rate(miner_file)
                self.chaos_phase(rate)
                self.stop_miner()
            finally:
                if self.sampler is not None:
                    self.sampler.stop()
                if self.miner is not None:
                    self.miner.stop()
                self.stop_pool()
        return self.check(rate)

    def plain_rate(self, miner_file):
        """Nonces per second over RATE_SECS against a pool without chaos.
        The pool recomputes the chain of every share and block, which takes
        processor time from the miner (whose threads run in the idle
        scheduling class) on a small machine; so the rate is measured with
        the same targets as the chaos phase, from a first estimate against a
        pool whose targets are never met. Both pools write to the ledger,
        which so covers every hit the miner sends."""
        self.start_pool("estimate", ["--share-target", pipeline.NEVER, "--block-target",
                                     pipeline.NEVER, "--ledger", self.ledger_path])
        self.miner = Watched(miner_argv(self.args, "soak-chaos",
                                        ["--api-listen", "127.0.0.1:0",
                                         "--poll-secs", str(POLL_SECS)]),
                             miner_file, keep=("api: listening on ",), on_line=self.miner_log)
        if not self.miner.wait_for("api: listening on ", 1, 30):
            raise RuntimeError("the miner did not start its status API; see %s" % self.logs)
        self.port = int(self.miner.matching("api: listening on ")[0][1].rsplit(":", 1)[1])
        deadline = time.monotonic() + 30
        while not self.miner_log.of("new work") and time.monotonic() < deadline:
            time.sleep(0.2)
        if not self.miner_log.of("new work"):
            raise RuntimeError("the miner received no work; see %s" % self.logs)
        estimate, _ = self.measure(ESTIMATE_SECS)
        self.share_odds = max(1.0, SHARE_EVERY_SECS * estimate)
        self.block_odds = max(1.0, BLOCK_EVERY_SECS * estimate)
        self.stop_pool()
        # One height up, so that the miner leaves the job whose targets are
        # never met at once.
        self.pool_heights.last += 1
        switched = now()
        self.start_pool("plain", self.pool_options())
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not [
                e for e in self.miner_log.of("new work") if e[0] > switched]:
            time.sleep(0.2)
        rate, seconds = self.measure(RATE_SECS)
        print("plain hash rate: %.1f H/s over %.1f s (%.1f H/s without hits); a share every "
              "~%.1f s (one nonce in %.0f), a block every ~%d s (one in %.0f)"
              % (rate, seconds, estimate, SHARE_EVERY_SECS, self.share_odds, BLOCK_EVERY_SECS,
                 self.block_odds), flush=True)
        return rate

    def measure(self, seconds):
        """The miner's nonces per second over `seconds`, once every mining
        thread has started."""
        time.sleep(3)
        first = (now(), self.hashes())
        if sleep_until(now() + seconds, (self.miner, self.pool)) is not None:
            raise RuntimeError("a process ended during the hash rate measurement; see %s"
                               % self.logs)
        last = (now(), self.hashes())
        rate = (last[1] - first[1]) / (last[0] - first[0])
        if rate <= 0:
            raise RuntimeError("the miner hashed nothing in %d s" % seconds)
        return rate, last[0] - first[0]

    def hashes(self):
        _, text = get(self.port, "/metrics", 10)
        value = metric(text, "varnholt_miner_hashes_total")
        if value is None:
            raise RuntimeError("/metrics has no varnholt_miner_hashes_total")
        return value

    def start_pool(self, name, options, chaos_seed=None):
        height = self.pool_heights.last
        self.pool_file.write(b"%10.3f ---- pool %s, chaos seed %s, start height %d\n"
                             % (now(), name.encode(),
                                b"none" if chaos_seed is None else b"%d" % chaos_seed,
                                max(height, 1)))
        argv = list(options)
        if height:
            argv += ["--start-height", str(height)]
        started = now()
        self.pool = start_pool(self.args, self.pool_file, argv, self.pool_heights)
        self.pools.append([started, None, max(height, 1)])

    def stop_pool(self):
        if self.pool is not None:
            self.pools[-1][1] = now()
            self.pool.stop()
            self.pool_summaries.append(self.pool.last("summary: ") or "no summary line")
            self.pool = None

    def pool_options(self):
        return ["--ledger", self.ledger_path,
                "--share-target", pipeline.target_for_one_in(self.share_odds),
                "--block-target", pipeline.target_for_one_in(self.block_odds)]

    def chaos_options(self, index):
        chaos_seed = derived_seed(self.seed, index)
        return chaos_seed, ["--chaos", str(chaos_seed)] + self.pool_options()

    def chaos_phase(self, rate):
        args = self.args
        schedule = random.Random(self.seed)
        self.stop_pool()
        self.start = now()
        self.start_hashes = self.hashes()
        self.end = self.start + args.seconds
        self.sampler = Sampler(self.miner.process.pid, self.port, self.start)
        index = 1
        chaos_seed, options = self.chaos_options(index)
        self.start_pool("%d" % index, options, chaos_seed)
        print("pool %d at %.1f s: height %d, chaos seed %d"
              % (index, now(), self.pool_heights.last, chaos_seed), flush=True)
        while True:
            restart = now() + schedule.uniform(*RESTART_SECS)
            closed = schedule.uniform(*CLOSED_SECS)
            if restart + closed + LAST_RESTART_SECS > self.end:
                restart = self.end
            pool = self.pool
            ended = sleep_until(restart, (self.miner, pool))
            if ended is self.miner:
                self.miner_ended = (now(), self.miner.process.poll())
                print("the miner ended on its own at %.1f s with status %d"
                      % self.miner_ended, flush=True)
                break
            if ended is pool:
                raise RuntimeError("pool %d ended on its own at %.1f s with status %d; see %s"
                                   % (index, now(), pool.process.poll(), self.logs))
            if restart >= self.end:
                break
            down = now()
            self.stop_pool()
            self.outages.append((down, down + closed + 1))
            if sleep_until(now() + closed, (self.miner,)) is not None:
                self.miner_ended = (now(), self.miner.process.poll())
                print("the miner ended on its own at %.1f s with status %d"
                      % self.miner_ended, flush=True)
                break
            index += 1
            chaos_seed, options = self.chaos_options(index)
            self.start_pool("%d" % index, options, chaos_seed)
            print("pool %d at %.1f s after %.1f s closed: height %d, chaos seed %d (pool %d %s)"
                  % (index, now(), now() - down, self.pool_heights.last, chaos_seed,
                     index - 1, self.pool_summaries[-1]), flush=True)
        self.end = now()
        self.sampler.stop()
        self.end_hashes = None
        if self.miner_ended is None:
            try:
                self.end_hashes = self.hashes()
            except (OSError, http.client.HTTPException, RuntimeError):
                pass

    def blocks_in_flight(self):
        """Blocks found that have no final outcome yet, from /metrics."""
        _, text = get(self.port, "/metrics", 10)
        found = metric(text, 'varnholt_miner_hits_total{kind="block"}')
        outcomes = sum(metric(text, 'varnholt_miner_blocks_total{result="%s"}' % result) or 0
                       for result in ("accepted", "rejected", "failed", "unconfirmed",
                                      "held_back"))
        return (found or 0) - outcomes

    def settle_blocks(self):
        """Waits until no block submission is on its way, BLOCKS_SETTLE_SECS at most."""
        deadline = now() + BLOCKS_SETTLE_SECS
        waited = now()
        try:
            while now() < deadline and self.blocks_in_flight() > 0:
                time.sleep(0.5)
        except (OSError, http.client.HTTPException, RuntimeError):
            return
        if now() - waited >= 1:
            print("stop: waited %.1f s for block submissions on their way" % (now() - waited),
                  flush=True)

    def stop_miner(self):
        """SIGTERM, then the time to the miner's exit and its status."""
        self.stop_seconds = self.stop_status = None
        if self.miner_ended is None:
            self.settle_blocks()
        self.stop_sent = now()
        if self.miner_ended is not None:
            return
        self.miner.process.send_signal(signal.SIGTERM)
        try:
            self.stop_status = self.miner.process.wait(STOP_LIMIT_SECS)
            self.stop_seconds = now() - self.stop_sent
        except subprocess.TimeoutExpired:
            pass
        self.miner.stop()
        self.stop_pool()
        print("stop: %s; the last pool's %s"
              % ("the miner's exit after %.2f s with status %d" % (self.stop_seconds,
                                                                 self.stop_status)
                 if self.stop_seconds is not None else
                 "the miner had not exited %d s after SIGTERM" % STOP_LIMIT_SECS,
                 self.pool_summaries[-1]), flush=True)

    # -------------------------------------------------------------- checks

    def check(self, rate):
        ledger = Ledger(self.ledger_path)
        samples = self.sampler.samples
        verdicts = Verdicts(self.seed)
        print("ledger: %d work requests (%d served work the miner got), %d shares (%d "
              "accepted, %d of them answered 2xx in time), %d blocks (%d accepted, %d answered "
              "2xx in time), %d shares and %d blocks that came again, %d faults%s"
              % (ledger.entries["work"], len(ledger.work_served), ledger.entries["share"],
                 ledger.shares_taken, len(ledger.shares_received), ledger.entries["block"],
                 ledger.blocks_taken, len(ledger.blocks_received), ledger.came_again["share"],
                 ledger.came_again["block"], ledger.faults,
                 ", %d lines unreadable" % ledger.unreadable if ledger.unreadable else ""),
              flush=True)
        hours = (self.end - self.start) / 3600
        credited = {kind: sum(1 for t in times if self.start <= t) for kind, times in
                    ledger.taken_at.items()}
        print("credited over the chaos phase: %d shares and %d blocks, %.0f and %.1f an hour"
              % (credited["share"], credited["block"], credited["share"] / hours,
                 credited["block"] / hours), flush=True)
        self.check_accounting(verdicts)
        self.check_ledger(verdicts, ledger, samples)
        self.check_held_back(verdicts)
        self.check_losses(verdicts, ledger)
        self.check_resources(verdicts, samples)
        self.check_healthz(verdicts, ledger, samples)
        self.check_stop(verdicts)
        self.check_lines(verdicts)
        self.check_mining(verdicts, rate, samples)
        if verdicts.broken:
            print("soak --chaos: %d invariants broke (seed %d)" % (verdicts.broken, self.seed))
            return 1
        print("soak --chaos: every invariant held (seed %d)" % self.seed)
        return 0

    def final_summary(self):
        summary = self.miner_log.summary
        if summary is None or summary[0] < self.stop_sent:
            return None
        return summary_fields(summary[1])

    def check_accounting(self, verdicts):
        fields = self.final_summary()
        for kind, parts in (("shares", ("accepted", "rejected", "failed", "dropped")),
                            ("blocks", ("accepted", "rejected", "failed", "unconfirmed",
                                        "held_back"))):
            names = ["%s_%s" % (kind, part) if part != "held_back" else part for part in parts]
            if fields is None:
                verdicts.add(False, kind + " accounted", "no summary line after the stop",
                             "the miner printed no summary line after SIGTERM")
                continue
            found = fields.get(kind + "_found")
            missing = [name for name in [kind + "_found"] + names if name not in fields]
            if missing:
                verdicts.add(False, kind + " accounted", "the final summary line has no %s"
                             % ", ".join(missing),
                             "the final summary: " + self.miner_log.summary[1])
                continue
            total = sum(fields[name] for name in names)
            terms = " + ".join("%s %d" % (part.replace("_", " "), fields[name])
                               for part, name in zip(parts, names))
            figures = "found %d %s %s" % (found, "=" if found == total else "!=", terms)
            verdicts.add(found == total, kind + " accounted", figures,
                         "%d found, %d accounted for at the orderly stop (%.1f s)"
                         % (found, total, self.miner_log.summary[0]))

    def check_ledger(self, verdicts, ledger, samples):
        fields = self.final_summary() or {}
        accepted = fields.get("shares_accepted")
        received = len(ledger.shares_received)
        violation = None
        if accepted is not None and accepted != received:
            violation = self.share_divergence(ledger, samples)
        verdicts.add(accepted == received, "shares ledger",
                     "the miner counts %s accepted, the ledger %d answered 2xx in time"
                     % ("?" if accepted is None else accepted, received), violation)

        accepted_blocks = fields.get("blocks_accepted")
        miner_blocks = [(t, h, n) for t, _, h, n in self.miner_log.of("accepted")]
        ledger_keys = {(h, n) for _, h, n in ledger.blocks_received}
        miner_keys = {(h, n) for _, h, n in miner_blocks}
        only_miner = [b for b in miner_blocks if (b[1], b[2]) not in ledger_keys]
        only_ledger = [b for b in ledger.blocks_received if (b[1], b[2]) not in miner_keys]
        firsts = sorted(
            [(t, "the miner logged an accepted block h=%s nonce=%s that the ledger has no 2xx "
              "answer in time for" % (h, n)) for t, h, n in only_miner[:1]] +
            [(t, "the ledger's 2xx answer in time for block h=%s nonce=%s has no accepted line "
              "of the miner" % (h, n)) for t, h, n in only_ledger[:1]])
        ok = accepted_blocks == len(ledger.blocks_received) and not firsts
        verdicts.add(ok, "blocks ledger", "the miner counts %s accepted (%d accepted lines), the "
                     "ledger %d answered 2xx in time"
                     % ("?" if accepted_blocks is None else accepted_blocks, len(miner_blocks),
                        len(ledger.blocks_received)),
                     "%s at %.1f s" % (firsts[0][1], firsts[0][0]) if firsts else None)

        first = ledger.first_unverified
        verdicts.add(ledger.unverified == 0, "ledger verified",
                     "%d of %d shares and blocks failed verification"
                     % (ledger.unverified, ledger.entries["share"] + ledger.entries["block"]),
                     first and "%s h=%s nonce=%s at %.1f s (fault %s): %s"
                     % (first[1], first[2], first[3], first[0], first[5], first[4]))

    def share_divergence(self, ledger, samples):
        """When the miner's accepted shares and the ledger's parted for good,
        from the samples of /metrics."""
        last_equal = None
        for t, *_, shares, _ in samples:
            if shares is None:
                continue
            if shares == bisect.bisect_right(ledger.shares_received, t):
                last_equal = t
        later = [(t, shares) for t, *_, shares, _ in samples
                 if shares is not None and (last_equal is None or t > last_equal)]
        if not later:
            return "the counts agreed at the last sample (%.1f s) and parted during the stop" % (
                samples[-1][0] if samples else self.end)
        t, shares = later[0]
        return ("the counts last agreed at %s and differed from %.1f s on (miner %d, ledger %d)"
                % ("%.1f s" % last_equal if last_equal is not None else "no sample", t, shares,
                   bisect.bisect_right(ledger.shares_received, t)))

    def check_held_back(self, verdicts):
        accepted = set()
        held = 0
        violation = None
        for t, kind, height, nonce in self.miner_log.of("accepted", "held back", "skipped"):
            if kind == "accepted":
                accepted.add(height)
                continue
            held += 1
            if height not in accepted and violation is None:
                violation = "block h=%s nonce=%s %s at %.1f s with no accepted block of its " \
                            "height before" % (height, nonce, kind, t)
        verdicts.add(violation is None, "held back", "%d blocks held back, each after an accepted "
                     "block of its height" % held if violation is None else
                     "%d blocks held back" % held, violation)

    def pool_back(self, t):
        """When a pool was there to take a hit found at time t, and at what
        height: at once when one listened then, else the next one at its
        start; None when none came after."""
        for started, stopped, height in self.pools:
            if stopped is not None and stopped <= t:
                continue
            if started <= t:
                return t, self.pool_heights.height_at(t)
            return started, height
        return None

    def pool_stopped_after(self, t):
        """When the pool that took a request at time t was stopped."""
        for started, stopped, _ in self.pools:
            if started <= t and (stopped is None or t < stopped):
                return stopped
        return None

    def check_losses(self, verdicts, ledger):
        """What the pool could still have credited and never got, from the
        ledger, and the copies the miner itself sent."""
        lost = []
        for t, _, height, nonce in self.miner_log.of("block found"):
            if height is None or (height, nonce) in ledger.blocks_reached:
                continue
            back = self.pool_back(t)
            if back is not None and back[1] is not None and back[1] <= height:
                lost.append((t, height, nonce, back))
        found = len(self.miner_log.of("block found"))
        verdicts.add(not lost, "blocks lost to outages",
                     "%d of %d blocks found never reached a pool while their height was open "
                     "(goal 0)" % (len(lost), found),
                     lost and "block h=%d nonce=%d found at %.1f s; a pool at height %d from "
                     "%.1f s" % (lost[0][1], lost[0][2], lost[0][0], lost[0][3][1],
                                 lost[0][3][0]))

        # The miner prints no line per share: every share found that never
        # reached a pool counts here, also one cut off by a pool's stop on its
        # way in, which the miner rightly never sends again.
        fields = self.final_summary() or {}
        shares_found = fields.get("shares_found")
        missing = None if shares_found is None else shares_found - len(ledger.shares)
        ok = missing is not None and missing <= SHARES_LOST_LIMIT * max(shares_found, 1)
        verdicts.add(ok, "shares lost to outages",
                     "no summary line" if missing is None else
                     "%d of %d shares found never reached a pool (%.2f%%, goal at most %g%%)"
                     % (missing, shares_found, 100.0 * missing / max(shares_found, 1),
                        100 * SHARES_LOST_LIMIT))

        # The HTTP library sends a request again, on a new connection, only
        # when the one it reused died before any answer: a pool that dropped
        # it, or one stopped with the answer on its way. Any other copy is the
        # miner's.
        copies = 0
        by_the_miner = []
        for (height, nonce), entries in ledger.shares.items():
            for before, (t, _) in zip(entries, entries[1:]):
                copies += 1
                stopped = self.pool_stopped_after(before[0])
                cut = stopped is not None and stopped - before[0] < COPY_CUT_SECS
                if before[1] is not None and not cut:
                    by_the_miner.append((t, height, nonce, before))
        verdicts.add(not by_the_miner, "shares sent twice",
                     "%d shares came again, %d of them after an answer the miner got (goal 0)"
                     % (copies, len(by_the_miner)),
                     by_the_miner and "share h=%d nonce=%d again at %.1f s, answered %s at %.1f s"
                     % (by_the_miner[0][1], by_the_miner[0][2], by_the_miner[0][0],
                        by_the_miner[0][3][1], by_the_miner[0][3][0]))

    def check_resources(self, verdicts, samples):
        warm_end = self.start + WARMUP_SECS
        warm = [s for s in samples if s[0] < warm_end]
        minutes = []
        k = 0
        while warm_end + (k + 1) * MINUTE <= self.end + SAMPLE_SECS:
            inside = [s for s in samples
                      if warm_end + k * MINUTE <= s[0] < warm_end + (k + 1) * MINUTE]
            if inside:
                minutes.append((k, inside))
            k += 1
        if not warm or len(minutes) < 2:
            for name in ("memory", "descriptors", "threads"):
                verdicts.add(False, name, "too few samples (%d in the warm-up, %d whole minutes "
                             "after it)" % (len(warm), len(minutes)))
            return
        rss = [(k, min(s[1] for s in inside)) for k, inside in minutes]
        growth = slope(rss) * 60 * 1024 / MB  # kB a minute to MB an hour
        steepest = max(zip(rss, rss[1:]), key=lambda pair: pair[1][1] - pair[0][1])
        rise = rss[-1][1] - rss[0][1]
        short = len(rss) < SHORT_RUN_MINUTES
        flat = growth < GROWTH_LIMIT_MB_PER_HOUR or (short and rise < SHORT_RUN_RISE_KB)
        verdicts.add(flat, "memory",
                     "%+.2f MB an hour (goal under %d%s) from the per-minute minima of resident "
                     "memory after the first minute: %s kB" % (
                         growth, GROWTH_LIMIT_MB_PER_HOUR,
                         ", or in a run this short a rise under %d kB: %+d kB" % (
                             SHORT_RUN_RISE_KB, rise) if short else "",
                         " ".join(str(v) for _, v in rss)),
                     "the minimum rose most from %d kB to %d kB in the minute from %.0f s"
                     % (steepest[0][1], steepest[1][1], warm_end + steepest[1][0] * MINUTE))
        # The first minute's fewest threads may fall between two jobs, without
        # a job's mining threads and its tip watcher, and a later minute's
        # not, if the miner then always had a job when sampled.
        thread_allowance = self.args.threads + 1
        for name, column, allowance in (("descriptors", 2, DESCRIPTOR_ALLOWANCE),
                                        ("threads", 3, thread_allowance)):
            base = min(s[column] for s in warm)
            lows = [(k, min(s[column] for s in inside)) for k, inside in minutes]
            over = [(k, v) for k, v in lows if v > base + allowance]
            violation = None
            if over:
                k, value = over[0]
                violation = "minimum %d in the minute from %.0f s" % (value,
                                                                      warm_end + k * MINUTE)
                if name == "descriptors" and 0 in self.sampler.fewest:
                    violation += " (%s; the first minute's %d: %s)" % (
                        self.sampler.fewest.get(k + 1, (0, "?"))[1],
                        *self.sampler.fewest[0])
            verdicts.add(not over, name, "first-minute minimum %d, per-minute minima after it "
                         "%s (allowance +%d)" % (base, " ".join(str(v) for _, v in lows),
                                                 allowance), violation)

    def check_healthz(self, verdicts, ledger, samples):
        bad = []
        for t, *_ in samples:
            if t not in self.sampler.unhealthy:
                continue
            i = bisect.bisect_right(ledger.work_served, t)
            if i and ledger.work_served[i - 1] >= t - HEALTHZ_WINDOW_SECS:
                bad.append((t, ledger.work_served[i - 1]))
        others = len(self.sampler.unhealthy) - len(bad)
        figures = "%d samples, %d not 200 while the pool served work within %d s%s" % (
            len(samples), len(bad), HEALTHZ_WINDOW_SECS,
            " (%d not 200 otherwise)" % others if others else "")
        verdicts.add(not bad, "healthz", figures, bad and "%s at %.1f s, the pool's last work "
                     "served at %.1f s" % (self.sampler.unhealthy[bad[0][0]], bad[0][0],
                                           bad[0][1]))

    def check_stop(self, verdicts):
        if self.miner_ended is not None:
            verdicts.add(False, "orderly stop", "the miner ended on its own at %.1f s with status "
                         "%d" % self.miner_ended, "the miner ended before the stop")
            return
        if self.stop_seconds is None:
            verdicts.add(False, "orderly stop", "no exit within %d s of SIGTERM" % STOP_LIMIT_SECS,
                         "SIGTERM at %.1f s" % self.stop_sent)
            return
        ok = self.stop_status == 0 and self.stop_seconds <= STOP_GOAL_SECS
        verdicts.add(ok, "orderly stop", "exit %d after %.2f s (goal: 0 within %d s)"
                     % (self.stop_status, self.stop_seconds, STOP_GOAL_SECS),
                     "SIGTERM at %.1f s" % self.stop_sent)

    def check_lines(self, verdicts):
        log = self.miner_log
        firsts = []
        if log.first_long:
            t, length, head = log.first_long
            firsts.append((t, "a line of %d bytes at %.1f s: %r..." % (length, t, head)))
        if log.first_control:
            t, byte, around = log.first_control
            firsts.append((t, "control byte %r at %.1f s in %r" % (byte, t, around)))
        verdicts.add(not firsts, "log lines", "%d lines, %d over %d bytes, %d with a control byte"
                     % (log.lines, log.long_lines, LINE_LIMIT, log.control_lines),
                     min(firsts)[1] if firsts else None)

    def check_mining(self, verdicts, rate, samples):
        _, mining = held_work(self.miner_log.of("new work", "fetch error", "block found",
                                                "skipped", "tip moved"), self.start, self.end)
        held = held_by_the_miner(mining, self.pool_heights.work_faults, self.outages, self.start,
                                 self.end)
        held_secs = sum(b - a for a, b in held)
        mining_secs = sum(b - a for a, b in mining)
        if self.end_hashes is None:
            verdicts.add(False, "mining went on", "no reading of /metrics at the end")
            return
        nonces = self.end_hashes - self.start_hashes
        expected = rate * held_secs
        ratio = nonces / expected if expected > 0 else float("inf")
        figures = ("%d nonces in %.1f s; held work %.1f s, of which mining jobs %.1f s; %.3f of "
                   "%.1f H/s over the held time (goal at least %.2f)"
                   % (nonces, self.end - self.start, held_secs, mining_secs, ratio, rate,
                      MINING_GOAL))
        violation = None
        if ratio < MINING_GOAL:
            worst = None
            t = self.start
            while t + MINUTE <= self.end:
                held_here = overlap(held, t, t + MINUTE)
                if held_here > 0:
                    share = (hashes_at(samples, t + MINUTE) - hashes_at(samples, t)) / (
                        rate * held_here)
                    if worst is None or share < worst[0]:
                        worst = (share, t, held_here, overlap(mining, t, t + MINUTE))
                t += MINUTE
            if worst:
                violation = ("the worst minute from %.0f s: %.2f of the plain rate over %.1f s of "
                             "held work (%.1f s mining jobs)" % (worst[1], worst[0], worst[2],
                                                                 worst[3]))
            idle = idle_stretches(held, mining)
            if idle:
                a, b = max(idle, key=lambda stretch: stretch[1] - stretch[0])
                jobs = sum(1 for t, *_ in self.miner_log.of("new work") if a <= t <= b)
                violation = "%s; the longest stretch of held work without a job mined: from " \
                            "%.1f s to %.1f s (%.1f s; new work lines in it: %d)" % (
                                violation, a, b, b - a, jobs)
        verdicts.add(ratio >= MINING_GOAL, "mining went on", figures, violation)


def chaos(args):
    return ChaosSoak(args).run()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("seconds", nargs="?", type=int, default=600,
                        help="length of the soak (of the chaos phase with --chaos; default 600)")
    parser.add_argument("--chaos", action="store_true",
                        help="against a faulty, restarted pool, checking invariants at the end")
    parser.add_argument("--seed", type=int, default=None,
                        help="the chaos soak's seed (default: random; printed either way)")
    parser.add_argument("--miner", default=None,
                        help="the miner binary (default: this repository's release build)")
    parser.add_argument("--testpool", default=None,
                        help="the test pool binary (default: this repository's release build)")
    parser.add_argument("--public-key", default=None,
                        help="the miner build's signing public key (default: that build's)")
    parser.add_argument("--threads", type=int, default=os.cpu_count(),
                        help="mining threads (default: every processor)")
    args = parser.parse_args()
    shortest = WARMUP_SECS + 2 * MINUTE
    if args.chaos and args.seconds < shortest:
        parser.error("a chaos soak needs at least %d s: a minute of warm-up and two to judge "
                     "resources by" % shortest)
    if args.seed is not None and not 0 <= args.seed < 2**64:
        parser.error("--seed: 0 to 2^64 - 1")
    pipeline.resolve_binaries(args)
    global ORIGIN, WALL_ORIGIN
    ORIGIN, WALL_ORIGIN = time.monotonic(), time.time()
    return chaos(args) if args.chaos else plain(args)


def interrupted(signum, _):
    raise Interrupted("stopped by signal %d" % signum)


if __name__ == "__main__":
    for stop_signal in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop_signal, interrupted)
    status = 2
    try:
        status = main()
    except (RuntimeError, OSError, subprocess.CalledProcessError, Interrupted,
            KeyboardInterrupt) as error:
        print("soak: %s" % (error or type(error).__name__), file=sys.stderr)
    finally:
        kill_all()
    sys.exit(status)
