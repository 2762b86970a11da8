#!/usr/bin/env python3
"""Kpcard as a person meets it on a virtual X display (xdotool), each road from a fresh per-user
folder:

- crash: a real double click on a card's thumbnail in 縮小ｲﾒｰｼﾞ表示 opens the card in the
  recognition view, and the program lives on;
- kill: the database path is in the settings as soon as the first database is made, so a start
  after the program was killed (-9) opens the same database and makes no new set of samples;
- exit: while the exit's same-name question is open, a file handed over by a second start
  (Kpcard -D file) is refused with a message and stays; the exit ends cleanly afterwards.
- combined: in 詳細/認識画面表示 ([KPCARD] W3PAIN=1) a click on another folder, 詳細表示, the
  search and 終了 each work, with no message of a fault: the card pane follows the folder opened;
- full disk: with the per-user folder on a small full file system, 連続認識 stops after the one
  message that the edited card cannot be stored, and 終了 offers to end without storing it and
  ends; a start on that full disk says the disk is full and ends (a root-only road: it mounts a
  tmpfs, and says so when it cannot).

    kpcard_x_process_test.py BINDIR [PICTURES]
"""

import glob
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, run_on_display, stop  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kpcard_screen import (file_menu, ini_path, program_log, run_roads, start_program, wait_for,  # noqa: E402
                           window_of, xdotool)

# The program starts slowly on a machine busy with a parallel test run: the waits are long and end
# as soon as what they wait for is there.
WAIT = 120
MAIN = "^Kelvara Pro CARD$"


def ini_value(home, section, key):
    """The value of key in [section] of the program's settings file, or None."""
    try:
        with open(ini_path(home), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    current = None
    for line in lines:
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].upper()
        elif current == section.upper() and "=" in line:
            k, v = line.split("=", 1)
            if k.strip().upper() == key.upper():
                return v.strip()
    return None


def write_ini(home, section, values):
    os.makedirs(os.path.dirname(ini_path(home)), exist_ok=True)
    with open(ini_path(home), "a", encoding="utf-8") as f:
        f.write("[%s]\n" % section)
        for k, v in values.items():
            f.write("%s=%s\n" % (k, v))


def databases(home):
    return sorted(glob.glob(os.path.join(home, "user", "**", "KVCARD.MDB"), recursive=True))


class Program:
    def __init__(self, bindir, env, home, args=()):
        self.proc, self.log = start_program(bindir, env, home, "Kpcard", *args)

    def end(self, home, failures):
        end_program(self.proc, self.log, home, failures)


def start(bindir, env, home, failures, what):
    """Starts Kpcard and waits for its main window and the end of its start (the settled window
    takes the menu bar)."""
    p = Program(bindir, env, home)
    main = window_of(env, p.proc, MAIN, failures, "%s: no main window" % what, WAIT)
    if main:
        time.sleep(2)
    return p, main


def choose_exit(env, main):
    """ﾌｧｲﾙ → 終了 with the mouse on the menu bar and the item's access key."""
    file_menu(env, main, "x")


def pixel(env, grab, x, y):
    """The colour at (x, y) of a PNG, as an RGB hex text."""
    out = subprocess.run(["convert", grab, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True).stdout
    last = out.strip().splitlines()[-1] if out.strip() else ""
    return last.split("#", 1)[1][:6] if "#" in last else ""


def crash_road(bindir, env, home, failures):
    # The last view was 縮小ｲﾒｰｼﾞ表示 on the desktop, the folder of the two sample cards.
    write_ini(home, "CARDCOMMON", {"LASTVIEWMODE": "1", "LASTFOLDSTR": "1/1/0/0/0/0"})
    p, main = start(bindir, env, home, failures, "crash")
    try:
        if not main:
            return
        x, y = tile_point(env, main, home, failures)
        if x is None:
            return
        xdotool(env, "mousemove", "--window", main, str(x), str(y))
        time.sleep(0.3)
        xdotool(env, "click", "--repeat", "2", "--delay", "80", "1")
        time.sleep(3)
        if p.proc.poll() is not None:
            failures.append("crash: a double click on a thumbnail ended the program (exit code %s, signal %s)"
                            % (p.proc.returncode, -p.proc.returncode if p.proc.returncode < 0 else 0))
            return
        # The card is open: the exit keeps ViewMode 2 as the last view.
        choose_exit(env, main)
        ended = time.monotonic() + 30
        while time.monotonic() < ended and p.proc.poll() is None:
            time.sleep(0.25)
        if p.proc.poll() != 0:
            failures.append("crash: the exit after the double click did not end the program (%s)" % p.proc.poll())
        elif ini_value(home, "CARDCOMMON", "LASTVIEWMODE") != "2":
            failures.append("crash: the double click did not open the card (last view %s)"
                            % ini_value(home, "CARDCOMMON", "LASTVIEWMODE"))
    finally:
        p.end(home, failures)


def tile_point(env, main, home, failures):
    """The middle of the first thumbnail's card picture. A fresh start lays the window out the
    same way every time (1000 x 700, the tree 112 pixels wide, 220-pixel cells): the picture of
    the first tile lies around (223, 165) of the window. The grab must show it there: white paper
    inside a frame, the pane's white ground left of the frame."""
    grab = os.path.join(home, "samn.png")
    subprocess.run(["import", "-window", main, grab], env=env, capture_output=True)
    x, y = 223, 165
    inside = pixel(env, grab, x, y)
    frame = [pixel(env, grab, fx, y) for fx in range(118, 130)]
    if inside != "FFFFFF" or all(c == "FFFFFF" for c in frame):
        failures.append("crash: no card thumbnail where the first one lies (%s, frame %s)" % (inside, frame))
        return None, None
    return x, y


def kill_road(bindir, env, home, failures):
    for run in (1, 2):
        p, main = start(bindir, env, home, failures, "kill run %d" % run)
        try:
            if not main:
                return
            time.sleep(1)
            os.killpg(p.proc.pid, signal.SIGKILL)
            p.proc.wait()
        finally:
            p.end(home, failures) if failures else p.log.close()
        mdb = ini_value(home, "KPCARD", "MDB")
        dbs = databases(home)
        if len(dbs) != 1:
            failures.append("kill run %d: databases %s (one expected)" % (run, dbs))
        if not mdb or not dbs or os.path.realpath(mdb) != os.path.realpath(dbs[0]):
            failures.append("kill run %d: [KPCARD] MDB is %r, the database %s" % (run, mdb, dbs))


def exit_road(bindir, env, home, failures):
    # The first start makes the database; the second card gets an ASCII name for the question.
    p, main = start(bindir, env, home, failures, "exit first start")
    if main:
        choose_exit(env, main)
        ended = time.monotonic() + 30
        while time.monotonic() < ended and p.proc.poll() is None:
            time.sleep(0.25)
    p.end(home, failures) if failures else p.log.close()
    dbs = databases(home)
    if failures or len(dbs) != 1:
        failures.append("exit: no database after the first start: %s" % dbs)
        return
    db = sqlite3.connect(dbs[0])
    db.execute("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = 'kvsame' WHERE 名刺ID = 2")
    db.commit()
    db.close()

    p, main = start(bindir, env, home, failures, "exit")
    handed = os.path.join(home, "handed.tif")
    with open(handed, "wb") as f:
        f.write(b"II*\x00")
    try:
        if not main:
            return
        # The recognition view shows the first card with the focus in its name: the name becomes
        # the other card's, and the exit asks about the same name.
        xdotool(env, "windowfocus", "--sync", main)
        # The name box: the first field of the panel at the window's top left (fresh layout).
        xdotool(env, "mousemove", "--window", main, "288", "99", "click", "1")
        time.sleep(0.3)
        xdotool(env, "key", "ctrl+a")
        xdotool(env, "type", "--delay", "30", "kvsame")
        time.sleep(0.5)
        choose_exit(env, main)
        question = wait_for(env, p.proc, time.monotonic() + 20, "--name", "同姓同名")
        if not question:
            failures.append("exit: the exit asked no same-name question")
            return
        # A second start hands a file over for load-and-delete meanwhile.
        second = subprocess.Popen([os.path.join(bindir, "Kpcard"), "-D", handed], env=env, stdout=p.log,
                                  stderr=subprocess.STDOUT, start_new_session=True)
        refused = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and second.poll() is None and not refused:
            refused = xdotool(env, "search", "--onlyvisible", "--pid", str(second.pid))
            time.sleep(0.25)
        if refused:
            xdotool(env, "windowfocus", "--sync", refused[0])
            xdotool(env, "key", "Return")
        try:
            second.wait(30)
        except subprocess.TimeoutExpired:
            second.kill()
            failures.append("exit: the second start did not end")
        if not refused:
            failures.append("exit: the second start showed no message (exit code %s)" % second.returncode)
        if not os.path.exists(handed):
            failures.append("exit: the handed-over file was deleted")
        # The question answered (置換え, the default button): the card is stored and the program ends.
        for w in xdotool(env, "search", "--onlyvisible", "--name", "同姓同名"):
            xdotool(env, "windowfocus", "--sync", w)
        xdotool(env, "key", "Return")
        ended = time.monotonic() + 30
        while time.monotonic() < ended and p.proc.poll() is None:
            time.sleep(0.25)
        if p.proc.poll() != 0:
            failures.append("exit: the program did not end cleanly (%s)" % p.proc.poll())
        with open(os.path.join(home, "program.log"), errors="replace") as f:
            log = f.read()
        if "不整合" in log:
            failures.append("exit: a store failed after the hand-over")
        db = sqlite3.connect(dbs[0])
        count = db.execute("SELECT count(*) FROM 名刺ﾃﾞｰﾀ").fetchone()[0]
        db.close()
        # 置換え put the shown card in the place of the other one of that name; the handed-over
        # file added none.
        if count != 1:
            failures.append("exit: %d cards in the database after the hand-over (1 expected)" % count)
    finally:
        p.end(home, failures)


FAULT = "誤動作"
FULL = "ディスク容量不足"
FULL_START = "ディスク容量が不足"
PICTURES = None


def other_windows(env, p, main):
    """The visible windows of the program besides its main window (message boxes, dialogs)."""
    return [w for w in xdotool(env, "search", "--onlyvisible", "--pid", str(p.proc.pid)) if w != main]


def grab(env, main, name):
    if PICTURES:
        os.makedirs(PICTURES, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(PICTURES, name)], env=env, capture_output=True)


def menu_keys(env, main, *keys):
    xdotool(env, "windowfocus", "--sync", main)
    for k in keys:
        xdotool(env, "key", k)
        time.sleep(0.4)


def wait_end(p, seconds):
    ended = time.monotonic() + seconds
    while time.monotonic() < ended and p.proc.poll() is None:
        time.sleep(0.25)
    return p.proc.poll()


def combined_road(bindir, env, home, failures):
    write_ini(home, "KPCARD", {"W3PAIN": "1"})
    p, main = start(bindir, env, home, failures, "combined")
    try:
        if not main:
            return
        # 表示 → 詳細/認識画面表示: the tree, the card list and the card pane of the first card.
        menu_keys(env, main, "alt+v", "p")
        time.sleep(1)

        seen = [len(program_log(home))]

        def step(what):
            """A step's outcome: no window besides the main one, no fault in the log since the last."""
            time.sleep(1.5)
            shown = other_windows(env, p, main)
            told = program_log(home)[seen[0]:]
            seen[0] += len(told)
            if shown or FAULT in told:
                failures.append("combined: %s showed %s" % (what, told[told.rfind("message box"):][:200] or shown))
                for w in shown:
                    xdotool(env, "windowfocus", "--sync", w)
                    xdotool(env, "key", "Return")
                return False
            return True

        # The root folder of the tree (the fresh layout: its top row), then the desktop below it.
        xdotool(env, "mousemove", "--window", main, "69", "76", "click", "1")
        step("a click on the root folder")
        xdotool(env, "mousemove", "--window", main, "85", "95", "click", "1")
        if step("a click on the desktop folder after the root"):
            grab(env, main, "mode3-folder-change.png")
        menu_keys(env, main, "alt+v", "d")
        step("詳細表示")
        menu_keys(env, main, "alt+v", "p")
        xdotool(env, "mousemove", "--window", main, "69", "76", "click", "1")
        step("a click on the root folder")
        menu_keys(env, main, "alt+v", "d")
        if step("詳細表示 after the root folder"):
            menu_keys(env, main, "alt+v", "p")
            time.sleep(1)
            grab(env, main, "mode3-view-switch.png")
        # 検索: the search window opens (and is closed again).
        xdotool(env, "mousemove", "--window", main, "85", "95", "click", "1")
        step("a click on the desktop folder")
        menu_keys(env, main, "alt+f", "f", "f")
        searched = wait_for(env, p.proc, time.monotonic() + 20, "--pid", str(p.proc.pid), "--name", "検索")
        if not searched:
            failures.append("combined: 検索 opened no search window: %s" % program_log(home)[-300:])
        for w in other_windows(env, p, main):
            xdotool(env, "windowfocus", "--sync", w)
            xdotool(env, "key", "Escape")
        time.sleep(1)
        choose_exit(env, main)
        if wait_end(p, 30) != 0:
            failures.append("combined: 終了 did not end the program (%s): %s"
                            % (p.proc.poll(), program_log(home)[-300:]))
    finally:
        p.end(home, failures)


def fill(path, to_the_last_page=False):
    """Writes to path until the file system has no room for another 64 KiB, or (to_the_last_page)
    for another byte."""
    try:
        with open(path, "wb") as f:
            while True:
                f.write(b"\0" * 65536)
                f.flush()
    except OSError:
        pass
    if not to_the_last_page:
        return
    try:
        with open(path, "ab") as f:
            while True:
                f.write(b"\0" * 512)
                f.flush()
    except OSError:
        pass


def fulldisk_road(bindir, env, home, failures):
    user = os.path.join(home, "user")
    os.makedirs(user)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m", "tmpfs", user],
                                           capture_output=True).returncode != 0:
        print("full disk: no tmpfs can be mounted here (not root), road skipped")
        return
    p = None
    try:
        p, main = start(bindir, env, home, failures, "full disk")
        if not main:
            return
        # The first card's 役職 gets a new title on a file system with no room left.
        fill(os.path.join(user, "filler"))
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "mousemove", "--window", main, "288", "268", "click", "1")
        time.sleep(0.3)
        xdotool(env, "type", "--delay", "30", "kvchief")
        time.sleep(0.5)
        # 認識 → 連続認識: the first move to the next card cannot store the edited one.
        menu_keys(env, main, "alt+r", "p")
        def dismiss_messages(seconds):
            """Answers OK to every message box for a while; the rounds in which one was shown."""
            rounds = 0
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                time.sleep(0.5)
                boxes = [w for w in other_windows(env, p, main)
                         if "連続認識" not in " ".join(xdotool(env, "getwindowname", w))]
                if boxes:
                    rounds += 1
                    for w in boxes:
                        xdotool(env, "windowfocus", "--sync", w)
                        xdotool(env, "key", "Return")
            return rounds

        dismiss_messages(6)
        first = program_log(home).count(FULL)
        again = dismiss_messages(5)
        if first == 0 or again:
            failures.append("full disk: 連続認識 said the disk is full %d times, then %d more rounds (once expected)"
                            % (first, again))
        # Whatever the loop still shows is stopped with its 中止.
        for w in xdotool(env, "search", "--onlyvisible", "--pid", str(p.proc.pid), "--name", "連続認識"):
            xdotool(env, "windowfocus", "--sync", w)
            xdotool(env, "key", "space")
        time.sleep(1.5)
        for w in other_windows(env, p, main):
            xdotool(env, "windowfocus", "--sync", w)
            xdotool(env, "key", "Return")
        before = program_log(home).count(FULL)
        choose_exit(env, main)
        asked = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and p.proc.poll() is None and not asked:
            time.sleep(0.5)
            shown = other_windows(env, p, main)
            if "格納せずに終了" in program_log(home):
                asked = shown
            elif shown and program_log(home).count(FULL) > before:
                before = program_log(home).count(FULL)
                xdotool(env, "windowfocus", "--sync", shown[0])
                xdotool(env, "key", "Return")
        if not asked:
            failures.append("full disk: 終了 did not offer to end without storing: %s" % program_log(home)[-300:])
            return
        xdotool(env, "windowfocus", "--sync", asked[0])
        xdotool(env, "key", "alt+y")
        if wait_end(p, 30) != 0:
            failures.append("full disk: はい did not end the program (%s)" % p.proc.poll())
            return
        # A start on the full disk cannot set itself up: it says the disk is full, and ends once
        # the person has read it. The room the ended program left is filled first.
        fill(os.path.join(user, "filler2"), True)
        before = program_log(home).count(FULL_START)
        again = Program(bindir, env, home)
        try:
            told = []
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline and again.proc.poll() is None and not told:
                time.sleep(0.5)
                if program_log(home).count(FULL_START) > before:
                    told = xdotool(env, "search", "--onlyvisible", "--pid", str(again.proc.pid))
            for w in told:
                xdotool(env, "windowfocus", "--sync", w)
                xdotool(env, "key", "Return")
            if not told:
                failures.append("full disk: a start on the full disk ended with no word (%s): %s"
                                % (again.proc.poll(), program_log(home)[-300:]))
            elif wait_end(again, 30) is None:
                failures.append("full disk: the start did not end after its message")
        finally:
            stop(again.proc)
            again.log.close()
    finally:
        if p:
            p.end(home, failures)
        subprocess.run(["umount", "-l", user], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


def run(bindir, display, pictures=None):
    global PICTURES
    PICTURES = pictures
    return run_roads(display, (crash_road, kill_road, exit_road, combined_road, fulldisk_road), "kv-kpcard-x-",
                     bindir)


def main():
    return run_on_display(__doc__, run, "Kpcard: ", optional=1)


if __name__ == "__main__":
    sys.exit(main())
