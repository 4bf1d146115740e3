"""When the miner held work, from the events of its output lines: the time
over which its hash rate is judged. A stretch counted held that was not
lets a slow miner pass; one left out that was held lets idling pass."""

import bisect

# The job events held_work reads, as MinerLog names them.
JOB_EVENTS = ("new work", "fetch error", "block found", "skipped", "tip moved")


def held_work(events, start, end, at_once_secs):
    """The stretches of [start, end] in which the miner held work, and those
    in which it mined a job.

    From a `new work:` line the miner holds work. It mines that job until a
    block (`BLOCK FOUND:`, or `submit: skipped` in its place) or `tip moved`
    ends it, then submits the block if any and asks for work again: a new job
    prints `new work:` again, a failed request `fetch_work error:` once the
    request has failed (at once when refused, after the 15 s time-out when the
    pool sat on it), followed by a pause of --poll-secs and the next request.
    A failure whose next request brings a new job at once (within
    `at_once_secs`) is a blip: the pool still serves work, and the time lost
    to it, to a slow answer that did come, or to a block's submission counts
    as held, since mining there is the miner's to keep up. A failure that is
    not followed by a new job at once means the pool stopped serving work;
    from when the job before ended, which is when the miner first needed it,
    until the next `new work:`, the miner held none."""
    marks = [(t, kind) for t, kind, _, _ in events if kind in JOB_EVENTS]
    # For each mark, the next work request's outcome after it.
    following = [None] * len(marks)
    for index in range(len(marks) - 2, -1, -1):
        t, kind = marks[index + 1]
        following[index] = marks[index + 1] if kind in ("new work", "fetch error") else \
            following[index + 1]
    held = []
    mining = []
    holding = False
    since = job_start = job_end = None
    for index, (t, kind) in enumerate(marks):
        if kind == "new work":
            if job_start is not None:
                mining.append((job_start, t if job_end is None else job_end))
            job_start, job_end = t, None
            if not holding:
                holding, since = True, t
        elif kind in ("block found", "skipped", "tip moved"):
            if job_start is not None and job_end is None:
                job_end = t
        elif kind == "fetch error":
            if job_start is not None:
                mining.append((job_start, t if job_end is None else job_end))
                job_end = job_end if job_end is not None else t
                job_start = None
            if not holding:
                continue
            after = following[index]
            if after and after[1] == "new work" and after[0] - t <= at_once_secs:
                continue
            held.append((since, job_end if job_end is not None else t))
            holding = False
    if holding:
        held.append((since, end))
    if job_start is not None:
        mining.append((job_start, end if job_end is None else job_end))
    return clipped(held, start, end), clipped(mining, start, end)


def clipped(stretches, start, end):
    """The stretches cut to [start, end], those outside it left out."""
    return [(max(a, start), min(b, end)) for a, b in stretches if b > start and a < end]


def held_by_the_miner(mining, work_faults, outages, start, end):
    """The stretches in which the miner held work, or owed itself some: the
    jobs it mined, and every gap between two jobs in which the pool neither
    gave a work request a fault nor was away. Such a gap is the miner's own
    (ending a job, a block's verdict, asking again); a gap the pool caused, by
    a slow, dropped or refused work request or by its restart, is not."""
    held = list(mining)
    for (_, gap_start), (gap_end, _) in zip(mining, mining[1:]):
        faulted = any(gap_start - 0.5 <= t <= gap_end for t in work_faults)
        away = any(a < gap_end and b > gap_start for a, b in outages)
        if gap_end > gap_start and not faulted and not away:
            held.append((gap_start, gap_end))
    return clipped(sorted(held), start, end)


def overlap(stretches, start, end):
    """Seconds of the stretches inside [start, end]."""
    return sum(max(0.0, min(b, end) - max(a, start)) for a, b in stretches)


def idle_stretches(held, mining):
    """The parts of the held stretches in which no job was mined."""
    idle = []
    for start, end in held:
        at = start
        for a, b in mining:
            if b <= at or a >= end:
                continue
            if a > at:
                idle.append((at, a))
            at = max(at, b)
        if at < end:
            idle.append((at, end))
    return idle


def hashes_at(points, t):
    """Nonces begun at time t, interpolated between the (time, nonces)
    points around it (in time order)."""
    times = [p[0] for p in points]
    i = bisect.bisect_left(times, t)
    if i == 0:
        return points[0][1]
    if i == len(points):
        return points[-1][1]
    (t0, h0), (t1, h1) = points[i - 1], points[i]
    return h0 + (h1 - h0) * (t - t0) / (t1 - t0) if t1 > t0 else h1
