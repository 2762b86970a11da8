#!/usr/bin/env python3
"""Page windows a person can see, on a virtual X display: KvView opens a file of three pages in
multi-page mode, then a second start hands it another file. Each page is a plain colour of its own.
Every page window stands inside the main window's page area, as opened and when brought to the
front through the ウィンドウ menu's list (by its number key): its colour shows and stops short of
the main window's right and bottom edges. 開く's dialog lists a folder's files with their sizes,
kinds and times whole and in Japanese (read back by tesseract).

With those page windows open, イメージ > つなぎ合わせ over a pasted piece still floating: a yellow square
of the later page is selected, copied and pasted (the piece floats at the page's corner). The
command asks first whether the piece goes into the page; answered キャンセル, no wizard opens; asked
again and answered OK, the wizard opens over the page with the piece placed. After the wizard is
cancelled, 上書き保存 asks nothing more of the piece and the file holds it.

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
WIZARD = "つなぎ合わせ(ステッチング)"
# Message 5634, asked before pasted pieces go into the page.
PIECES = "貼り付けた画像が確定していません"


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


def yellow(r, g, b):
    return r > 240 and g > 240 and b < 16


def said(view):
    view.log.flush()
    with open(os.path.join(view.home, "program.log"), encoding="utf-8", errors="replace") as f:
        return f.read()


def new_window(view, known, seconds=8):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = [w for w in xdotool(view.env, "search", "--onlyvisible", "--name", ".*") if w not in known]
        if found:
            time.sleep(0.5)
            return found[0]
        time.sleep(0.25)
    return None


def title(view, window):
    return subprocess.run(["xdotool", "getwindowname", window], env=view.env, capture_output=True,
                          text=True).stdout.strip()


def stitch(view, known):
    """イメージ(&I) > つなぎ合わせ(&B): the window that comes up (None for none)."""
    view.key("alt+i", "b")
    return new_window(view, known)


def stitch_over_piece(view, path, failures):
    """The later page's yellow square selected, copied and pasted; the stitching command asked
    twice: キャンセル to its question, then OK."""
    x, y, w, h = geometry(view.env, view.main)
    square = Shot(view.env).box_of(yellow, (x, y + BARS, x + w - 1, y + h - 1))
    if not square:
        failures.append("stitching: the later page's yellow square is not on the screen")
        return
    view.key("alt+a", "s", "s", "Return")  # 編集情報(&A) > 四角形指定(&S)
    view.drag((square[0] - 10, square[1] - 10), (square[2] + 10, square[3] + 10))
    view.key("ctrl+c", "ctrl+v")
    time.sleep(1)
    known = xdotool(view.env, "search", "--onlyvisible", "--name", ".*")
    asked = said(view).count(PIECES)
    window = stitch(view, known)
    if window and title(view, window) == WIZARD:
        failures.append("stitching: the wizard opened at once, with the pasted piece still floating")
        view.key("Escape")
        return
    if not window or said(view).count(PIECES) != asked + 1:
        failures.append("stitching: no question whether the pasted piece goes into the page")
        return
    xdotool(view.env, "windowfocus", "--sync", window)
    xdotool(view.env, "key", "Escape")  # キャンセル
    time.sleep(1.5)
    opened = [w for w in xdotool(view.env, "search", "--onlyvisible", "--name", "^" + WIZARD + "$")]
    if opened:
        failures.append("stitching: answered キャンセル, the wizard opened all the same")
        xdotool(view.env, "windowfocus", "--sync", opened[0])
        xdotool(view.env, "key", "Escape")
        return
    window = stitch(view, known)
    if not window or title(view, window) == WIZARD:
        failures.append("stitching: asked again, no question came (%r)" % (window and title(view, window)))
    else:
        xdotool(view.env, "windowfocus", "--sync", window)
        xdotool(view.env, "key", "Return")  # OK
        wizard = new_window(view, known)
        if not wizard or title(view, wizard) != WIZARD:
            failures.append("stitching: answered OK, the wizard did not open (%r)" % (wizard and title(view, wizard)))
        if wizard:
            xdotool(view.env, "windowfocus", "--sync", wizard)
            xdotool(view.env, "key", "Escape")
            time.sleep(1)
    # The piece went into the page before the wizard: the save asks nothing of it.
    asked = said(view).count(PIECES)
    before = os.stat(path).st_mtime_ns
    view.key("ctrl+s")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and os.stat(path).st_mtime_ns == before:
        box = new_window(view, known, 0.5)
        if box:
            xdotool(view.env, "windowfocus", "--sync", box)
            xdotool(view.env, "key", "Return")
    if said(view).count(PIECES) != asked:
        failures.append("stitching: the pasted piece was still floating after the wizard (the save asked)")
    corner = subprocess.run(["convert", path, "-crop", "1x1+60+60", "-depth", "8", "txt:-"], capture_output=True,
                            text=True).stdout
    if "#FFFF00" not in corner.upper():
        failures.append("stitching: the saved page does not hold the pasted piece (%s)" % corner.strip()[-40:])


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
    subprocess.run(["convert", "-size", "500x700", "xc:blue", "-fill", "yellow", "-draw", "rectangle 100,100 199,199",
                    "-units", "PixelsPerInch", "-density", "100", "-type", "TrueColor", "-depth", "8", "-compress",
                    "none", other], check=True)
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
        later = "blue" in shown(view, ("blue",), "the later file", failures)
        if not later:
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
        if later:
            stitch_over_piece(view, other, failures)
        if view.proc.poll() is not None:
            failures.append("ended (exit code %s)" % view.proc.returncode)
    finally:
        view.end(failures)
    return failures


def main():
    return run_on_display(__doc__, run, words=1, optional=1)


if __name__ == "__main__":
    sys.exit(main())
