#!/usr/bin/python3
"""The miner's peak memory for large work replies (not part of CI): its peak
resident set (VmHWM) once it has printed "new work" for a reply that the local
test pool serves, and again after its tip watcher has asked for work once
more, against the reply's size. The replies are Commit transactions, mostly
arrays of numbers, the shape of the largest replies:

  1. a reply of 40 MB (goal: a peak of at most 1.5 times the reply plus 20 MB);
  2. a reply just under the 64 MiB body limit, from which a deployment's
     memory limit is sized.

The pool's target is never met, so the miner only reads and mines.

  scripts/bench_memory.py
  scripts/bench_memory.py --miner OTHER --public-key HEX    # another build
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

from varnholt_harness.build import BIN, build_release, public_key_of
from varnholt_harness.miner import miner_argv
from varnholt_harness.proc_stats import peak_bytes
from varnholt_harness.runs import Run
from varnholt_harness.work_replies import commit_reply

MB = 1000 * 1000
MIB = 1024 * 1024


def measure(args, name, size, goal):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "reply.json")
        body = commit_reply(size)
        with open(path, "w") as file:
            file.write(body)
        del body
        reply = os.path.getsize(path)
        with Run(os.path.join(BIN, "varnholt-testpool"), args.public_key,
                 ["--work-reply-file", path],
                 miner_argv(args.miner, args.threads, "bench_pipeline.py",
                            ["--poll-secs", "2"])) as run:
            if not run.miner.wait_for("new work: ", 1, 120):
                raise RuntimeError("the miner printed no new work line: " + run.miner.tail(20))
            at_new_work = peak_bytes(run.miner.process.pid)
            # The tip watcher asks for the whole reply again every 2 s.
            time.sleep(5)
            later = peak_bytes(run.miner.process.pid)
    line = ("%s: reply %.1f MB, peak %.1f MB at \"new work\" (%.2f times the reply), %.1f MB "
            "after 5 s more" % (name, reply / MB, at_new_work / MB, at_new_work / reply,
                                later / MB))
    if goal:
        line += ", goal at most %.1f MB" % ((1.5 * reply + 20 * MB) / MB)
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--miner", default=os.path.join(BIN, "varnholt-cpu-miner"))
    parser.add_argument("--public-key", default=None,
                        help="the miner build's signing public key (default: this build's)")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    args = parser.parse_args()
    build_release("varnholt-cpu-miner", "varnholt-testpool")
    if args.public_key is None:
        args.public_key = public_key_of(args.miner)
    print("miner: %s, %d threads" % (args.miner, args.threads))
    measure(args, "40 MB reply", 40 * MB, True)
    measure(args, "reply at the 64 MiB limit", 64 * MIB - 1024, False)


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.CalledProcessError) as error:
        print("bench_memory.py: %s" % error, file=sys.stderr)
        sys.exit(1)
