#!/usr/bin/env python3
"""Save As of the card program as a person uses it: Kpcard is started from the programs' folder with
an empty per-user folder on a virtual X display, ﾌｧｲﾙ → 名前を付けて保存 is chosen from the menu
bar (a click on ﾌｧｲﾙ, then its item's key A), and the program's own save dialog is answered on that
display (xdotool): a typed file name writes the export file there, in Shift-JIS, with the card the
new user starts with; Esc writes nothing.

    saveas_process_test.py BINDIR
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, run_on_display  # noqa: E402

# The program starts slowly on a machine busy with a parallel test run: the waits are long and
# end as soon as what they wait for is there.
WAIT = 240
DIALOG = "^名前を付けて保存$"



def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def wait_for(env, proc, deadline, *search):
    found = []
    while time.monotonic() < deadline and proc.poll() is None and not found:
        found = xdotool(env, "search", "--onlyvisible", *search)
        if not found:
            time.sleep(0.25)
    return found


def open_save_dialog(env, proc, deadline, main):
    """ﾌｧｲﾙ → 名前を付けて保存 in the main window until the save dialog is there (a program still
    finishing its start may not take the mouse and keys yet)."""
    while time.monotonic() < deadline and proc.poll() is None:
        xdotool(env, "windowfocus", "--sync", main)
        # The File menu opened with the mouse, its item chosen by its access key.
        xdotool(env, "mousemove", "--window", main, "24", "9", "click", "1")
        time.sleep(0.5)
        xdotool(env, "key", "a")
        found = wait_for(env, proc, min(deadline, time.monotonic() + 5), "--name", DIALOG)
        if found:
            return found[0]
        xdotool(env, "key", "Escape")
    return None


def run(bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-saveas-")
    out = os.path.join(home, "out")
    os.makedirs(out)
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "Kpcard")], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + WAIT
        main = wait_for(env, proc, deadline, "--name", "^Kelvara Pro CARD$")
        if not main:
            failures.append("no main window (exit code %s)" % proc.poll())
            return failures

        # A name typed into the dialog: the file is written there.
        dialog = open_save_dialog(env, proc, deadline, main[0])
        if not dialog:
            failures.append("ﾌｧｲﾙ → 名前を付けて保存 showed no save dialog")
            return failures
        target = os.path.join(out, "cards.csv")
        xdotool(env, "windowfocus", "--sync", dialog)
        xdotool(env, "key", "ctrl+a")
        xdotool(env, "type", "--delay", "20", target)
        xdotool(env, "key", "Return")
        while time.monotonic() < deadline and not os.path.exists(target):
            time.sleep(0.25)
        # The file is renamed into place whole; the dialog is gone by then.
        if not os.path.exists(target):
            failures.append("Save As wrote no %s" % target)
            return failures
        with open(target, "rb") as f:
            data = f.read()
        try:
            text = data.decode("cp932")
        except UnicodeDecodeError:
            failures.append("the file is not Shift-JIS: %r" % data[:80])
            text = ""
        lines = text.split("\r\n")
        if not lines or not lines[0].startswith('"名前"'):
            failures.append("the file has no heading line: %r" % text[:200])
        if "日本語名刺のサンプル" not in text:
            failures.append("the new user's card is not in the file: %r" % text[:200])
        if wait_for(env, proc, time.monotonic() + 1, "--name", DIALOG):
            failures.append("the save dialog stayed open")

        # Esc in the dialog: nothing is written.
        dialog = open_save_dialog(env, proc, deadline, main[0])
        if not dialog:
            failures.append("the save dialog did not open a second time")
            return failures
        xdotool(env, "windowfocus", "--sync", dialog)
        xdotool(env, "key", "ctrl+a")
        xdotool(env, "type", "--delay", "20", os.path.join(out, "cancelled.csv"))
        xdotool(env, "key", "Escape")
        gone = time.monotonic() + 20
        while time.monotonic() < gone and xdotool(env, "search", "--onlyvisible", "--name", DIALOG):
            time.sleep(0.25)
        time.sleep(1)
        if sorted(os.listdir(out)) != ["cards.csv"]:
            failures.append("a cancelled Save As left %s" % sorted(os.listdir(out)))
        if proc.poll() is not None:
            failures.append("ended by itself (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)
    return failures


def main():
    return run_on_display(__doc__, run, "Kpcard: ")


if __name__ == "__main__":
    sys.exit(main())
