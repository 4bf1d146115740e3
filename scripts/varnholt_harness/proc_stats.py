"""What /proc says of a running process."""

import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
TCP_STATES = {"01": "established", "02": "syn-sent", "04": "fin-wait-1", "05": "fin-wait-2",
              "06": "time-wait", "07": "close", "08": "close-wait", "09": "last-ack",
              "0A": "listening", "0B": "closing"}


def status_kb(pid, name):
    """A field of /proc/PID/status in kB (VmRSS, VmHWM)."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (name, pid))


def rss_kb(pid):
    return status_kb(pid, "VmRSS")


def peak_bytes(pid):
    """The process's peak resident memory (VmHWM) in bytes."""
    return status_kb(pid, "VmHWM") * 1024


def descriptor_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def descriptor_kinds(pid):
    """The process's descriptors by kind, TCP sockets by state: what a rise
    in their number is made of."""
    sockets = {}
    for table, kind in (("tcp", "TCP"), ("tcp6", "TCP"), ("unix", "unix")):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    if kind == "TCP":
                        sockets[fields[9]] = "TCP " + TCP_STATES.get(fields[3], fields[3])
                    elif len(fields) > 6:
                        sockets[fields[6]] = "unix socket"
        except (OSError, StopIteration):
            pass
    counts = {}
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            kind = sockets.get(target[8:-1], "other socket")
        elif target.startswith("anon_inode:"):
            kind = target[11:].strip("[]")
        else:
            kind = target.split(":", 1)[0] if ":[" in target else "file"
        counts[kind] = counts.get(kind, 0) + 1
    return ", ".join("%d %s" % (n, kind) for kind, n in sorted(counts.items()))


def thread_times(pid):
    """{thread id: (scheduling policy, CPU seconds)} of the process's threads."""
    times = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return times
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # Fields 14 and 15 (utime, stime) and 41 (policy), counted from 1 with
        # the two before the state left out.
        times[int(tid)] = (int(fields[38]), (int(fields[11]) + int(fields[12])) / CLOCK_TICKS)
    return times
