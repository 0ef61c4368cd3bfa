"""What a user feels of the text window: key to changed pixels, end to end.

The other programs here time main-thread work inside the process; this one
drives the real TarvelCompare on a private X display (see app/e2e/harness.py)
the way a user does and times from the key event to the first change of the
window's pixels on the X server, so it includes event delivery, painting, the
flush to the server and anything the process does between frames. Keys go in
through XTest; the pixels' change is reported by the X DAMAGE extension (no
screenshots, no polling). Both are reached through ctypes, so nothing beyond
the X libraries the application itself loads is needed.

The pair is real text: C headers from /usr/include, repeated up to 200,000
lines, the right side changed every 500 lines, with an insertion every 1,700
and a deletion every 2,300 lines.

    frames_e2e.py APP_BIN_DIR [--keys N] [--cycles N] [--memory-lines N]
    frames_e2e.py APP_BIN_DIR --long-chinese [MB] [--keys N] [--screenshot PNG]

Measures, each as median, p99, maximum and the share of frames over 16 and
33 ms:
  page   Page Down, one key every 40 ms (a held key's repeat rate), through
         the whole comparison and back with Page Up;
  type   characters typed into a line in the middle of the left side at the
         same pace;
each followed by "cpu": the main thread's run time from one press to the
next (from its scheduler statistics), all the work it did for that key,
painted or deferred;
and, when the build has the pool probe (tarvel_pool_probe.so beside the
binaries, loaded by LD_PRELOAD), how many pieces of work the main thread
handed to Qt's global thread pool during each: the software painter cuts
large translucent or gradient blends into such pieces and waits for them,
so a smooth frame hands over none;
and the memory: resident memory of a fresh instance showing the Home window,
after the first comparison window is opened and closed, and after CYCLES more
open/close cycles of a 28,000-line pair, each read once the application has
been idle for 3 s after the window closed, the last also 20 s after it
closed. Beside the resident total go its anonymous part (heaps, thread
stacks: what the application can give back), its file-backed part (pages of
the program, its libraries and fonts that the kernel can drop and read
again), the private dirty pages and the anonymous memory held in 2 MiB
pages; then the mappings that grew most from the fresh instance to the last
figure. Large pairs (--memory-lines 200000) use the engine's 2 MiB pages.

With --long-chinese the measures are instead keys in one line of MB
megabytes of Chinese text (1 by default; generated as long_lines_bench
--chinese does, the right side differing by one ideograph in its middle)
between a few short lines, soft-wrapped: word wrap is switched on from the
View menu through the keyboard, as a user without the mouse does, and once
the pane shows the line wrapped and the application is idle, KEYS
characters (100 by default) are typed at the start of the line, then End
and as many at its end, at the pace above. Each gives key to pixels and the
main thread's run time a key; End's own time is printed beside them.
--screenshot writes the screen after the typing.

With --many-long the measures are instead keys typed in a view full of long
lines: 300 lines of 350,000 to 430,000 characters each (Chinese, ASCII words
and the two mixed, in turn; about 233 MB a side), the right side differing
in a few lines, not wrapped. Once the application is idle, Ctrl+F finds a
word in the middle of line 151, Escape closes the find bar with the word
selected and the view scrolled there, and KEYS characters (100 by default)
are typed in its place at the pace above.
"""

import argparse
import contextlib
import glob
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "e2e"))
import harness  # noqa: E402
from frames import X  # noqa: E402

PACE_S = 0.040
IDLE_S = 3.0
# The application is idle when all its threads together ran less than this
# share of QUIET_S.
QUIET_S = 0.5
QUIET_SHARE = 0.05
# Lines around the long line.
SHORT_LINES = 3
# A second look at the last figure, as a user glancing at the system monitor
# again: the kernel merges pages into 2 MiB pages in the background, every
# 10 s by default, and what it fills there shows only then.
LATE_S = 20.0


# ---------------------------------------------------------------------------
# Inputs


def header_lines():
    lines = []
    for path in sorted(glob.glob("/usr/include/**/*.h", recursive=True)):
        try:
            with open(path, encoding="utf-8") as f:
                lines.extend(line.rstrip("\n") for line in f)
        except (OSError, UnicodeDecodeError):
            continue
        if len(lines) > 50_000:
            break
    if not lines:
        raise harness.HarnessError("no C headers under /usr/include to build the pair from")
    return lines


def write_pair(folder, count, source):
    left_path = os.path.join(folder, f"left-{count}.c")
    right_path = os.path.join(folder, f"right-{count}.c")
    with open(left_path, "w", encoding="utf-8") as left, \
            open(right_path, "w", encoding="utf-8") as right:
        for i in range(count):
            line = source[i % len(source)]
            left.write(line + "\n")
            if i % 2300 == 11:
                continue
            right.write((line + " /* changed */" if i % 500 == 7 else line) + "\n")
            if i % 1700 == 3:
                right.write("\tinserted_%d();\n" % i)
    return left_path, right_path


def chinese_line(size, variant):
    """Chinese text of about `size` UTF-8 bytes: ideographs, with a
    full-width comma after every 40 and a space after every 97; `variant`
    changes the ideograph in its middle (as long_lines_bench --chinese)."""
    parts, total, middle = [], 0, size // 2
    i = 0
    while total < size:
        if variant and total >= middle:
            parts.append("\u6587")
            total += 3
            middle = size + 1
        else:
            parts.append(chr(0x4E00 + (i * 7) % 2000))
            total += 3
            if i % 40 == 39:
                parts.append("\uFF0C")
                total += 3
            if i % 97 == 96:
                parts.append(" ")
                total += 1
        i += 1
    return "".join(parts)


def write_chinese_pair(folder, size):
    paths = []
    for name, variant in (("left-chinese.txt", False), ("right-chinese.txt", True)):
        path = os.path.join(folder, name)
        before = "".join(f"短行 {k + 1}\n" for k in range(SHORT_LINES))
        after = "".join(f"尾行 {k + 1}\n" for k in range(SHORT_LINES))
        harness.write_text(path, before + chinese_line(size, variant) + "\n" + after)
        paths.append(path)
    return paths


MANY_LINES = 300
MANY_MARK = "findmehere"
MANY_WORDS = ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel")


def many_line(chars, kind, seed, variant, mark):
    """One line of the --many-long pair: `chars` characters of `kind` (0
    Chinese, 1 ASCII words, 2 both mixed), as long_lines_bench --many writes
    them; `variant` changes a character in its middle, `mark` puts the word
    found there."""
    parts, n, i, middle = [], 0, seed, chars // 2
    while n < chars:
        if n >= middle and (variant or mark):
            parts.append(f" {MANY_MARK} " if mark else ("Z" if kind == 1 else "\u6587"))
            n += len(parts[-1])
            variant = mark = False
            continue
        if kind == 0 or (kind == 2 and (i // 23) % 2 == 0):
            parts.append(chr(0x4E00 + (i * 7) % 2000))
            n += 1
            if i % 40 == 39:
                parts.append("\uFF0C")
                n += 1
        else:
            word = MANY_WORDS[(i * 5) % len(MANY_WORDS)]
            parts.append(word + " ")
            n += len(word) + 1
        i += 1
    return "".join(parts)


def write_many_pair(folder):
    left_path = os.path.join(folder, "left-many.txt")
    right_path = os.path.join(folder, "right-many.txt")
    with open(left_path, "w", encoding="utf-8") as left, \
            open(right_path, "w", encoding="utf-8") as right:
        for i in range(MANY_LINES):
            chars = 350_000 + i * 80_000 // MANY_LINES
            line = many_line(chars, i % 3, i * 13, False, i == 150)
            left.write(line + "\n")
            right.write((many_line(chars, i % 3, i * 13, True, i == 150) if i % 60 == 30 else line)
                        + "\n")
    return left_path, right_path


# ---------------------------------------------------------------------------
# Measures


def summary(name, samples_s):
    ms = sorted(s * 1000 for s in samples_s)
    n = len(ms)
    p99 = ms[min(n - 1, int(round(0.99 * (n - 1))))]
    over16 = 100.0 * sum(1 for v in ms if v > 16) / n
    over33 = 100.0 * sum(1 for v in ms if v > 33) / n
    return (f"{name:6s} n={n:5d}  p50 {statistics.median(ms):6.1f} ms  p99 {p99:6.1f} ms  "
            f"max {ms[-1]:6.1f} ms  >16 ms {over16:5.1f} %  >33 ms {over33:5.1f} %")


def main_thread_cpu_s(pid):
    """Time the application's main thread has run on a CPU so far."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def key_frames(x, code, count, missed, shift=False, pid=None, cpu=None):
    """Key-to-pixels times; with PID, CPU gets the main thread's run time
    from each press to the next, everything it did for that key."""
    samples = []
    for _ in range(count):
        x.drain()
        ran = main_thread_cpu_s(pid) if pid else None
        start = time.monotonic()
        x.press(code, shift)
        shown = x.wait_frame(1.0)
        if shown is None:
            missed.append(1)
        else:
            samples.append(shown - start)
        # The pace of a held key: the next press PACE_S after this one.
        rest = start + PACE_S - time.monotonic()
        if rest > 0:
            time.sleep(rest)
        if pid and cpu is not None:
            cpu.append(main_thread_cpu_s(pid) - ran)
    return samples


def process_cpu_s(pid):
    """Time all the application's threads have run on a CPU so far."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    # Fields after the command name, which may hold spaces: utime and stime
    # are the 14th and 15th of the whole line.
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle(pid):
    """True when the application ran less than QUIET_SHARE of the next QUIET_S."""
    ran = process_cpu_s(pid)
    time.sleep(QUIET_S)
    return process_cpu_s(pid) - ran < QUIET_SHARE * QUIET_S


def ink_share(image, x, y, width, height, step=4):
    """Share of a rectangle's pixels, sampled on a grid, dark enough to be text."""
    dark = total = 0
    for py in range(y, y + height, step):
        for px in range(x, x + width, step):
            r, g, b = image.pixel(px, py)
            dark += (299 * r + 587 * g + 114 * b) // 1000 < 128
            total += 1
    return dark / total


def _kib_fields(path, names):
    found = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].rstrip(":") in names:
                found[parts[0].rstrip(":")] = int(parts[1])
    missing = names - found.keys()
    if missing:
        raise harness.HarnessError(f"no {', '.join(sorted(missing))} in {path}")
    return found


def memory_mib(pid):
    """Resident memory in MiB: total, anonymous, file-backed, private dirty."""
    status = _kib_fields(f"/proc/{pid}/status", {"VmRSS", "RssAnon", "RssFile", "RssShmem"})
    rollup = _kib_fields(f"/proc/{pid}/smaps_rollup", {"Private_Dirty", "AnonHugePages"})
    return {"rss": status["VmRSS"] / 1024, "anon": status["RssAnon"] / 1024,
            # Shared memory (X images) counts as neither.
            "file": status["RssFile"] / 1024, "shmem": status["RssShmem"] / 1024,
            "dirty": rollup["Private_Dirty"] / 1024, "huge": rollup["AnonHugePages"] / 1024}


def resident_by_mapping(pid):
    """Resident KiB per mapped file; anonymous mappings together as [anon]."""
    rss = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if not parts[0].endswith(":"):
                # A mapping's header: range, permissions, offset, device, inode, name.
                name = " ".join(parts[5:]) if len(parts) > 5 else "[anon]"
            elif parts[0] == "Rss:":
                rss[name] = rss.get(name, 0) + int(parts[1])
    return rss


def memory_line(label, figures):
    return (f"{label:18s} RSS {figures['rss']:5.1f} MiB  anonymous {figures['anon']:5.1f}  "
            f"file-backed {figures['file']:5.1f}  shared {figures['shmem']:4.1f}  "
            f"private dirty {figures['dirty']:5.1f}  in 2 MiB pages {figures['huge']:4.1f}")


def grown_mappings(before, after, count=8):
    grown = sorted(((after.get(name, 0) - before.get(name, 0), name) for name in after),
                   reverse=True)
    return [f"  {kib / 1024:+5.1f} MiB {name}" for kib, name in grown[:count] if kib > 0]


def comparison_windows(app, home):
    return [w for w in app.x_windows() if w not in home]


def pool_hand_overs(path):
    """The probe's count so far (none written yet, or no probe: 0)."""
    if path is None:
        return 0
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, IndexError, ValueError):
        return 0


def print_pool_and_missed(count_file, missed, *measures):
    """The pool probe's hand-overs for each (name, count, keys), and the keys
    that showed nothing."""
    if count_file:
        print("pool   main thread to Qt's global pool: " + ", ".join(
            f"{name} {count} ({count / keys:.2f} a key)" for name, count, keys in measures))
    if missed:
        print(f"       {len(missed)} keys showed no change within 1 s")


@contextlib.contextmanager
def comparison(desktop, bin_dir, folder, left, right):
    """Opens the pair in a fresh instance; yields the instance, the X
    connection to time it with, its comparison window and the pool probe's
    count file (None when the build has no probe)."""
    probe = os.path.join(os.path.abspath(bin_dir), "tarvel_pool_probe.so")
    count_file = os.path.join(folder, "pool-hand-overs") if os.path.exists(probe) else None
    extra_env = {"LD_PRELOAD": probe, "TARVEL_POOL_PROBE": count_file} if count_file else None
    app = desktop.launch(left, right, accessibility=False, extra_env=extra_env)
    x = X(desktop.env["DISPLAY"])
    try:
        window = harness.wait_until(lambda: app.check_alive() or app.x_windows(),
                                    "the comparison window")[0]
        yield app, x, window, count_file
    finally:
        x.close()
        app.kill()


def frames(desktop, bin_dir, folder, source, keys):
    left, right = write_pair(folder, 200_000, source)
    with comparison(desktop, bin_dir, folder, left, right) as (app, x, window, count_file):
        desktop.xdotool("windowactivate", "--sync", str(window), check=False)
        # The comparison is drawn once its rows are in; give it the time to
        # settle before timing starts.
        time.sleep(IDLE_S)
        x.watch(window)
        missed = []
        down = x.keycode("Next")
        up = x.keycode("Prior")
        before_page = pool_hand_overs(count_file)
        page_cpu = []
        page = (key_frames(x, down, keys, missed, pid=app.pid, cpu=page_cpu)
                + key_frames(x, up, keys, missed, pid=app.pid, cpu=page_cpu))
        after_page = pool_hand_overs(count_file)
        print(summary("page", page))
        print(summary("  cpu", page_cpu))
        # Into the middle of the left side: Ctrl+L (go to line) is not
        # needed, the pages above already sit there; type at the caret.
        key_frames(x, down, keys // 2, [])
        before_type = pool_hand_overs(count_file)
        type_cpu = []
        typing = key_frames(x, x.keycode("x"), keys, missed, pid=app.pid, cpu=type_cpu)
        after_type = pool_hand_overs(count_file)
        print(summary("type", typing))
        print(summary("  cpu", type_cpu))
        print_pool_and_missed(count_file, missed, ("page", after_page - before_page, 2 * keys),
                              ("type", after_type - before_type, keys))


def word_wrap_stored(profile):
    try:
        with open(profile.settings_file, encoding="utf-8") as f:
            return json.load(f).get("textWordWrap") is True
    except (OSError, ValueError):
        return False


def switch_word_wrap_on(desktop, app, window):
    """视图 ▸ 自动换行 through the keyboard: Alt puts the focus on the menu
    bar's first menu, the View menu is the fourth; in it the item is the
    seventh that can be chosen (the folder filter and the fold commands are
    disabled in a text comparison). The item stores the choice, which tells
    that the keys chose it."""
    desktop.xdotool("windowactivate", "--sync", str(window), check=False)
    desktop.xdotool("key", "alt")
    desktop.xdotool("key", "Right", "Right", "Right", "Down")
    desktop.xdotool("key", *["Down"] * 6, "Return")
    harness.wait_until(lambda: app.check_alive() or word_wrap_stored(app.profile),
                       "word wrap stored in the settings after 视图 ▸ 自动换行")


def long_chinese(desktop, bin_dir, folder, megabytes, keys, screenshot):
    left, right = write_chinese_pair(folder, int(megabytes * 1_000_000))
    with comparison(desktop, bin_dir, folder, left, right) as (app, x, window, count_file):
        harness.wait_until(lambda: app.check_alive() or idle(app.pid),
                           "the application idle after opening the pair")
        switch_word_wrap_on(desktop, app, window)
        # Wrapped, the line fills the left pane: text in the middle of its
        # height, where unwrapped there are no lines at all.
        wx, wy, width, height = desktop.geometry(window)

        def wrapped():
            shot = desktop.screenshot()
            return ink_share(shot, wx + width // 10, wy + height * 35 // 100,
                             width * 3 // 10, height // 4) > 0.02

        harness.wait_until(wrapped, "the long line wrapped in the left pane")
        harness.wait_until(lambda: app.check_alive() or idle(app.pid),
                           "the application idle after wrapping")
        desktop.xdotool("key", "--clearmodifiers", "ctrl+Home", *["Down"] * SHORT_LINES)
        harness.wait_until(lambda: app.check_alive() or idle(app.pid),
                           "the application idle with the caret at the line's start")
        x.watch(window)
        missed = []
        letter = x.keycode("x")
        label = f"{megabytes:g} MB of Chinese, wrapped"
        before_start = pool_hand_overs(count_file)
        start_cpu = []
        at_start = key_frames(x, letter, keys, missed, pid=app.pid, cpu=start_cpu)
        after_start = pool_hand_overs(count_file)
        harness.wait_until(lambda: app.check_alive() or idle(app.pid),
                           "the application idle after typing at the start")
        end_cpu = []
        end = key_frames(x, x.keycode("End"), 1, missed, pid=app.pid, cpu=end_cpu)
        harness.wait_until(lambda: app.check_alive() or idle(app.pid),
                           "the application idle after End")
        before_end = pool_hand_overs(count_file)
        end_type_cpu = []
        at_end = key_frames(x, letter, keys, missed, pid=app.pid, cpu=end_type_cpu)
        after_end = pool_hand_overs(count_file)
        print(f"typing into {label}")
        print(summary("start", at_start))
        print(summary("  cpu", start_cpu))
        if end:
            print(f"End    {end[0] * 1000:6.1f} ms  cpu {end_cpu[0] * 1000:6.1f} ms")
        print(summary("end", at_end))
        print(summary("  cpu", end_type_cpu))
        print_pool_and_missed(count_file, missed, ("start", after_start - before_start, keys),
                              ("end", after_end - before_end, keys))
        if screenshot:
            desktop.screenshot(screenshot)


def many_long(desktop, bin_dir, folder, keys, screenshot):
    left, right = write_many_pair(folder)
    with comparison(desktop, bin_dir, folder, left, right) as (app, x, window, count_file):
        harness.wait_until(lambda: app.check_alive() or idle(app.pid),
                           "the application idle after opening the pair", timeout=300)
        desktop.xdotool("windowactivate", "--sync", str(window), check=False)
        desktop.xdotool("key", "--clearmodifiers", "ctrl+f")
        time.sleep(0.5)
        desktop.xdotool("type", "--delay", "50", MANY_MARK)
        harness.wait_until(lambda: app.check_alive() or idle(app.pid),
                           "the application idle after finding the word", timeout=120)
        desktop.xdotool("key", "Escape")
        harness.wait_until(lambda: app.check_alive() or idle(app.pid),
                           "the application idle in the middle of line 151", timeout=120)
        x.watch(window)
        missed = []
        typed_cpu = []
        before = pool_hand_overs(count_file)
        typed = key_frames(x, x.keycode("x"), keys, missed, pid=app.pid, cpu=typed_cpu)
        after = pool_hand_overs(count_file)
        print("typing in the middle of line 151 of 300 long lines")
        print(summary("type", typed))
        print(summary("  cpu", typed_cpu))
        print_pool_and_missed(count_file, missed, ("type", after - before, keys))
        if screenshot:
            desktop.screenshot(screenshot)


def memory(desktop, folder, source, cycles, lines):
    left, right = write_pair(folder, lines, source)
    app = desktop.launch(accessibility=False)
    try:
        home = harness.wait_until(lambda: app.check_alive() or app.x_windows(), "the Home window")
        time.sleep(IDLE_S)
        fresh = memory_mib(app.pid)
        fresh_mappings = resident_by_mapping(app.pid)
        figures = []
        for cycle in range(cycles + 1):
            desktop.launch(left, right, profile=app.profile, accessibility=False).wait_exit()
            window = harness.wait_until(lambda: comparison_windows(app, home),
                                        "the comparison window")[0]
            # Shown with its rows: the window's size settles once loaded.
            time.sleep(1.0)
            desktop.xdotool("windowactivate", "--sync", str(window), check=False)
            desktop.xdotool("key", "--clearmodifiers", "ctrl+w", check=False)
            harness.wait_until(lambda: not comparison_windows(app, home),
                               "the comparison window to close")
            if cycle == 0 or cycle == cycles:
                time.sleep(IDLE_S)
                figures.append(memory_mib(app.pid))
        last_mappings = resident_by_mapping(app.pid)
        time.sleep(LATE_S - IDLE_S)
        late = memory_mib(app.pid)
        print(f"memory [{lines}-line pair, read {IDLE_S:g} s after each close]")
        print(memory_line("  fresh", fresh))
        print(memory_line("  after one window", figures[0]))
        print(memory_line(f"  after {cycles + 1} windows", figures[-1]))
        print(memory_line(f"  ... {LATE_S:g} s later", late))
        for key, name in (("rss", "resident"), ("anon", "anonymous"), ("file", "file-backed")):
            print(f"  {name} after {cycles + 1} windows "
                  f"{100 * (figures[-1][key] - fresh[key]) / fresh['rss']:+.0f} % of fresh resident")
        print(f"  grown most from fresh to after {cycles + 1} windows:")
        for line in grown_mappings(fresh_mappings, last_mappings):
            print(line)
    finally:
        app.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bin_dir")
    parser.add_argument("--keys", type=int,
                        help="keys a measure (300; 100 with --long-chinese)")
    parser.add_argument("--cycles", type=int, default=30)
    parser.add_argument("--memory-lines", type=int, default=28_000)
    parser.add_argument("--skip-frames", action="store_true")
    parser.add_argument("--skip-memory", action="store_true")
    parser.add_argument("--long-chinese", type=float, nargs="?", const=1.0, metavar="MB")
    parser.add_argument("--many-long", action="store_true")
    parser.add_argument("--screenshot", metavar="PNG")
    args = parser.parse_args()
    source = None if args.long_chinese or args.many_long else header_lines()
    # Figures of a busy machine say more about the machine than about the
    # program: the load goes beside them.
    print("load average at start %.1f %.1f %.1f" % os.getloadavg())
    with tempfile.TemporaryDirectory(prefix="tarvel-frames-") as folder:
        with harness.Desktop(bin_dir=args.bin_dir) as desktop:
            if args.long_chinese:
                long_chinese(desktop, args.bin_dir, folder, args.long_chinese,
                             args.keys or 100, args.screenshot)
                args.skip_frames = args.skip_memory = True
            if args.many_long:
                many_long(desktop, args.bin_dir, folder, args.keys or 100, args.screenshot)
                args.skip_frames = args.skip_memory = True
            if not args.skip_frames:
                frames(desktop, args.bin_dir, folder, source, args.keys or 300)
            if not args.skip_memory:
                memory(desktop, folder, source, args.cycles, args.memory_lines)
    print("load average at end   %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
