"""Where the times of a script's logs and reports count from."""

import time


class Clock:
    """Seconds since the script began (or since `reset`), and the wall time
    of that moment, which the pool's ledger counts in."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.origin = time.monotonic()
        self.wall_origin = time.time()

    def now(self):
        return time.monotonic() - self.origin

    def since_origin(self, monotonic):
        return monotonic - self.origin


CLOCK = Clock()
