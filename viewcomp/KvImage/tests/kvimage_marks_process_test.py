#!/usr/bin/env python3
"""Marks made in KvImage on a real display reach the file only when the person saves. KvImage is
started as a person starts it, with a two-page TIFF, on a virtual X display without a window
manager; the annotation tools are chosen from its menu with the keyboard (xdotool), the marks are
drawn and typed with the mouse and keyboard of that display, the page is changed from the menu.

  1. A straight line, a rectangle, a text stamp (made in the stamp dialogs) and a typed text on
     page 1, page 2 shown, saved from the menu: the file holds the marks, and KvImage started
     again shows them on page 1.
  2. A line on page 1, page 2 shown, the window closed and "いいえ" answered: the file is byte for
     byte what it was.

    kvimage_marks_process_test.py BINDIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, run_on_display  # noqa: E402

WAIT = 120
# The window's place as KvImage puts it on a 1280 x 1024 screen, and the page's place in it: the
# page view starts right of the page list, below the menu and the bars, at 100 %.
PAGE = (140 + 194, 162 + 60)


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def keys(env, *sequence):
    for k in sequence:
        xdotool(env, "key", k)
        time.sleep(0.15)


def drag(env, start, end):
    sx, sy = PAGE[0] + start[0], PAGE[1] + start[1]
    ex, ey = PAGE[0] + end[0], PAGE[1] + end[1]
    xdotool(env, "mousemove", "--sync", str(sx), str(sy))
    xdotool(env, "mousedown", "1")
    for i in range(1, 6):
        xdotool(env, "mousemove", "--sync", str(sx + (ex - sx) * i // 5), str(sy + (ey - sy) * i // 5))
    xdotool(env, "mouseup", "1")
    time.sleep(0.15)


def pixel(env, folder, at, grab=None, size=7):
    """The darkest grey level of the screen in a square around a point of the page (a line one
    pixel wide may lie a pixel off the point the mouse pressed)."""
    screen = os.path.join(folder, "screen.png")
    subprocess.run(["import", "-window", "root", screen], env=env, check=True, capture_output=True)
    if grab:
        shutil.copyfile(screen, grab)
    out = subprocess.run(["convert", screen, "-crop", "%dx%d+%d+%d" % (size, size, PAGE[0] + at[0] - size // 2,
                                                                   PAGE[1] + at[1] - size // 2),
                          "-colorspace", "Gray", "-format", "%[fx:int(255*minima)]", "info:"], capture_output=True,
                         text=True).stdout
    return int(out.strip() or "-1")


def has_mark_block(path):
    out = subprocess.run(["tiffdump", path], capture_output=True, text=True).stdout
    return "32932" in out


def start(bindir, env, path, log):
    proc = subprocess.Popen([os.path.join(bindir, "KvImage"), path], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and proc.poll() is None:
        window = xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Image$")
        if window:
            # The page is drawn a moment after the window shows.
            while time.monotonic() < deadline and pixel(env, os.path.dirname(path), (200, 150)) != 255:
                time.sleep(0.3)
            # Without a window manager nothing gives the window the keyboard: a person clicks it
            # first (beside the page, where a click does nothing).
            xdotool(env, "windowfocus", "--sync", window[0])
            xdotool(env, "mousemove", "--sync", str(PAGE[0] + 600), str(PAGE[1] + 400), "click", "1")
            time.sleep(0.3)
            return proc
        time.sleep(0.3)
    return proc


def tool(env, letter):
    """注釈(&A) > ツール(&T) > the tool's mnemonic."""
    keys(env, "alt+a", "t", letter)


def focus_new_window(env, known, seconds=20):
    """Gives the keyboard to the first window shown that is not among `known`; its id or None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        new = [w for w in xdotool(env, "search", "--onlyvisible", "--name", ".*") if w not in known]
        if new:
            xdotool(env, "windowfocus", "--sync", new[-1])
            time.sleep(0.2)
            return new[-1]
        time.sleep(0.2)
    return None


def make_text_stamp(env, name, text):
    """注釈(&A) > スタンプの設定(&S)..., then テキストの作成(&T)...: a stamp named `name` that reads
    `text`, OK in both dialogs. False when a dialog did not show."""
    main = xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Image$")
    known = xdotool(env, "search", "--onlyvisible", "--name", ".*")
    keys(env, "alt+a", "s")
    sheet = focus_new_window(env, known)
    if sheet is None:
        return False
    keys(env, "alt+t")
    if focus_new_window(env, known + [sheet]) is None:
        return False
    xdotool(env, "type", "--delay", "50", name)
    keys(env, "Tab")
    xdotool(env, "type", "--delay", "50", text)
    keys(env, "Return")
    time.sleep(0.3)
    xdotool(env, "windowfocus", "--sync", sheet)
    keys(env, "Return")
    time.sleep(0.3)
    # Back in the main window (no window manager gives it the keyboard again).
    xdotool(env, "windowfocus", "--sync", main[0])
    time.sleep(0.2)
    return True


def wait_end(proc, seconds=30):
    try:
        proc.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def run(bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-kvimage-marks-")
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    two = os.path.join(home, "two.tif")
    subprocess.run(["convert", "-size", "400x300", "xc:white", "xc:white", "-units", "PixelsPerInch", "-density", "100",
                    "-type", "Grayscale", "-depth", "8", "-compress", "none", two], check=True)
    original = open(two, "rb").read()
    log = open(os.path.join(home, "program.log"), "w")
    proc = None
    try:
        # 1. Marks made, the page changed, saved: in the file, and shown when opened again.
        proc = start(bindir, env, two, log)
        if proc.poll() is not None:
            return ["KvImage ended at its start (exit code %s)" % proc.returncode]
        tool(env, "l")  # 直線(&L)
        drag(env, (40, 60), (300, 60))
        tool(env, "r")  # 四角形(&R)
        drag(env, (40, 200), (160, 260))
        if not make_text_stamp(env, "S1", "OK"):
            failures.append("the stamp dialogs did not show")
        tool(env, "p")  # スタンプ(&P): a press places the stamp in use
        xdotool(env, "mousemove", "--sync", str(PAGE[0] + 60), str(PAGE[1] + 110), "click", "1")
        time.sleep(0.3)
        if pixel(env, home, (75, 120), os.environ.get("KV_GRAB_STAMPED"), size=31) == 255:
            failures.append("the stamp placed does not show")
        tool(env, "s")  # 文字列(&S): a press opens the text's edit there
        xdotool(env, "mousemove", "--sync", str(PAGE[0] + 220), str(PAGE[1] + 180), "click", "1")
        time.sleep(0.5)
        xdotool(env, "type", "--delay", "50", "ABC")
        tool(env, "e")  # 編集(&E)
        # A press on the page beside the edit sets the text.
        xdotool(env, "mousemove", "--sync", str(PAGE[0] + 380), str(PAGE[1] + 20), "click", "1")
        time.sleep(0.3)
        if pixel(env, home, (240, 195), size=31) == 255:
            failures.append("the text typed does not show")
        if pixel(env, home, (150, 60), os.environ.get("KV_GRAB_DRAWN")) == 255:
            failures.append("the line drawn does not show")
        keys(env, "alt+p", "n")  # ページ(&P) > 次のページ(&N)
        time.sleep(0.5)
        if open(two, "rb").read() != original:
            failures.append("showing page 2 wrote the marks into the file before any save")
        if pixel(env, home, (150, 60)) != 255:
            failures.append("page 2 shows the marks of page 1")
        keys(env, "alt+f", "s")  # ファイル(&F) > 上書き保存(&S)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not has_mark_block(two):
            time.sleep(0.3)
        if not has_mark_block(two):
            failures.append("saving wrote no marks into the file")
        keys(env, "alt+f", "x")  # 終了(&X): saved, nothing to ask
        if not wait_end(proc):
            failures.append("KvImage did not end after a save and 終了")
        proc = start(bindir, env, two, log)
        time.sleep(0.3)
        pixel(env, home, (0, 0), os.environ.get("KV_GRAB_REOPENED"))
        for what, at, size in (("line", (150, 60), 7), ("rectangle", (40, 230), 7), ("text", (240, 195), 31),
                               ("stamp", (75, 120), 31)):
            if pixel(env, home, at, size=size) == 255:
                failures.append("opened again, page 1 shows no %s" % what)
        keys(env, "alt+f", "x")
        if not wait_end(proc):
            failures.append("KvImage did not end on 終了 after opening")

        # 2. A mark made, the page changed, closed with いいえ: the file as it was.
        shutil.copyfile(two, two + ".saved")
        before = open(two, "rb").read()
        proc = start(bindir, env, two, log)
        tool(env, "l")
        drag(env, (40, 120), (300, 120))
        keys(env, "alt+p", "n")
        time.sleep(0.5)
        main = xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Image$")
        keys(env, "alt+f", "x")
        # The question about the changes: "いいえ(&N)" answered on its keyboard.
        question = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not question:
            question = [w for w in xdotool(env, "search", "--onlyvisible", "--name", ".*") if w not in main]
            time.sleep(0.2)
        if not question:
            failures.append("closing with changes asked nothing")
        else:
            xdotool(env, "windowfocus", "--sync", question[-1])
            keys(env, "alt+n")
        if not wait_end(proc):
            failures.append("KvImage did not end after いいえ")
        if open(two, "rb").read() != before:
            failures.append("closing with いいえ changed the file")
    finally:
        if proc is not None:
            end_program(proc, log, home, failures)
        else:
            log.close()
            shutil.rmtree(home, ignore_errors=True)
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvImage: "))
