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
import os
import resource
import subprocess
import sys

from varnholt_harness import attacks, build, processes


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
    parser.add_argument("--only", choices=attacks.ATTACKS, help="run one attack only")
    parser.add_argument("--crowd-source", default="127.0.0.1",
                        help="the address of api-crowd's idle connections (the probe's own "
                             "by default, the hardest case)")
    args = parser.parse_args()
    build.resolve_binaries(args)
    # The crowd's connections are this script's descriptors too.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 4096:
        raise RuntimeError("the hard descriptor limit (%d) is below 4096" % hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    print("miner: %s, %d threads" % (args.miner, args.threads), flush=True)
    failed = False
    for name in attacks.ATTACKS:
        if args.only not in (None, name):
            continue
        try:
            attacks.run_attack(name, args)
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
        processes.kill_all()
    sys.exit(status)
