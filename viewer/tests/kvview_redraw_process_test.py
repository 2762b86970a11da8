#!/usr/bin/env python3
"""What KvView's window shows after a change made in place, as a person makes it on a virtual X
display with the display's pointer and keys: after each road the window's pixels are grabbed from
the screen, the page is saved (Ctrl+S) and the two are compared.

- burn: a filled rectangle drawn with 塗りつぶし四角形, then 編集情報の一括イメージ化; then the
  marks' area is selected and copied, and the clipboard's image is compared with the screen's;
- paste: the square selected, copied and pasted, the piece placed by an erase of another area (OK
  to the question whether the pieces go into the page);
- erase: the square selected and erased (選択範囲の内側消去), then the page dragged with the hand.

    kvview_redraw_process_test.py BINDIR RECEIVER [GRAB]

RECEIVER: the test's drop receiver program (it reads the clipboard). GRAB: a PNG kept of the screen
after 一括イメージ化.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvview_screen import Picture, Program, Shot, magenta, run_on_display, xdotool  # noqa: E402

# Pixels of the page that may differ between screen and file: the dashed frames of a selection.
SLACK = 2500


def make_page(path):
    subprocess.run(["convert", "-size", "600x400", "xc:white", "-fill", "magenta", "-draw", "rectangle 200,150 299,249",
                    "-units", "PixelsPerInch", "-density", "100", "-type", "TrueColor", "-depth", "8", "-compress",
                    "none", path], check=True)


def differing(shot, origin, picture, area=None):
    """Pixels of picture (within area of it) that the screen at origin shows otherwise."""
    left, top, right, bottom = area or (0, 0, picture.width - 1, picture.height - 1)
    n = 0
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            a, b = shot.pixel(origin[0] + x, origin[1] + y), picture.pixel(x, y)
            if max(abs(a[i] - b[i]) for i in range(3)) > 48:
                n += 1
    return n


def answer(view, known):
    """Return to a question that came up since the windows known were listed."""
    asked = [w for w in xdotool(view.env, "search", "--onlyvisible", "--name", ".*") if w not in known]
    if asked:
        xdotool(view.env, "windowfocus", "--sync", asked[0])
        xdotool(view.env, "key", "Return")
        time.sleep(1.5)
    return bool(asked)


def compare_with_saved(view, page, origin, what, failures, keep=None):
    """The window as it stands, then the page saved (Ctrl+S): the two must agree."""
    shot = Shot(view.env, keep)
    known = xdotool(view.env, "search", "--onlyvisible", "--name", ".*")
    view.key("ctrl+s")
    time.sleep(1.5)
    answer(view, known)
    n = differing(shot, origin, Picture(page))
    if n > SLACK:
        failures.append("%s: %d pixels of the window differ from the saved page" % (what, n))
    return shot


def select_square(view, origin):
    # 編集情報(&A) > 四角形指定(&S): the second item of that key.
    view.key("alt+a", "s", "s", "Return")
    view.drag((origin[0] + 190, origin[1] + 140), (origin[0] + 310, origin[1] + 260))


def road(bindir, receiver, display, name, grab):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-redraw-")
    page = os.path.join(home, "page.tif")
    make_page(page)
    view = Program(bindir, display, [page], home=home)
    try:
        if not view.main:
            return ["%s: no main window (exit code %s)" % (name, view.proc.poll())]
        time.sleep(2)
        square = Shot(view.env).box_of(magenta)
        if not square:
            return ["%s: the page's square is not on the screen" % name]
        origin = (square[0] - 200, square[1] - 150)
        if name == "burn":
            view.key("alt+a", "g")
            view.drag((origin[0] + 350, origin[1] + 40), (origin[0] + 500, origin[1] + 140))
            view.key("alt+a", "m")
            time.sleep(1)
            shot = compare_with_saved(view, page, origin, name, failures, grab)
            # What the window shows of the marks is what a copy of their area holds.
            view.key("alt+a", "s", "s", "Return")
            view.drag((origin[0] + 330, origin[1] + 20), (origin[0] + 520, origin[1] + 160))
            view.key("ctrl+c")
            time.sleep(0.5)
            out = os.path.join(home, "clipboard.png")
            subprocess.run([receiver, "--clipboard", out], env=view.env, timeout=30)
            if not os.path.exists(out) or os.path.getsize(out) == 0:
                failures.append("copy: the clipboard holds no image")
            else:
                copied = Picture(out)
                n = differing(shot, (origin[0] + 330, origin[1] + 20), copied,
                              (3, 3, copied.width - 4, copied.height - 4))
                if n > copied.width * copied.height // 50:
                    failures.append("copy: %d of %d pixels of the copy differ from the window's" % (
                        n, copied.width * copied.height))
        elif name == "paste":
            select_square(view, origin)
            view.key("ctrl+c", "ctrl+v")
            time.sleep(1)
            # An erase elsewhere places the piece first: OK to the question.
            view.drag((origin[0] + 400, origin[1] + 280), (origin[0] + 500, origin[1] + 360))
            known = xdotool(view.env, "search", "--onlyvisible", "--name", ".*")
            view.key("alt+i", "i")
            time.sleep(1)
            if not answer(view, known):
                failures.append("paste: no question whether the piece goes into the page")
            compare_with_saved(view, page, origin, name, failures)
        elif name == "erase":
            select_square(view, origin)
            view.key("alt+i", "i")
            # The hand again (the area tool chosen a second time), and the page dragged with it.
            view.key("alt+a", "s", "s", "Return")
            view.drag((origin[0] + 500, origin[1] + 300), (origin[0] + 540, origin[1] + 330))
            time.sleep(1)
            compare_with_saved(view, page, origin, name, failures)
        if view.proc.poll() is not None:
            failures.append("%s: ended (exit code %s)" % (name, view.proc.returncode))
    finally:
        view.end(failures)
    return failures


def run(bindir, receiver, display, grab):
    failures = []
    for name in ("burn", "paste", "erase"):
        failures += road(bindir, receiver, display, name, grab)
    return failures


def main():
    return run_on_display(__doc__, run, words=2, optional=1)


if __name__ == "__main__":
    sys.exit(main())
