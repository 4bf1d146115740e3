import pytest

from varnholt_harness.held_work import hashes_at, held_by_the_miner, held_work, idle_stretches, \
    overlap

AT_ONCE = 3


def events(*marks):
    return [(t, kind, None, None) for t, kind in marks]


@pytest.mark.parametrize("name, marks, held, mining", [
    ("one job throughout", [(0, "new work")], [(0, 100)], [(0, 100)]),
    ("a job before the start is cut to it", [(-5, "new work")], [(0, 100)], [(0, 100)]),
    ("no work at all", [], [], []),
    ("a block, then the next job", [(0, "new work"), (10, "block found"), (11, "new work")],
     [(0, 100)], [(0, 10), (11, 100)]),
    ("a failed request answered at once next time is a blip",
     [(0, "new work"), (10, "tip moved"), (12, "fetch error"), (15, "new work")],
     [(0, 100)], [(0, 10), (15, 100)]),
    ("a failed request not answered at once: no work from the job's end",
     [(0, "new work"), (10, "tip moved"), (12, "fetch error"), (15.5, "new work")],
     [(0, 10), (15.5, 100)], [(0, 10), (15.5, 100)]),
    ("a failure with the job still open ends the held work at the failure",
     [(0, "new work"), (20, "fetch error"), (40, "new work")],
     [(0, 20), (40, 100)], [(0, 20), (40, 100)]),
    ("failures in a row while away count once",
     [(0, "new work"), (10, "tip moved"), (11, "fetch error"), (13, "fetch error"),
      (14, "new work")],
     [(0, 10), (14, 100)], [(0, 10), (14, 100)]),
    ("a skipped block ends the job like one found",
     [(0, "new work"), (5, "skipped"), (6, "new work")], [(0, 100)], [(0, 5), (6, 100)]),
    ("stretches past the end are cut to it",
     [(0, "new work"), (90, "tip moved"), (95, "fetch error"), (120, "new work")],
     [(0, 90)], [(0, 90)]),
])
def test_held_work(name, marks, held, mining):
    assert held_work(events(*marks), 0, 100, AT_ONCE) == (held, mining), name


def test_other_lines_between_a_failure_and_its_next_request_do_not_hide_it():
    # The next request's outcome is the next new work or failure, whatever
    # comes between.
    marks = [(0, "new work"), (10, "tip moved"), (11, "fetch error"), (12, "accepted"),
             (20, "new work")]
    assert held_work(events(*marks), 0, 100, AT_ONCE)[0] == [(0, 10), (20, 100)]


@pytest.mark.parametrize("name, faults, outages, held", [
    ("a gap of the miner's own counts", [], [], [(0, 10), (10, 12), (12, 20)]),
    ("a gap with a work fault does not", [11], [], [(0, 10), (12, 20)]),
    ("a fault just before the gap counts as its cause", [9.6], [], [(0, 10), (12, 20)]),
    ("a fault long before the gap does not", [5], [], [(0, 10), (10, 12), (12, 20)]),
    ("a gap while the pool was away does not", [], [(11, 30)], [(0, 10), (12, 20)]),
])
def test_held_by_the_miner(name, faults, outages, held):
    assert held_by_the_miner([(0, 10), (12, 20)], faults, outages, 0, 100) == held, name


def test_overlap_and_idle_stretches():
    assert overlap([(0, 10), (20, 30)], 5, 25) == 10
    assert idle_stretches([(0, 30)], [(5, 10), (8, 20)]) == [(0, 5), (20, 30)]
    assert idle_stretches([(0, 10)], []) == [(0, 10)]


def test_hashes_at_interpolates_and_holds_the_ends():
    points = [(0, 0), (10, 1000), (20, 1500)]
    assert hashes_at(points, 5) == 500
    assert hashes_at(points, 15) == 1250
    assert hashes_at(points, -1) == 0
    assert hashes_at(points, 30) == 1500
