"""The chaos soak's run: the plain hash rate, then the miner against a
faulty pool restarted on a seeded schedule, then the orderly stop; the
facts go into a ChaosRun that the invariants judge."""

import hashlib
import os
import random
import signal
import subprocess
import tempfile
import time

from . import invariants
from .clock import CLOCK
from .ledger import Ledger
from .miner import api_port, miner_argv
from .processes import Process, sleep_until
from .sampler import Sampler
from .status_api import BLOCK_OUTCOMES, REQUEST_ERRORS, LastSummary, get, metric, metric_by_label
from .testpool import DEFAULT_PORT, NEVER, start_pool, target_for_one_in

ESTIMATE_SECS = 10
RATE_SECS = 30
SHARE_EVERY_SECS = 0.5
BLOCK_EVERY_SECS = 20
RESTART_SECS = (60, 180)
CLOSED_SECS = (0, 30)
# A pool restarted later than this before the end would leave the stop to a
# pool the miner has barely seen again; the restart is skipped instead.
LAST_RESTART_SECS = 20
# Blocks whose submission was still on its way when the run ended: the
# orderly stop would leave them after 5 s, so the stop waits for their
# verdict first, this long at most.
BLOCKS_SETTLE_SECS = 130


def derived_seed(seed, index):
    """Pool `index`'s chaos seed: its own stream of faults, the same for the
    same --seed."""
    digest = hashlib.sha256(b"varnholt soak %d %d" % (seed, index)).digest()
    return int.from_bytes(digest[:8], "big")


def shortest_secs():
    """The shortest chaos phase: a minute of warm-up and two to judge
    resources by."""
    return invariants.WARMUP_SECS + 2 * invariants.MINUTE


class ChaosSoak:
    """`args`: seconds, seed (None: random), miner, testpool, public_key,
    threads; the pool listens on `port`."""

    def __init__(self, args, port=DEFAULT_PORT):
        self.args = args
        self.port = port
        seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
        self.run_facts = invariants.ChaosRun(seed=seed, threads=args.threads)
        self.logs = tempfile.mkdtemp(prefix="soak-chaos-")
        self.ledger_path = os.path.join(self.logs, "ledger.jsonl")
        self.pool = None
        self.miner = None
        self.sampler = None
        self.api = None
        self.pool_summaries = []  # of each pool stopped, in turn

    @property
    def seed(self):
        return self.run_facts.seed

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
                self.run_facts.rate = self.plain_rate(miner_file)
                self.chaos_phase()
                self.stop_miner()
            finally:
                if self.sampler is not None:
                    self.sampler.stop()
                if self.miner is not None:
                    self.miner.stop()
                self.stop_pool()
        return self.check()

    def plain_rate(self, miner_file):
        """Nonces per second over RATE_SECS against a pool without chaos.
        The pool recomputes the chain of every share and block, which takes
        processor time from the miner (whose threads run in the idle
        scheduling class) on a small machine; so the rate is measured with
        the same targets as the chaos phase, from a first estimate against a
        pool whose targets are never met. Both pools write to the ledger,
        which so covers every hit the miner sends."""
        facts = self.run_facts
        self.start_pool("estimate", ["--share-target", NEVER, "--block-target", NEVER,
                                     "--ledger", self.ledger_path])
        self.miner = Process(miner_argv(self.args.miner, self.args.threads, "soak-chaos",
                                        ["--api-listen", "127.0.0.1:0",
                                         "--poll-secs", str(invariants.POLL_SECS)],
                                        port=self.port, spelt=True),
                             log=miner_file, keep=("api: listening on ",),
                             on_line=facts.miner_log)
        self.api = api_port(self.miner)
        deadline = time.monotonic() + 30
        while not facts.miner_log.of("new work") and time.monotonic() < deadline:
            time.sleep(0.2)
        if not facts.miner_log.of("new work"):
            raise RuntimeError("the miner received no work; see %s" % self.logs)
        estimate, _ = self.measure(ESTIMATE_SECS)
        self.share_odds = max(1.0, SHARE_EVERY_SECS * estimate)
        self.block_odds = max(1.0, BLOCK_EVERY_SECS * estimate)
        self.stop_pool()
        # One height up, so that the miner leaves the job whose targets are
        # never met at once.
        facts.pool_log.last += 1
        switched = CLOCK.now()
        self.start_pool("plain", self.pool_options())
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not [
                e for e in facts.miner_log.of("new work") if e[0] > switched]:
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
        first = (CLOCK.now(), self.hashes())
        if sleep_until(CLOCK.now() + seconds, (self.miner, self.pool)) is not None:
            raise RuntimeError("a process ended during the hash rate measurement; see %s"
                               % self.logs)
        last = (CLOCK.now(), self.hashes())
        rate = (last[1] - first[1]) / (last[0] - first[0])
        if rate <= 0:
            raise RuntimeError("the miner hashed nothing in %d s" % seconds)
        return rate, last[0] - first[0]

    def hashes(self):
        _, text = get(self.api, "/metrics", 10)
        value = metric(text, "varnholt_miner_hashes_total")
        if value is None:
            raise RuntimeError("/metrics has no varnholt_miner_hashes_total")
        return value

    def start_pool(self, name, options, chaos_seed=None):
        height = self.run_facts.pool_log.last
        self.pool_file.write(b"%10.3f ---- pool %s, chaos seed %s, start height %d\n"
                             % (CLOCK.now(), name.encode(),
                                b"none" if chaos_seed is None else b"%d" % chaos_seed,
                                max(height, 1)))
        argv = list(options)
        if height:
            argv += ["--start-height", str(height)]
        started = CLOCK.now()
        self.pool = start_pool(self.args.testpool, self.args.public_key, argv, port=self.port,
                               keep=("summary: ",), log=self.pool_file,
                               on_line=self.run_facts.pool_log)
        self.run_facts.pools.append([started, None, max(height, 1)])

    def stop_pool(self):
        if self.pool is not None:
            self.run_facts.pools[-1][1] = CLOCK.now()
            self.pool.stop()
            self.pool_summaries.append(self.pool.last("summary: ") or "no summary line")
            self.pool = None

    def pool_options(self):
        return ["--ledger", self.ledger_path,
                "--share-target", target_for_one_in(self.share_odds),
                "--block-target", target_for_one_in(self.block_odds)]

    def chaos_options(self, index):
        chaos_seed = derived_seed(self.seed, index)
        return chaos_seed, ["--chaos", str(chaos_seed)] + self.pool_options()

    def miner_ended(self):
        facts = self.run_facts
        facts.miner_ended = (CLOCK.now(), self.miner.process.poll())
        print("the miner ended on its own at %.1f s with status %d" % facts.miner_ended,
              flush=True)

    def chaos_phase(self):
        facts = self.run_facts
        schedule = random.Random(self.seed)
        self.stop_pool()
        facts.start = CLOCK.now()
        facts.start_hashes = self.hashes()
        end = facts.start + self.args.seconds
        self.sampler = Sampler(self.miner.process.pid, self.api, facts.start,
                               invariants.SAMPLE_SECS)
        index = 1
        chaos_seed, options = self.chaos_options(index)
        self.start_pool("%d" % index, options, chaos_seed)
        print("pool %d at %.1f s: height %d, chaos seed %d"
              % (index, CLOCK.now(), facts.pool_log.last, chaos_seed), flush=True)
        while True:
            restart = CLOCK.now() + schedule.uniform(*RESTART_SECS)
            closed = schedule.uniform(*CLOSED_SECS)
            if restart + closed + LAST_RESTART_SECS > end:
                restart = end
            pool = self.pool
            ended = sleep_until(restart, (self.miner, pool))
            if ended is self.miner:
                self.miner_ended()
                break
            if ended is pool:
                raise RuntimeError("pool %d ended on its own at %.1f s with status %d; see %s"
                                   % (index, CLOCK.now(), pool.process.poll(), self.logs))
            if restart >= end:
                break
            down = CLOCK.now()
            self.stop_pool()
            facts.outages.append((down, down + closed + 1))
            if sleep_until(CLOCK.now() + closed, (self.miner,)) is not None:
                self.miner_ended()
                break
            index += 1
            chaos_seed, options = self.chaos_options(index)
            self.start_pool("%d" % index, options, chaos_seed)
            print("pool %d at %.1f s after %.1f s closed: height %d, chaos seed %d (pool %d %s)"
                  % (index, CLOCK.now(), CLOCK.now() - down, facts.pool_log.last, chaos_seed,
                     index - 1, self.pool_summaries[-1]), flush=True)
        facts.end = CLOCK.now()
        self.sampler.stop()
        facts.samples = self.sampler.samples
        facts.fewest = self.sampler.fewest
        facts.unhealthy = self.sampler.unhealthy
        if facts.miner_ended is None:
            try:
                facts.end_hashes = self.hashes()
            except REQUEST_ERRORS + (RuntimeError,):
                pass

    def blocks_in_flight(self):
        """Blocks found that have no final outcome yet, from /metrics."""
        _, text = get(self.api, "/metrics", 10)
        found = metric(text, 'varnholt_miner_hits_total{kind="block"}')
        ended = metric_by_label(text, "varnholt_miner_blocks_total", "result")
        outcomes = sum(ended.get(result, 0) for result in BLOCK_OUTCOMES)
        return (found or 0) - outcomes

    def settle_blocks(self):
        """Waits until no block submission is on its way, BLOCKS_SETTLE_SECS at most."""
        deadline = CLOCK.now() + BLOCKS_SETTLE_SECS
        waited = CLOCK.now()
        try:
            while CLOCK.now() < deadline and self.blocks_in_flight() > 0:
                time.sleep(0.5)
        except REQUEST_ERRORS + (RuntimeError,):
            return
        if CLOCK.now() - waited >= 1:
            print("stop: waited %.1f s for block submissions on their way"
                  % (CLOCK.now() - waited), flush=True)

    def stop_miner(self):
        """SIGTERM, then the time to the miner's exit and its status, and its
        counts as its status API gave them last."""
        facts = self.run_facts
        if facts.miner_ended is None:
            self.settle_blocks()
        facts.stop_sent = CLOCK.now()
        if facts.miner_ended is not None:
            return
        self.miner.process.send_signal(signal.SIGTERM)
        last = LastSummary(self.api, invariants.STOP_LIMIT_SECS)
        try:
            facts.stop_status = self.miner.process.wait(invariants.STOP_LIMIT_SECS)
            facts.stop_seconds = CLOCK.now() - facts.stop_sent
        except subprocess.TimeoutExpired:
            pass
        self.miner.stop()
        last.stop()
        if last.counts is not None:
            facts.final, facts.final_at = last.counts, CLOCK.since_origin(last.answered)
        self.stop_pool()
        print("stop: %s; the last pool's %s"
              % ("the miner's exit after %.2f s with status %d" % (facts.stop_seconds,
                                                                 facts.stop_status)
                 if facts.stop_seconds is not None else
                 "the miner had not exited %d s after SIGTERM" % invariants.STOP_LIMIT_SECS,
                 self.pool_summaries[-1]), flush=True)

    def check(self):
        facts = self.run_facts
        ledger = Ledger(self.ledger_path, CLOCK.wall_origin)
        print("ledger: %d work requests (%d served work the miner got), %d shares (%d "
              "accepted, %d of them answered 2xx in time), %d blocks (%d accepted, %d answered "
              "2xx in time), %d shares and %d blocks that came again, %d faults%s"
              % (ledger.entries["work"], len(ledger.work_served), ledger.entries["share"],
                 ledger.shares_taken, len(ledger.shares_received), ledger.entries["block"],
                 ledger.blocks_taken, len(ledger.blocks_received), ledger.came_again["share"],
                 ledger.came_again["block"], ledger.faults,
                 ", %d lines unreadable" % ledger.unreadable if ledger.unreadable else ""),
              flush=True)
        hours = (facts.end - facts.start) / 3600
        credited = {kind: sum(1 for t in times if facts.start <= t) for kind, times in
                    ledger.taken_at.items()}
        print("credited over the chaos phase: %d shares and %d blocks, %.0f and %.1f an hour"
              % (credited["share"], credited["block"], credited["share"] / hours,
                 credited["block"] / hours), flush=True)
        verdicts = invariants.Verdicts(self.seed)
        for judged in invariants.every_verdict(facts, ledger):
            verdicts.add(judged)
        if verdicts.broken:
            print("soak --chaos: %d invariants broke (seed %d)" % (verdicts.broken, self.seed))
            return 1
        print("soak --chaos: every invariant held (seed %d)" % self.seed)
        return 0
