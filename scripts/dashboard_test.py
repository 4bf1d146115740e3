#!/usr/bin/env python3
"""The Grafana dashboard against real data: Debian's Prometheus scrapes a
miner (one thread) mining against the test pool for a while, then every
panel's query is evaluated through Prometheus' HTTP API, with Grafana's
variables filled by values that match everything. A query that errors or
returns nothing fails the test; each such panel is printed.

The miner must take the pool's port from --pool-url (a tests or sanitizer
build), since every process here listens on a free port of its own."""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from varnholt_harness import processes
from varnholt_harness.build import ROOT, public_key_of
from varnholt_harness.miner import api_port, miner_argv
from varnholt_harness.testpool import LISTENING, start_pool, target_for_one_in

DASHBOARD = os.path.join(ROOT, "deploy", "grafana", "varnholt-cpu-miner.json")
JOB = "varnholt-cpu-miner"
# What Grafana would put in place of its variables: values that match
# every miner, and a range that holds several scrapes.
VARIABLES = {"__rate_interval": "20s", "__interval": "5s", "__range": "5m",
             "job": ".*", "instance": ".*", "worker": ".*", "datasource": "prometheus"}
SCRAPE_SECS = 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def filled(expr):
    """The query with Grafana's $name, ${name} and [[name]] replaced."""
    def value(match):
        name = match.group(1) or match.group(2) or match.group(3)
        return VARIABLES.get(name, match.group(0))
    return re.sub(r"\$\{(\w+)\}|\[\[(\w+)\]\]|\$(\w+)", value, expr)


def panel_queries(dashboard):
    """(panel title, refId, query) of every panel, rows' panels included."""
    for panel in dashboard["panels"]:
        for inner in [panel] + panel.get("panels", []):
            for target in inner.get("targets", []):
                if target.get("expr"):
                    yield inner["title"], target.get("refId", "?"), target["expr"]


def api_get(port, path, params=None, timeout=10):
    url = "http://127.0.0.1:%d%s" % (port, path)
    if params:
        url += "?" + urllib.parse.urlencode(params)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=timeout) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def query(port, expr):
    """None when the query returns something, else why it fails."""
    status, body = api_get(port, "/api/v1/query", {"query": expr})
    try:
        answer = json.loads(body)
    except ValueError:
        return "status %d: %s" % (status, body[:200])
    if answer.get("status") != "success":
        return "%s: %s" % (answer.get("errorType"), answer.get("error"))
    data = answer["data"]
    if data["resultType"] in ("vector", "matrix") and not data["result"]:
        return "no data"
    return None


def start_prometheus(work, miner_api):
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as text:
        text.write("global:\n  scrape_interval: %ds\n  evaluation_interval: %ds\n"
                   "scrape_configs:\n  - job_name: %s\n    static_configs:\n"
                   "      - targets: ['127.0.0.1:%d']\n" % (SCRAPE_SECS, SCRAPE_SECS, JOB, miner_api))
    port = free_port()
    log = open(os.path.join(work, "prometheus.log"), "wb")
    process = processes.popen(["/usr/bin/prometheus", "--config.file", config,
                               "--storage.tsdb.path", os.path.join(work, "data"),
                               "--web.listen-address", "127.0.0.1:%d" % port],
                              stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("prometheus ended (status %s): see %s" % (process.poll(), log.name))
        try:
            if api_get(port, "/-/ready", timeout=2)[0] == 200:
                return process, port
        except OSError:
            pass
        time.sleep(0.2)
    raise RuntimeError("prometheus did not get ready: see %s" % log.name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--miner", required=True)
    parser.add_argument("--testpool", required=True)
    parser.add_argument("--public-key", help="the miner build's signing key (found next to it)")
    parser.add_argument("--seconds", type=int, default=75, help="how long Prometheus scrapes")
    args = parser.parse_args()
    public_key = args.public_key or public_key_of(args.miner)
    with open(DASHBOARD) as text:
        dashboard = json.load(text)
    work = tempfile.mkdtemp(prefix="dashboard-test-")
    started = []
    try:
        # A share in sixteen nonces, a block now and then, the height moving
        # every 20 s, so that the developer's job (the second) comes too.
        pool = start_pool(args.testpool, public_key,
                          ["--share-target", target_for_one_in(16),
                           "--block-target", target_for_one_in(3000), "--advance-secs", "20"],
                          port=0, log=open(os.path.join(work, "pool.log"), "wb"))
        started.append(pool)
        pool_port = int(pool.matching(LISTENING)[0][1].split()[3].rsplit(":", 1)[1])
        miner = processes.Process(
            miner_argv(args.miner, 1, "dashboard", ["--api-listen", "127.0.0.1:0"],
                       port=pool_port, spelt=True),
            log=open(os.path.join(work, "miner.log"), "wb"))
        started.append(miner)
        prometheus, prometheus_port = start_prometheus(work, api_port(miner))
        started.append(prometheus)
        time.sleep(args.seconds)
        up = query(prometheus_port, 'up{job="%s"} == 1' % JOB)
        if up is not None:
            print("dashboard: prometheus never scraped the miner (%s)" % up, file=sys.stderr)
            return 1
        failures = 0
        for title, ref, expr in panel_queries(dashboard):
            why = query(prometheus_port, filled(expr))
            if why is None:
                print("ok      %s [%s]" % (title, ref))
            else:
                failures += 1
                print("FAILED  %s [%s]: %s\n        %s" % (title, ref, why, filled(expr)))
        total = sum(1 for _ in panel_queries(dashboard))
        print("dashboard: %d of %d panel queries returned data" % (total - failures, total))
        return 1 if failures else 0
    finally:
        processes.stop_all(started)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
