#!/usr/bin/env python3
"""A drag of an area as a person does it on a virtual X display: KvView shows a page with a
magenta square; 四角形指定 (編集情報 menu, by its keys) and a rectangle dragged out around the square
with the display's pointer. A drag of the area out of KvView onto another program's window hands
that program the area's pixels. Then the button is pressed inside the area and the pointer moved
on within the page: while the button is held the area's outlines follow the pointer; on release
the area stands at its new place and its old place is white. Last a file is dragged from a file
manager's window (text/uri-list) onto KvView's window beside the page: KvView takes it and opens
it, as 開く would, and its page shows. KvView lives through all of them.

    kvview_drag_process_test.py BINDIR RECEIVER [GRAB]

RECEIVER: the test's drop receiver program (also the file manager's drag source). GRAB: a PNG kept
of the screen after the release.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvview_screen import (Picture, Program, Shot, dark, geometry, magenta, run_on_display, wait_window,  # noqa: E402
                           white)
from xdisplay import SCREEN  # noqa: E402

SHIFT = 150


def cyan(r, g, b):
    return r < 16 and g > 240 and b > 240


def file_dropped(view, receiver, home, failures):
    """A file manager's drag of a TIFF (its name with a space) onto KvView's page area beside the page
    window: the drop is taken as a copy and the file's cyan page shows in KvView."""
    dropped = os.path.join(home, "dropped page.tif")
    subprocess.run(["convert", "-size", "300x200", "xc:cyan", "-units", "PixelsPerInch", "-density", "100", "-type",
                    "TrueColor", "-depth", "8", "-compress", "none", dropped], check=True)
    x, y, w, h = geometry(view.env, view.main)
    corner = (20, SCREEN[1] - 230)
    source = subprocess.Popen([receiver, "--source", dropped, str(corner[0]), str(corner[1])], env=view.env,
                              stdout=subprocess.PIPE, text=True)
    try:
        if not wait_window(view.env, source, time.monotonic() + 30, "^drag source$"):
            failures.append("a file from a file manager: the file manager's window did not show")
            return
        time.sleep(0.5)
        view.drag((corner[0] + 100, corner[1] + 100), (x + w - 90, y + h - 70), steps=12)
        try:
            said, _ = source.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            said = ""
        if "dropped: copy" not in said:
            failures.append("a file from a file manager: KvView did not take the drop (%r)" % said.strip())
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not Shot(view.env).box_of(cyan, (x, y, x + w - 1, y + h - 1)):
            time.sleep(0.3)
        box = Shot(view.env).box_of(cyan, (x, y, x + w - 1, y + h - 1))
        if not box or box[2] - box[0] < 100 or box[3] - box[1] < 60:
            failures.append("a file from a file manager: its page does not show in KvView (%s)" % (box,))
    finally:
        if source.poll() is None:
            source.kill()
            source.wait()


def run(bindir, receiver, display, grab):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-drag-")
    page = os.path.join(home, "page.tif")
    subprocess.run(["convert", "-size", "600x400", "xc:white", "-fill", "magenta", "-draw", "rectangle 200,150 299,249",
                    "-units", "PixelsPerInch", "-density", "100", "-type", "TrueColor", "-depth", "8", "-compress",
                    "none", page], check=True)
    view = Program(bindir, display, [page], home=home)
    try:
        if not view.main:
            failures.append("no main window (exit code %s)" % view.proc.poll())
            return failures
        time.sleep(2)
        square = Shot(view.env).box_of(magenta)
        if not square:
            failures.append("the page's square is not on the screen")
            return failures
        left, top, right, bottom = square
        # 編集情報(&A) > 四角形指定(&S): the second item of that key.
        view.key("alt+a", "s", "s", "Return")
        view.drag((left - 10, top - 10), (right + 10, bottom + 10))
        if view.proc.poll() is not None:
            failures.append("ended while the rectangle was drawn (exit code %s)" % view.proc.returncode)
            return failures

        # Out of KvView onto another program: the area's pixels reach it.
        out = os.path.join(home, "dropped.png")
        x, y = 1050, 60
        other = subprocess.Popen([receiver, out, str(x), str(y)], env=view.env, stdout=subprocess.PIPE, text=True)
        try:
            if not wait_window(view.env, other, time.monotonic() + 30, "^drop receiver$"):
                failures.append("the drop receiver did not show")
            time.sleep(0.5)
            view.drag(((left + right) // 2, (top + bottom) // 2), (x + 100, y + 100), steps=12)
            try:
                said, _ = other.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                failures.append("the other program was given nothing")
                said = ""
            if not os.path.exists(out) or os.path.getsize(out) == 0:
                failures.append("the drop carried no image (%s)" % said.strip())
            else:
                # The area drawn 10 pixels around the square (at 1:1), the square in its middle.
                got = Picture(out)
                if not (115 <= got.width <= 125 and 115 <= got.height <= 125 and magenta(*got.pixel(60, 60))
                        and white(*got.pixel(3, 3))):
                    failures.append("the dropped image (%d x %d, %s in the middle) is not the area around the square" % (
                        got.width, got.height, got.pixel(got.width // 2, got.height // 2)))
        finally:
            if other.poll() is None:
                other.kill()
                other.wait()
        if view.proc.poll() is not None:
            failures.append("ended by the drag to another program (exit code %s)" % view.proc.returncode)
            return failures

        # The area's outline a step before the release: its top edge, SHIFT to the right.
        seen = {}

        def hold(step):
            if step == 6:
                shot = Shot(view.env)
                shift = SHIFT * 6 // 8
                edge = (left - 10 + shift + 5, top - 10, right + 10 + shift - 5, top - 10)
                seen["outline"] = max(shot.count(dark, (edge[0], edge[1] + d, edge[2], edge[3] + d)) for d in (-1, 0, 1))
                seen["width"] = edge[2] - edge[0] + 1
        middle = ((left + right) // 2, (top + bottom) // 2)
        view.drag(middle, (middle[0] + SHIFT, middle[1]), hold=hold)
        if view.proc.poll() is not None:
            failures.append("ended by the drag of the area (exit code %s)" % view.proc.returncode)
            return failures
        if seen.get("outline", 0) < seen.get("width", 1) // 4:
            failures.append("no outline followed the pointer (%s of %s pixels dark)" % (seen.get("outline"),
                                                                                        seen.get("width")))
        after = Shot(view.env, grab)
        moved = after.box_of(magenta)
        # (a pixel's rounding of the piece's outline aside)
        if not moved or max(abs(a - b) for a, b in zip(moved, (left + SHIFT, top, right + SHIFT, bottom))) > 1:
            failures.append("after the release the square stands at %s, not %s" % (
                moved, (left + SHIFT, top, right + SHIFT, bottom)))
        if after.count(magenta, (left, top, left + SHIFT - 1, bottom)):
            failures.append("the square's old place is not white")

        file_dropped(view, receiver, home, failures)
        if view.proc.poll() is not None:
            failures.append("ended by the drop of a file (exit code %s)" % view.proc.returncode)

    finally:
        view.end(failures)
    return failures


def main():
    return run_on_display(__doc__, run, words=2, optional=1)


if __name__ == "__main__":
    sys.exit(main())
