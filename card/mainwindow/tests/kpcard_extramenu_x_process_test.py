#!/usr/bin/env python3
"""Kpcard's extension menu as a person meets it on a virtual X display (xdotool), from a fresh
per-user folder: an entry that closes the card database while it runs (CLOSEDB=1) is picked from
the recognition view, where the program starts showing the first card. The entry runs, the window
comes back with the database open again and no message, another view opens, and 終了 ends the
program.

    kpcard_extramenu_x_process_test.py BINDIR
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, program_env, run_on_display  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kpcard_screen import file_menu, start_program, wait_for, window_of, xdotool  # noqa: E402

WAIT = 120
MAIN = "^Kelvara Pro CARD$"
FAULT = "誤動作"


def log_text(home):
    try:
        with open(os.path.join(home, "program.log"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def box_lines(home):
    """The message boxes the program showed, from its log (each box shown is a line of it)."""
    return [line for line in log_text(home).splitlines() if "message box" in line]


def answer_boxes(env, proc, main, home, until=lambda: True, seconds=3):
    """Answers the program's message boxes (Return) until `until` holds and none is open, at
    most `seconds` long; returns how many boxes were shown meanwhile. A box is a window with the
    program's caption beside the main window, answered only once the log has its line: the
    database's load window looks the same while it is up."""
    before = len(box_lines(home))
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None:
        open_now = len(box_lines(home)) > before and [
            w for w in xdotool(env, "search", "--onlyvisible", "--pid", str(proc.pid), "--name", MAIN) if w != main]
        for w in open_now or []:
            xdotool(env, "windowfocus", "--sync", w)
            xdotool(env, "key", "Return")
        if not open_now and until():
            break
        time.sleep(0.5)
    return len(box_lines(home)) - before


def extramenu_road(bindir, env, home, failures):
    config = os.path.join(home, "user", "config")
    os.makedirs(config, exist_ok=True)
    ran = os.path.join(home, "ran")
    with open(os.path.join(config, "kpcard-extramenu.ini"), "w", encoding="utf-8") as f:
        f.write("[MENU]\nTITLE=拡張(&C)\n[ENTRY0]\nCAPTION=整理(&S)\nCLOSEDB=1\nACTION0=touch \"%s\"\n" % ran)

    proc, log = start_program(bindir, env, home)
    try:
        main = window_of(env, proc, MAIN, failures, "no main window", WAIT)
        if not main:
            return
        time.sleep(2)
        # The extension menu by its access key, and its entry by its own.
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "key", "alt+c")
        time.sleep(0.5)
        xdotool(env, "key", "s")
        # The entry closes the database, runs its action with the window hidden, and opens the
        # database again; a message box on the way is answered and counted.
        shown = answer_boxes(env, proc, main, home, lambda: os.path.exists(ran), 30)
        if not os.path.exists(ran):
            failures.append("the extension entry's action did not run (%d message boxes)" % shown)
            return
        if not wait_for(env, proc, time.monotonic() + 30, "--name", MAIN):
            failures.append("the main window did not come back after the entry")
            return
        time.sleep(2)
        shown += answer_boxes(env, proc, main, home)
        # A view change: 表示 → 縮小ｲﾒｰｼﾞ表示, then back to 認識画面表示 with the card.
        for item in ("i", "n"):
            xdotool(env, "windowfocus", "--sync", main)
            xdotool(env, "key", "alt+v")
            time.sleep(0.5)
            xdotool(env, "key", item)
            time.sleep(1.5)
            shown += answer_boxes(env, proc, main, home)
        if shown or FAULT in log_text(home):
            failures.append("the entry left a broken window: %d message box(es); %s" % (shown, box_lines(home)[:4]))
        # 終了 from the File menu ends the program.
        file_menu(env, main, "x")
        at_exit = answer_boxes(env, proc, main, home, lambda: proc.poll() is not None, 30)
        if proc.poll() != 0 or at_exit:
            failures.append("終了 after the entry did not end the program (%s, %d message boxes)"
                            % (proc.poll(), at_exit))
    finally:
        end_program(proc, log, home, failures)


def run(bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-kpcard-ext-")
    env = program_env(display, home, KELVARA_LOG=os.path.join(home, "program.log"))
    extramenu_road(bindir, env, home, failures)
    return failures


def main():
    return run_on_display(__doc__, run, "Kpcard extension menu: ")


if __name__ == "__main__":
    sys.exit(main())
