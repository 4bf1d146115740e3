import json

import pytest

from varnholt_harness import invariants
from varnholt_harness.invariants import ChaosRun
from varnholt_harness.ledger import Ledger
from varnholt_harness.sampler import Sample

BALANCED = {"shares_found": 10, "shares_accepted": 6, "shares_rejected": 2, "shares_failed": 1,
            "shares_dropped": 1, "blocks_found": 3, "blocks_accepted": 1, "blocks_rejected": 0,
            "blocks_failed": 0, "blocks_unconfirmed": 1, "blocks_held_back": 1}


def ledger_of(tmp_path, entries):
    path = tmp_path / "ledger.jsonl"
    path.write_text("".join(json.dumps(dict(entry, time=entry["time"])) + "\n"
                            for entry in entries))
    return Ledger(str(path), 0.0)


def share(t, height, nonce, status=200, delivered=True, verified=True):
    return {"time": t, "kind": "share", "height": height, "nonce": nonce, "status": status,
            "delivered": delivered, "verified": verified}


def block(t, height, nonce, status=200):
    return {"time": t, "kind": "block", "height": height, "nonce": nonce, "status": status,
            "delivered": True, "verified": True}


def run_with(**fields):
    run = ChaosRun(seed=7, threads=1, start=0.0, end=200.0)
    for name, value in fields.items():
        setattr(run, name, value)
    return run


def oks(verdicts):
    return [v.ok for v in verdicts]


def test_accounting_balanced():
    verdicts = invariants.accounted(run_with(final=BALANCED, final_at=1.0))
    assert oks(verdicts) == [True, True]
    assert verdicts[0].figures == "found 10 = accepted 6 + rejected 2 + failed 1 + dropped 1"
    assert verdicts[1].figures == ("found 3 = accepted 1 + rejected 0 + failed 0 + "
                                   "unconfirmed 1 + held back 1")


@pytest.mark.parametrize("name, final, shares_ok, blocks_ok", [
    ("a share in no outcome", dict(BALANCED, shares_found=11), False, True),
    ("an outcome too many", dict(BALANCED, blocks_held_back=2), True, False),
    ("a count missing", {k: v for k, v in BALANCED.items() if k != "shares_dropped"},
     False, True),
    ("no answer after SIGTERM", None, False, False),
])
def test_accounting_broken(name, final, shares_ok, blocks_ok):
    verdicts = invariants.accounted(run_with(final=final, final_at=1.0))
    assert oks(verdicts) == [shares_ok, blocks_ok], name
    assert all(v.violation for v in verdicts if not v.ok)


def test_ledger_agrees_and_says_when_the_counts_parted(tmp_path):
    ledger = ledger_of(tmp_path, [share(1, 5, 1), share(3, 5, 2), block(4, 5, 9)])
    run = run_with(final=dict(BALANCED, shares_accepted=2, blocks_accepted=1))
    run.miner_log(4.0, b"submit: pool accepted (status 200): ok (h=5 nonce=9 attempt=1)")
    assert oks(invariants.ledger_agrees(run, ledger)) == [True, True, True]

    run.final["shares_accepted"] = 3
    run.samples = [Sample(2, 0, 0, 0, 200, 0, 1, 0), Sample(4, 0, 0, 0, 200, 0, 3, 0)]
    shares, _, _ = invariants.ledger_agrees(run, ledger)
    assert not shares.ok
    assert shares.violation == ("the counts last agreed at 2.0 s and differed from 4.0 s on "
                                "(miner 3, ledger 2)")


def test_an_accepted_block_the_ledger_never_answered_breaks_the_blocks_ledger(tmp_path):
    ledger = ledger_of(tmp_path, [block(4, 5, 9)])
    run = run_with(final=dict(BALANCED, blocks_accepted=1))
    run.miner_log(6.0, b"submit: pool accepted (status 200): ok (h=5 nonce=10 attempt=1)")
    _, blocks, _ = invariants.ledger_agrees(run, ledger)
    assert not blocks.ok
    assert "h=5 nonce=9 has no accepted line" in blocks.violation


def test_an_unverified_submission_breaks_the_ledger(tmp_path):
    ledger = ledger_of(tmp_path, [share(1, 5, 1, verified=False)])
    _, _, verified = invariants.ledger_agrees(run_with(final=None), ledger)
    assert not verified.ok and "share h=5 nonce=1" in verified.violation


@pytest.mark.parametrize("name, lines, ok", [
    ("held back after an accepted block of its height",
     [b"submit: pool accepted (status 200): ok (h=5 nonce=1 attempt=1)",
      b"submit: held back (h=5 nonce=2): later"], True),
    ("held back with none accepted", [b"submit: held back (h=5 nonce=2): later"], False),
    ("skipped after one of another height",
     [b"submit: pool accepted (status 200): ok (h=4 nonce=1 attempt=1)",
      b"submit: skipped (already accepted h=4 nonce=1, h=5 nonce=2)"], False),
])
def test_held_back(name, lines, ok):
    run = run_with()
    for t, line in enumerate(lines):
        run.miner_log(float(t), line)
    assert invariants.held_back(run).ok == ok, name


def pools_run():
    """Pool 1 from 0 s to 50 s, closed, pool 2 from 60 s at height 8."""
    run = run_with(pools=[[0.0, 50.0, 5], [60.0, None, 8]])
    run.pool_log(0.0, b"testpool: listening on 127.0.0.1:8090 height=5")
    run.pool_log(30.0, b"height: 7")
    run.pool_log(60.0, b"testpool: listening on 127.0.0.1:8090 height=8")
    return run


@pytest.mark.parametrize("name, found_at, height, reached, ok", [
    ("found while a pool listened at its height, never sent", 40.0, 7, False, False),
    ("found while a pool listened, sent", 40.0, 7, True, True),
    ("found in the outage, the next pool at its height", 55.0, 8, False, False),
    ("found in the outage, the next pool past its height", 55.0, 7, False, True),
])
def test_blocks_lost_to_outages(tmp_path, name, found_at, height, reached, ok):
    run = pools_run()
    run.final = BALANCED
    run.miner_log(found_at, b"BLOCK FOUND: height=%d nonce=3 hash=00" % height)
    ledger = ledger_of(tmp_path, [block(found_at + 0.1, height, 3)] if reached else [])
    assert invariants.lost_and_copied(run, ledger)[0].ok == ok, name


@pytest.mark.parametrize("found, reached, ok", [(100, 99, True), (100, 98, False),
                                                (0, 0, True)])
def test_shares_lost_to_outages_at_most_one_percent(tmp_path, found, reached, ok):
    run = pools_run()
    run.final = dict(BALANCED, shares_found=found)
    ledger = ledger_of(tmp_path, [share(1.0, 5, n) for n in range(reached)])
    assert invariants.lost_and_copied(run, ledger)[1].ok == ok


@pytest.mark.parametrize("name, first_status, first_at, ok", [
    ("a copy after an answer the miner got is the miner's", 200, 10.0, False),
    ("a copy after no answer is the HTTP library's", None, 10.0, True),
    ("a copy after an answer cut off by the pool's stop", 200, 49.0, True),
])
def test_shares_sent_twice(tmp_path, name, first_status, first_at, ok):
    run = pools_run()
    run.final = BALANCED
    ledger = ledger_of(tmp_path, [share(first_at, 5, 1, status=first_status),
                                  share(61.0, 5, 1, status=409)])
    verdict = invariants.lost_and_copied(run, ledger)[2]
    assert verdict.ok == ok, name
    assert verdict.figures.startswith("1 shares came again")


@pytest.mark.parametrize("name, minima, ok", [
    ("flat", [15000, 15000, 15010], True),
    ("a short run's small step", [15000, 15500, 15500], True),
    ("a short run's rise of a megabyte", [15000, 15600, 16100], False),
    ("a long run growing past the rate", [15000 + 50 * k for k in range(12)], False),
    ("a long run's single step", [15000] * 6 + [15100] * 6, True),
])
def test_memory_flat(name, minima, ok):
    assert invariants.memory_flat(list(enumerate(minima)))[0] == ok, name


def resource_run(threads_after=16, fds_after=19, minutes=3):
    samples = [Sample(float(t), 15000, 19, 16, 200, t * 300, 0, 0) for t in range(0, 60, 2)]
    samples += [Sample(float(t), 15000, fds_after, threads_after, 200, t * 300, 0, 0)
                for t in range(60, 60 * (minutes + 1), 2)]
    return run_with(samples=samples, end=60.0 * (minutes + 1))


@pytest.mark.parametrize("name, run, oks_expected", [
    ("steady", resource_run(), [True, True, True]),
    ("a descriptor per client more", resource_run(fds_after=24), [True, True, True]),
    ("descriptors past the allowance", resource_run(fds_after=25), [True, False, True]),
    ("threads past the allowance", resource_run(threads_after=19), [True, True, False]),
    ("too few minutes to judge", resource_run(minutes=1), [False, False, False]),
])
def test_resources(name, run, oks_expected):
    assert oks(invariants.resources(run)) == oks_expected, name


@pytest.mark.parametrize("name, served_at, ok", [
    ("not 200 while the pool served work", 50.0, False),
    ("not 200 long after the pool last served work", 30.0, True),
])
def test_healthz(tmp_path, name, served_at, ok):
    ledger = ledger_of(tmp_path, [{"time": served_at, "kind": "work", "status": 200,
                                   "delivered": True, "height": 5}])
    run = run_with(samples=[Sample(float(t), 0, 0, 0, 200, 0, 0, 0) for t in (10, 100)],
                   unhealthy={100.0: "503 no work"})
    run.samples[1] = run.samples[1]._replace(health=503)
    assert invariants.healthz(run, ledger).ok == ok, name


@pytest.mark.parametrize("name, fields, ok", [
    ("exit 0 in time", dict(stop_seconds=0.5, stop_status=0), True),
    ("exit 0 too late", dict(stop_seconds=5.5, stop_status=0), False),
    ("exit 1 in time", dict(stop_seconds=0.5, stop_status=1), False),
    ("no exit", dict(stop_seconds=None), False),
    ("ended before the stop", dict(miner_ended=(10.0, 1)), False),
])
def test_orderly_stop(name, fields, ok):
    assert invariants.orderly_stop(run_with(stop_sent=200.0, **fields)).ok == ok, name


def test_log_lines():
    run = run_with()
    run.miner_log(1.0, b"new work: height=5")
    assert invariants.log_lines(run).ok
    run.miner_log(2.0, b"x\x1b[31m")
    verdict = invariants.log_lines(run)
    assert not verdict.ok and "control byte" in verdict.violation


def mining_run(nonces, fetch_error_at=None):
    run = run_with(rate=100.0, start_hashes=0, end_hashes=nonces, end=100.0, stop_sent=100.0,
                   samples=[Sample(float(t), 0, 0, 0, 200, t * nonces // 100, 0, 0)
                            for t in range(0, 101, 2)])
    run.miner_log(0.0, b"new work: height=5")
    if fetch_error_at is not None:
        run.miner_log(fetch_error_at - 1, b"tip moved 5 -> 6")
        run.miner_log(fetch_error_at, b"fetch_work error: refused")
        run.miner_log(fetch_error_at + 30, b"new work: height=6")
        run.pool_log(fetch_error_at, b"chaos: work fault=drop")
    return run


@pytest.mark.parametrize("name, run, ok, ratio", [
    ("at the plain rate throughout", mining_run(10000), True, "1.000"),
    ("below the goal", mining_run(8900), False, "0.890"),
    # From the job's end at 40 s to the new work at 71 s the pool served
    # none: the rate is judged over the 69 s held.
    ("an outage not the miner's", mining_run(6900, fetch_error_at=41), True, "1.000"),
    ("an outage, and slow while held", mining_run(6000, fetch_error_at=41), False, "0.870"),
])
def test_mining_went_on(name, run, ok, ratio):
    verdict = invariants.mining_went_on(run)
    assert verdict.ok == ok, name
    assert "; %s of 100.0 H/s" % ratio in verdict.figures
    if not ok:
        assert verdict.violation.startswith("the worst minute from ")


def test_mining_without_an_end_reading_fails():
    assert not invariants.mining_went_on(run_with(end_hashes=None)).ok


def test_every_verdict_in_order(tmp_path):
    names = [v.name for v in invariants.every_verdict(mining_run(10000), ledger_of(tmp_path, []))]
    assert names == ["shares accounted", "blocks accounted", "shares ledger", "blocks ledger",
                     "ledger verified", "held back", "blocks lost to outages",
                     "shares lost to outages", "shares sent twice", "memory", "descriptors",
                     "threads", "healthz", "orderly stop", "log lines", "mining went on"]
