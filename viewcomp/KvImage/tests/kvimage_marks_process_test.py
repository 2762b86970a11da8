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
  3. The same by the bars: the tools, the stamp settings, the next page and the save are the
     buttons a person sees (found by their commands in the program's button map, KV_UI_MAP,
     wherever the bars put them). With the straight line chosen, a click on the grey beside the
     page makes no mark. Opened again, page 1 shows the line, the stamp and the text, and nothing
     at the page's edges.

    kvimage_marks_process_test.py BINDIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, run_on_display  # noqa: E402

WAIT = 120
# The page's top-left corner on the screen, at 100 %: found on the screen once KvImage shows it
# (right of the page list, below the menu and the bars, wherever they end).
PAGE = (0, 0)
# The 400 x 300 white pages of the test.
PAGE_SIZE = (400, 300)
# Commands of KvImage's buttons.
LINE, STAMP, TEXT, SELECT, STAMP_SETTINGS, NEXT_PAGE, SAVE = 32993, 32906, 32994, 32990, 32917, 32795, 32800


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def keys(env, *sequence):
    # A menu takes the keyboard a moment after it opens (longer on a busy machine).
    for k in sequence:
        xdotool(env, "key", k)
        time.sleep(0.3)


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


def darkest(env, folder, left, top, width, height):
    """The darkest grey level of the screen in a rectangle of the page."""
    screen = os.path.join(folder, "screen.png")
    subprocess.run(["import", "-window", "root", screen], env=env, check=True, capture_output=True)
    out = subprocess.run(["convert", screen, "-crop", "%dx%d+%d+%d" % (width, height, PAGE[0] + left, PAGE[1] + top),
                          "-colorspace", "Gray", "-format", "%[fx:int(255*minima)]", "info:"], capture_output=True,
                         text=True).stdout
    return int(out.strip() or "-1")


def edges_blank(env, folder):
    """Whether the page's right and bottom edges (their last 4 pixels) show nothing."""
    w, h = PAGE_SIZE
    return darkest(env, folder, w - 4, 0, 4, h) == 255 and darkest(env, folder, 0, h - 4, w, 4) == 255


def find_page(env, folder):
    """The top-left corner on the screen of the white page shown, or None: the first row holding
    a white run as wide as the page."""
    screen = os.path.join(folder, "screen.png")
    if subprocess.run(["import", "-window", "root", screen], env=env, capture_output=True).returncode != 0:
        return None
    gray = subprocess.run(["convert", screen, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                          capture_output=True).stdout
    width = 1280
    run = b"\xff" * (PAGE_SIZE[0] - 2)
    for y in range(len(gray) // width):
        at = gray.find(run, y * width, (y + 1) * width)
        if at >= 0:
            return (at - y * width, y)
    return None


def shown_buttons(mapdir):
    try:
        with open(os.path.join(mapdir, "KvImage.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return []


def button(mapdir, command, seconds):
    """The centre on the screen of KvImage's enabled button for a command, from its button map;
    None when no such button shows."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for b in shown_buttons(mapdir):
            if b["command"] == command and b["enabled"]:
                return (b["x"] + b["width"] // 2, b["y"] + b["height"] // 2)
        time.sleep(0.2)
    return None


def press(env, mapdir, command, failures):
    """A click on the button of a command; False (and a failure) when it does not show. A button
    a bar has no room for is behind the bar's "»" button, which a person opens first."""
    at = button(mapdir, command, 5)
    if at is None:
        for more in [b for b in shown_buttons(mapdir) if b["name"] == "qt_toolbar_ext_button"]:
            xdotool(env, "mousemove", "--sync", str(more["x"] + more["width"] // 2),
                    str(more["y"] + more["height"] // 2), "click", "1")
            at = button(mapdir, command, 3)
            if at is not None:
                break
            # Closed again by a second click on it.
            xdotool(env, "click", "1")
            time.sleep(0.3)
    if at is None:
        failures.append("no button for command %d shows in the bars" % command)
        return False
    xdotool(env, "mousemove", "--sync", str(at[0]), str(at[1]), "click", "1")
    time.sleep(0.3)
    return True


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
            global PAGE
            corner = None
            while time.monotonic() < deadline and corner is None:
                corner = find_page(env, os.path.dirname(path))
                time.sleep(0.3)
            PAGE = corner or PAGE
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


def make_text_stamp(env, name, text, open_settings=None):
    """注釈(&A) > スタンプの設定(&S)... (or `open_settings`), then テキストの作成(&T)...: a stamp
    named `name` that reads `text`, OK in both dialogs. False when a dialog did not show."""
    main = xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Image$")
    known = xdotool(env, "search", "--onlyvisible", "--name", ".*")
    if open_settings is None:
        keys(env, "alt+a", "s")
    elif not open_settings():
        return False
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

        # 3. The same by the bars.
        bar = os.path.join(home, "bar.tif")
        subprocess.run(
            ["convert", "-size", "400x300", "xc:white", "xc:white", "-units", "PixelsPerInch", "-density", "100",
             "-type", "Grayscale", "-depth", "8", "-compress", "none", bar], check=True)
        mapdir = os.path.join(home, "map")
        env["KV_UI_MAP"] = mapdir
        proc = start(bindir, env, bar, log)
        if press(env, mapdir, LINE, failures):
            drag(env, (40, 60), (300, 60))
        if not make_text_stamp(env, "S2", "OK", lambda: press(env, mapdir, STAMP_SETTINGS, failures)):
            failures.append("the stamp dialogs did not show from the bar")
        if press(env, mapdir, STAMP, failures):
            xdotool(env, "mousemove", "--sync", str(PAGE[0] + 60), str(PAGE[1] + 110), "click", "1")
            time.sleep(0.3)
        if press(env, mapdir, TEXT, failures):
            xdotool(env, "mousemove", "--sync", str(PAGE[0] + 220), str(PAGE[1] + 180), "click", "1")
            time.sleep(0.5)
            xdotool(env, "type", "--delay", "50", "XYZ")
            press(env, mapdir, SELECT, failures)
            xdotool(env, "mousemove", "--sync", str(PAGE[0] + 380), str(PAGE[1] + 20), "click", "1")
            time.sleep(0.3)
        # The straight line chosen, a click on the grey beside the page and below it.
        if press(env, mapdir, LINE, failures):
            for beside in ((PAGE_SIZE[0] + 150, 100), (200, PAGE_SIZE[1] + 60), (PAGE_SIZE[0] + 150, PAGE_SIZE[1] + 60)):
                xdotool(env, "mousemove", "--sync", str(PAGE[0] + beside[0]), str(PAGE[1] + beside[1]), "click", "1")
                time.sleep(0.2)
        pixel(env, home, (0, 0), os.environ.get("KV_GRAB_BAR_DRAWN"))
        if not edges_blank(env, home):
            failures.append("a click beside the page made a mark at its edge")
        for what, at, size in (("line", (150, 60), 7), ("text", (240, 195), 31), ("stamp", (75, 120), 31)):
            if pixel(env, home, at, size=size) == 255:
                failures.append("the %s made by the bar does not show" % what)
        if press(env, mapdir, NEXT_PAGE, failures):
            time.sleep(0.5)
            if pixel(env, home, (150, 60)) != 255:
                failures.append("the bar's next page shows the marks of page 1")
        if press(env, mapdir, SAVE, failures):
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and not has_mark_block(bar):
                time.sleep(0.3)
        if not has_mark_block(bar):
            failures.append("the bar's save wrote no marks into the file")
        keys(env, "alt+f", "x")
        if not wait_end(proc):
            failures.append("KvImage did not end after the bar's save and 終了")
        proc = start(bindir, env, bar, log)
        time.sleep(0.3)
        pixel(env, home, (0, 0), os.environ.get("KV_GRAB_BAR_REOPENED"))
        for what, at, size in (("line", (150, 60), 7), ("text", (240, 195), 31), ("stamp", (75, 120), 31)):
            if pixel(env, home, at, size=size) == 255:
                failures.append("opened again, page 1 shows no %s made by the bar" % what)
        if not edges_blank(env, home):
            failures.append("opened again, page 1 shows a mark at its edge")
        keys(env, "alt+f", "x")
        if not wait_end(proc):
            failures.append("KvImage did not end on 終了 after opening the file saved by the bar")
    finally:
        if proc is not None:
            end_program(proc, log, home, failures)
        else:
            log.close()
            shutil.rmtree(home, ignore_errors=True)
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvImage: "))
