"""What the end-to-end tests of trv and git share: small git repositories
configured to use trv as their diff and merge tool, the runs of git and trv
in a profile of the shared desktop, and the application that trv starts
itself (detached, so it is found by its profile rather than started here).

The configuration is the one the settings window shows the user, written
into the repository instead of the global file.
"""

import os
import signal
import subprocess
import time

import harness
from harness import App, HarnessError, find_all, name_of, role_name, wait_until


def trv_path(desktop):
    return os.path.join(os.path.abspath(desktop.bin_dir), "trv")


def git(repo, *args, env=None, check=True):
    """Runs git in the repository; returns its standard output."""
    full_env = dict(os.environ if env is None else env)
    full_env.update({"GIT_CONFIG_NOSYSTEM": "1", "GIT_TERMINAL_PROMPT": "0"})
    result = subprocess.run(["git", "-C", repo, *args], env=full_env, capture_output=True,
                            text=True, timeout=harness.TIMEOUT)
    if check and result.returncode != 0:
        raise HarnessError(f"git {' '.join(args)} failed ({result.returncode}):\n"
                           f"{result.stdout}\n{result.stderr}")
    return result.stdout


def make_repo(desktop, folder):
    """An empty repository whose diff and merge tool is trv."""
    repo = os.path.join(folder, "repo")
    os.mkdir(repo)
    tool = trv_path(desktop)
    git(repo, "init", "-q", "-b", "main")
    for key, value in (
            ("user.name", "Tester"),
            ("user.email", "tester@example.invalid"),
            ("core.autocrlf", "false"),
            ("diff.tool", "tarvel"),
            ("difftool.tarvel.cmd", f'"{tool}" -- "$LOCAL" "$REMOTE"'),
            ("difftool.trustExitCode", "true"),
            ("difftool.prompt", "false"),
            ("merge.tool", "tarvel"),
            ("mergetool.tarvel.cmd", f'"{tool}" -- "$LOCAL" "$REMOTE" "$BASE" "$MERGED"'),
            ("mergetool.tarvel.trustExitCode", "true"),
            ("mergetool.keepBackup", "false"),
            ("mergetool.prompt", "false")):
        git(repo, "config", key, value)
    return repo


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_git(test, app_profile, repo, *args):
    """git started in the desktop (as a user would in a terminal) with the
    profile's sockets, so the trv it runs reaches that profile's application."""
    return test.launch("-C", repo, *args, program="git", bin_dir="/usr/bin", profile=app_profile,
                       extra_env={"GIT_CONFIG_NOSYSTEM": "1", "GIT_TERMINAL_PROMPT": "0"})


def run_trv(test, app_profile, *args):
    return test.launch(*args, program="trv", profile=app_profile)


def stays_running(app, seconds):
    """Checks that the process is still running after `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not app.running():
            raise HarnessError(f"{app.argv} ended ({app.proc.returncode}) while it should wait\n"
                               f"{app.log()}")
        time.sleep(0.05)


def comparison_windows(app, *parts):
    """Shown windows whose title holds every part."""
    return [w for w in app.windows() if all(p in name_of(w) for p in parts)]


def window_with(app, *parts):
    return wait_until(lambda: app.check_alive() or comparison_windows(app, *parts),
                      f"a window titled with {parts!r}", describe=app.report)[0]


def merge_by_trv(test, left, right, base, output):
    """Starts the application as trv does and asks trv for a three-way merge
    into `output`: (the application, trv's process, the merge window)."""
    app = test.launch("-TarvelLaunchedByCLI", "YES")
    wait_until(lambda: app.check_alive() or os.path.exists(app.profile.engine_socket),
               "the application's socket", describe=app.report)
    merge = run_trv(test, app.profile, left, right, base, output)
    return app, merge, window_with(app, "⇄", "→ " + os.path.basename(output))


def x_window_with(app, *parts):
    """The X id of the shown window whose title holds every part."""
    window = window_with(app, *parts)
    return app.x_window(name_of(window))


def push_button(window, name):
    found = find_all(window, lambda a: role_name(a) == "push button" and name_of(a) == name,
                     max_depth=16)
    return found[0] if found else None


class _Adopted:
    """A Popen-like view of a process this one did not start but inherited
    as subreaper (the application trv starts detached)."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            try:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
            except ChildProcessError:
                # Not ours to wait for: alive while /proc says so.
                return None if harness._alive(self.pid) else -1
            if pid == self.pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout=None):
        deadline = None if timeout is None else harness.Deadline(timeout)
        while self.poll() is None:
            if deadline is not None and deadline.passed():
                raise subprocess.TimeoutExpired(str(self.pid), timeout)
            time.sleep(0.05)
        return self.returncode

    def send_signal(self, sig):
        os.kill(self.pid, sig)

    def kill(self):
        self.send_signal(signal.SIGKILL)


def _environ(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
    except OSError:
        return {}


def started_application(test, profile):
    """The application that a trv of this profile started, as an App."""
    wanted = profile.engine_socket.encode()

    def find():
        for pid in harness._descendants(os.getpid()):
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if os.path.basename(exe) == harness.APP_NAME and \
                    _environ(pid).get(b"TARVEL_SOCKET") == wanted and harness._alive(pid):
                return pid
        return None

    pid = wait_until(find, "the application started by trv")
    app = App(test.desktop, _Adopted(pid), profile, os.devnull, [harness.APP_NAME, "(by trv)"])
    test.desktop.apps.append(app)
    test.addCleanup(app.kill)
    return app
