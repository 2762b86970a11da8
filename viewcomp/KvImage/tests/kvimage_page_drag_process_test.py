#!/usr/bin/env python3
"""Pages reordered by a drag in KvImage's page list, as a person does it on a real display: KvImage
is started with a TIFF of three white pages of different widths (400, 300 and 200 pixels) on a
virtual X display without a window manager; the pointer presses page 3's thumbnail, moves over
page 1's and lets go (xdotool). The page list then shows page 3 first, and 上書き保存 writes the
file in that order: 200, 400, 300. After 終了 the document's work folder (temp/~Ol...) is gone: the
finished drag holds nothing of it.

    kvimage_page_drag_process_test.py BINDIR
"""

import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdisplay import SCREEN, end_program, run_on_display  # noqa: E402
import kvimage_marks_process_test as marks  # noqa: E402

WIDTHS = [400, 300, 200]


def thumbnails(env, folder, right):
    """The page list's thumbnails on the screen, top to bottom: (left, top, right, bottom) of each
    white box left of `right` (the page view's left edge)."""
    screen = os.path.join(folder, "screen.png")
    subprocess.run(["import", "-window", "root", screen], env=env, capture_output=True)
    gray = subprocess.run(["convert", screen, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                          capture_output=True).stdout
    boxes, start, span = [], None, None
    for y in range(SCREEN[1]):
        row = gray[y * SCREEN[0]:y * SCREEN[0] + right - 10]
        at = row.find(b"\xff" * 40)
        if at >= 0:
            end = row.rfind(b"\xff" * 5) + 5
            if start is None:
                start, span = y, (at, end)
            else:
                span = (min(span[0], at), max(span[1], end))
        elif start is not None:
            if y - start >= 20:
                boxes.append((span[0], start, span[1], y))
            start = None
    return boxes


def page_widths(path):
    out = subprocess.run(["tiffinfo", path], capture_output=True, text=True).stdout
    return [int(line.split("Image Width:")[1].split()[0]) for line in out.splitlines() if "Image Width:" in line]


def run(bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-kvimage-drag-")
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    three = os.path.join(home, "three.tif")
    subprocess.run(["convert"] + [a for w in WIDTHS for a in ("-size", "%dx300" % w, "xc:white")] +
                   ["-units", "PixelsPerInch", "-density", "100", "-type", "Grayscale", "-depth", "8",
                    "-compress", "none", three], check=True)
    log = open(os.path.join(home, "program.log"), "w")
    proc = None
    try:
        proc = marks.start(bindir, env, three, log)
        if proc.poll() is not None:
            return ["KvImage ended at its start (exit code %s)" % proc.returncode]
        boxes = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and len(boxes) != 3:
            boxes = thumbnails(env, home, marks.PAGE[0])
            time.sleep(0.3)
        if len(boxes) != 3:
            return ["the page list shows %d thumbnails, not 3: %s" % (len(boxes), boxes)]
        centre = [((b[0] + b[2]) // 2, (b[1] + b[3]) // 2) for b in boxes]
        # Page 3 pressed, carried over page 1 in small steps, let go there.
        xdotool = marks.xdotool
        xdotool(env, "mousemove", "--sync", str(centre[2][0]), str(centre[2][1]))
        xdotool(env, "mousedown", "1")
        time.sleep(0.2)
        for i in range(1, 11):
            x = centre[2][0] + (centre[0][0] - centre[2][0]) * i // 10
            y = centre[2][1] + (centre[0][1] - centre[2][1]) * i // 10
            xdotool(env, "mousemove", "--sync", str(x), str(y))
            time.sleep(0.1)
        time.sleep(0.3)
        xdotool(env, "mouseup", "1")
        time.sleep(1.0)
        after = thumbnails(env, home, marks.PAGE[0])
        grab = os.environ.get("KV_GRAB_PAGE_DRAG")
        if grab:
            subprocess.run(["cp", os.path.join(home, "screen.png"), grab])
        widths = [b[2] - b[0] for b in after]
        # Page 3, the narrowest, stands first.
        if len(widths) != 3 or not widths[0] < min(widths[1], widths[2]):
            failures.append("after the drag the page list does not show page 3 first (thumbnail widths %s)" % widths)
        marks.keys(env, "alt+f", "s")  # ファイル > 上書き保存
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and page_widths(three) != [200, 400, 300]:
            time.sleep(0.3)
        if page_widths(three) != [200, 400, 300]:
            failures.append("the saved file's pages are %s, not 200, 400, 300" % page_widths(three))
        marks.keys(env, "alt+f", "x")
        if not marks.wait_end(proc):
            failures.append("KvImage did not end after the save and 終了")
        else:
            left = glob.glob(os.path.join(home, "user", "temp", "~Ol*"))
            if left:
                failures.append("after 終了 the document's work folder is left: %s" % left)
    finally:
        if proc is not None:
            end_program(proc, log, home, failures)
        else:
            log.close()
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvImage: "))
