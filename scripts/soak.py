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
                        from the miner's /summary as its orderly stop ends;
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
import os
import signal
import subprocess
import sys

from varnholt_harness import build, chaos_soak, plain_soak, processes
from varnholt_harness.clock import CLOCK


class Interrupted(Exception):
    pass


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
    shortest = chaos_soak.shortest_secs()
    if args.chaos and args.seconds < shortest:
        parser.error("a chaos soak needs at least %d s: a minute of warm-up and two to judge "
                     "resources by" % shortest)
    if args.seed is not None and not 0 <= args.seed < 2**64:
        parser.error("--seed: 0 to 2^64 - 1")
    build.resolve_binaries(args)
    CLOCK.reset()
    return chaos_soak.ChaosSoak(args).run() if args.chaos else plain_soak.plain(args)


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
        processes.kill_all()
    sys.exit(status)
