"""A test pool and a miner started together for one measurement."""

from .processes import Process
from .testpool import DEFAULT_PORT, start_pool


class Run:
    """The test pool (checking claimed final hashes without recomputing
    chains, so that its hashing takes no processor from the miner) and, when
    `miner_argv` is given, the miner; stopped together whatever happens."""

    def __init__(self, testpool, public_key, pool_options, miner_argv=None, miner_options=None,
                 port=DEFAULT_PORT):
        self.testpool = testpool
        self.public_key = public_key
        self.pool_options = list(pool_options)
        self.miner_argv = miner_argv
        self.miner_options = miner_options or {}
        self.port = port
        self.pool = None
        self.miner = None

    def __enter__(self):
        try:
            self.pool = start_pool(self.testpool, self.public_key, self.pool_options,
                                   port=self.port, trust_claimed_hashes=True)
            if self.miner_argv is not None:
                self.miner = Process(self.miner_argv, **self.miner_options)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        for process in (self.miner, self.pool):
            if process is not None:
                process.stop()

    def hashrate_lines(self, seconds):
        """The miner's hashrate lines over `seconds`: (arrival time, rate)."""
        count = 1 + max(2, round(seconds / 10))
        if not self.miner.wait_for("hashrate: ", count, seconds + 40):
            raise RuntimeError("the miner printed too few hashrate lines: " +
                               self.miner.tail(20))
        return [(t, int(line.split()[1])) for t, line in self.miner.matching("hashrate: ")]

    def wait_for_work(self, timeout=30):
        """Waits for the miner's first job."""
        if not self.miner.wait_for("new work: ", 1, timeout):
            raise RuntimeError("the miner received no work: " + self.miner.tail())
