"""The figures of bench_attacks.py's lines: how they are counted and said."""

import re

MB = 1000 * 1000


def size_text(count):
    if count >= 1000 * MB:
        return "%.1f GB" % (count / (1000 * MB))
    if count >= MB:
        return "%.1f MB" % (count / MB)
    if count >= 1000:
        return "%.1f kB" % (count / 1000)
    return "%d bytes" % count


def exit_text(seconds, status, limit):
    if seconds is None:
        return "no exit within %d s" % limit
    return "exit after %.1f s with status %d" % (seconds, status)


def stream_text(taken, closed, first_line, capped, seconds):
    """What a stream of request bytes met: the bytes taken, whether the
    safety limit ended it, when the miner closed, its answer."""
    text = "%s accepted, " % size_text(taken)
    if capped:
        text += "stopped after %.1f s at the 4 GB safety limit, " % seconds
    text += ("connection closed after %.1f s" % closed if closed is not None else
             "connection open after %.1f s" % seconds)
    if first_line:
        text += " (answer \"%s\")" % first_line
    return text


POOL_ACCEPTED = re.compile(r"height=(\d+) nonce=(\d+)")
MINER_REJECTED = re.compile(r"pool rejected \(status [^)]*\): .*? \(h=(\d+) nonce=(\d+)")
MINER_UNCONFIRMED = re.compile(r"submit: unconfirmed \(h=(\d+) nonce=(\d+)\)")


def accepted_counted_rejected(pool_accepted_lines, miner_submit_lines):
    """The pool's accepted blocks (its `block: accepted` lines) and those of
    them that the miner's `submit:` lines call rejected (an unconfirmed one
    aside: its rejection was of a copy whose first answer was lost), as sets
    of (height, nonce)."""
    accepted = set(POOL_ACCEPTED.findall(" ".join(pool_accepted_lines)))
    verdicts = " ".join(miner_submit_lines)
    rejected = set(MINER_REJECTED.findall(verdicts))
    unconfirmed = set(MINER_UNCONFIRMED.findall(verdicts))
    return accepted, accepted & (rejected - unconfirmed)


def busy_percent(base, last, seconds, idle_policy):
    """The share of one core, in percent, that threads outside `idle_policy`
    used between two readings of proc_stats.thread_times ({tid: (policy, CPU
    seconds)}); a thread new since `base` counts from zero."""
    used = sum(cpu - base.get(tid, (0, 0.0))[1]
               for tid, (policy, cpu) in last.items() if policy != idle_policy)
    return 100 * used / seconds
