#!/usr/bin/env python3
"""Times two commands side by side, alternating their runs so that a busy
machine slows both alike, and prints one line: the median wall time and the
peak memory of each, and the ratio peer / ours (above 1: ours is faster).

    alternate.py [--cpu] LABEL RUNS -- OURS... -- PEER...

A command may be a pipeline: its stages are separated by a lone "|" and
run at once, connected by pipes; its time ends when the last stage ends, its
peak memory is that of its largest stage. Standard output of the last stage
goes to /dev/null. No shell is involved, so neither side pays for one.

With --cpu a second line gives the median processor time of each (user and
system time of all its stages, as GNU time counts it) and their ratio.

Peak memory comes from one more run of each side with every stage under GNU
time (/usr/bin/time): a child started from this Python process would count
the interpreter's pages as its own.
"""
import os
import statistics
import sys
import tempfile
import time


def split_stages(argv):
    stages, current = [], []
    for arg in argv:
        if arg == "|":
            stages.append(current)
            current = []
        else:
            current.append(arg)
    stages.append(current)
    return stages


def run_once(stages):
    """Wall seconds of one run of a pipeline, the children's own peak RSS
    figures (which include the pages of this interpreter) and their
    processor seconds."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    pids = []
    start = time.perf_counter()
    stdin = None
    for k, argv in enumerate(stages):
        last = k == len(stages) - 1
        read_end, write_end = (None, None) if last else os.pipe()
        actions = []
        if stdin is not None:
            actions.append((os.POSIX_SPAWN_DUP2, stdin, 0))
        actions.append((os.POSIX_SPAWN_DUP2, devnull if last else write_end, 1))
        actions.append((os.POSIX_SPAWN_DUP2, devnull, 2))
        pids.append(os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions))
        if stdin is not None:
            os.close(stdin)
        if not last:
            os.close(write_end)
            stdin = read_end
    peak = 0
    cpu = 0.0
    for pid in pids:
        _, _, usage = os.wait4(pid, 0)
        peak = max(peak, usage.ru_maxrss)
        cpu += usage.ru_utime + usage.ru_stime
    elapsed = time.perf_counter() - start
    os.close(devnull)
    return elapsed, peak, cpu


def peak_kib(stages):
    """The largest peak resident size of the stages, measured by GNU time."""
    with tempfile.TemporaryDirectory() as tmp:
        outs = [os.path.join(tmp, str(k)) for k in range(len(stages))]
        run_once([["/usr/bin/time", "-f", "%M", "-o", out] + argv
                  for out, argv in zip(outs, stages)])
        return max(int(open(out).read().split()[-1]) for out in outs)


def main():
    args = sys.argv[1:]
    cpu = args[0] == "--cpu"
    if cpu:
        args = args[1:]
    label, runs = args[0], int(args[1])
    rest = args[2:]
    assert rest[0] == "--" and "--" in rest[1:], __doc__
    cut = rest.index("--", 1)
    ours, peer = split_stages(rest[1:cut]), split_stages(rest[cut + 1:])
    for stages in (ours, peer):  # warm the page cache and the programs
        run_once(stages)
    times = {"ours": [], "peer": []}
    cpus = {"ours": [], "peer": []}
    for _ in range(runs):
        for name, stages in (("ours", ours), ("peer", peer)):
            elapsed, _, used = run_once(stages)
            times[name].append(elapsed)
            cpus[name].append(used)
    peaks = {"ours": peak_kib(ours), "peer": peak_kib(peer)}
    o = statistics.median(times["ours"]) * 1000
    p = statistics.median(times["peer"]) * 1000
    print(f"{label:<34} ours {o:9.2f} ms {peaks['ours'] / 1024:7.1f} MiB   "
          f"peer {p:9.2f} ms {peaks['peer'] / 1024:7.1f} MiB   ratio {p / o:5.2f}")
    if cpu:
        o = statistics.median(cpus["ours"]) * 1000
        p = statistics.median(cpus["peer"]) * 1000
        print(f"{'  processor time':<34} ours {o:9.2f} ms              "
              f"peer {p:9.2f} ms              ratio {p / o:5.2f}")


if __name__ == "__main__":
    main()
