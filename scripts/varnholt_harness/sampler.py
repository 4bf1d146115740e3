"""The miner sampled every few seconds while the chaos soak runs."""

import collections
import threading

from . import proc_stats
from .clock import CLOCK
from .status_api import REQUEST_ERRORS, get, metric

MINUTE = 60
# What /healthz and /metrics may take before the sample counts them
# unanswered.
REQUEST_SECS = 2

# health: the /healthz status or None when unanswered; hashes (nonces
# begun), shares and blocks accepted from /metrics, None when unread.
Sample = collections.namedtuple("Sample", "t rss fds threads health hashes shares blocks")


class Sampler:
    """Every `every_secs`: the miner's VmRSS, open descriptors and threads
    (read first, while none of the sampler's own requests is open), then
    /healthz and /metrics. For each minute from `start`, the kinds of
    descriptors at its fewest."""

    def __init__(self, pid, port, start, every_secs):
        self.pid = pid
        self.port = port
        self.start = start
        self.every_secs = every_secs
        self.fewest = {}  # minute: (descriptors, their kinds)
        self.samples = []
        self.unhealthy = {}  # time: what /healthz said when not 200
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        due = CLOCK.now()
        while not self.done.is_set():
            try:
                self._sample()
            except OSError:
                return  # the miner is gone
            due += self.every_secs
            self.done.wait(max(0.0, due - CLOCK.now()))

    def _sample(self):
        t = CLOCK.now()
        rss = proc_stats.rss_kb(self.pid)
        fds = proc_stats.descriptor_count(self.pid)
        threads = proc_stats.thread_count(self.pid)
        minute = int((t - self.start) // MINUTE)
        if minute not in self.fewest or fds < self.fewest[minute][0]:
            self.fewest[minute] = (fds, proc_stats.descriptor_kinds(self.pid))
        try:
            health, body = get(self.port, "/healthz", REQUEST_SECS)
            if health != 200:
                self.unhealthy[t] = "%d %s" % (health, body.strip()[:120])
        except REQUEST_ERRORS as error:
            health = None
            self.unhealthy[t] = "unanswered (%s)" % type(error).__name__
        hashes = shares = blocks = None
        try:
            _, text = get(self.port, "/metrics", REQUEST_SECS)
            hashes = metric(text, "varnholt_miner_hashes_total")
            shares = metric(text, 'varnholt_miner_shares_total{result="accepted"}')
            blocks = metric(text, 'varnholt_miner_blocks_total{result="accepted"}')
        except REQUEST_ERRORS:
            pass
        self.samples.append(Sample(t, rss, fds, threads, health, hashes, shares, blocks))

    def stop(self):
        self.done.set()
        self.thread.join(10)
