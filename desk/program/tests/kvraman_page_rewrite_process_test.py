#!/usr/bin/env python3
"""A desk document's page turned and saved by another program shows turned on the desk without a
reload, as a person sees it on a real display: the desk (KvraMan) shows a document of one page,
white with a black band along its top, and right beside it a white one. Another program (this test, the way the image program saves
a page it turned) writes the page turned a quarter to the right into a hidden work file beside the
page file, in the document's own folder, and renames it over the page file.

  1. Without F5 the tile's pixels on the screen change.
  2. What the tile then shows is what a reload (F5) shows: the page turned, wider than before and
     whole on the screen: the band along its right side, which reaches over its neighbour's
     place, is not under the neighbour. The folder's layout file keeps the tile as wide as it
     shows (its red frame once a right click has selected it). A click on the neighbour brings
     the neighbour up: the band's reach lies under it then.
  3. The road a person takes: the document selected (a right click on its tile), the output bar's 画像処理 opens its
     page in KvView, which turns it a quarter to the right (Ctrl+R) and saves it (Ctrl+S); while
     KvView still runs, the tile shows the band along the page's bottom.

    kvraman_page_rewrite_process_test.py BINDIR
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import SCREEN, end_program, run_on_display  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk_screen import make_document, buttons, wait_for, xdotool, desk_user, end_desk  # noqa: E402

WAIT = 120
# What a person waits for at most: the watch reports within seconds.
SEEN_WITHIN = 15


def screen(env, folder, box):
    """The grey pixels of the box (left, top, right, bottom) of the display, row by row."""
    png = os.path.join(folder, "screen.png")
    subprocess.run(["import", "-window", "root", png], env=env, capture_output=True)
    gray = subprocess.run(["convert", png, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                          capture_output=True).stdout
    if len(gray) < SCREEN[0] * SCREEN[1]:
        return []
    left, top, right, bottom = box
    return [gray[y * SCREEN[0] + left:y * SCREEN[0] + right] for y in range(top, bottom)]


def changed(a, b):
    """How many pixels differ between two grabs of one box."""
    if not a or not b:
        return -1
    return sum(1 for ra, rb in zip(a, b) for i in range(len(ra)) if ra[i] != rb[i])


def diff_box(a, b):
    """The bounding box (left, top, right, bottom) of the pixels that differ, or None."""
    xs, ys = [], []
    for y, (ra, rb) in enumerate(zip(a, b)):
        for x in range(len(ra)):
            if ra[x] != rb[x]:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


DARK = bytes(0x31 if v < 40 else 0x30 for v in range(256))


def red_box(env, folder, box):
    """The bounding box (screen pixels) of the pure red pixels in the box: a selected tile's
    frame; None when there are none."""
    png = os.path.join(folder, "screen.png")
    subprocess.run(["import", "-window", "root", png], env=env, capture_output=True)
    rgb = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True).stdout
    left, top, right, bottom = box
    xs, ys = [], []
    for y in range(top, bottom):
        row = rgb[(y * SCREEN[0] + left) * 3:(y * SCREEN[0] + right) * 3]
        at = row.find(b"\xff\x00\x00")
        while at >= 0:
            if at % 3 == 0:
                xs.append(left + at // 3)
                ys.append(y)
            at = row.find(b"\xff\x00\x00", at + 1)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def layout_width(desk, name):
    """The width of the document's rectangle in the folder's layout file, or None."""
    try:
        with open(os.path.join(desk, "Kvra.MIF"), encoding="utf-8", errors="replace") as f:
            sections = f.read().split("[")[1:]
    except OSError:
        return None
    for section in sections:
        values = dict(line.split("=", 1) for line in section.splitlines()[1:] if "=" in line)
        if values.get("NAME", "").lower() == name.lower():
            try:
                return int(values["RIGHT"]) - int(values["LEFT"])
            except (KeyError, ValueError):
                return None
    return None


def dark_box(rows, within):
    """The bounding box of the black areas inside `within` (pixels in a black 5 x 5 square: the
    thumbnail's frame and the scroll bars' arrows are no area), or None."""
    left, top, right, bottom = within
    masks = [int(rows[y][left:right].translate(DARK)[::-1], 2) for y in range(top, bottom)]
    ys, union = [], 0
    for y in range(len(masks) - 4):
        v = masks[y] & masks[y + 1] & masks[y + 2] & masks[y + 3] & masks[y + 4]
        v &= (v >> 1) & (v >> 2) & (v >> 3) & (v >> 4)
        if v:
            ys.append(y)
            union |= v
    if not union:
        return None
    return (left + (union & -union).bit_length() - 1, top + ys[0], left + union.bit_length() + 4, top + ys[-1] + 5)


def page_file(bindir, document):
    """The file of the document's page 1, read by the document maker; None when there is none."""
    lib = ctypes.CDLL(os.path.join(bindir, "Mofmklib.so"))
    lib.GetFileList_MOF.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_void_p)]
    count, block = ctypes.c_int(0), ctypes.c_void_p()
    if lib.GetFileList_MOF(document.encode(), 1, ctypes.byref(count), ctypes.byref(block)) != 0 or count.value < 1:
        return None
    entry = ctypes.string_at(block, 520)
    ctypes.CDLL(None).free(block)
    folder, name = entry[:260].split(b"\0")[0], entry[260:].split(b"\0")[0]
    return os.path.join(folder.decode(), name.decode())


def through_kvview(env, mapdir, desk_window, home, box, region, failures):
    """Step 3; KvView's pid when it was started."""
    process = wait_for(lambda: [b for b in buttons(mapdir, "KvraMan") if b["text"] == "画像処理"], 30)
    if not process:
        failures.append("the desk's output bar has no 画像処理 button")
        return None
    known = set(xdotool(env, "search", "--onlyvisible", "--name", ".*"))
    # The document's tile alone selected: a right click on it (its pop-up menu then closed).
    band = dark_box(screen(env, home, box), region) or region
    xdotool(env, "mousemove", "--sync", str(box[0] + (band[0] + band[2]) // 2),
            str(box[1] + (band[1] + band[3]) // 2), "click", "3")
    time.sleep(0.6)
    xdotool(env, "key", "Escape")
    time.sleep(0.3)
    before = screen(env, home, box)
    b = process[0]
    xdotool(env, "mousemove", "--sync", str(b["x"] + b["width"] // 2), str(b["y"] + b["height"] // 2), "click", "1")
    view = wait_for(lambda: [w for w in xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro DarezIrovad")
                             if w not in known], 60)
    if not view:
        failures.append("画像処理 opened no KvView window")
        return None
    pid = xdotool(env, "getwindowpid", view[-1])
    # Out of the tile's way (there is no window manager to place it).
    xdotool(env, "windowmove", "--sync", view[-1], "700", "520")
    time.sleep(3.0)
    xdotool(env, "windowfocus", "--sync", view[-1])
    time.sleep(0.5)
    xdotool(env, "key", "ctrl+r")
    time.sleep(1.0)
    xdotool(env, "key", "ctrl+s")
    saved = wait_for(lambda: (lambda now: now if (lambda d: d and d[2] - d[0] > d[3] - d[1])(dark_box(now, region))
                              else None)(screen(env, home, box)), SEEN_WITHIN, 0.5)
    grab = os.environ.get("KV_GRAB_DESK_KVVIEW")
    if grab:
        subprocess.run(["cp", os.path.join(home, "screen.png"), grab])
    if not saved:
        failures.append("after KvView turned and saved the page the tile does not show the band along its "
                        "bottom (%s, before %s)" % (dark_box(screen(env, home, box), region), dark_box(before, region)))
    else:
        band = dark_box(saved, region)
        page = dark_box(before, region)
        if page and band[1] <= page[1]:
            failures.append("the band is not at the page's bottom (%s)" % (band,))
    return int(pid[0]) if pid else None


def run(bindir, display):
    bindir = os.path.abspath(bindir)
    failures = []
    home, user, mapdir, env, desk = desk_user("kv-desk-page-", display)
    # An upright page, white with a black band along its top.
    page = os.path.join(home, "page.tif")
    subprocess.run(["convert", "-size", "300x400", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 299,99",
                    "-units", "PixelsPerInch", "-density", "100", "-type", "Grayscale", "-depth", "8", page],
                   check=True)
    document = os.path.join(desk, "Letter.htm")
    blank = os.path.join(home, "blank.tif")
    subprocess.run(["convert", "-size", "300x400", "xc:white", "-units", "PixelsPerInch", "-density", "100",
                    "-type", "Grayscale", "-depth", "8", blank], check=True)
    if not make_document(bindir, document, page) or not make_document(bindir, os.path.join(desk, "Zeta.htm"), blank):
        return ["the test's desk documents could not be made"]
    target = page_file(bindir, document)
    if not target or not os.path.isfile(target):
        return ["the test's desk document has no page file (%s)" % target]
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "KvraMan")], cwd=bindir, env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    viewer = None
    try:
        window = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Veduriz \\(rirevev\\)"))
        if not window:
            failures.append("the desk's window does not show")
            return failures
        values = dict(v.split("=") for v in xdotool(env, "getwindowgeometry", "--shell", window[0]) if "=" in v)
        x, y, w, h = int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])
        box = (x, y, min(x + w, SCREEN[0]), min(y + h, SCREEN[1]))
        time.sleep(3.0)
        before = screen(env, home, box)
        if not before:
            return failures + ["the display could not be grabbed"]

        # The page turned a quarter to the right, saved as the image program saves it.
        work = os.path.join(os.path.dirname(target), ".~KV%d_1.tif" % os.getpid())
        subprocess.run(["convert", page, "-rotate", "90", work], check=True)
        os.rename(work, target)

        after = wait_for(lambda: (lambda now: now if changed(before, now) > 100 else None)(screen(env, home, box)),
                         SEEN_WITHIN, 0.5)
        if not after:
            failures.append("the tile did not change after its page was turned and saved (no F5)")
            return failures
        time.sleep(1.0)
        after = screen(env, home, box)
        grab = os.environ.get("KV_GRAB_DESK_PAGE")
        if grab:
            subprocess.run(["cp", os.path.join(home, "screen.png"), grab])
        # Where the tile changed, the band lay across the page and now runs down its side.
        region = diff_box(before, after)
        band, turned = dark_box(before, region), dark_box(after, region)
        if not band or band[2] - band[0] <= band[3] - band[1]:
            failures.append("before the save the changed place showed no band across (%s in %s)" % (band, region))
        if not turned or turned[3] - turned[1] <= turned[2] - turned[0]:
            failures.append("the tile does not show the band turned down its side (%s in %s)" % (turned, region))
        elif band and turned[2] - turned[0] < (band[3] - band[1]) * 9 // 10:
            failures.append("the band turned down the page's side is narrower than it was across (%s, across before "
                            "%s): the tile runs under its neighbour" % (turned, band))
        # The layout file keeps the width the tile shows: its red frame once selected.
        if turned:
            kept = layout_width(desk, "Letter.htm")
            xdotool(env, "mousemove", "--sync", str(box[0] + (turned[0] + turned[2]) // 2),
                    str(box[1] + (turned[1] + turned[3]) // 2), "click", "3")
            time.sleep(0.6)
            xdotool(env, "key", "Escape")
            frame = wait_for(lambda: red_box(env, home, box), 5, 0.3)
            if not frame or kept is None or abs((frame[2] - frame[0]) - kept) > 2:
                failures.append("the layout file keeps the turned tile %s pixels wide, the screen shows it %s"
                                % (kept, frame and frame[2] - frame[0]))
            # A click on the neighbour, right of the band, brings it up over the band's reach.
            neighbour = (box[0] + turned[2] + 40, box[1] + (turned[1] + turned[3]) // 2)
            xdotool(env, "mousemove", "--sync", str(neighbour[0]), str(neighbour[1]), "click", "1")
            under = wait_for(lambda: (lambda d: d if d and d[2] < turned[2] - 2 else None)(
                dark_box(screen(env, home, box), region)), 5, 0.3)
            if not under:
                failures.append("a click on the neighbour does not bring it up: the turned band still reaches "
                                "over it (%s, before %s)" % (dark_box(screen(env, home, box), region), turned))
        # A reload shows the page turned as well (the paper stacks the tiles in its own order then:
        # the band's reach may lie under the neighbour again).
        xdotool(env, "windowfocus", "--sync", window[0])
        xdotool(env, "key", "F5")
        time.sleep(2.0)
        reloaded = screen(env, home, box)
        again = dark_box(reloaded, region)
        if not again or not turned or again[:2] != turned[:2] or again[3] != turned[3]:
            failures.append("after F5 the tile differs from what it showed (%s, after F5 %s)"
                            % (turned, dark_box(reloaded, region)))
        viewer = through_kvview(env, mapdir, window[0], home, box, region, failures)
    finally:
        end_desk(proc, log, home, failures, viewer)
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvraMan: "))
