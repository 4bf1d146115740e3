"""Large work replies for the test pool to serve from a file."""

import random


def commit_reply(size):
    """A valid work reply of Commits, `size` bytes long or a little less: the
    shape of the largest replies, mostly arrays of numbers."""
    rng = random.Random(7)
    zeros = "[" + ",".join(["0"] * 32) + "]"
    head = ('{"height":5,"target":"' + "00" * 32 + '","batch":{"prev_varnholt":' + zeros +
            ',"transactions":[')
    tail = ('],"extension":{"nonce":0,"final_hash":' + zeros + '},"timestamp":1,"target":' +
            zeros + ',"prev_header_hash":' + zeros + "}}")
    parts = []
    length = len(head) + len(tail)
    while True:
        commit = ('{"Commit":{"commitment":[' + ",".join(str(rng.randrange(256)) for _ in range(32))
                  + '],"spam_nonce":' + str(rng.getrandbits(64)) + "}}")
        if length + len(commit) + 1 > size:
            break
        parts.append(commit)
        length += len(commit) + 1
    return head + ",".join(parts) + tail
