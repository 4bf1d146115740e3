"""What the soak and the benchmark scripts share: the processes they start
(the test pool, the miner), what they read of them (output lines, /proc, the
status API, the pool's ledger) and the arithmetic that judges a run."""
