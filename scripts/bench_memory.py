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
import random
import subprocess
import sys
import tempfile
import time

# The shared process handling, from the folder of this script.
import bench_pipeline as pipeline

MB = 1000 * 1000
MIB = 1024 * 1024


def commit_reply(size):
    """A valid work reply of Commits, `size` bytes long or a little less."""
    rng = random.Random(7)
    zeros = "[" + ",".join(["0"] * 32) + "]"
    head = ('{"height":5,"target":"' + "00" * 32 + '","batch":{"prev_varnholt":' + zeros +
            ',"transactions":[')
    tail = ('],"extension":{"nonce":0,"final_hash":' + zeros + '},"timestamp":1,"target":' +
            zeros + ',"prev_header_hash":' + zeros + "}}")
    parts = []
    length = len(head) + len(tail)
    while True:
        commit = ('{"Commit":{"commitment":[' + ",".join(str(rng.randrange(256)) for _ in range(32))
                  + '],"spam_nonce":' + str(rng.getrandbits(64)) + "}}")
        if length + len(commit) + 1 > size:
            break
        parts.append(commit)
        length += len(commit) + 1
    return head + ",".join(parts) + tail


def peak_bytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM for process %d" % pid)


def measure(args, name, size, goal):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "reply.json")
        body = commit_reply(size)
        with open(path, "w") as file:
            file.write(body)
        del body
        reply = os.path.getsize(path)
        with pipeline.Run(args, ["--work-reply-file", path], ["--poll-secs", "2"]) as run:
            if not run.miner.wait_for("new work: ", 1, 120):
                raise RuntimeError("the miner printed no new work line:\n" +
                                   "\n".join(line for _, line in run.miner.lines[-20:]))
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
    parser.add_argument("--miner", default=os.path.join(pipeline.BIN, "varnholt-cpu-miner"))
    parser.add_argument("--public-key", default=None,
                        help="the miner build's signing public key (default: this build's)")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    args = parser.parse_args()
    pipeline.build_release("varnholt-cpu-miner", "varnholt-testpool")
    if args.public_key is None:
        args.public_key = pipeline.public_key_of(args.miner)
    print("miner: %s, %d threads" % (args.miner, args.threads))
    measure(args, "40 MB reply", 40 * MB, True)
    measure(args, "reply at the 64 MiB limit", 64 * MIB - 1024, False)


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.CalledProcessError) as error:
        print("bench_memory.py: %s" % error, file=sys.stderr)
        sys.exit(1)
