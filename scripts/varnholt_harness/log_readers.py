"""What the judges need of the miner's and the pool's output lines, taken
line by line as they arrive."""

import bisect
import re
import threading

# The longest line the miner may print, in bytes.
LINE_LIMIT = 4300


class MinerLog:
    """The events of jobs and blocks, and the lines that are too long or
    hold a control byte."""

    # C0 controls but the line feed (already cut off), DEL, and C1 controls
    # as UTF-8 encodes them.
    CONTROL = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")
    AT = re.compile(rb"h=(\d+) nonce=(\d+)")
    HEIGHT = re.compile(rb"height=(\d+)")
    BLOCK = re.compile(rb"height=(\d+) nonce=(\d+)")
    EVENTS = ((b"new work: ", "new work"), (b"fetch_work error: ", "fetch error"),
              (b"BLOCK FOUND: ", "block found"), (b"tip moved ", "tip moved"),
              (b"submit: pool accepted ", "accepted"), (b"submit: held back ", "held back"),
              (b"submit: skipped (already accepted ", "skipped"))

    def __init__(self, line_limit=LINE_LIMIT):
        self.line_limit = line_limit
        self.lock = threading.Lock()
        self.events = []  # (time, kind, height, nonce)
        self.lines = 0
        self.long_lines = 0
        self.first_long = None
        self.control_lines = 0
        self.first_control = None

    def __call__(self, t, line):
        self.lines += 1
        if len(line) > self.line_limit:
            self.long_lines += 1
            if self.first_long is None:
                self.first_long = (t, len(line), line[:60])
        control = self.CONTROL.search(line)
        if control:
            self.control_lines += 1
            if self.first_control is None:
                start = max(0, control.start() - 30)
                self.first_control = (t, control.group(), line[start:control.end() + 30])
        for prefix, kind in self.EVENTS:
            if line.startswith(prefix):
                with self.lock:
                    self.events.append((t, kind) + self._at(kind, line))
                break

    def _at(self, kind, line):
        """The height and nonce an event's line names (None where it names
        none)."""
        if kind == "new work":
            match = self.HEIGHT.search(line)
            return (int(match.group(1)) if match else None), None
        if kind == "block found":
            match = self.BLOCK.search(line)
            if match:
                return int(match.group(1)), int(match.group(2))
        elif kind in ("accepted", "held back", "skipped"):
            match = self.AT.findall(line)
            if match:
                return tuple(int(x) for x in match[-1])
        return None, None

    def of(self, *kinds):
        with self.lock:
            return [event for event in self.events if event[1] in kinds]


class PoolLog:
    """The height a pool announced last, where the next one starts, and when
    the pool gave a work request a fault."""

    HEIGHT = re.compile(rb"(?:^height: |^testpool: listening on .* height=)(\d+)")

    def __init__(self):
        self.last = 0
        self.work_faults = []
        self.heights = []  # (time, height) of every announcement, in order

    def __call__(self, t, line):
        match = self.HEIGHT.match(line)
        if match:
            height = int(match.group(1))
            self.last = height
            self.heights.append((t, height))
        elif line.startswith(b"chaos: work fault="):
            self.work_faults.append(t)

    def height_at(self, t):
        """The height a pool stood at at time t, by its last announcement."""
        i = bisect.bisect_right(self.heights, (t, float("inf")))
        return self.heights[i - 1][1] if i else None


def summary_line_counts(text):
    """The counts of a miner summary line: shares_accepted, blocks_failed,
    held_back, shares_found, ..."""
    fields = {}
    section = ""
    for token in text.split():
        if token in ("shares", "blocks"):
            section = token + "_"
        elif "=" in token:
            name, value = token.split("=", 1)
            if name in ("accepted", "rejected", "failed", "unconfirmed"):
                name = section + name
            if value.isdigit():
                fields[name] = int(value)
    return fields
