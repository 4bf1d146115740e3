"""The chaos soak's invariants: each a Verdict from the facts of a run
(ChaosRun) and the pool's ledger, printed by Verdicts."""

import bisect
import collections
import dataclasses
import typing

from .held_work import JOB_EVENTS, hashes_at, held_by_the_miner, held_work, idle_stretches, \
    overlap
from .log_readers import MinerLog, PoolLog
from .status_api import BLOCK_OUTCOMES, SHARE_OUTCOMES

MB = 1000 * 1000
MINUTE = 60
SAMPLE_SECS = 2
WARMUP_SECS = 60
# The miner's --poll-secs: the pause after a failed work request.
POLL_SECS = 1
# A normal answer takes milliseconds, so a new job within this much more
# after a failed request came "at once", even on a busy host.
AT_ONCE_SECS = POLL_SECS + 2
HEALTHZ_WINDOW_SECS = 60
STOP_GOAL_SECS = 5
STOP_LIMIT_SECS = 30
GROWTH_LIMIT_MB_PER_HOUR = 2
# A run of a few minutes cannot tell 2 MB an hour from one step of the
# allocator (a few hundred kB, once): the per-minute minima of a run shorter
# than this may instead rise less than a megabyte in all. Long runs are held
# to the rate alone.
SHORT_RUN_MINUTES = 10
SHORT_RUN_RISE_KB = 1024
MINING_GOAL = 0.9
# Shares found that may never reach a pool: those sent into a pool as it
# stops, whose answer never comes and which the miner must not send again.
SHARES_LOST_LIMIT = 0.01
# A pool stopped this soon after it took a request may not have answered it.
COPY_CUT_SECS = 2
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

Verdict = collections.namedtuple("Verdict", "ok name figures violation")


def verdict(ok, name, figures, violation=None):
    return Verdict(bool(ok), name, figures, violation)


@dataclasses.dataclass
class ChaosRun:
    """What a chaos soak saw; times are seconds of the script's clock."""
    seed: int
    threads: int
    rate: float = 0.0  # the plain hash rate, nonces per second
    start: float = 0.0  # of the chaos phase
    end: float = 0.0
    start_hashes: typing.Optional[int] = None
    end_hashes: typing.Optional[int] = None  # None: unread
    miner_log: MinerLog = dataclasses.field(default_factory=MinerLog)
    pool_log: PoolLog = dataclasses.field(default_factory=PoolLog)
    pools: list = dataclasses.field(default_factory=list)  # [started, stopped or None, height]
    outages: list = dataclasses.field(default_factory=list)  # (stopped, back) of the pool
    samples: list = dataclasses.field(default_factory=list)  # Sampler.samples
    fewest: dict = dataclasses.field(default_factory=dict)  # Sampler.fewest
    unhealthy: dict = dataclasses.field(default_factory=dict)  # Sampler.unhealthy
    miner_ended: typing.Optional[tuple] = None  # (time, status) when it ended before the stop
    stop_sent: typing.Optional[float] = None
    stop_seconds: typing.Optional[float] = None  # None: no exit within STOP_LIMIT_SECS
    stop_status: typing.Optional[int] = None
    final: typing.Optional[dict] = None  # the last /summary counts after SIGTERM
    final_at: typing.Optional[float] = None

    def pool_back(self, t):
        """When a pool was there to take a hit found at time t, and at what
        height: at once when one listened then, else the next one at its
        start; None when none came after."""
        for started, stopped, height in self.pools:
            if stopped is not None and stopped <= t:
                continue
            if started <= t:
                return t, self.pool_log.height_at(t)
            return started, height
        return None

    def pool_stopped_after(self, t):
        """When the pool that took a request at time t was stopped."""
        for started, stopped, _ in self.pools:
            if started <= t and (stopped is None or t < stopped):
                return stopped
        return None


class Verdicts:
    """Prints each verdict on a line of its own; counts those broken."""

    def __init__(self, seed):
        self.seed = seed
        self.broken = 0

    def add(self, judged):
        ok, name, figures, violation = judged
        print("%s %s: %s" % ("PASS" if ok else "FAIL", name, figures), flush=True)
        if not ok:
            self.broken += 1
            print("  seed %d; first violation: %s" % (self.seed, violation or "see the figures"),
                  flush=True)


def every_verdict(run, ledger):
    """The invariants in the order they are printed."""
    return (accounted(run) + ledger_agrees(run, ledger) + [held_back(run)] +
            lost_and_copied(run, ledger) + resources(run) + [healthz(run, ledger),
                                                              orderly_stop(run), log_lines(run),
                                                              mining_went_on(run)])


def accounted(run):
    """Every hit found has one outcome, by the counts at the orderly stop."""
    verdicts = []
    for kind, parts in (("shares", SHARE_OUTCOMES), ("blocks", BLOCK_OUTCOMES)):
        name = kind + " accounted"
        if run.final is None:
            verdicts.append(verdict(False, name, "no /summary answer after the stop",
                                    "the miner's status API gave no /summary answer after "
                                    "SIGTERM"))
            continue
        names = ["%s_%s" % (kind, part) for part in ("found",) + parts]
        missing = [count for count in names if count not in run.final]
        if missing:
            verdicts.append(verdict(False, name, "the final /summary answer has no %s"
                                    % ", ".join(missing), "the final /summary counts: %s"
                                    % run.final))
            continue
        found = run.final[names[0]]
        total = sum(run.final[count] for count in names[1:])
        terms = " + ".join("%s %d" % (part.replace("_", " "), run.final[count])
                           for part, count in zip(parts, names[1:]))
        verdicts.append(verdict(found == total, name, "found %d %s %s"
                                % (found, "=" if found == total else "!=", terms),
                                "%d found, %d accounted for at the orderly stop (%.1f s)"
                                % (found, total, run.final_at)))
    return verdicts


def ledger_agrees(run, ledger):
    """The miner's accepted counts against the 2xx answers that reached it,
    and every submission verified."""
    final = run.final or {}
    accepted = final.get("shares_accepted")
    received = len(ledger.shares_received)
    violation = None
    if accepted is not None and accepted != received:
        violation = share_divergence(run.samples, ledger.shares_received, run.end)
    verdicts = [verdict(accepted == received, "shares ledger",
                        "the miner counts %s accepted, the ledger %d answered 2xx in time"
                        % ("?" if accepted is None else accepted, received), violation)]

    accepted_blocks = final.get("blocks_accepted")
    miner_blocks = [(t, h, n) for t, _, h, n in run.miner_log.of("accepted")]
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
    verdicts.append(verdict(ok, "blocks ledger", "the miner counts %s accepted (%d accepted "
                            "lines), the ledger %d answered 2xx in time"
                            % ("?" if accepted_blocks is None else accepted_blocks,
                               len(miner_blocks), len(ledger.blocks_received)),
                            "%s at %.1f s" % (firsts[0][1], firsts[0][0]) if firsts else None))

    first = ledger.first_unverified
    verdicts.append(verdict(ledger.unverified == 0, "ledger verified",
                            "%d of %d shares and blocks failed verification"
                            % (ledger.unverified, ledger.entries["share"] +
                               ledger.entries["block"]),
                            first and "%s h=%s nonce=%s at %.1f s (fault %s): %s"
                            % (first[1], first[2], first[3], first[0], first[5], first[4])))
    return verdicts


def share_divergence(samples, shares_received, end):
    """When the miner's accepted shares (sampled from /metrics) and the
    ledger's 2xx answers (their times, in order) parted for good."""
    last_equal = None
    for sample in samples:
        if sample.shares is None:
            continue
        if sample.shares == bisect.bisect_right(shares_received, sample.t):
            last_equal = sample.t
    later = [(s.t, s.shares) for s in samples
             if s.shares is not None and (last_equal is None or s.t > last_equal)]
    if not later:
        return "the counts agreed at the last sample (%.1f s) and parted during the stop" % (
            samples[-1].t if samples else end)
    t, shares = later[0]
    return ("the counts last agreed at %s and differed from %.1f s on (miner %d, ledger %d)"
            % ("%.1f s" % last_equal if last_equal is not None else "no sample", t, shares,
               bisect.bisect_right(shares_received, t)))


def held_back(run):
    """A block was held back only after an earlier block of its height was
    accepted."""
    accepted = set()
    held = 0
    violation = None
    for t, kind, height, nonce in run.miner_log.of("accepted", "held back", "skipped"):
        if kind == "accepted":
            accepted.add(height)
            continue
        held += 1
        if height not in accepted and violation is None:
            violation = "block h=%s nonce=%s %s at %.1f s with no accepted block of its " \
                        "height before" % (height, nonce, kind, t)
    return verdict(violation is None, "held back", "%d blocks held back, each after an accepted "
                   "block of its height" % held if violation is None else
                   "%d blocks held back" % held, violation)


def lost_and_copied(run, ledger):
    """What the pool could still have credited and never got, from the
    ledger, and the copies the miner itself sent."""
    lost = []
    found_blocks = run.miner_log.of("block found")
    for t, _, height, nonce in found_blocks:
        if height is None or (height, nonce) in ledger.blocks_reached:
            continue
        back = run.pool_back(t)
        if back is not None and back[1] is not None and back[1] <= height:
            lost.append((t, height, nonce, back))
    verdicts = [verdict(not lost, "blocks lost to outages",
                        "%d of %d blocks found never reached a pool while their height was open "
                        "(goal 0)" % (len(lost), len(found_blocks)),
                        lost and "block h=%d nonce=%d found at %.1f s; a pool at height %d from "
                        "%.1f s" % (lost[0][1], lost[0][2], lost[0][0], lost[0][3][1],
                                    lost[0][3][0]))]

    # The miner prints no line per share: every share found that never
    # reached a pool counts here, also one cut off by a pool's stop on its
    # way in, which the miner rightly never sends again.
    shares_found = (run.final or {}).get("shares_found")
    missing = None if shares_found is None else shares_found - len(ledger.shares)
    ok = missing is not None and missing <= SHARES_LOST_LIMIT * max(shares_found, 1)
    verdicts.append(verdict(ok, "shares lost to outages",
                            "no /summary answer" if missing is None else
                            "%d of %d shares found never reached a pool (%.2f%%, goal at most "
                            "%g%%)" % (missing, shares_found, 100.0 * missing /
                                       max(shares_found, 1), 100 * SHARES_LOST_LIMIT)))

    # The HTTP library sends a request again, on a new connection, only
    # when the one it reused died before any answer: a pool that dropped
    # it, or one stopped with the answer on its way. Any other copy is the
    # miner's.
    copies = 0
    by_the_miner = []
    for (height, nonce), entries in ledger.shares.items():
        for before, (t, _) in zip(entries, entries[1:]):
            copies += 1
            stopped = run.pool_stopped_after(before[0])
            cut = stopped is not None and stopped - before[0] < COPY_CUT_SECS
            if before[1] is not None and not cut:
                by_the_miner.append((t, height, nonce, before))
    verdicts.append(verdict(not by_the_miner, "shares sent twice",
                            "%d shares came again, %d of them after an answer the miner got "
                            "(goal 0)" % (copies, len(by_the_miner)),
                            by_the_miner and "share h=%d nonce=%d again at %.1f s, answered %s "
                            "at %.1f s" % (by_the_miner[0][1], by_the_miner[0][2],
                                           by_the_miner[0][0], by_the_miner[0][3][1],
                                           by_the_miner[0][3][0])))
    return verdicts


def slope(points):
    """Least-squares slope of (x, y) points."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread


def whole_minutes(samples, warm_end, end):
    """(k, samples) of each whole minute from `warm_end` that has samples;
    the last one may end up to a sample's interval after `end`."""
    minutes = []
    k = 0
    while warm_end + (k + 1) * MINUTE <= end + SAMPLE_SECS:
        inside = [s for s in samples if warm_end + k * MINUTE <= s.t < warm_end + (k + 1) * MINUTE]
        if inside:
            minutes.append((k, inside))
        k += 1
    return minutes


def memory_flat(rss):
    """Whether the per-minute minima of resident memory, [(k, kB)], stay
    flat: the growth in MB an hour, and the rise in kB over the run."""
    growth = slope(rss) * 60 * 1024 / MB  # kB a minute to MB an hour
    rise = rss[-1][1] - rss[0][1]
    short = len(rss) < SHORT_RUN_MINUTES
    flat = growth < GROWTH_LIMIT_MB_PER_HOUR or (short and rise < SHORT_RUN_RISE_KB)
    return flat, growth, rise, short


def resources(run):
    """Memory, descriptors and threads after the first minute against it."""
    warm_end = run.start + WARMUP_SECS
    warm = [s for s in run.samples if s.t < warm_end]
    minutes = whole_minutes(run.samples, warm_end, run.end)
    if not warm or len(minutes) < 2:
        return [verdict(False, name, "too few samples (%d in the warm-up, %d whole minutes after "
                        "it)" % (len(warm), len(minutes)))
                for name in ("memory", "descriptors", "threads")]
    rss = [(k, min(s.rss for s in inside)) for k, inside in minutes]
    flat, growth, rise, short = memory_flat(rss)
    steepest = max(zip(rss, rss[1:]), key=lambda pair: pair[1][1] - pair[0][1])
    verdicts = [verdict(flat, "memory",
                        "%+.2f MB an hour (goal under %d%s) from the per-minute minima of "
                        "resident memory after the first minute: %s kB" % (
                            growth, GROWTH_LIMIT_MB_PER_HOUR,
                            ", or in a run this short a rise under %d kB: %+d kB" % (
                                SHORT_RUN_RISE_KB, rise) if short else "",
                            " ".join(str(v) for _, v in rss)),
                        "the minimum rose most from %d kB to %d kB in the minute from %.0f s"
                        % (steepest[0][1], steepest[1][1], warm_end + steepest[1][0] * MINUTE))]
    # The first minute's fewest threads may fall between two jobs, without
    # a job's mining threads and its tip watcher, and a later minute's
    # not, if the miner then always had a job when sampled.
    for name, allowance in (("descriptors", DESCRIPTOR_ALLOWANCE), ("threads", run.threads + 1)):
        column = "fds" if name == "descriptors" else "threads"
        base = min(getattr(s, column) for s in warm)
        lows = [(k, min(getattr(s, column) for s in inside)) for k, inside in minutes]
        over = [(k, v) for k, v in lows if v > base + allowance]
        violation = None
        if over:
            k, value = over[0]
            violation = "minimum %d in the minute from %.0f s" % (value, warm_end + k * MINUTE)
            if name == "descriptors" and 0 in run.fewest:
                violation += " (%s; the first minute's %d: %s)" % (
                    run.fewest.get(k + 1, (0, "?"))[1], *run.fewest[0])
        verdicts.append(verdict(not over, name, "first-minute minimum %d, per-minute minima "
                                "after it %s (allowance +%d)"
                                % (base, " ".join(str(v) for _, v in lows), allowance),
                                violation))
    return verdicts


def healthz(run, ledger):
    """Never 503 or unanswered while the pool served work within the window."""
    bad = []
    for sample in run.samples:
        if sample.t not in run.unhealthy:
            continue
        i = bisect.bisect_right(ledger.work_served, sample.t)
        if i and ledger.work_served[i - 1] >= sample.t - HEALTHZ_WINDOW_SECS:
            bad.append((sample.t, ledger.work_served[i - 1]))
    others = len(run.unhealthy) - len(bad)
    figures = "%d samples, %d not 200 while the pool served work within %d s%s" % (
        len(run.samples), len(bad), HEALTHZ_WINDOW_SECS,
        " (%d not 200 otherwise)" % others if others else "")
    return verdict(not bad, "healthz", figures, bad and "%s at %.1f s, the pool's last work "
                   "served at %.1f s" % (run.unhealthy[bad[0][0]], bad[0][0], bad[0][1]))


def orderly_stop(run):
    if run.miner_ended is not None:
        return verdict(False, "orderly stop", "the miner ended on its own at %.1f s with status "
                       "%d" % run.miner_ended, "the miner ended before the stop")
    if run.stop_seconds is None:
        return verdict(False, "orderly stop", "no exit within %d s of SIGTERM" % STOP_LIMIT_SECS,
                       "SIGTERM at %.1f s" % run.stop_sent)
    ok = run.stop_status == 0 and run.stop_seconds <= STOP_GOAL_SECS
    return verdict(ok, "orderly stop", "exit %d after %.2f s (goal: 0 within %d s)"
                   % (run.stop_status, run.stop_seconds, STOP_GOAL_SECS),
                   "SIGTERM at %.1f s" % run.stop_sent)


def log_lines(run):
    log = run.miner_log
    firsts = []
    if log.first_long:
        t, length, head = log.first_long
        firsts.append((t, "a line of %d bytes at %.1f s: %r..." % (length, t, head)))
    if log.first_control:
        t, byte, around = log.first_control
        firsts.append((t, "control byte %r at %.1f s in %r" % (byte, t, around)))
    return verdict(not firsts, "log lines", "%d lines, %d over %d bytes, %d with a control byte"
                   % (log.lines, log.long_lines, log.line_limit, log.control_lines),
                   min(firsts)[1] if firsts else None)


def mining_ratio(nonces, rate, held_secs):
    """Nonces hashed over those the plain rate gives in the held time."""
    expected = rate * held_secs
    return nonces / expected if expected > 0 else float("inf")


def mining_went_on(run):
    """Nonces hashed against the plain hash rate over the time the miner
    held work."""
    _, mining = held_work(run.miner_log.of(*JOB_EVENTS), run.start, run.end, AT_ONCE_SECS)
    held = held_by_the_miner(mining, run.pool_log.work_faults, run.outages, run.start, run.end)
    held_secs = sum(b - a for a, b in held)
    mining_secs = sum(b - a for a, b in mining)
    if run.end_hashes is None:
        return verdict(False, "mining went on", "no reading of /metrics at the end")
    nonces = run.end_hashes - run.start_hashes
    ratio = mining_ratio(nonces, run.rate, held_secs)
    figures = ("%d nonces in %.1f s; held work %.1f s, of which mining jobs %.1f s; %.3f of "
               "%.1f H/s over the held time (goal at least %.2f)"
               % (nonces, run.end - run.start, held_secs, mining_secs, ratio, run.rate,
                  MINING_GOAL))
    violation = None
    if ratio < MINING_GOAL:
        violation = worst_minute(run, held, mining)
        idle = idle_stretches(held, mining)
        if idle:
            a, b = max(idle, key=lambda stretch: stretch[1] - stretch[0])
            jobs = sum(1 for t, *_ in run.miner_log.of("new work") if a <= t <= b)
            violation = "%s; the longest stretch of held work without a job mined: from " \
                        "%.1f s to %.1f s (%.1f s; new work lines in it: %d)" % (
                            violation, a, b, b - a, jobs)
    return verdict(ratio >= MINING_GOAL, "mining went on", figures, violation)


def worst_minute(run, held, mining):
    """The minute of the chaos phase with the lowest share of the plain rate
    over its held work, as the violation says it; None without one."""
    points = [(s.t, s.hashes) for s in run.samples if s.hashes is not None]
    if not points:
        return None
    worst = None
    t = run.start
    while t + MINUTE <= run.end:
        held_here = overlap(held, t, t + MINUTE)
        if held_here > 0:
            share = (hashes_at(points, t + MINUTE) - hashes_at(points, t)) / (run.rate * held_here)
            if worst is None or share < worst[0]:
                worst = (share, t, held_here, overlap(mining, t, t + MINUTE))
        t += MINUTE
    if worst is None:
        return None
    return ("the worst minute from %.0f s: %.2f of the plain rate over %.1f s of held work "
            "(%.1f s mining jobs)" % (worst[1], worst[0], worst[2], worst[3]))
