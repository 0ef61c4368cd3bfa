"""Start-up time and idle memory of TarvelCompare against a minimal Qt program.

For each program, RUNS launches on a private X display (see
app/e2e/harness.py), alternating, each with fresh settings so that every launch
is a first instance: the time from exec to the main window being viewable (polled
with xdotool, about every 5 ms), the resident memory (VmRSS) once the window
shows and after 2 s idle. One unmeasured round first warms the caches.

    startup.py APP_BIN_DIR REFERENCE_BIN_DIR [RUNS]
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "e2e"))
import harness  # noqa: E402

IDLE_SECONDS = 2


def vm_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for {pid}")


def one_run(desktop, program, bin_dir, title, accessibility):
    start = time.monotonic()
    app = desktop.launch(program=program, bin_dir=bin_dir, accessibility=accessibility)
    try:
        # A tight loop rather than wait_until: the poll interval is the resolution.
        deadline = start + harness.TIMEOUT
        while not app.x_windows(title):
            app.check_alive()
            if time.monotonic() > deadline:
                raise harness.HarnessError(f"{program}: no window after {harness.TIMEOUT:g} s")
        shown = time.monotonic() - start
        rss_shown = vm_rss_kib(app.pid)
        # The idle time is what is measured here, not a wait for a condition.
        time.sleep(IDLE_SECONDS)
        rss_idle = vm_rss_kib(app.pid)
        return shown * 1000, rss_shown / 1024, rss_idle / 1024
    finally:
        app.kill()


def measure(desktop, programs, runs, accessibility):
    """Samples per program; runs alternate between the programs so that a
    change in the machine's load affects both alike."""
    samples = {program: [] for program, _, _ in programs}
    for run in range(runs + 1):
        for program, bin_dir, title in programs:
            sample = one_run(desktop, program, bin_dir, title, accessibility)
            if run > 0:  # the first round only warms the caches
                samples[program].append(sample)
    return {program: [list(column) for column in zip(*values)]
            for program, values in samples.items()}


def summary(values, unit):
    return (f"median {statistics.median(values):7.1f} {unit}  "
            f"min {min(values):7.1f}  max {max(values):7.1f}")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    app_bin, reference_bin = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    desktop = harness.Desktop(bin_dir=app_bin)
    desktop.start()
    try:
        programs = [
            ("TarvelCompare", app_bin, "Tarvel Compare"),
            ("ReferenceWindow", reference_bin, "Reference Window"),
        ]
        results = {}
        for accessibility in (False, True):
            label = "accessibility bridge on" if accessibility else "accessibility bridge off"
            print(f"== {label}, {runs} runs each")
            measured = measure(desktop, programs, runs, accessibility)
            for program, _, _ in programs:
                shown, rss_shown, rss_idle = measured[program]
                results[(program, accessibility)] = (statistics.median(shown),
                                                     statistics.median(rss_idle))
                print(f"{program:16} window shown   {summary(shown, 'ms')}")
                print(f"{'':16} RSS at window  {summary(rss_shown, 'MiB')}")
                print(f"{'':16} RSS idle {IDLE_SECONDS} s   {summary(rss_idle, 'MiB')}")
            app_time, app_rss = results[("TarvelCompare", accessibility)]
            ref_time, ref_rss = results[("ReferenceWindow", accessibility)]
            print(f"ratio TarvelCompare / ReferenceWindow: start-up {app_time / ref_time:.2f}x, "
                  f"idle RSS {app_rss / ref_rss:.2f}x")
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
