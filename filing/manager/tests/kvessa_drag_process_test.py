#!/usr/bin/env python3
"""Files dragged with the mouse from the folder view onto a folder of the tree. Kvessa is started
as built, with an empty per-user folder, on a virtual X display without a window manager; the
pointer of that display is pressed on a file's row of the view's list, moved in steps onto the tree
entry of the work folder and released (xdotool), as a person drags. The file must then be in the
work folder and its catalog rows with it (sqlite3 on the folders' catalogs); with Ctrl held the
file is copied and both folders list it. Rows and entries are found where tesseract reads their
names on a picture of the window.

    kvessa_drag_process_test.py BINDIR
"""

import os
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from kvuser import file_view_at_start  # noqa: E402
from xdisplay import end_program, run_on_display, window_place  # noqa: E402

# The program starts slowly on a machine busy with a parallel test run: the waits are long and end
# as soon as what they wait for is there.
WAIT = 240
SCALE = 2  # the picture is read at twice its size


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def read_words(env, window, folder):
    """The words tesseract reads on the window, each with the middle of its box on the screen. The
    screen is grabbed where the window stands: a grab of the window alone comes back empty on a
    display without a compositor."""
    place = window_place(env, window)
    screen = os.path.join(folder, "screen.png")
    large = os.path.join(folder, "window.png")
    subprocess.run(["import", "-window", "root", screen], env=env, check=True, capture_output=True)
    crop = "%dx%d+%d+%d" % (place["WIDTH"], place["HEIGHT"], place["X"], place["Y"])
    subprocess.run(["convert", screen, "-crop", crop, "+repage", "-resize", "%d%%" % (SCALE * 100), large],
                   check=True, capture_output=True)
    out = subprocess.run(["tesseract", large, "stdout", "--psm", "11", "tsv"], env=dict(env, OMP_THREAD_LIMIT="1"),
                         capture_output=True, text=True).stdout
    words = []
    for line in out.splitlines()[1:]:
        cells = line.split("\t")
        if len(cells) < 12 or not cells[11].strip():
            continue
        left, top, width, height = (int(c) for c in cells[6:10])
        words.append((cells[11].strip(), place["X"] + (left + width // 2) // SCALE,
                      place["Y"] + (top + height // 2) // SCALE))
    return words


def find_word(words, text, left_of=None, right_of=None):
    for word, x, y in words:
        if word == text and (left_of is None or x < left_of) and (right_of is None or x > right_of):
            return x, y
    return None


def drag(env, start, end, ctrl):
    """Press on start, move there in steps (the first ones short, past the distance at which a
    drag starts) and release on end; Ctrl held throughout when asked."""
    if ctrl:
        xdotool(env, "keydown", "Control_L")
    xdotool(env, "mousemove", str(start[0]), str(start[1]))
    time.sleep(0.3)
    xdotool(env, "mousedown", "1")
    time.sleep(0.3)
    x, y = start
    for _ in range(6):
        x -= 2
        y += 1
        xdotool(env, "mousemove", str(x), str(y))
        time.sleep(0.1)
    steps = 20
    for i in range(1, steps + 1):
        xdotool(env, "mousemove", str(x + (end[0] - x) * i // steps), str(y + (end[1] - y) * i // steps))
        time.sleep(0.1)
    # A last small move over the target, as a hand never stops dead on it.
    xdotool(env, "mousemove", str(end[0]), str(end[1] + 1))
    time.sleep(0.3)
    xdotool(env, "mousemove", str(end[0]), str(end[1]))
    time.sleep(0.5)
    xdotool(env, "mouseup", "1")
    if ctrl:
        xdotool(env, "keyup", "Control_L")


def catalog_rows(folder, name):
    """Rows of the file in the folder's catalog; None when the catalog cannot be read yet."""
    try:
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, "~IMCatDB.cdb"), uri=True, timeout=10)
        try:
            return db.execute('SELECT COUNT(*) FROM "画像V30L10" WHERE "ﾌｧｲﾙ名" = ? AND "ﾊﾟｽ名" = ?',
                              (name, folder)).fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return None


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


def run(bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-drag-")
    user = os.path.join(home, "user")
    # A user past the first start: the folders hold only what the test puts there.
    os.makedirs(os.path.join(user, "state"))
    for mark in ("samples-filing", "samples-desk"):
        open(os.path.join(user, "state", mark), "w").close()
    sample = os.path.join(user, "data", "Sample")
    work = os.path.join(user, "data", "work")
    os.makedirs(sample)
    os.makedirs(work)
    for name, colour in (("moveme.jpg", "xc:red"), ("copyme.jpg", "xc:blue")):
        subprocess.run(["convert", "-size", "64x48", colour, os.path.join(sample, name)], check=True)
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=user, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(home, "program.log"), "w")
    file_view_at_start(user)
    proc = subprocess.Popen([os.path.join(bindir, "Kvessa")], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + WAIT
        main = []
        while time.monotonic() < deadline and proc.poll() is None and not main:
            main = xdotool(env, "search", "--onlyvisible", "--classname", "^Kvessa$")
            if not main:
                time.sleep(0.5)
        if not main:
            failures.append("no main window (exit code %s)" % proc.poll())
            return failures
        names = (("moveme.jpg", False), ("copyme.jpg", True))
        # The view lists the files and has their rows once its refresh is through.
        for name, _ in names:
            if not wait_for(lambda: catalog_rows(sample, name) == 1, WAIT):
                failures.append("%s: no catalog row before the drags" % name)
                return failures
        # Where the rows and the tree's work entry stand, read once: the list is in name order,
        # so the row of the file dragged second keeps its place when the first has gone.
        words, places, target = [], {}, None
        while time.monotonic() < deadline and not (target and len(places) == len(names)):
            words = read_words(env, main[0], home)
            # The tree is the window's left column: the work folder's entry stands there, the files'
            # rows to its right. The open folder's entry is drawn selected, which the reading can
            # miss, so the work entry marks the column.
            target = find_word(words, "work")
            if target:
                for name, _ in names:
                    at = find_word(words, name, right_of=target[0] + 60)
                    if at:
                        places[name] = at
            if not (target and len(places) == len(names)):
                time.sleep(1)
        if not (target and len(places) == len(names)):
            failures.append("the rows or the tree's work entry were not found in %r" % [w[0] for w in words])
            return failures
        for name, ctrl in names:
            drag(env, places[name], target, ctrl)
            moved = os.path.join(work, name)
            if not wait_for(lambda: os.path.exists(moved)):
                failures.append("%s: not in the work folder after the drag (Qt's drag may not have followed "
                                "the display's pointer)" % name)
                continue
            still = os.path.exists(os.path.join(sample, name))
            if still != ctrl:
                failures.append("%s: the source %s" % (name, "is gone after a copy" if ctrl else "is left after a move"))
            if not wait_for(lambda: catalog_rows(work, name) == 1):
                failures.append("%s: the work folder's catalog has %s rows of it" % (name, catalog_rows(work, name)))
            left = catalog_rows(sample, name)
            if left != (1 if ctrl else 0):
                failures.append("%s: the first folder's catalog keeps %s rows of it" % (name, left))
            print("  %s: %s" % (name, "copied" if ctrl else "moved"))
        if proc.poll() is not None:
            failures.append("ended by itself (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)
    return failures


def main():
    return run_on_display(__doc__, run)


if __name__ == "__main__":
    sys.exit(main())
