"""What the card program's process tests share: starting a card program, xdotool, waiting for a
window of a running Kpcard, its menu ﾌｧｲﾙ, where its settings file and log lie in a per-user folder,
and running each road from a fresh one."""

import os
import subprocess
import tempfile
import time

from xdisplay import program_env


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def wait_for(env, proc, deadline, *search):
    found = []
    while time.monotonic() < deadline and proc.poll() is None and not found:
        found = xdotool(env, "search", "--onlyvisible", *search)
        if not found:
            time.sleep(0.25)
    return found


def start_program(bindir, env, home, program="Kpcard", *args):
    """Starts a card program in a session of its own, its output added to home's program.log;
    returns it and the open log."""
    log = open(os.path.join(home, "program.log"), "a")
    proc = subprocess.Popen([os.path.join(bindir, program), *args], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    return proc, log


def window_of(env, proc, title, failures, missing, seconds=120):
    """The program's window titled `title` once it shows (within `seconds`); None when it does not,
    with the failure "MISSING (exit code N)" added."""
    found = wait_for(env, proc, time.monotonic() + seconds, "--name", title)
    if not found:
        failures.append("%s (exit code %s)" % (missing, proc.poll()))
        return None
    return found[0]


def file_menu(env, main, key):
    """ﾌｧｲﾙ opened with the mouse on the main window's menu bar, its item chosen by its access key."""
    xdotool(env, "windowfocus", "--sync", main)
    xdotool(env, "mousemove", "--window", main, "24", "9", "click", "1")
    time.sleep(0.5)
    xdotool(env, "key", key)


def program_log(home):
    try:
        with open(os.path.join(home, "program.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def ini_path(home):
    return os.path.join(home, "user", "config", "cardpro", "KVPROCD.INI")


def run_roads(display, roads, prefix, bindir):
    """Each road(bindir, env, home, failures) from a per-user folder of its own on the display:
    the failures of all."""
    failures = []
    for road in roads:
        home = tempfile.mkdtemp(prefix=prefix)
        env = program_env(display, home, KELVARA_LOG=os.path.join(home, "program.log"))
        road(bindir, env, home, failures)
    return failures
