"""The plain soak: the miner against the test pool with a new job every
second, its resident memory and the pool's after a warm-up and at the end."""

import os
import tempfile

from . import proc_stats
from .clock import CLOCK
from .miner import miner_argv
from .processes import Process, sleep_until
from .testpool import DEFAULT_PORT, start_pool

WARMUP_SECS = 20


def plain(args, port=DEFAULT_PORT):
    """`args`: seconds, miner, testpool, public_key, threads."""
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
            pool = start_pool(args.testpool, args.public_key, ["--advance-secs", "1"], port=port,
                              keep=("summary: ",), log=pool_log)
            miner = Process(miner_argv(args.miner, args.threads, "soak", port=port, spelt=True),
                            log=miner_log, keep=(), on_line=count, err_log=miner_err)
            ended = sleep_until(CLOCK.now() + WARMUP_SECS, (miner, pool))
            if ended is None:
                start_rss = proc_stats.rss_kb(miner.process.pid)
                start_pool_rss = proc_stats.rss_kb(pool.process.pid)
                ended = sleep_until(CLOCK.now() + max(args.seconds - WARMUP_SECS, 0),
                                    (miner, pool))
            if ended is not None:
                raise RuntimeError("%s ended on its own with status %d; see %s"
                                   % ("the miner" if ended is miner else "the pool",
                                      ended.process.poll(), logs))
            end_rss = proc_stats.rss_kb(miner.process.pid)
            end_pool_rss = proc_stats.rss_kb(pool.process.pid)
        finally:
            for process in (miner, pool):
                if process is not None:
                    process.stop()
    print("soak: %d s, logs in %s" % (args.seconds, logs))
    print("miner resident memory: %d kB after %d s, %d kB at the end"
          % (start_rss, WARMUP_SECS, end_rss))
    print("pool resident memory:  %d kB after %d s, %d kB at the end"
          % (start_pool_rss, WARMUP_SECS, end_pool_rss))
    print("miner: %d jobs, %d abandoned as stale, %d blocks, %d lines on standard error"
          % (counts[b"new work: "], counts[b"tip moved "], counts[b"BLOCK FOUND"],
             miner.err_lines))
    summary = pool.last("summary: ")
    if summary:
        print(summary)
    return 0
