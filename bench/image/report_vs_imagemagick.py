#!/usr/bin/env python3
"""The image report against ImageMagick, side by side in one run.

    bench/image/report_vs_imagemagick.py [--runs N] [--size S] [--work DIR] [--no-build]

Builds the Release `trv` (and the benchmark's picture generator) in
build/image-rel, or in $IMAGE_BENCH_BUILD (with --no-build, takes them as
they are there), then writes S x S pairs of 8-bit
PNG files (RGBA, and RGB without alpha) whose right side differs in about one
pixel in a thousand and in fifty 40 x 40 patches. For each pair it runs, N
times and alternating so that a busy machine slows both alike,

    trv --report --image LEFT RIGHT
    compare -metric AE LEFT RIGHT null:      (ImageMagick)

and prints the median wall time of each, the ratio (ImageMagick's time over
ours, higher is better), the peak resident memory of each process and the
two different-pixel counts, which must agree.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build(build_dir, configure_and_build):
    if not configure_and_build:
        return os.path.join(build_dir, "bin", "trv"), os.path.join(build_dir, "bin", "image_compare")
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DTARVEL_BENCH=ON", "-DTARVEL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "trv", "image_compare", "-j3"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bin", "trv"), os.path.join(build_dir, "bin", "image_compare")


def tool(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    sys.exit(f"missing: {names[0]} (ImageMagick)")


def run(command):
    """Wall time in seconds, peak resident memory in KiB and standard output."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.perf_counter() - start
    if proc.returncode not in (0, 1):
        sys.exit(f"{' '.join(command)} failed ({proc.returncode}):\n{out.decode(errors='replace')}")
    return elapsed, usage.ru_maxrss, out.decode(errors="replace")


def make_pairs(generator, convert, size, work):
    os.makedirs(work, exist_ok=True)
    left_pam = os.path.join(work, f"left-{size}.pam")
    right_pam = os.path.join(work, f"right-{size}.pam")
    if not os.path.exists(right_pam):
        subprocess.run([generator, "generate", str(size), str(size), left_pam, right_pam, "1"], check=True)
    pairs = []
    for name, options in (("rgba", []), ("rgb", ["-alpha", "off"])):
        files = []
        for side, pam in (("left", left_pam), ("right", right_pam)):
            png = os.path.join(work, f"{side}-{size}-{name}.png")
            if not os.path.exists(png):
                subprocess.run([convert, pam, *options, f"png:{png}"], check=True)
            files.append(png)
        pairs.append((f"{size}x{size} 8-bit {name.upper()}", *files))
    return pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--size", type=int, default=3000)
    parser.add_argument("--work", default="/tmp/tarvel-image-report-bench")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()

    build_dir = os.environ.get("IMAGE_BENCH_BUILD", os.path.join(REPO, "build", "image-rel"))
    trv, generator = build(build_dir, not args.no_build)
    convert = tool("convert-im6.q16", "convert")
    compare = tool("compare-im6.q16", "compare")
    pairs = make_pairs(generator, convert, args.size, args.work)

    print(f"== image report against ImageMagick compare -metric AE, median of {args.runs} "
          f"alternating runs, {os.cpu_count()} cores")
    print(f"{'pair':<22} {'ours ms':>8} {'IM ms':>8} {'ratio':>7} {'ours MiB':>9} {'IM MiB':>7}"
          "  different pixels (ours / IM)")
    for label, left, right in pairs:
        ours_cmd = [trv, "--report", "--image", left, right]
        theirs_cmd = [compare, "-metric", "AE", left, right, "null:"]
        run(ours_cmd), run(theirs_cmd)  # warm the page cache
        ours, theirs = [], []
        for _ in range(args.runs):
            ours.append(run(ours_cmd))
            theirs.append(run(theirs_cmd))
        ours_ms = statistics.median(r[0] for r in ours) * 1000
        theirs_ms = statistics.median(r[0] for r in theirs) * 1000
        ours_mib = max(r[1] for r in ours) / 1024
        theirs_mib = max(r[1] for r in theirs) / 1024
        found = re.search(r"different=(\d+)", ours[0][2])
        ours_count = found.group(1) if found else "?"
        theirs_count = theirs[0][2].strip()
        print(f"{label:<22} {ours_ms:8.1f} {theirs_ms:8.1f} {theirs_ms / ours_ms:6.2f}x "
              f"{ours_mib:9.1f} {theirs_mib:7.1f}  {ours_count} / {theirs_count}")


if __name__ == "__main__":
    main()
