"""The test pool's ledger: one JSON line for every work, share and block
answer, read into what the judges need."""

import array
import json
import os


class Ledger:
    """Times are seconds after `wall_origin` (the ledger's are wall time)."""

    def __init__(self, path, wall_origin):
        self.wall_origin = wall_origin
        self.entries = {"work": 0, "share": 0, "block": 0}
        self.faults = 0
        self.unreadable = 0
        self.work_served = array.array("d")    # times of work that reached the miner
        self.shares_received = array.array("d")  # times of 2xx share answers it got
        self.blocks_received = []               # (time, height, nonce) of 2xx block answers
        self.shares_taken = 0
        self.blocks_taken = 0
        self.taken_at = {"share": array.array("d"), "block": array.array("d")}  # credited, when
        # Shares and blocks that came more than once. The miner sends a share
        # once, so a copy is the HTTP library's: it sends a request again when
        # the connection it reused fails before any answer. A block's copies
        # are mostly the miner's own later attempts.
        self.submitted = set()
        self.came_again = {"share": 0, "block": 0}
        # (height, nonce): [(time, answer status or None)] of every share
        # that reached a pool, and the blocks that did.
        self.shares = {}
        self.blocks_reached = set()
        self.unverified = 0
        self.first_unverified = None
        if not os.path.exists(path):
            return
        with open(path, "rb") as lines:
            for raw in lines:
                try:
                    entry = json.loads(raw)
                    self._add(entry)
                except (ValueError, KeyError, TypeError):
                    self.unreadable += 1
        self.work_served = array.array("d", sorted(self.work_served))
        self.shares_received = array.array("d", sorted(self.shares_received))

    def _add(self, entry):
        t = entry["time"] - self.wall_origin
        kind = entry["kind"]
        if kind not in ("work", "share", "block"):
            raise ValueError("unknown kind %r" % kind)
        self.entries[kind] += 1
        if entry.get("fault", "none") != "none":
            self.faults += 1
        status = entry.get("status")
        received = (isinstance(status, int) and 200 <= status <= 299
                    and entry.get("delivered") is True)
        if kind == "work":
            # A 200 without a height carried no work (malformed or cut off).
            if received and entry.get("height") is not None:
                self.work_served.append(t)
            return
        key = (kind, entry.get("height"), entry.get("nonce"))
        if key[2] is not None:
            self.came_again[kind] += key in self.submitted
            self.submitted.add(key)
        if entry.get("verified") is not True:
            self.unverified += 1
            if self.first_unverified is None:
                self.first_unverified = (t, kind, entry.get("height"), entry.get("nonce"),
                                         entry.get("reason"), entry.get("fault"))
        taken = entry.get("taken") is True
        if kind == "share":
            if key[2] is not None:
                self.shares.setdefault(key[1:], []).append((t, status))
            self.shares_taken += taken
            if taken:
                self.taken_at["share"].append(t)
            if received:
                self.shares_received.append(t)
        else:
            if key[2] is not None:
                self.blocks_reached.add(key[1:])
            self.blocks_taken += taken
            if taken:
                self.taken_at["block"].append(t)
            if received:
                self.blocks_received.append((t, entry.get("height"), entry.get("nonce")))
