#!/usr/bin/env python3
"""Page windows a person can see, on a virtual X display: KvView opens a file of three pages in
multi-page mode, then a second start hands it another file. Each page is a plain colour of its own.
Every page window stands inside the main window's page area, as opened and when brought to the
front through the ウィンドウ menu's list (by its number key): its colour shows and stops short of
the main window's right and bottom edges. 開く's dialog lists a folder's files with their sizes,
kinds and times whole and in Japanese (read back by tesseract).

    kvview_windows_process_test.py BINDIR [GRAB]

GRAB: a PNG kept of the screen after the three pages opened.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvview_screen import Program, Shot, geometry, run_on_display, wait_window, xdotool  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
import filelist_screen  # noqa: E402

COLOURS = {
    "magenta": lambda r, g, b: r > 240 and g < 16 and b > 240,
    "cyan": lambda r, g, b: r < 16 and g > 240 and b > 240,
    "lime": lambda r, g, b: r < 16 and g > 240 and b < 16,
    "blue": lambda r, g, b: r < 16 and g < 16 and b > 240,
}
# Below the main window's menus and bars.
BARS = 100


def page(path, colour, size):
    subprocess.run(["convert", "-size", size, "xc:" + colour, "-units", "PixelsPerInch", "-density", "100", "-type",
                    "TrueColor", "-depth", "8", "-compress", "none", path], check=True)


def shown(view, colours, what, failures, keep=None):
    """The colours whose page shows (at least 40 x 40 pixels); each must stop short of the main
    window's right and bottom edges, inside the page window standing wholly in sight."""
    x, y, w, h = geometry(view.env, view.main)
    shot = Shot(view.env, keep)
    seen = set()
    for colour in colours:
        box = shot.box_of(COLOURS[colour], (x, y + BARS, x + w - 1, y + h - 1))
        if not box:
            continue
        if box[2] - box[0] >= 40 and box[3] - box[1] >= 40:
            seen.add(colour)
        if box[2] >= x + w - 12 or box[3] >= y + h - 12:
            failures.append("%s: the %s page's window runs out of sight (its page shows at %s, the main window "
                            "is %s)" % (what, colour, box, (x, y, x + w - 1, y + h - 1)))
    return seen


def bring(view, number):
    """ウィンドウ(&W) > the page window of that number."""
    view.key("alt+w", str(number))
    time.sleep(0.8)


def run(bindir, display, grab):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-windows-")
    parts = []
    for i, colour in enumerate(("magenta", "cyan", "lime")):
        parts.append(os.path.join(home, "p%d.tif" % i))
        page(parts[-1], colour, "900x600")
    three = os.path.join(home, "three.tif")
    subprocess.run(["tiffcp", *parts, three], check=True)
    other = os.path.join(home, "other.tif")
    page(other, "blue", "500x700")
    view = Program(bindir, display, [three], home=home)
    try:
        if not view.main:
            failures.append("no main window (exit code %s)" % view.proc.poll())
            return failures
        time.sleep(3)
        pages = ("magenta", "cyan", "lime")
        seen = shown(view, pages, "opened", failures, grab)
        for number in (1, 2, 3):
            bring(view, number)
            seen |= shown(view, pages, "window %d brought up" % number, failures)
        if seen != set(pages):
            failures.append("pages never seen: %s" % sorted(set(pages) - seen))
        # A second start hands its file to this one.
        second = subprocess.run([os.path.join(bindir, "KvView"), other], env=view.env, capture_output=True,
                                timeout=60)
        if second.returncode != 0:
            failures.append("the second start ended with %d" % second.returncode)
        time.sleep(3)
        if "blue" not in shown(view, ("blue",), "the later file", failures):
            failures.append("the later file's page does not show")
        # 開く (Ctrl+O): its list shows a folder's files with sizes, kinds and times whole and in
        # Japanese; put away with Escape.
        known = xdotool(view.env, "search", "--onlyvisible", "--name", ".*")
        view.key("ctrl+o")
        dialog = wait_window(view.env, view.proc, time.monotonic() + 20, ".*", known)
        if not dialog:
            failures.append("開く showed no dialog")
        else:
            keep = os.environ.get("KV_GRAB_FILE_DIALOG")
            filelist_screen.check_dialog(view.env, dialog, filelist_screen.make_folder(os.path.join(home, "shown")),
                                         "開く", failures, keep and os.path.join(keep, "kvview-open-dialog.png"))
            if not filelist_screen.close_dialog(view.env, dialog):
                failures.append("開く's dialog does not go with Escape")
        if view.proc.poll() is not None:
            failures.append("ended (exit code %s)" % view.proc.returncode)
    finally:
        view.end(failures)
    return failures


def main():
    return run_on_display(__doc__, run, words=1, optional=1)


if __name__ == "__main__":
    sys.exit(main())
