from varnholt_harness.log_readers import MinerLog, PoolLog, summary_line_counts


def test_miner_events_with_their_heights_and_nonces():
    log = MinerLog()
    for t, line in enumerate([
            b"new work: height=12 target=00ff",
            b"BLOCK FOUND: height=12 nonce=99 hash=abcd",
            b"submit: pool accepted (status 200): ok (h=12 nonce=99 attempt=1)",
            b"submit: held back (h=12 nonce=100): an earlier block of its height was accepted",
            b"submit: skipped (already accepted h=12 nonce=99, h=12 nonce=101)",
            b"tip moved 12 -> 13",
            b"fetch_work error: connection refused",
            b"hashrate: 300 H/s"]):
        log(float(t), line)
    assert log.of("new work", "block found", "accepted", "held back", "skipped", "tip moved",
                  "fetch error") == [
        (0.0, "new work", 12, None), (1.0, "block found", 12, 99), (2.0, "accepted", 12, 99),
        (3.0, "held back", 12, 100), (4.0, "skipped", 12, 101), (5.0, "tip moved", None, None),
        (6.0, "fetch error", None, None)]
    assert log.lines == 8 and log.long_lines == 0 and log.control_lines == 0


def test_long_lines_and_control_bytes_are_found():
    log = MinerLog(line_limit=10)
    log(1.0, b"x" * 11)
    log(2.0, b"tab\there")
    log(3.0, "c1 \u0085 byte".encode())
    log(4.0, "fine \u00e9".encode())
    assert (log.long_lines, log.control_lines) == (1, 2)
    assert log.first_long == (1.0, 11, b"x" * 11)
    assert log.first_control[:2] == (2.0, b"\t")


def test_pool_heights():
    log = PoolLog()
    log(1.0, b"testpool: listening on 127.0.0.1:8090 height=5")
    log(2.0, b"chaos: work fault=drop")
    log(3.0, b"height: 6")
    log(4.0, b"share: valid height=6")
    assert log.last == 6 and log.work_faults == [2.0]
    assert [log.height_at(t) for t in (0.5, 1.0, 2.9, 3.0, 9.0)] == [None, 5, 5, 6, 6]


def test_summary_line_counts():
    line = ("summary: uptime=61s hashrate 10s/60s/15m=300/299/298 H/s shares accepted=10 "
            "rejected=2 failed=3 blocks accepted=1 rejected=0 failed=4 unconfirmed=5 held_back=6 "
            "jobs=7 stale=1 shares_dropped=8 work_errors=9 shares_found=23 blocks_found=16")
    counts = summary_line_counts(line)
    assert counts["shares_accepted"] == 10 and counts["shares_failed"] == 3
    assert counts["blocks_failed"] == 4 and counts["blocks_unconfirmed"] == 5
    assert counts["held_back"] == 6 and counts["shares_dropped"] == 8
    assert counts["shares_found"] == 23 and counts["blocks_found"] == 16
