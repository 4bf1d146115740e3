#!/usr/bin/env python3
"""The status page in Debian's headless Chromium: a miner with a hostile
worker name mines against the test pool until /summary holds a few 10-s
rates and a share's verdict; Chromium then loads the page at / with no
network but the loopback, and its DOM must show the worker name as text (no
element made of it), the hash-rate line with a point per rate, and the last
verdicts; a screenshot of the page is written to a file to be looked at.

The miner must take the pool's port from --pool-url (a tests or sanitizer
build), since every process here listens on a free port of its own."""

import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from varnholt_harness import processes
from varnholt_harness.build import public_key_of
from varnholt_harness.miner import api_port, miner_argv
from varnholt_harness.testpool import LISTENING, start_pool, target_for_one_in

HOSTILE_WORKER = "<img src=x onerror=alert(1)>"
RATES_WANTED = 3
CHROMIUM_SECONDS = 60


def summary(port):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open("http://127.0.0.1:%d/summary" % port, timeout=5) as answer:
        return json.loads(answer.read())


def chromium(work, url, *what):
    """Chromium's standard output for `what` (--dump-dom, --screenshot=…),
    with the flags a root user needs and every host but the loopback made
    unresolvable; killed, with its children, after CHROMIUM_SECONDS."""
    argv = ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
            "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-sync", "--disable-extensions",
            "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
            "--user-data-dir=" + os.path.join(work, "profile"), "--window-size=1280,1500",
            # Holds the dump until the page's first read of /summary is shown.
            "--virtual-time-budget=5000", *what, url]
    process = processes.popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    try:
        out, _ = process.communicate(timeout=CHROMIUM_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, 9)
        process.communicate()
        raise RuntimeError("chromium did not finish in %d s" % CHROMIUM_SECONDS)
    finally:
        try:
            os.killpg(process.pid, 9)  # any helper it left behind
        except ProcessLookupError:
            pass
    return out.decode(errors="replace")


def check_dom(dom, rates):
    """What is wrong with the dumped DOM, one line each."""
    problems = []
    if re.search(r"<img\b", dom, re.IGNORECASE):
        problems.append("an <img> element made of the worker name")
    worker = re.search(r'<h1 id="worker">(.*?)</h1>', dom, re.DOTALL)
    if worker is None or worker.group(1) != html.escape(HOSTILE_WORKER, quote=False):
        problems.append("the worker name is not shown as text: %r"
                        % (worker.group(1) if worker else None))
    line = re.search(r'<polyline[^>]*id="history-line"[^>]*points="([^"]*)"', dom)
    if line is None:
        line = re.search(r'<polyline[^>]*points="([^"]*)"[^>]*id="history-line"', dom)
    points = line.group(1).split() if line else []
    if len(points) < rates:
        problems.append("the hash-rate line has %d points, /summary had %d rates"
                        % (len(points), rates))
    if not re.search(r'<td class="(accepted|rejected|failed)">', dom):
        problems.append("no share verdict listed")
    if re.search(r"\d+ ms</td>", dom) is None:
        problems.append("no round trip listed")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--miner", required=True)
    parser.add_argument("--testpool", required=True)
    parser.add_argument("--public-key", help="the miner build's signing key (found next to it)")
    parser.add_argument("--screenshot", help="where the page's screenshot goes "
                        "(default: status-page.png in a folder that is kept)")
    parser.add_argument("--seconds", type=int, default=90,
                        help="the longest wait for the rates and a verdict")
    args = parser.parse_args()
    if shutil.which("chromium") is None:
        print("status page: chromium is not installed (scripts/setup installs it)",
              file=sys.stderr)
        return 1
    public_key = args.public_key or public_key_of(args.miner)
    work = tempfile.mkdtemp(prefix="status-page-test-")
    screenshot = os.path.abspath(args.screenshot or os.path.join(
        tempfile.mkdtemp(prefix="status-page-"), "status-page.png"))
    started = []
    try:
        pool = start_pool(args.testpool, public_key,
                          ["--share-target", target_for_one_in(16),
                           "--block-target", target_for_one_in(3000)],
                          port=0, log=open(os.path.join(work, "pool.log"), "wb"))
        started.append(pool)
        pool_port = int(pool.matching(LISTENING)[0][1].split()[3].rsplit(":", 1)[1])
        miner = processes.Process(
            miner_argv(args.miner, 1, HOSTILE_WORKER, ["--api-listen", "127.0.0.1:0"],
                       port=pool_port, spelt=True),
            log=open(os.path.join(work, "miner.log"), "wb"))
        started.append(miner)
        port = api_port(miner)
        deadline = time.monotonic() + args.seconds
        while True:
            now = summary(port)
            if len(now["hashrate_history"]) >= RATES_WANTED and now["recent_shares"]:
                break
            if time.monotonic() > deadline:
                print("status page: after %d s /summary holds %d rates and %d verdicts"
                      % (args.seconds, len(now["hashrate_history"]), len(now["recent_shares"])),
                      file=sys.stderr)
                return 1
            time.sleep(1)
        if any(v["round_trip_ms"] < 0 for v in now["recent_shares"]):
            print("status page: a negative round trip: %s" % now["recent_shares"],
                  file=sys.stderr)
            return 1
        url = "http://127.0.0.1:%d/" % port
        problems = check_dom(chromium(work, url, "--dump-dom"), len(now["hashrate_history"]))
        chromium(work, url, "--screenshot=" + screenshot)
        if not os.path.isfile(screenshot) or os.path.getsize(screenshot) == 0:
            problems.append("no screenshot written")
        for problem in problems:
            print("FAILED  " + problem)
        print("status page: screenshot in %s" % screenshot)
        return 1 if problems else 0
    finally:
        processes.stop_all(started)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
