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
import statistics
import subprocess
import sys
import time

from varnholt_harness.build import BIN, build_release, public_key_of
from varnholt_harness.miner import api_port, miner_argv
from varnholt_harness.runs import Run
from varnholt_harness.testpool import NEVER, pool_control, target_for_one_in

IN_FLIGHT = re.compile(r" in_flight=(\d+)")
SHARE_ODDS = 16


def pipeline_run(args, pool_options, miner_options=()):
    """This build's test pool and the miner at --miner, stopped together."""
    return Run(os.path.join(BIN, "varnholt-testpool"), args.public_key, pool_options,
               miner_argv(args.miner, args.threads, "bench_pipeline.py", miner_options))


def windows(lines):
    """Rate and length of every whole window after the first report, whose window
    holds the start-up."""
    return [(rate, t - t_before) for (t_before, _), (t, rate) in zip(lines, lines[1:])]


def hits_per_nonce(args, seconds):
    share_target = target_for_one_in(SHARE_ODDS)
    with pipeline_run(args, ["--share-target", share_target, "--block-target", NEVER]) as run:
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
    with pipeline_run(args, ["--share-target", NEVER, "--block-target", NEVER,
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
    with pipeline_run(args, ["--share-target", target_for_one_in(4000), "--block-target", NEVER],
             ["--api-listen", "127.0.0.1:0"]) as run:
        port = api_port(run.miner)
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
