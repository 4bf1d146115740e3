"""The miner's command line and what its first lines say."""

from .testpool import DEFAULT_PORT

# The address every script mines for.
ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d"
API_LISTENING = "api: listening on "


def pool_url(port=DEFAULT_PORT, spelt=False):
    """The test pool's URL; the default port is left out unless `spelt`."""
    if port == DEFAULT_PORT and not spelt:
        return "http://127.0.0.1"
    return "http://127.0.0.1:%d" % port


def miner_argv(miner, threads, worker, extra=(), port=DEFAULT_PORT, spelt=False):
    return [miner, "--pool-url", pool_url(port, spelt), "--address", ADDRESS, "--threads",
            str(threads), "--worker", worker] + list(extra)


def api_port_of(line):
    """The port of an `api: listening on http://127.0.0.1:PORT` line."""
    return int(line.rsplit(":", 1)[1])


def api_port(miner, timeout=30):
    """The port of a started miner's status API (a Process that keeps its
    listening line)."""
    if not miner.wait_for(API_LISTENING, 1, timeout):
        raise RuntimeError("the miner did not start its status API: " + miner.tail())
    return api_port_of(miner.matching(API_LISTENING)[0][1])
