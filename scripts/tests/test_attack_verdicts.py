import pytest

from varnholt_harness.attack_verdicts import accepted_counted_rejected, busy_percent, exit_text, \
    size_text, stream_text


@pytest.mark.parametrize("count, text", [
    (999, "999 bytes"), (1000, "1.0 kB"), (1_500_000, "1.5 MB"), (2_000_000_000, "2.0 GB")])
def test_size_text(count, text):
    assert size_text(count) == text


def test_exit_and_stream_texts():
    assert exit_text(None, None, 60) == "no exit within 60 s"
    assert exit_text(0.42, 0, 60) == "exit after 0.4 s with status 0"
    assert stream_text(2_700_000, 0.0, "HTTP/1.1 431 Request Header Fields Too Large", False,
                       10) == ('2.7 MB accepted, connection closed after 0.0 s (answer '
                               '"HTTP/1.1 431 Request Header Fields Too Large")')
    assert stream_text(5_000_000_000, None, None, True, 3.5) == (
        "5.0 GB accepted, stopped after 3.5 s at the 4 GB safety limit, connection open after "
        "3.5 s")


def test_a_block_the_pool_accepted_and_the_miner_counted_rejected_is_found():
    pool = ["block: accepted height=5 nonce=1 worker=\"w\"",
            "block: accepted height=5 nonce=2 worker=\"w\"",
            "block: accepted height=6 nonce=3 worker=\"w\""]
    miner = ["submit: pool accepted (status 200): ok (h=5 nonce=1 attempt=1)",
             "submit: pool rejected (status 409): duplicate (h=5 nonce=2 attempt=2)",
             "submit: pool rejected (status 409): duplicate (h=6 nonce=3 attempt=2)",
             "submit: unconfirmed (h=6 nonce=3): the first attempt's answer was lost, so the "
             "pool may have taken the block then; ask the pool"]
    accepted, counted_rejected = accepted_counted_rejected(pool, miner)
    assert accepted == {("5", "1"), ("5", "2"), ("6", "3")}
    assert counted_rejected == {("5", "2")}


def test_busy_percent_leaves_the_idle_class_out_and_counts_new_threads_from_zero():
    idle = 5
    base = {1: (0, 1.0), 2: (idle, 10.0)}
    last = {1: (0, 1.5), 2: (idle, 20.0), 3: (0, 0.5)}
    assert busy_percent(base, last, 10.0, idle) == pytest.approx(10.0)
