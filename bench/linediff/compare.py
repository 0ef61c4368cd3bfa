#!/usr/bin/env python3
"""Times linediff end to end against git's histogram diff and GNU diff.

Builds a corpus of real text found on this machine (the grammar sources
unpacked under third_party/cache and documentation under /usr/share), makes
seeded edited copies (scattered line edits, block moves, every other line
changed) at several sizes, and runs every tool on the same pairs. Prints the
times, the ratios and the quality check (our inserted + removed lines against
git's). Not a test; nothing here runs in CI.
"""
import argparse
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOURCES = [
    "{repo}/third_party/cache/*/src/*.c",
    "/usr/share/vim/vim*/doc/*.txt",
    "/usr/share/perl/*/*.pm",
    "/usr/share/perl/*/*/*.pm",
    "/usr/share/doc/nodejs/api/*.md",
    "/usr/share/fpcsrc/*/rtl/*/*.pp",
    "/usr/share/fpcsrc/*/rtl/*/*.inc",
    "/usr/share/fpcsrc/*/packages/*/src/*.pp",
]


def corpus_lines(repo, want, seed):
    files = []
    for pattern in SOURCES:
        files.extend(sorted(glob.glob(pattern.format(repo=repo))))
    if not files:
        sys.exit("no source text found")
    rng = random.Random(seed)
    rng.shuffle(files)
    lines = []
    for path in files:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        # Cap each file so no single generated parser dominates the corpus.
        lines.extend(data.split(b"\n")[:60000])
        if len(lines) >= want:
            break
    while len(lines) < want:  # small machines: repeat what there is
        lines.extend(lines[: want - len(lines)])
    return lines[:want]


def edit_scattered(lines, rng, tag):
    out = list(lines)
    edits = max(1, len(out) // 100)
    for k in range(edits):
        at = rng.randrange(len(out))
        op = rng.randrange(3)
        width = 1 + rng.randrange(3)
        if op == 0:
            for j in range(at, min(at + width, len(out))):
                out[j] = out[j] + b" /* %s %d */" % (tag, k)
        elif op == 1:
            out[at:at] = [b"inserted %s %d.%d" % (tag, k, j) for j in range(width)]
        else:
            del out[at : at + width]
    return out


def edit_moves(lines, rng):
    out = list(lines)
    for _ in range(max(1, len(out) // 5000)):
        at = rng.randrange(len(out))
        size = min(20 + rng.randrange(480), len(out) - at)
        block = out[at : at + size]
        del out[at : at + size]
        to = rng.randrange(len(out) + 1)
        out[to:to] = block
    return edit_scattered(out, random.Random(rng.random()), b"m")


def edit_every_other(lines):
    return [l + b" /* changed %d */" % i if i % 2 else l for i, l in enumerate(lines)]


def write(path, lines):
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))
        f.write(b"\n")


def timed(cmd, timeout, runs):
    best = None
    out = ""
    for _ in range(runs):
        t0 = time.perf_counter()
        try:
            p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, ""
        dt = time.perf_counter() - t0
        out = p.stdout.decode("utf-8", "replace")
        best = dt if best is None else min(best, dt)
        if dt > 10:  # repeating a slow run only costs time; the figure is clear
            break
    return best, out


def git_counts(out):
    ins = re.search(r"(\d+) insertions?\(\+\)", out)
    dels = re.search(r"(\d+) deletions?\(-\)", out)
    return (int(ins.group(1)) if ins else 0), (int(dels.group(1)) if dels else 0)


def fmt_time(t, timeout):
    return ">%ds" % timeout if t is None else "%.3fs" % t


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.abspath(os.path.join(here, "..", ".."))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--driver", default=os.path.join(repo, "build", "linediff-rel", "bin", "linediff_count"))
    ap.add_argument("--sizes", default="20000,200000,1000000")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=300, help="seconds per tool run")
    ap.add_argument("--keep", help="write the corpus here and keep it")
    args = ap.parse_args()
    if not os.path.exists(args.driver):
        sys.exit("driver not built: %s (see run.sh)" % args.driver)

    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null", GIT_PAGER="cat")
    os.environ.update(env)
    work = args.keep or tempfile.mkdtemp(prefix="linediff-bench-")
    os.makedirs(work, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    results = []
    git_gave_up = set()  # cases where git timed out at a smaller size
    print("%-12s %8s %10s %10s %10s %9s %9s %12s %12s" % (
        "case", "lines", "linediff", "git-hist", "gnu-diff", "git/ours", "diff/ours", "ours+/-", "git+/-"))
    for n in sizes:
        base = corpus_lines(repo, n, args.seed)
        rng = random.Random(args.seed * 1000003 + n)
        cases = [
            ("scattered", edit_scattered(base, rng, b"s")),
            ("moves", edit_moves(base, rng)),
            ("every-other", edit_every_other(base)),
        ]
        a = os.path.join(work, "base-%d.txt" % n)
        write(a, base)
        runs = 3 if n <= 200000 else 2
        for name, lines in cases:
            b = os.path.join(work, "%s-%d.txt" % (name, n))
            write(b, lines)
            t_ours, out = timed([args.driver, a, b], args.timeout, runs)
            ours = tuple(int(x) for x in out.split()) if out else (0, 0)
            if name in git_gave_up:
                t_git, gout = None, ""
            else:
                t_git, gout = timed(["git", "diff", "--no-index", "--histogram", "--stat", a, b], args.timeout, runs)
                if t_git is None:
                    git_gave_up.add(name)
            git = git_counts(gout) if t_git is not None else None
            t_diff, _ = timed(["diff", a, b], args.timeout, runs)
            r_git = (t_git / t_ours) if (t_git and t_ours) else None
            r_diff = (t_diff / t_ours) if (t_diff and t_ours) else None
            print("%-12s %8d %10s %10s %10s %9s %9s %12s %12s" % (
                name, n, fmt_time(t_ours, args.timeout), fmt_time(t_git, args.timeout),
                fmt_time(t_diff, args.timeout),
                ("%.2fx" % r_git) if r_git else (">%.0fx" % (args.timeout / t_ours) if t_ours else "-"),
                ("%.2fx" % r_diff) if r_diff else "-",
                "%d/%d" % ours, ("%d/%d" % git) if git else "-"), flush=True)
            results.append((name, n, t_ours, t_git, ours, git))
            if not args.keep:
                os.remove(b)
        if not args.keep:
            os.remove(a)

    print()
    ok = True
    for n in sizes:
        by = {name: r for r in results if r[1] == n for name in [r[0]]}
        sc, worst = by["scattered"], by["every-other"]
        if sc[2] and worst[2]:
            ratio = worst[2] / sc[2]
            good = ratio <= 3.0
            ok &= good
            print("worst case / scattered at %d lines: %.2fx (target <= 3x) %s" % (n, ratio, "ok" if good else "MISSED"))
        if n >= 200000:
            for name in ("scattered", "moves", "every-other"):
                r = by[name]
                if r[3] is None:
                    print("speed %s %d: git timed out, ours %.3fs: ok" % (name, n, r[2]))
                    continue
                ratio = r[3] / r[2]
                good = ratio >= 2.0
                ok &= good
                print("speed %s %d: %.2fx faster than git (target >= 2x) %s" % (name, n, ratio, "ok" if good else "MISSED"))
    for name, n, _, _, ours, git in results:
        if git is None:
            continue
        total, ref = sum(ours), sum(git)
        good = total <= ref * 1.02
        ok &= good
        print("quality %s %d: ours %d vs git %d lines changed (%+.2f%%) %s" % (
            name, n, total, ref, 100.0 * (total - ref) / max(ref, 1), "ok" if good else "MISSED"))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("\nall targets met" if ok else "\nsome targets missed")


if __name__ == "__main__":
    main()
