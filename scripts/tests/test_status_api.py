import http.server
import json
import threading

import pytest

from varnholt_harness.status_api import LastSummary, metric, metric_by_label, summary_counts

SUMMARY = {"version": "1", "tier": "avx2", "hashes": 5,
           "shares": {"found": 9, "accepted": 4, "rejected": 3, "failed": 1, "dropped": 1},
           "blocks": {"accepted": 1, "rejected": 0, "failed": 0, "unconfirmed": 0,
                      "held_back": 2, "found": 3}}


def test_summary_counts_are_flat_by_kind():
    assert summary_counts(json.dumps(SUMMARY)) == {
        "shares_found": 9, "shares_accepted": 4, "shares_rejected": 3, "shares_failed": 1,
        "shares_dropped": 1, "blocks_accepted": 1, "blocks_rejected": 0, "blocks_failed": 0,
        "blocks_unconfirmed": 0, "blocks_held_back": 2, "blocks_found": 3}


@pytest.mark.parametrize("value", [None, -1, 1.5, "4", True])
def test_a_count_that_is_no_whole_number_is_left_out(value):
    document = json.loads(json.dumps(SUMMARY))
    document["shares"]["accepted"] = value
    assert "shares_accepted" not in summary_counts(json.dumps(document))


def test_metrics():
    text = ('# TYPE varnholt_miner_blocks_total counter\n'
            'varnholt_miner_hashes_total 1234\n'
            'varnholt_miner_blocks_total{result="accepted"} 2\n'
            'varnholt_miner_blocks_total{result="held_back"} 1\n')
    assert metric(text, "varnholt_miner_hashes_total") == 1234
    assert metric(text, 'varnholt_miner_blocks_total{result="accepted"}') == 2
    assert metric(text, "varnholt_miner_threads") is None
    assert metric_by_label(text, "varnholt_miner_blocks_total", "result") == {
        "accepted": 2, "held_back": 1}


def test_metric_by_label_sums_the_other_labels():
    text = ('varnholt_miner_blocks_total{result="accepted"} 2\n'
            'varnholt_miner_blocks_total{result="rejected",reason="refused"} 1\n'
            'varnholt_miner_blocks_total{result="rejected",reason="height_taken"} 4\n'
            'varnholt_miner_blocks_totals{result="rejected"} 100\n')
    assert metric_by_label(text, "varnholt_miner_blocks_total", "result") == {
        "accepted": 2, "rejected": 5}
    assert metric_by_label(text, "varnholt_miner_blocks_total", "reason") == {
        "refused": 1, "height_taken": 4}


def test_last_summary_keeps_the_last_answer_before_the_api_closes():
    answers = iter([1, 2, 3])

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            document = json.loads(json.dumps(SUMMARY))
            document["shares"]["found"] = next(answers)
            body = json.dumps(document).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            if document["shares"]["found"] == 3:
                threading.Thread(target=server.shutdown).start()

        def log_message(self, *_):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever)
    thread.start()
    last = LastSummary(server.server_address[1], 10)
    thread.join(10)
    server.server_close()
    last.stop()
    assert last.counts["shares_found"] == 3 and last.answers == 3
