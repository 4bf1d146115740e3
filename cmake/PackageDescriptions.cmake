# The Description fields of the two packages: a synopsis, then the extended
# description. CPack puts one space before each line and a "." for each empty
# one; lines stay under 80 characters (Debian policy 5.6.13). The synopsis is
# the first line, so the summary that CPack would put before it stays unset.

set(CPACK_DEBIAN_MINER_DESCRIPTION "CPU miner for the Varnholt chain's mining pool
Asks the pool for work and hashes its nonces on every processor the miner may
use: 32 at once with AVX-512F, 16 with AVX2, 8 with NEON on 64-bit ARM, 4 on
other processors, each vector kernel checked against the scalar chain at
start. Shares and blocks go to the pool as they are found; stale work is
given up as soon as the chain tip moves. A build mines only for the pool
host it was built for. Over a long run about 1% of mining time goes to the
developer address built into the miner (more in a short run; the manual page
shows how much).

The package holds the miner and its manual page, the systemd unit template
varnholt-cpu-miner@.service (one miner per machine, named after its worker,
without privileges, with no network but the pool host and loopback),
Prometheus alerting rules for the miner's status API, and the operator's
documentation.")

set(CPACK_DEBIAN_TOOLS_DESCRIPTION "local test pool and benchmark for the Varnholt CPU miner
varnholt-testpool is a mining pool on the loopback interface: it serves work,
checks every share and block the miner sends, and can inject faults or run in
a seeded chaos mode. varnholt-bench measures the hash rate of each mining path
on this machine against the BLAKE3 library's own vector kernel.

Neither is needed to mine; the varnholt-cpu-miner package holds the miner.")
