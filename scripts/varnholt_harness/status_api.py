"""The miner's status API: /metrics, /summary and /healthz."""

import http.client
import json
import re
import socket
import threading
import time

# What a request may meet when the miner is busy or gone.
REQUEST_ERRORS = (OSError, http.client.HTTPException)
SHARE_OUTCOMES = ("accepted", "rejected", "failed", "dropped")
BLOCK_OUTCOMES = ("accepted", "rejected", "failed", "unconfirmed", "held_back")


def get(port, path, timeout):
    """Status and body of GET `path` on the miner's status API."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.read().decode("utf-8", "replace")
    finally:
        connection.close()


def metric(text, name):
    """A sample of /metrics by its name with labels, as an integer; None when
    the text has none."""
    match = re.search(r"^%s (\S+)$" % re.escape(name), text, re.MULTILINE)
    return int(float(match.group(1))) if match else None


def metric_by_label(text, name, label):
    """A family's samples by one label's value, summed over its other labels
    (a block's reason beside its result): {label value: integer}."""
    counts = {}
    pattern = r"^%s\{([^}]*)\} (\S+)$" % re.escape(name)
    for labels, count in re.findall(pattern, text, re.MULTILINE):
        match = re.search(r'(?:^|,)%s="(\w+)"' % re.escape(label), labels)
        if match:
            counts[match.group(1)] = counts.get(match.group(1), 0) + int(float(count))
    return counts


def summary_counts(body):
    """The counts of a /summary answer by name: shares_found,
    shares_accepted, ..., blocks_held_back, blocks_found. A count that is
    missing or not a whole number is left out."""
    document = json.loads(body)
    counts = {}
    for kind, outcomes in (("shares", SHARE_OUTCOMES), ("blocks", BLOCK_OUTCOMES)):
        section = document.get(kind)
        if not isinstance(section, dict):
            continue
        for name in ("found",) + outcomes:
            value = section.get(name)
            if isinstance(value, int) and not isinstance(value, bool) and value >= 0:
                counts["%s_%s" % (kind, name)] = value
    return counts


def summary(port, timeout=10):
    status, body = get(port, "/summary", timeout)
    if status != 200:
        raise RuntimeError("GET /summary answered %d" % status)
    return summary_counts(body)


class LastSummary:
    """Reads /summary from a moment on (the SIGTERM of the orderly stop)
    until the API closes; `counts` holds the last answer's, `answered` when
    it came (monotonic), `answers` how many came.

    The miner's counts are final once the stop has settled its shares,
    moments before the API closes, and its API thread ends after the pass
    of its loop in which the stop came. A request on a fresh connection
    takes two passes (the connection's accept, then its request), so one
    sent then goes unanswered. Each request here goes on a connection opened
    a pause before, which the server took in a pass of its own: the request
    that wakes the server's last pass is answered, after the counts became
    final."""

    PAUSE_SECS = 0.01
    REQUEST = b"GET /summary HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    MOST_BYTES = 1 << 20

    def __init__(self, port, limit_secs):
        self.port = port
        self.limit_secs = limit_secs
        self.counts = None
        self.answered = None
        self.answers = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        deadline = time.monotonic() + self.limit_secs
        while not self.done.is_set() and time.monotonic() < deadline:
            try:
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=2)
            except OSError:
                return  # the API has closed
            with sock:
                time.sleep(self.PAUSE_SECS)
                try:
                    body = self._answer(sock)
                except OSError:
                    continue
            if body is not None:
                try:
                    counts = summary_counts(body)
                except ValueError:
                    continue
                self.counts, self.answered = counts, time.monotonic()
                self.answers += 1

    def _answer(self, sock):
        """The body of a 200 answer to the request on `sock`, or None."""
        sock.sendall(self.REQUEST)
        data = b""
        while len(data) < self.MOST_BYTES:
            piece = sock.recv(65536)
            if not piece:
                break
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        return body if head.startswith((b"HTTP/1.1 200", b"HTTP/1.0 200")) else None

    def stop(self):
        """Waits for the reads to end (the API closed or the limit passed)."""
        self.thread.join(self.limit_secs + 5)
        self.done.set()
