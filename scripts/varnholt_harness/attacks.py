"""bench_attacks.py's attacks: each against a fresh test pool and a fresh
miner with its status API on 127.0.0.1, printing one line: what was done,
the figures measured, and the goal."""

import fcntl
import os
import resource
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

from . import proc_stats, processes
from .attack_clients import BusyThreads, Prober, SlowClients, fill_pipe, healthz, shares_failed, \
    stream, summary_line
from .attack_verdicts import accepted_counted_rejected, exit_text, size_text, stream_text
from .log_readers import summary_line_counts
from .miner import API_LISTENING, api_port, api_port_of, miner_argv
from .runs import Run
from .status_api import get, metric_by_label
from .testpool import NEVER, target_for_one_in
from .work_replies import commit_reply

MB = 1000 * 1000
KIB = 1024
F_SETPIPE_SZ = 1031
ATTACKS = ("api-body", "api-header", "api-slow", "api-crowd", "log-stall", "starved-stop",
           "slow-api-stop", "block-verdict", "error-body", "share-texts")


# Pool options whose targets no hash meets.
NO_HITS = ["--share-target", NEVER, "--block-target", NEVER]


def attack_miner_argv(args, threads=None, extra=()):
    return miner_argv(args.miner, args.threads if threads is None else threads,
                      "bench_attacks.py", ["--api-listen", "127.0.0.1:0"] + list(extra))


def attack(args, pool_options, threads=None, start_miner=True, preexec_fn=None):
    """The test pool at --testpool and, unless told otherwise, the miner with
    its status API."""
    return Run(args.testpool, args.public_key, pool_options,
               attack_miner_argv(args, threads) if start_miner else None,
               {"preexec_fn": preexec_fn} if preexec_fn else None)


def mining_api(run):
    """The port of the miner's status API once the miner has work."""
    port = api_port(run.miner)
    run.wait_for_work()
    return port


def run_attack(name, args):
    globals()[name.replace("-", "_")](args)


def hash_rate(args):
    """The miner's hash rate on this machine, measured once: its first report."""
    if args.hashrate is None:
        with attack(args, NO_HITS) as run:
            if not run.miner.wait_for("hashrate: ", 1, 40):
                raise RuntimeError("the miner reported no hash rate: " + run.miner.tail())
            args.hashrate = max(1, int(run.miner.matching("hashrate: ")[0][1].split()[1]))
    return args.hashrate


def share_every(args, seconds):
    """The share (or block) target met about once every `seconds` of mining."""
    return target_for_one_in(max(1.0, seconds * hash_rate(args)))


def api_stream(args, name, what, head, piece, seconds, goal):
    with attack(args, NO_HITS) as run:
        port = mining_api(run)
        time.sleep(2)
        pid = run.miner.process.pid
        before = proc_stats.peak_bytes(pid)
        started = time.monotonic()
        taken, closed, first_line, capped = stream(port, head, piece, seconds, pid)
        streamed = time.monotonic() - started
        time.sleep(1)
        after = proc_stats.peak_bytes(pid)
    print("%s: %s: peak resident memory %+.1f MB, %s (goal: %s)"
          % (name, what, (after - before) / MB,
             stream_text(taken, closed, first_line, capped, streamed), goal), flush=True)


def api_body(args):
    chunk = 1024 * KIB
    piece = b"%x\r\n" % chunk + b"x" * chunk + b"\r\n"
    head = (b"POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n")
    api_stream(args, "api-body", "chunked POST to /metrics in chunks of 1 MiB for 30 s", head,
               piece, 30, "+8 MB at most, closed before any body byte is read")


def api_header(args):
    head = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: "
    api_stream(args, "api-header", "one header line that never ends, for 10 s", head,
               b"a" * (64 * KIB), 10, "+8 MB at most, closed once the request line and "
               "headers pass 8 KiB")


def api_slow(args):
    with attack(args, NO_HITS) as run:
        port = mining_api(run)
        slow = SlowClients(port)
        prober = Prober(port)
        try:
            time.sleep(30)
        finally:
            prober.stop()
            slow.stop()
    print("api-slow: 4 clients sending a header byte every 0.5 s for 30 s: %s; the miner closed "
          "the slow clients %d times (goal: every /healthz answered within 2 s)"
          % (prober.text(), slow.closed_by_server), flush=True)


def api_crowd(args):
    crowd_size = 1100
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))  # noqa: E731
    with attack(args, ["--share-target", share_every(args, 0.3), "--block-target",
                       NEVER], preexec_fn=limit) as run:
        port = mining_api(run)
        pid = run.miner.process.pid
        time.sleep(5)
        before_start = time.monotonic()
        failed_before = shares_failed(run)
        busy_before = BusyThreads(pid)
        time.sleep(20)
        busy_before_percent = busy_before.stop()
        crowd = []
        prober = None
        slow = None
        try:
            start = time.monotonic()
            busy = BusyThreads(pid)
            slow = SlowClients(port)
            # A few at a time, at a pace the listen backlog takes, so that the
            # handshakes complete at once instead of in the kernel's retries.
            # The probe's first request comes at the crowd's onset, when the
            # first connections already hold the address's share.
            for index in range(crowd_size):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                crowd.append(sock)
                sock.bind((args.crowd_source, 0))
                sock.setblocking(False)
                sock.connect_ex(("127.0.0.1", port))
                if index == 20:
                    prober = Prober(port)
                if index % 4 == 3:
                    time.sleep(0.005)
            time.sleep(20)
            end = time.monotonic()
            busy_percent = busy.stop()
            failed_after = shares_failed(run)
            connected = 0
            for sock in crowd:
                try:
                    sock.getpeername()
                    connected += 1
                except OSError:
                    pass
        finally:
            if prober is not None:
                prober.stop()
            if slow is not None:
                slow.stop()
            for sock in crowd:
                sock.close()
        shares_before = len(run.pool.since("share: valid", before_start, start))
        shares_during = len(run.pool.since("share: valid", start, end))
        refused = len([1 for t, line in run.miner.lines
                       if start <= t < end and "Couldn't connect" in line])
    failed = ("%+d" % (failed_after - failed_before)
              if failed_before is not None and failed_after is not None else "unknown")
    print("api-crowd: %d idle connections and 4 slow clients from %s for 20 s to a miner "
          "limited to 1024 "
          "descriptors (%d connected, the miner held up to %d descriptors), a share every "
          "0.3 s: %s; shares at the pool %d in the 20 s before, %d during; failed shares %s, "
          "%d \"Couldn't connect\" lines; threads outside SCHED_IDLE %.1f%% of a core (%.1f%% "
          "before) (goal: /healthz within 2 s throughout, shares still reach the pool with "
          "none failed, under 10%% of a core)"
          % (crowd_size, args.crowd_source, connected, busy.most_fds, prober.text(),
             shares_before, shares_during,
             failed, refused, busy_percent, busy_before_percent), flush=True)


def pool_counts(run, start, end):
    return (len(run.pool.since("work: ", start, end)), len(run.pool.since("share: ", start, end)),
            len(run.pool.since("block: received", start, end)))


def log_stall(args):
    pool_options = ["--share-target", share_every(args, 0.3), "--block-target",
                    share_every(args, 10), "--advance-secs", "5"]
    with attack(args, pool_options, start_miner=False) as run:
        read_end, write_end = os.pipe()
        miner = None
        lines = []
        reading = threading.Event()
        reading.set()

        def read():
            text = b""
            while reading.is_set():
                if select.select([read_end], [], [], 0.2)[0]:
                    data = os.read(read_end, 65536)
                    if not data:
                        break
                    text += data
                    *whole, text = text.split(b"\n")
                    lines.extend(line.decode("utf-8", "replace") for line in whole)

        reader = threading.Thread(target=read, daemon=True)
        try:
            fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
            miner = processes.popen(attack_miner_argv(args), stdout=write_end, stderr=write_end)
            reader.start()
            if not run.pool.wait_for("work: ", 1, 30):
                raise RuntimeError("the miner asked for no work: " + " | ".join(lines[-5:]))
            read_start = time.monotonic()
            time.sleep(20)
            reading.clear()
            reader.join(5)
            read_end_time = time.monotonic()
            fill_pipe(write_end)
            ports = [line for line in lines if line.startswith(API_LISTENING)]
            if not ports:
                raise RuntimeError("the miner printed no API address: " + " | ".join(lines[-5:]))
            port = api_port_of(ports[0])
            time.sleep(10)
            stall_start = time.monotonic()
            time.sleep(60)
            stall_end = time.monotonic()
            health = healthz(port)
            seconds, status = processes.exit_time(miner, 60)
        finally:
            reading.clear()
            if miner is not None:
                processes.kill(miner)
            os.close(write_end)
            if reader.ident is not None:
                reader.join(5)
            os.close(read_end)
        read_counts = pool_counts(run, read_start, read_end_time)
        stall_counts = pool_counts(run, stall_start, stall_end)
    print("log-stall: standard output and error in a full 4 KiB pipe nobody reads, a share "
          "every 0.3 s, the height moving every 5 s: in 60 s %d work requests, %d shares, %d "
          "blocks at the pool (%d, %d, %d in 20 s while read); /healthz %s at the end; "
          "SIGTERM: %s (goal: counts keep moving, exit within 5 s)"
          % (stall_counts + read_counts + (health, exit_text(seconds, status, 60))), flush=True)


def starved_stop(args):
    def pin():
        os.sched_setaffinity(0, {0})

    with attack(args, NO_HITS,
                threads=1, preexec_fn=pin) as run:
        run.miner.wait_for("hashrate: ", 1, 15)
        busy = processes.popen([sys.executable, "-c", "while True: pass"], preexec_fn=pin)
        late = None
        try:
            time.sleep(5)
            seconds, status = processes.exit_time(run.miner.process, 60)
        finally:
            processes.kill(busy)
        if seconds is None:
            started = time.monotonic()
            try:
                status = run.miner.process.wait(10)
                late = time.monotonic() - started
            except subprocess.TimeoutExpired:
                pass
    text = exit_text(seconds, status, 60)
    if late is not None:
        text = "no exit within 60 s; exit %.1f s after the busy loop ended, status %d" % (
            late, status)
    print("starved-stop: 1 mining thread and a busy loop of normal priority on processor 0, "
          "SIGTERM: %s (goal: exit 0 within 5 s)" % text, flush=True)


def slow_api_stop(args):
    with attack(args, NO_HITS) as run:
        port = mining_api(run)
        slow = SlowClients(port)
        try:
            time.sleep(3)
            seconds, status = processes.exit_time(run.miner.process, 90)
        finally:
            slow.stop()
    print("slow-api-stop: 4 clients sending a header byte every 0.5 s, SIGTERM: %s (goal: exit 0 "
          "within 5 s)" % exit_text(seconds, status, 90), flush=True)


def metrics_blocks(port):
    """The miner's blocks by their final outcome, from /metrics."""
    _, text = get(port, "/metrics", 10)
    return metric_by_label(text, "varnholt_miner_blocks_total", "result")


def block_verdict(args):
    rate = hash_rate(args)
    with attack(args, ["--share-target", NEVER, "--block-target",
                       target_for_one_in(max(100, rate)), "--submit-delay-ms",
                       "21000", "--slow-submits", "1"]) as run:
        port = api_port(run.miner)
        started = time.monotonic()
        blocks = {}
        while time.monotonic() - started < 170 and run.miner.process.poll() is None:
            blocks = metrics_blocks(port)
            if sum(blocks.values()) >= 2:
                break
            time.sleep(1)
        waited = time.monotonic() - started
        accepted, counted_rejected = accepted_counted_rejected(
            [line for _, line in run.pool.matching("block: accepted")],
            [line for _, line in run.miner.matching("submit: ")])
    counts = " ".join("%s=%d" % item for item in sorted(blocks.items()))
    print("block-verdict: the first block answered after 21 s, later ones at once, %d blocks "
          "with a final outcome in %.0f s: the pool accepted %d, the miner counts %s, %d of the "
          "pool's accepted blocks counted rejected by the miner (goal: none)"
          % (sum(blocks.values()), waited, len(accepted), counts or "nothing",
             len(counted_rejected)), flush=True)


def error_body(args):
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "body.txt")
        line = b"the pool is overloaded, try again later\n"
        with open(path, "wb") as file:
            file.write(line * (60 * MB // len(line)))
        size = os.path.getsize(path)
        with attack(args, ["--work-status", "503", "--work-body-file", path]) as run:
            time.sleep(30)
            answers = len(run.pool.matching("work: fault status=503"))
            most = proc_stats.peak_bytes(run.miner.process.pid)
    print("error-body: every work request answered 503 with a %s body for 30 s (%d answers): "
          "peak resident memory %.1f MB (goal: under 128 MB)"
          % (size_text(size), answers, most / MB), flush=True)


def share_texts(args):
    """The reply stays under the pool's 16 MiB limit on a request body, which a
    share repeats. The pool holds each share for 60 s, past the miner's 3 s
    time-out, so that shares queue. Each waiting share keeps its job's text
    alive, as does each of the eight requests in flight; the miner holds at
    most two jobs' shares in its queue, so its peak stops growing with the
    jobs: at most the texts of two queued jobs, eight requests, the job mined
    and the one being read."""
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "reply.json")
        body = commit_reply(15 * MB)
        targets = ('"target":"%s","share_target":"%s"'
                   % (share_every(args, 0.5), share_every(args, 0.05)))
        body = body.replace('"target":"' + "00" * 32 + '"', targets, 1)
        with open(path, "w") as file:
            file.write(body)
        del body
        reply = os.path.getsize(path)
        with attack(args, ["--work-reply-file", path, "--share-delay-ms", "60000"]) as run:
            run.wait_for_work(60)
            started = time.monotonic()
            time.sleep(30)
            half = proc_stats.peak_bytes(run.miner.process.pid)
            time.sleep(30)
            most = proc_stats.peak_bytes(run.miner.process.pid)
            jobs = len(run.miner.since("new work: ", started))
            line = summary_line_counts(summary_line(run) or "")
    counts = [line.get(name, "?") for name in ("shares_failed", "shares_dropped")]
    print("share-texts: a %.1f MB work reply, a block ending each job after about 0.5 s of "
          "mining, a share every ~0.05 s, the pool holding shares for 60 s (%d jobs in 60 s, "
          "%s shares failed, %s dropped): peak resident memory %.1f MB after 30 s, %.1f MB "
          "after 60 s, %.2f times the reply (goal: at most %.1f MB at both times, twelve "
          "replies and 40 MB, however many jobs pass)"
          % (reply / MB, jobs, counts[0], counts[1], half / MB, most / MB, most / reply,
             (12 * reply + 40 * MB) / MB), flush=True)
