#!/usr/bin/env python3
"""A desk document shown by the image program, as a person does it on a real display: the desk
(KvraMan) holds one document of two pages (page 1 black on its left half, page 2 white).

  1. A double click on its tile opens KvImage with the document (not the page files in the
     viewer): KvImage's window shows with a live next-page button. When KvImage ends, the desk
     collects it: no zombie of it stays while the desk runs.
  2. The person selects it (Ctrl+A on the desk) and presses the output bar's "画像表示" button,
     found by its text in the desk's button map (KV_UI_MAP). KvImage opens with the document: its
     window shows, page 1 is on the screen (the black half), and its bars tell a document of more
     than one page shown at its first (the previous-page button greyed, the next-page button live).

    kvraman_image_display_process_test.py BINDIR
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import SCREEN, end_program, run_on_display  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk_screen import make_document, buttons, show_all_in_image, wait_button, wait_for, xdotool, desk_user, end_desk  # noqa: E402

WAIT = 120
PAGE_PREV, PAGE_NEXT = 32796, 32795


def black_box(env, home, box):
    """The box of the screen's black area (rows of at least 40 black pixels in a run) inside box
    (left, top, right, bottom), or None. A window not painted yet is black from top to bottom: a
    black area of more than half the box's height is not a page's half, and is not taken."""
    screen = os.path.join(home, "screen.png")
    subprocess.run(["import", "-window", "root", screen], env=env, capture_output=True)
    left, top, right, bottom = box
    gray = subprocess.run(["convert", screen, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                           "-colorspace", "Gray", "-depth", "8", "gray:-"], capture_output=True).stdout
    width, run = right - left, b"\x00" * 40
    found = [(y, gray.find(run, y * width, (y + 1) * width) - y * width) for y in range(len(gray) // width)]
    found = [(y, x) for y, x in found if x >= 0]
    if len(found) < 20:
        return None
    ys, xs = [y for y, _ in found], [x for _, x in found]
    if max(ys) - min(ys) > (bottom - top) // 2:
        return None
    return (left + min(xs), top + min(ys), left + min(xs) + 40, top + max(ys) + 1)


def zombie(pid):
    """Whether the process is a zombie (ended, not collected by its parent)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return False


def open_by_double_click(env, mapdir, home, failures):
    """Step 1: a double click on the tile opens KvImage; it ends and leaves no zombie."""
    desk = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Veduriz \\(rirevev\\)"))
    if not desk:
        failures.append("the desk's window does not show")
        return
    values = dict(v.split("=") for v in xdotool(env, "getwindowgeometry", "--shell", desk[0]) if "=" in v)
    x, y, w, h = int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])
    tile = wait_for(lambda: black_box(env, home, (x + w // 4, y, min(x + w, SCREEN[0]), min(y + h, SCREEN[1]))), 30, 0.5)
    if not tile:
        failures.append("the document's tile (its page's black half) does not show")
        return
    # The desk settled first; a double click the desk took for two clicks (a busy display) is
    # given once more.
    time.sleep(1)
    image = None
    for _ in range(2):
        xdotool(env, "mousemove", "--sync", str((tile[0] + tile[2]) // 2), str((tile[1] + tile[3]) // 2),
                "click", "--repeat", "2", "--delay", "60", "1")
        image = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro (Image|DarezIrovad)"),
                         20)
        if image:
            break
    if image and not xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Image"):
        image = None
    if not image:
        viewer = xdotool(env, "search", "--onlyvisible", "--name", "^Kelvara Pro DarezIrovad")
        failures.append("a double click on the tile opened no KvImage window%s" %
                        (" (the viewer opened)" if viewer else ""))
        for v in viewer:
            pid = xdotool(env, "getwindowpid", v)
            if pid:
                os.kill(int(pid[0]), signal.SIGTERM)
        return
    if wait_button(mapdir, "KvImage", lambda b: b["command"] == PAGE_NEXT and b["enabled"], 60) is None:
        failures.append("KvImage opened by the double click has no live next-page button: not the document")
    pid = xdotool(env, "getwindowpid", image[0])
    if not pid:
        failures.append("KvImage's window tells no process")
        return
    pid = int(pid[0])
    os.kill(pid, signal.SIGTERM)
    wait_for(lambda: not os.path.exists("/proc/%d" % pid) or zombie(pid), 20, 0.2)
    time.sleep(1)
    if zombie(pid):
        failures.append("KvImage started by the double click stays a zombie after its end")
    wait_for(lambda: not xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Image"), 20, 0.3)
    if os.path.exists(os.path.join(mapdir, "KvImage.json")):
        os.remove(os.path.join(mapdir, "KvImage.json"))


def run(bindir, display):
    bindir = os.path.abspath(bindir)
    failures = []
    home, user, mapdir, env, desk = desk_user("kv-desk-image-", display)
    pages = [os.path.join(home, "p1.tif"), os.path.join(home, "p2.tif")]
    subprocess.run(["convert", "-size", "400x300", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 199,299",
                    "-units", "PixelsPerInch", "-density", "100", "-type", "Grayscale", "-depth", "8", pages[0]],
                   check=True)
    subprocess.run(["convert", "-size", "400x300", "xc:white", "-units", "PixelsPerInch", "-density", "100",
                    "-type", "Grayscale", "-depth", "8", pages[1]], check=True)
    if not make_document(bindir, os.path.join(desk, "Letter.htm"), pages):
        return ["the test's desk document could not be made"]
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "KvraMan")], cwd=bindir, env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    image_pid = None
    try:
        open_by_double_click(env, mapdir, home, failures)
        opened = show_all_in_image(env, mapdir, failures)
        if opened is None:
            return failures
        window, image_pid = opened
        # Its bars: a document of several pages at its first.
        nxt = wait_button(mapdir, "KvImage", lambda b: b["command"] == PAGE_NEXT and b["enabled"], 60)
        prev = wait_button(mapdir, "KvImage", lambda b: b["command"] == PAGE_PREV, 10)
        if nxt is None:
            failures.append("KvImage's next-page button is not live: the document's second page is missing")
        if prev is None or prev["enabled"]:
            failures.append("KvImage's previous-page button is live: it does not show the first page")
        # Page 1 on the screen: its black half left of its white half, right of the page list.
        geometry = xdotool(env, "getwindowgeometry", "--shell", window)
        values = dict(v.split("=") for v in geometry if "=" in v)
        left, top = int(values.get("X", 0)), int(values.get("Y", 0))
        width, height = int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))
        seen = False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not seen:
            # A black square and a white square of the page side by side somewhere in the window.
            screen = os.path.join(home, "screen.png")
            subprocess.run(["import", "-window", "root", screen], env=env, capture_output=True)
            gray = subprocess.run(["convert", screen, "-crop", "%dx%d+%d+%d" % (width, height, left, top),
                                   "-colorspace", "Gray", "-depth", "8", "gray:-"], capture_output=True).stdout
            black, white = b"\x00" * 150, b"\xff" * 150
            for y in range(0, len(gray) // max(width, 1)):
                row = gray[y * width:(y + 1) * width]
                at = row.find(black + b"\x00" * 40 + b"\x00" * 5)
                if at >= 0 and row.find(white, at + 190, at + 220 + 150) >= 0:
                    seen = True
                    break
            time.sleep(0.5)
        grab = os.environ.get("KV_GRAB_IMAGE_DISPLAY")
        if grab:
            subprocess.run(["cp", os.path.join(home, "screen.png"), grab])
        if not seen:
            failures.append("KvImage does not show page 1 (its black half beside its white half)")
    finally:
        end_desk(proc, log, home, failures, image_pid)
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvraMan: "))
