"""The local test pool: its command line, its start, its test controls."""

import urllib.request

from .processes import Process

# The port every test pool listens on unless told otherwise, the one the
# release miner asks.
DEFAULT_PORT = 8090
# A target no hash meets.
NEVER = "0" * 64
LISTENING = "testpool: listening on"


def target_for_one_in(nonces):
    """The target that one hash in `nonces` meets, as 64 hex digits."""
    return "%064x" % min(2**256 - 1, int(2**256 // nonces))


def pool_argv(testpool, public_key, options, port=DEFAULT_PORT, trust_claimed_hashes=False):
    argv = [testpool] + (["--trust-claimed-hashes"] if trust_claimed_hashes else [])
    argv += ["--public-key", public_key] + list(options)
    if port != DEFAULT_PORT:
        argv += ["--port", str(port)]
    return argv


def start_pool(testpool, public_key, options, port=DEFAULT_PORT, trust_claimed_hashes=False,
               keep=None, **process_options):
    """A test pool, once it listens; `keep` and the other options are those of
    Process (the listening line is always kept)."""
    if keep is not None:
        keep = (LISTENING,) + tuple(keep)
    pool = Process(pool_argv(testpool, public_key, options, port, trust_claimed_hashes),
                   keep=keep, **process_options)
    if not pool.wait_for(LISTENING, 1, 30):
        pool.stop()
        log = process_options.get("log")
        raise RuntimeError("the test pool did not start (status %s): %s"
                           % (pool.process.poll(),
                              "see %s" % log.name if log is not None else pool.tail()))
    return pool


def pool_control(path, port=DEFAULT_PORT):
    """POST to one of the pool's test controls, e.g. /test/height?height=5."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=b"",
                                     method="POST")
    with opener.open(request, timeout=10):
        pass
