#!/usr/bin/python3
"""What the miner delivers to the pool, each figure against the same binary in
the same run (not part of CI):

  1. hits delivered per nonce hashed, against the odds of the share target
     (one nonce in 16 is a share; goal at least 0.97);
  2. the hash rate while a share is found every 0.3 s and the pool answers
     each after 1 s, over the hash rate without shares just before, the
     median of five such pairs of ten-second windows of one miner (goal at
     least 0.95);
  3. the time from a block's discovery to its arrival at the pool while a work
     request hangs (goal under 50 ms), from block_latency_benchmark, which
     runs the miner's own job loop with hashing that finds a block on request;
  4. how long the status API takes to answer /metrics while every core mines
     (goal under 10 ms).

The miner and the local test pool run on this machine; the pool checks each
claimed final hash against its target without recomputing the chain, so
that its own hashing does not take processors from the miner.

  scripts/bench_pipeline.py                  # about six minutes
  scripts/bench_pipeline.py --seconds 120    # longer phases, narrower intervals
  scripts/bench_pipeline.py --only hits --seconds 300
  scripts/bench_pipeline.py --miner OTHER --public-key HEX --only hashrate
"""

import argparse
import http.client
import math
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
BIN = os.path.join(BUILD, "bin")
ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d"
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY")
NEVER = "0" * 64
IN_FLIGHT = re.compile(r" in_flight=(\d+)")
POOL = "http://127.0.0.1:8090"
SHARE_ODDS = 16


class Process:
    """A program whose output lines are kept with the time they arrived."""

    def __init__(self, argv):
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=env, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.changed.notify_all()

    def matching(self, prefix):
        with self.changed:
            return [(t, line) for t, line in self.lines if line.startswith(prefix)]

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
                self.process.kill()
                self.process.wait()
        self.reader.join(5)


class Run:
    """The test pool and the miner, stopped together whatever happens."""

    def __init__(self, args, pool_options, miner_options=()):
        self.args = args
        self.pool = None
        self.miner = None
        self.pool_options = pool_options
        self.miner_options = list(miner_options)

    def __enter__(self):
        self.pool = Process([os.path.join(BIN, "varnholt-testpool"), "--trust-claimed-hashes",
                             "--public-key", self.args.public_key] + self.pool_options)
        if not self.pool.wait_for("testpool: listening on", 1, 30):
            raise RuntimeError("the test pool did not start:\n" +
                               "\n".join(line for _, line in self.pool.lines))
        self.miner = Process([self.args.miner, "--pool-url", "http://127.0.0.1", "--address",
                              ADDRESS, "--threads", str(self.args.threads), "--worker",
                              "bench_pipeline.py"] + self.miner_options)
        return self

    def __exit__(self, *_):
        for process in (self.miner, self.pool):
            if process is not None:
                process.stop()

    def hashrate_lines(self, seconds):
        """The miner's hashrate lines over `seconds`: (arrival time, rate)."""
        count = 1 + max(2, round(seconds / 10))
        if not self.miner.wait_for("hashrate: ", count, seconds + 40):
            raise RuntimeError("the miner printed too few hashrate lines:\n" +
                               "\n".join(line for _, line in self.miner.lines[-20:]))
        return [(t, int(line.split()[1])) for t, line in self.miner.matching("hashrate: ")]



def build_release(*targets):
    """Configures and builds this repository's release build (the `release`
    preset); only the targets named, when any are."""
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "-j", str(os.cpu_count())] +
                   (["--target", *targets] if targets else []), cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


def resolve_binaries(args):
    """Fills in args.miner, args.testpool and args.public_key: the release
    build of this repository (built here) when neither binary is named."""
    if args.miner is None and args.testpool is None:
        build_release("varnholt-cpu-miner", "varnholt-testpool")
    args.miner = args.miner or os.path.join(BIN, "varnholt-cpu-miner")
    args.testpool = args.testpool or os.path.join(BIN, "varnholt-testpool")
    if args.public_key is None:
        args.public_key = public_key_of(args.miner)


def public_key_of(miner):
    """The signing public key of the build a miner binary comes from, else of
    this repository's release build; the test pool checks signatures with it."""
    relative = os.path.join("generated", "public_key", "varnholt", "signing_public_key.hpp")
    for build_dir in (os.path.dirname(os.path.dirname(os.path.abspath(miner))), BUILD):
        header = os.path.join(build_dir, relative)
        if os.path.exists(header):
            with open(header) as text:
                return text.read().split('SIGNING_PUBLIC_KEY_HEX = "')[1][:64]
    raise RuntimeError("no public key header next to %s; give --public-key" % miner)

def target_for_one_in(nonces):
    """The target that one hash in `nonces` meets, as 64 hex digits."""
    return "%064x" % min(2**256 - 1, int(2**256 // nonces))


def windows(lines):
    """Rate and length of every whole window after the first report, whose window
    holds the start-up."""
    return [(rate, t - t_before) for (t_before, _), (t, rate) in zip(lines, lines[1:])]


def hits_per_nonce(args, seconds):
    share_target = target_for_one_in(SHARE_ODDS)
    with Run(args, ["--share-target", share_target, "--block-target", NEVER]) as run:
        lines = run.hashrate_lines(seconds)
        first, last = lines[0][0], lines[-1][0]
        shares = [t for t, _ in run.pool.matching("share: valid") if first < t <= last]
        invalid = len(run.pool.matching("share: invalid"))
    nonces = sum(rate * length for rate, length in windows(lines))
    expected = nonces / SHARE_ODDS
    ratio = len(shares) / expected
    spread = 1.96 * math.sqrt(expected) / expected
    print("hits per nonce: %d shares reached the pool for %.0f nonces hashed in %.1f s, "
          "%.1f expected at one in %d: ratio %.3f (95%% interval +-%.3f; goal at least 0.97); "
          "%d invalid" % (len(shares), nonces, last - first, expected, SHARE_ODDS, ratio, spread,
                          invalid))
    return ratio


def pool_control(path):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(urllib.request.Request(POOL + path, data=b"", method="POST"), timeout=10):
        pass


def hashrate_with_shares(args, pairs):
    """One miner and one pool throughout. The pool switches between no shares
    and a share every 0.3 s (at the rate of the window just measured without),
    answering each after 1 s, and moves the tip so that the miner takes the new
    target at once. A window counts only when it lies wholly inside its phase
    (the first after a switch straddles it). Phases alternate, so that drift
    on a shared host falls on both alike; the ratio is the median of the
    pairs'."""
    ratios = []
    shares_seen = 0
    share_seconds = 0.0
    most_in_flight = 0
    with Run(args, ["--share-target", NEVER, "--block-target", NEVER,
                    "--share-delay-ms", "1000"]) as run:
        run.hashrate_lines(10)
        height = 1

        def phase(share_target):
            nonlocal height
            height += 1
            pool_control("/test/share-target?hex=" + share_target)
            pool_control("/test/height?height=%d" % height)
            seen = len(run.miner.matching("hashrate: "))
            if not run.miner.wait_for("hashrate: ", seen + 2, 60):
                raise RuntimeError("the miner stopped reporting its hash rate")
            lines = run.miner.matching("hashrate: ")
            (start, _), (end, line) = lines[seen], lines[seen + 1]
            rate = int(line.split()[1])
            shares = [line for t, line in run.pool.matching("share: ") if start < t <= end]
            return rate, end - start, shares

        for pair in range(pairs):
            without, _, _ = phase(NEVER)
            with_shares, seconds, shares = phase(target_for_one_in(0.3 * without))
            shares_seen += len(shares)
            share_seconds += seconds
            for line in shares:
                most_in_flight = max(most_in_flight, int(IN_FLIGHT.search(line).group(1)))
            ratios.append(with_shares / without)
            print("  pair %d: %d H/s without shares, %d H/s with a share every %.2f s answered "
                  "after 1 s: %.3f" % (pair + 1, without, with_shares,
                                       seconds / max(len(shares), 1), ratios[-1]))
    print("hashrate with shares over hashrate without: median of %d pairs %.3f (a share every "
          "%.2f s, at most %d at the pool at once; goal at least 0.95)"
          % (pairs, statistics.median(ratios), share_seconds / max(shares_seen, 1),
             most_in_flight))


def api_latency(args, requests=500):
    """How long the status API takes to answer /metrics while every core mines:
    a fresh connection for each request, as a scraper with no keep-alive would
    open, ten a second."""
    with Run(args, ["--share-target", target_for_one_in(4000), "--block-target", NEVER],
             ["--api-listen", "127.0.0.1:0"]) as run:
        if not run.miner.wait_for("api: listening on ", 1, 30):
            raise RuntimeError("the miner did not start its status API")
        port = int(run.miner.matching("api: listening on ")[0][1].rsplit(":", 1)[1])
        run.hashrate_lines(10)  # mining on every core by now
        times = []
        for _ in range(requests):
            started = time.perf_counter()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            connection.request("GET", "/metrics")
            response = connection.getresponse()
            response.read()
            connection.close()
            times.append((time.perf_counter() - started) * 1000)
            if response.status != 200:
                raise RuntimeError("GET /metrics answered %d" % response.status)
            time.sleep(0.1)
        rate = run.miner.matching("hashrate: ")[-1][1].split()[1]
    times.sort()
    print("api latency: GET /metrics with a new connection, %d requests while %d threads mine "
          "(%s H/s): median %.2f ms, 99th percentile %.2f ms, max %.2f ms (goal under 10 ms)"
          % (requests, args.threads, rate, times[len(times) // 2],
             times[int(len(times) * 0.99)], times[-1]))


def block_latency():
    output = subprocess.run([os.path.join(BIN, "block_latency_benchmark")], check=True,
                            capture_output=True, text=True).stdout
    print(output.rstrip("\n"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=60,
                        help="length of the hits phase (default 60)")
    parser.add_argument("--pairs", type=int, default=5,
                        help="pairs of hash rate windows, without and with shares (default 5)")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--miner", default=os.path.join(BIN, "varnholt-cpu-miner"),
                        help="the miner binary (default: this build's)")
    parser.add_argument("--public-key", default=None,
                        help="the miner build's signing public key (default: this build's)")
    parser.add_argument("--only", choices=("hits", "hashrate", "latency", "api"),
                        help="measure one figure only")
    args = parser.parse_args()

    build_release("varnholt-cpu-miner", "varnholt-testpool", "block_latency_benchmark")
    if args.public_key is None:
        args.public_key = public_key_of(args.miner)

    print("miner: %s, %d threads, phases of %d s" % (args.miner, args.threads, args.seconds))
    if args.only in (None, "hits"):
        hits_per_nonce(args, args.seconds)
    if args.only in (None, "hashrate"):
        hashrate_with_shares(args, args.pairs)
    # The latency runs this build's own job loop, whatever --miner names.
    if args.only in (None, "latency"):
        block_latency()
    if args.only in (None, "api"):
        api_latency(args)


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.CalledProcessError) as error:
        print("bench_pipeline.py: %s" % error, file=sys.stderr)
        sys.exit(1)
