#!/usr/bin/env python3
"""Kpcard's extension menu and the dialogs around it as a person meets them on a virtual X
display (xdotool), from a fresh per-user folder, in one start of the program:

- an entry that closes the card database while it runs (CLOSEDB=1) is picked from the
  recognition view, where the program starts showing the first card: the entry runs, the window
  comes back with the database open again and no message, and another view opens;
- the dialogs stand where the person looks: 連携機能設定 and 出力ﾌｧｲﾙ形式 of the main window by
  the main window, Esc closing 連携機能設定 as its ｷｬﾝｾﾙ does; the about box of the output list
  (名刺出力) by that window;
- a second entry takes the database away while it runs: the reopen fails (its message answered)
  and no database is open; ﾌｧｲﾙ still opens with Alt+F and its 終了 ends the program.

    kpcard_extramenu_x_process_test.py BINDIR [PICTURES]

PICTURES, when given, keeps a picture of the screen with the about box over the output list and
one with 連携機能設定 over the main window.
"""

import os
import subprocess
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
# A dialog placed by a window stands this far right of and below its corner (twips); the screen
# of the test display has 15 twips to a pixel (96 dots an inch).
TWIPS = 15
ABOUT_OFFSET = (1000, 1400)
DIALOG_OFFSET = (300, 300)


def log_text(home):
    try:
        with open(os.path.join(home, "program.log"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def box_lines(home):
    """The message boxes the program showed, from its log (each box shown is a line of it)."""
    return [line for line in log_text(home).splitlines() if "message box" in line]


def others(env, proc, main):
    return [w for w in xdotool(env, "search", "--onlyvisible", "--pid", str(proc.pid)) if w != main]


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


def cancel_everything(env, proc, main, quiet=4, seconds=30):
    """Answers every window of the program besides the main one until none has shown for `quiet`
    seconds: a message box (the program's caption) with Return, a dialog with Esc; the load
    window is left to end by itself. The titles of those answered."""
    titles = []
    calm = time.monotonic()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None and time.monotonic() - calm < quiet:
        for w in others(env, proc, main):
            title = " ".join(xdotool(env, "getwindowname", w))
            calm = time.monotonic()
            if title == "読込み中":
                continue
            titles.append(title)
            xdotool(env, "windowfocus", "--sync", w)
            xdotool(env, "key", "Return" if title == "Kelvara Pro CARD" else "Escape")
        time.sleep(0.5)
    return titles


def geometry(env, w):
    """(x, y) of a window on the screen."""
    values = {}
    for line in subprocess.run(["xdotool", "getwindowgeometry", "--shell", w], env=env, capture_output=True,
                               text=True).stdout.splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            values[k] = int(v) if v.lstrip("-").isdigit() else v
    return values.get("X"), values.get("Y")


def placed_by(env, what, dialog, owner, offset, failures):
    """The dialog stands `offset` twips right of and below its owner's corner (a pixel either way)."""
    (dx, dy), (ox, oy) = geometry(env, dialog), geometry(env, owner)
    want = (ox + round(offset[0] / TWIPS), oy + round(offset[1] / TWIPS))
    if dx is None or ox is None or abs(dx - want[0]) > 1 or abs(dy - want[1]) > 1:
        failures.append("%s stands at %s, not at %s (its window at %s)" % (what, (dx, dy), want, (ox, oy)))


def grab(env, pictures, name):
    if pictures:
        os.makedirs(pictures, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(pictures, name)], env=env, capture_output=True)


def gone(env, proc, title, seconds=5):
    """True once no window titled `title` shows (within `seconds`)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None:
        if not xdotool(env, "search", "--onlyvisible", "--name", title):
            return True
        time.sleep(0.25)
    return False


def dialogs_road(env, proc, main, pictures, failures):
    """連携機能設定 and 出力ﾌｧｲﾙ形式 over the main window (before the output list has ever been
    open), then the about box over the output list."""
    for title, key, picture in (("^連携機能設定$", "d", "renkei-over-main.png"), ("^出力ファイル形式$", "t", None)):
        file_menu(env, main, key)
        shown = wait_for(env, proc, time.monotonic() + 20, "--name", title)
        if not shown:
            failures.append("ﾌｧｲﾙ → %s opened nothing" % title.strip("^$"))
            continue
        time.sleep(0.5)
        if picture:
            grab(env, pictures, picture)
        placed_by(env, title.strip("^$"), shown[0], main, DIALOG_OFFSET, failures)
        xdotool(env, "windowfocus", "--sync", shown[0])
        xdotool(env, "key", "Escape")
        if not gone(env, proc, title):
            failures.append("Esc did not close %s" % title.strip("^$"))
            # Its ｷｬﾝｾﾙ, by the mouse: the button right of OK at the dialog's bottom.
            xdotool(env, "mousemove", "--window", shown[0], "355", "105", "click", "1")
            gone(env, proc, title)
        time.sleep(0.5)

    # ﾌｧｲﾙ → 名刺出力: the open folder's cards in the output list, which stands on the main window.
    file_menu(env, main, "l")
    lists = wait_for(env, proc, time.monotonic() + 30, "--name", " - 名刺出力$")
    if not lists:
        failures.append("名刺出力 opened no output list")
        return
    xdotool(env, "windowfocus", "--sync", lists[0])
    xdotool(env, "key", "alt+h")
    time.sleep(0.5)
    xdotool(env, "key", "a")
    about = wait_for(env, proc, time.monotonic() + 20, "--name", "^ﾊﾞｰｼﾞｮﾝ情報$")
    if not about:
        failures.append("the output list's ﾊﾞｰｼﾞｮﾝ情報 opened no about box")
    else:
        time.sleep(0.5)
        grab(env, pictures, "about-from-output-list.png")
        placed_by(env, "the about box of the output list", about[0], lists[0], ABOUT_OFFSET, failures)
        xdotool(env, "windowfocus", "--sync", about[0])
        xdotool(env, "key", "Return")
        if not gone(env, proc, "^ﾊﾞｰｼﾞｮﾝ情報$"):
            failures.append("OK did not close the about box")
    # The list closes with its ﾌｧｲﾙ → 閉じる.
    xdotool(env, "windowfocus", "--sync", lists[0])
    xdotool(env, "key", "alt+f")
    time.sleep(0.5)
    xdotool(env, "key", "x")
    if not gone(env, proc, " - 名刺出力$", 10):
        failures.append("閉じる did not close the output list")
    time.sleep(1)


def extramenu_road(bindir, env, home, pictures, failures):
    config = os.path.join(home, "user", "config")
    os.makedirs(config, exist_ok=True)
    ran = os.path.join(home, "ran")
    with open(os.path.join(config, "kpcard-extramenu.ini"), "w", encoding="utf-8") as f:
        f.write("[MENU]\nTITLE=拡張(&C)\n[ENTRY0]\nCAPTION=整理(&S)\nCLOSEDB=1\nACTION0=touch \"%s\"\n" % ran)
        # The second entry takes the database away (renamed in its folder) while it is closed.
        f.write("[ENTRY1]\nCAPTION=退避(&B)\nCLOSEDB=1\n"
                "ACTION0=find \"%s\" -name KVCARD.MDB -execdir mv KVCARD.MDB KVCARD.OLD ;\n" % os.path.join(home, "user"))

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

        dialogs_road(env, proc, main, pictures, failures)

        # The second entry: the database is gone when it is to be opened again. Its message is
        # answered (and any dialog after it cancelled): no database is open.
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "key", "alt+c")
        time.sleep(0.5)
        xdotool(env, "key", "b")
        cancelled = cancel_everything(env, proc, main)
        if not cancelled:
            failures.append("the reopen of a database taken away asked nothing")
        if not wait_for(env, proc, time.monotonic() + 30, "--name", MAIN):
            failures.append("the main window did not come back after the failed reopen")
            return
        time.sleep(1)
        # ﾌｧｲﾙ by its access key, and 終了 in it, end the program.
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "key", "alt+f")
        time.sleep(0.5)
        xdotool(env, "key", "x")
        at_exit = answer_boxes(env, proc, main, home, lambda: proc.poll() is not None, 20)
        if proc.poll() != 0 or at_exit:
            failures.append("with no database open, Alt+F and 終了 did not end the program (%s, %d message boxes;"
                            " cancelled before: %s)" % (proc.poll(), at_exit, cancelled))
    finally:
        end_program(proc, log, home, failures)


def run(bindir, display, pictures=None):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-kpcard-ext-")
    env = program_env(display, home, KELVARA_LOG=os.path.join(home, "program.log"))
    extramenu_road(bindir, env, home, pictures, failures)
    return failures


def main():
    return run_on_display(__doc__, run, "Kpcard extension menu: ", optional=1)


if __name__ == "__main__":
    sys.exit(main())
