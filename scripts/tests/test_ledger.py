import json

from varnholt_harness.ledger import Ledger

ORIGIN = 1000.0


def write(tmp_path, entries, extra_lines=()):
    path = tmp_path / "ledger.jsonl"
    with open(path, "w") as out:
        for entry in entries:
            out.write(json.dumps(entry) + "\n")
        for line in extra_lines:
            out.write(line + "\n")
    return str(path)


def entry(t, kind, **fields):
    return dict(time=ORIGIN + t, kind=kind, **fields)


def test_only_work_that_reached_the_miner_with_a_height_counts_as_served(tmp_path):
    ledger = Ledger(write(tmp_path, [
        entry(3, "work", status=200, delivered=True, height=5),
        entry(1, "work", status=200, delivered=True, height=5),
        entry(2, "work", status=200, delivered=False, height=5),
        entry(4, "work", status=200, delivered=True, height=None, fault="malformed"),
        entry(5, "work", status=503, delivered=True, height=5, fault="5xx"),
    ]), ORIGIN)
    assert list(ledger.work_served) == [1, 3]
    assert ledger.entries["work"] == 5
    assert ledger.faults == 2


def test_shares_blocks_copies_and_verification(tmp_path):
    ledger = Ledger(write(tmp_path, [
        entry(1, "share", height=5, nonce=7, status=200, delivered=True, verified=True,
              taken=True),
        entry(2, "share", height=5, nonce=7, status=None, delivered=False, verified=True),
        entry(3, "share", height=5, nonce=8, status=400, delivered=True, verified=False,
              reason="bad chain", fault="none"),
        entry(4, "block", height=6, nonce=9, status=200, delivered=True, verified=True,
              taken=True),
        entry(5, "block", height=6, nonce=9, status=409, delivered=True, verified=True),
    ]), ORIGIN)
    assert list(ledger.shares_received) == [1]
    assert ledger.shares == {(5, 7): [(1, 200), (2, None)], (5, 8): [(3, 400)]}
    assert ledger.came_again == {"share": 1, "block": 1}
    assert ledger.blocks_received == [(4, 6, 9)]
    assert ledger.blocks_reached == {(6, 9)}
    assert (ledger.shares_taken, ledger.blocks_taken) == (1, 1)
    assert list(ledger.taken_at["share"]) == [1] and list(ledger.taken_at["block"]) == [4]
    assert ledger.unverified == 1
    assert ledger.first_unverified == (3, "share", 5, 8, "bad chain", "none")


def test_unreadable_lines_are_counted_not_taken(tmp_path):
    ledger = Ledger(write(tmp_path, [entry(1, "share", height=1, nonce=1, verified=True)],
                          ["{not json", json.dumps({"kind": "share"}),
                           json.dumps(entry(2, "heartbeat"))]), ORIGIN)
    assert ledger.unreadable == 3
    assert ledger.entries == {"work": 0, "share": 1, "block": 0}


def test_a_missing_ledger_is_empty(tmp_path):
    ledger = Ledger(str(tmp_path / "none.jsonl"), ORIGIN)
    assert ledger.entries == {"work": 0, "share": 0, "block": 0}
    assert not ledger.shares and not ledger.work_served
