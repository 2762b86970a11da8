#!/usr/bin/env python3
"""Drags with the display's pointer on every road the suite has through its drag and drop, one
table of them on one virtual X display without a window manager. Each program is started once, as
built, from a fresh per-user folder, and all its rows are driven in it; a row presses the button
(xdotool mousedown), moves the pointer in steps and lets go (mouseup), as a person drags, then
checks that the program lives and that the drop did what it should:

  KvraMan  a tile moved on the paper: it stands where it was let go, the folder's layout file
           (Kvra.MIF) has it there, and no file was exported for it;
  KvraMan  a tile dragged onto another program's window: that program is given the document as a
           TIFF file, and the document stays on the desk;
  KvraMan  a tile dragged onto a folder of the tree, by the trash entry and coming in below the
           folder's entry: while it rests on an entry that entry alone is drawn selected; the
           document (its file and its folder of pages) is moved into that folder and leaves the
           paper, and the open folder is drawn selected again;
  KvraMan  a tile dragged onto that folder and given up there (Escape): the open folder is drawn
           selected again and the document stays;
  KvraMan  a tile dragged onto KvView's window (KvView started with no file): KvView opens the
           document's page, and the document stays on the desk;
  KvView   an area dragged within the page and onto another program, a file from a file manager
           dropped on its window (kvview_drag_process_test);
  KvImage  a page dragged in the page list (kvimage_page_drag_process_test);
  Kvessa   files dragged from the folder view onto a folder of the tree (kvessa_drag_process_test);
  Kpcard   a card of the list dragged onto a folder of the tree, and that folder's entry onto
           another folder's: after the program's question the card, then the folder with its card,
           are in the folder dropped on (the card database, sqlite3).

    drag_process_test.py BINDIR RECEIVER [GRABS]

RECEIVER: the tests' drop receiver program (another program's window). GRABS: a folder for
pictures of the screen after the drops (desk-tile-onto-folder.png,
desk-tile-dropped-on-kvview.png, ...) and during them (desk-tree-drag-over-folder.png).
"""

import glob
import importlib
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "../../..")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
for folder in ("desk/program/tests", "viewer/tests", "viewcomp/KvImage/tests", "filing/manager/tests"):
    sys.path.insert(0, os.path.join(ROOT, folder))
from xdisplay import SCREEN, end_program, run_on_display, stop  # noqa: E402
from desk_screen import desk_user, layout_sections, make_document, wait_for, xdotool  # noqa: E402

DESK = "Kelvara Pro Veduriz \\(rirevev\\)"


class Screen:
    """The display's pixels, grey and in colour, grabbed once (keep: a PNG of them)."""

    def __init__(self, env, keep=None):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env, capture_output=True,
                              check=True).stdout
        if keep:
            subprocess.run(["convert", "ppm:-", keep], input=data, check=True)
        # The pixels follow the P6 header.
        self.rgb = data[len(data) - SCREEN[0] * SCREEN[1] * 3:]
        self.gray = subprocess.run(["convert", "ppm:-", "-colorspace", "Gray", "-depth", "8", "gray:-"], input=data,
                                   capture_output=True, check=True).stdout

    def white_boxes(self, area, smallest=30, largest=300):
        """Boxes of pure white (left, top, right, bottom; right and bottom outside) at least
        `smallest` and at most `largest` pixels each way, within area: the desk's thumbnails on the
        grey paper."""
        left, top, right, bottom = area
        boxes = []  # open boxes: [left, top, right, last row]
        for y in range(top, bottom):
            row = self.gray[y * SCREEN[0] + left:y * SCREEN[0] + right]
            x = 0
            while True:
                at = row.find(b"\xff" * smallest, x)
                if at < 0:
                    break
                end = at
                while end < len(row) and row[end] == 255:
                    end += 1
                for b in boxes:
                    if b[3] == y - 1 and b[0] < left + end and left + at < b[2]:
                        b[0], b[2], b[3] = min(b[0], left + at), max(b[2], left + end), y
                        break
                else:
                    boxes.append([left + at, y, left + end, y])
                x = end
        return [(b[0], b[1], b[2], b[3] + 1) for b in boxes
                if smallest <= b[2] - b[0] <= largest and smallest <= b[3] + 1 - b[1] <= largest]

    def blue_bar(self, area):
        """The first band of rows drawn in the tree's selection colour within area (at least 60 such
        pixels a row, the entry's text between them): (left, top, right, bottom)."""
        left, top, right, bottom = area
        found = None
        for y in range(top, bottom):
            xs = [x for x in range(left, right) if self.selection(x, y)]
            if len(xs) >= 60:
                found = [xs[0], y, xs[-1] + 1, y + 1] if found is None else [
                    min(found[0], xs[0]), found[1], max(found[2], xs[-1] + 1), y + 1]
            elif found:
                break
        return tuple(found) if found else None

    def dark_in(self, area):
        left, top, right, bottom = area
        return any(self.gray[y * SCREEN[0] + x] < 100 for y in range(top, bottom) for x in range(left, right))

    def selection(self, x, y):
        i = (y * SCREEN[0] + x) * 3
        r, b = self.rgb[i], self.rgb[i + 2]
        return b > 150 and r < 120 and b - r > 80


def drag(env, points, steps=8, held=None):
    """The button pressed at the first point, the pointer carried through the others in steps, the
    button let go at the last. held: {index of a point: what to do there}, run with the button
    still down once the pointer has reached that point (a look at the screen during the drag)."""
    xdotool(env, "mousemove", "--sync", str(points[0][0]), str(points[0][1]))
    time.sleep(0.2)
    xdotool(env, "mousedown", "1")
    time.sleep(0.2)
    x, y = points[0]
    for n, (tx, ty) in enumerate(points[1:], 1):
        for i in range(1, steps + 1):
            xdotool(env, "mousemove", "--sync", str(x + (tx - x) * i // steps), str(y + (ty - y) * i // steps))
            time.sleep(0.08)
        x, y = tx, ty
        if held and n in held:
            held[n]()
    time.sleep(0.3)
    xdotool(env, "mouseup", "1")
    time.sleep(0.8)


def layout_rect(desk, name):
    """The paper rectangle the folder's layout file keeps for a document, or None."""
    for section in layout_sections(desk) or []:
        values = dict(line.split("=", 1) for line in section if "=" in line)
        if values.get("NAME", "").lower() == name.lower():
            try:
                return tuple(int(values[k]) for k in ("LEFT", "TOP", "RIGHT", "BOTTOM"))
            except (KeyError, ValueError):
                return None
    return None


def tiles(env, window):
    """The desk's tiles on the screen: (wide, tall) thumbnails' boxes, either None."""
    shot = Screen(env)
    x, y, w, h = window
    boxes = shot.white_boxes((x + 220, y + 60, min(x + w, SCREEN[0]), min(y + h, SCREEN[1])))
    wide = [b for b in boxes if b[2] - b[0] > b[3] - b[1]]
    tall = [b for b in boxes if b[2] - b[0] < b[3] - b[1]]
    return (wide[0] if len(wide) == 1 else None), (tall[0] if len(tall) == 1 else None)


def middle(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def trash_entry(shot, window):
    """The trash entry below the desk's folder tree: the first band of white rows above the status
    bar in the folders' column (left, top, right, bottom), or None."""
    x, y, w, h = window
    column = x + 100
    bottom = None
    for row in range(min(y + h, SCREEN[1]) - 1, y + h // 2, -1):
        white = shot.gray[row * SCREEN[0] + column] == 255
        if white and bottom is None:
            bottom = row + 1
        elif not white and bottom is not None:
            return (x + 4, row + 1, x + 196, bottom) if bottom - row > 8 else None
    return None


def desk_rows(bindir, receiver, display, grabs):
    """The desk's four rows, in one start: a wide document's tile moved on the paper and then
    dragged onto another program; a tall document's tile dragged onto a tree folder; the wide one
    dragged there and given up."""
    failures = []
    home, user, mapdir, env, desk = desk_user("kv-drag-desk-", display)
    folder = os.path.join(desk, "Folder A")
    os.makedirs(folder)
    for name, size in (("Wide", "400x300"), ("Tall", "300x400")):
        page = os.path.join(home, name + ".tif")
        subprocess.run(["convert", "-size", size, "xc:white", "-units", "PixelsPerInch", "-density", "100",
                        "-type", "Grayscale", "-depth", "8", page], check=True)
        if not make_document(bindir, os.path.join(desk, name + ".htm"), page):
            return ["the test's document %s could not be made" % name]
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "KvraMan")], cwd=bindir, env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)

    def lives(row):
        if proc.poll() is None:
            return True
        if not any("the desk ended" in f for f in failures):
            failures.append("%s: the desk ended (exit code %s)" % (row, proc.returncode))
        return False

    try:
        main = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", DESK))
        if not main:
            return failures + ["the desk's window does not show"]
        values = dict(v.split("=") for v in xdotool(env, "getwindowgeometry", "--shell", main[0]) if "=" in v)
        window = (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))
        found = wait_for(lambda: all(tiles(env, window)) and tiles(env, window), 60, 0.5)
        if not found:
            return failures + ["the desk's two tiles do not show: %s" % (tiles(env, window),)]
        wide, tall = found

        # 1. The wide tile moved on the paper. While the button is held nothing trails the pointer
        #    (the drag's picture, when a drag had none, was a black dot 10 pixels below and right).
        dx, dy = 160, 120
        before = layout_rect(desk, "Wide.htm")
        start = middle(wide)
        end = (start[0] + dx, start[1] + dy)
        trailed = []

        def nothing_trails():
            shot = Screen(env)
            x, y = end[0] + 10, end[1] + 10
            near = [shot.gray[(y + b) * SCREEN[0] + x + a] for a, b in ((-3, 0), (3, 0), (0, -3), (0, 3))]
            if shot.gray[y * SCREEN[0] + x] < 64 and min(near) > 128:
                trailed.append((x, y))
        drag(env, [start, end], held={1: nothing_trails})
        if trailed:
            failures.append("a tile moved on the paper: a dot trails the pointer at %s" % (trailed[0],))
        if lives("a tile moved on the paper"):
            moved = wait_for(lambda: (lambda w: w if w and w != wide else None)(tiles(env, window)[0]), 10)
            if not moved or abs(moved[0] - wide[0] - dx) > 2 or abs(moved[1] - wide[1] - dy) > 2:
                failures.append("a tile moved on the paper: it stands at %s, not %s moved by %d, %d" % (
                    moved, wide, dx, dy))
            after = wait_for(lambda: (lambda r: r if r and r != before else None)(layout_rect(desk, "Wide.htm")), 10)
            if not after or (before and (after[0] - before[0], after[1] - before[1]) != (dx, dy)):
                failures.append("a tile moved on the paper: the layout file keeps %s (before %s)" % (after, before))
            # Documents are exported as files only for a drop in another program.
            exported = glob.glob(os.path.join(user, "temp", "~kvtmp*"))
            if exported:
                failures.append("a tile moved on the paper: its documents were exported (%s)" % exported)
            wide = moved or wide

        # 2. The wide tile dragged onto another program's window.
        if proc.poll() is None:
            out = os.path.join(home, "dropped.png")
            spot = (SCREEN[0] - 210, SCREEN[1] - 210)
            other = subprocess.Popen([receiver, out, str(spot[0]), str(spot[1])], env=env, stdout=subprocess.PIPE,
                                     text=True)
            try:
                if not wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "^drop receiver$"), 30):
                    failures.append("a tile onto another program: the drop receiver did not show")
                time.sleep(0.5)
                start = middle(wide)
                drag(env, [start, (spot[0] - 100, spot[1] + 50), (spot[0] + 100, spot[1] + 100)])
                try:
                    said, _ = other.communicate(timeout=30)
                except subprocess.TimeoutExpired:
                    said = ""
                    failures.append("a tile onto another program: that program was given nothing")
                given = [line[len("file: "):] for line in said.splitlines() if line.startswith("file: ")]
                if len(given) != 1 or not given[0].upper().endswith(".TIF") or not os.path.exists(given[0]):
                    failures.append("a tile onto another program: it was given %r, not one TIFF file" % said)
                else:
                    info = subprocess.run(["tiffinfo", given[0]], capture_output=True, text=True).stdout
                    if "Image Width: 400" not in info:
                        failures.append("a tile onto another program: the file given is no TIFF of the page")
            finally:
                if other.poll() is None:
                    other.kill()
                    other.wait()
            if lives("a tile onto another program") and not os.path.exists(os.path.join(desk, "Wide.htm")):
                failures.append("a tile onto another program: the document left the desk")

        # 3. The tall tile dragged onto the tree's folder: by the trash entry below the tree, into
        #    the tree two entries below the folder's and up onto it. While the drag rests on an
        #    entry that entry alone is drawn selected; once it is dropped the open folder is again.
        if proc.poll() is None:
            shot = Screen(env)
            x, y, w, h = window
            root = shot.blue_bar((x, y + 40, x + 200, y + h // 2))
            trash = trash_entry(shot, window)
            if not root:
                failures.append("a tile onto a tree folder: the tree's open folder is not drawn selected")
            elif not trash:
                failures.append("a tile onto a tree folder: the trash entry below the tree is not found")
            else:
                # The open folder's entry opened by a click on its arrow: its one folder shows below.
                row = root[3] - root[1]
                target = (root[0] + 60, (root[1] + root[3]) // 2 + row)
                xdotool(env, "mousemove", "--sync", str(root[0] + 9), str((root[1] + root[3]) // 2), "click", "1")
                if not wait_for(lambda: Screen(env).dark_in((root[0] + 20, root[3], root[0] + 120, root[3] + row)), 10):
                    failures.append("a tile onto a tree folder: the folder's entry does not show in the tree")
                tree = (x, y + 40, x + 200, trash[1] - 2)
                start = middle(tall)
                looks = {}

                def look(where, entry, area, keep=None):
                    """Waits for the entry at `entry` (a y) alone to be drawn selected in `area`:
                    nothing of the open folder's row (its arrow's place included) in the
                    selection's colour."""
                    def root_marked(shot):
                        return sum(1 for py in range(root[1], root[3]) for px in range(x + 2, x + 198)
                                   if shot.selection(px, py))

                    def seen():
                        shot = Screen(env)
                        bars = shot.blue_bar(area), shot.blue_bar(tree)
                        return shot if bars[0] and bars[0][1] <= entry < bars[0][3] and (
                            area == tree or not bars[1]) and not root_marked(shot) else None
                    found = wait_for(seen, 5, 0.2)
                    shot = found or Screen(env)
                    looks[where] = None if found else (shot.blue_bar(area), shot.blue_bar(tree), root_marked(shot))
                    if keep:
                        Screen(env, keep)

                drag(env, [start, middle(trash), (root[2] - 10, target[1] + 2 * row), target],
                     held={1: lambda: look("the trash entry", middle(trash)[1], trash),
                           3: lambda: look("the folder", target[1], tree,
                                           grabs and os.path.join(grabs, "desk-tree-drag-over-folder.png"))})
                for where, wrong in looks.items():
                    if wrong is not None:
                        failures.append("a tile dragged over %s: it is not the one entry drawn selected (selected "
                                        "there %s, in the tree %s; the open folder's row %s, %d of its pixels "
                                        "selected)" % (where, wrong[0], wrong[1], root, wrong[2]))
                if lives("a tile onto a tree folder"):
                    if not wait_for(lambda: os.path.exists(os.path.join(folder, "Tall.htm")), 10):
                        failures.append("a tile onto a tree folder: the document is not in the folder")
                    elif os.path.exists(os.path.join(desk, "Tall.htm")) or not os.path.isdir(
                            os.path.join(folder, "Tall.files")):
                        failures.append("a tile onto a tree folder: the document and its pages did not move whole")
                    time.sleep(0.5)
                    if tiles(env, window)[1]:
                        failures.append("a tile onto a tree folder: its tile is still on the paper")
                    if not wait_for(lambda: Screen(env).blue_bar(tree) == root, 5, 0.2):
                        failures.append("a tile onto a tree folder: after the drop the open folder is not drawn "
                                        "selected again (%s, before %s)" % (Screen(env).blue_bar(tree), root))
                    if grabs:
                        Screen(env, os.path.join(grabs, "desk-tile-onto-folder.png"))

                # 4. The wide tile dragged onto the folder and the drag given up there (Escape):
                #    the open folder is drawn selected again and the document stays.
                if proc.poll() is None and wide:
                    looks.clear()
                    xdotool(env, "windowfocus", "--sync", main[0])

                    def give_up():
                        look("the folder (to give up)", target[1], tree)
                        xdotool(env, "key", "Escape")
                        time.sleep(0.5)

                    drag(env, [middle(wide), (root[2] - 10, target[1] + 2 * row), target], held={2: give_up})
                    for where, wrong in looks.items():
                        if wrong is not None:
                            failures.append("a tile dragged over %s: it is not the one entry drawn selected (%s)"
                                            % (where, wrong))
                    if lives("a drag given up over a tree folder"):
                        if not os.path.exists(os.path.join(desk, "Wide.htm")):
                            failures.append("a drag given up over a tree folder: the document left the desk")
                        if not wait_for(lambda: Screen(env).blue_bar(tree) == root, 5, 0.2):
                            failures.append("a drag given up over a tree folder: the open folder is not drawn "
                                            "selected again (%s, before %s)" % (Screen(env).blue_bar(tree), root))
        # 5. The wide tile dragged onto KvView's window.
        if proc.poll() is None:
            failures += tile_onto_kvview(bindir, env, home, desk, window, grabs)
        lives("at the end")
    finally:
        end_program(proc, log, home, failures)
    return failures


def tile_onto_kvview(bindir, env, home, desk, window, grabs):
    """KvView started with no file, its window moved to the screen's right, clear of the wide tile;
    the tile dragged onto KvView's empty page area: KvView shows the document's page (a white box
    in its page area) and the document stays on the desk."""
    failures = []
    wide = tiles(env, window)[0]
    if not wide:
        return ["a tile onto KvView: the wide tile is not on the paper"]
    log = open(os.path.join(home, "kvview.log"), "w")
    view = subprocess.Popen([os.path.join(bindir, "KvView")], env=dict(env, HOME=home), stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        main = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "^Kelvara Pro DarezIrovad$"))
        if not main:
            return ["a tile onto KvView: KvView's window does not show"]
        left = max(wide[2] + 40, SCREEN[0] - 720)
        xdotool(env, "windowmove", "--sync", main[0], str(left), "120")
        xdotool(env, "windowsize", "--sync", main[0], str(SCREEN[0] - left - 10), "720")
        time.sleep(1)
        values = dict(v.split("=") for v in xdotool(env, "getwindowgeometry", "--shell", main[0]) if "=" in v)
        x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        area = (x + 10, y + 110, x + w - 10, y + h - 40)
        if Screen(env).white_boxes(area, smallest=60, largest=1000):
            return ["a tile onto KvView: KvView shows a page before the drop"]
        start = middle(wide)
        drag(env, [start, (start[0] + 40, start[1]), ((area[0] + area[2]) // 2, (area[1] + area[3]) // 2)])
        page = wait_for(lambda: Screen(env).white_boxes(area, smallest=60, largest=1000), 30, 0.5)
        if not page:
            failures.append("a tile onto KvView: KvView does not show the document's page")
        if grabs:
            Screen(env, os.path.join(grabs, "desk-tile-dropped-on-kvview.png"))
        if not os.path.exists(os.path.join(desk, "Wide.htm")):
            failures.append("a tile onto KvView: the document left the desk")
        if view.poll() is not None:
            failures.append("a tile onto KvView: KvView ended (exit code %s)" % view.returncode)
    finally:
        stop(view)
        log.close()
        if failures:
            with open(os.path.join(home, "kvview.log")) as f:
                sys.stdout.write(f.read()[-3000:])
    return failures


CARD = "^Kelvara Pro CARD$"


def card_folders(user):
    """The card database's folders of the second and third level, {name: (id, parent)} each, and
    {card name: (level-2 folder, level-3 folder)}; None while it cannot be read."""
    try:
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(user, "data", "Card", "KVCARD.MDB"), uri=True, timeout=10)
        try:
            levels = [{name: (fid, parent) for fid, name, parent in db.execute(
                'SELECT "ｷｬﾋﾞﾈｯﾄID", "ｷｬﾋﾞﾈｯﾄ名", "親ｷｬﾋﾞﾈｯﾄID" FROM "%s"' % table)}
                for table in ("名刺ﾌｫﾙﾀﾞ2", "名刺ﾌｫﾙﾀﾞ3")]
            cards = {name: (two, three) for name, two, three in db.execute(
                'SELECT "名前", "ｷｬﾋﾞﾈｯﾄ2ID", "ｷｬﾋﾞﾈｯﾄ3ID" FROM "名刺ﾃﾞｰﾀ"')}
            return levels[0], levels[1], cards
        finally:
            db.close()
    except sqlite3.Error:
        return None


def answer_yes(env, main):
    """The question a drop asks, answered with its default button (はい)."""
    box = wait_for(lambda: [w for w in xdotool(env, "search", "--onlyvisible", "--name", ".") if w != main], 10)
    if not box:
        return False
    xdotool(env, "windowfocus", "--sync", box[-1])
    time.sleep(0.3)
    xdotool(env, "key", "Return")
    time.sleep(1)
    return True


def kpcard_rows(bindir, receiver, display, grabs):
    """The card program's two rows, in one start (its two sample cards in the desktop folder, two
    folders made in it with the menu): a card of the list dragged onto the first folder's entry in
    the tree, then that folder's entry dragged onto the second's. Both drops ask before they move."""
    failures = []
    home = tempfile.mkdtemp(prefix="kv-drag-card-")
    user = os.path.join(home, "user")
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=user, QT_QPA_PLATFORM="xcb",
               KELVARA_LOG=os.path.join(home, "program.log"))
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(home, "program.log"), "a")
    proc = subprocess.Popen([os.path.join(bindir, "Kpcard")], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        main = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", CARD))
        if not main:
            return ["the card program's window does not show"]
        main = main[0]
        values = dict(v.split("=") for v in xdotool(env, "getwindowgeometry", "--shell", main) if "=" in v)
        wx, wy = int(values["X"]), int(values["Y"])
        # The list view (詳細表示 on the tool bar): the folder tree beside the open folder's list.
        time.sleep(1)
        xdotool(env, "mousemove", "--sync", str(wx + 266), str(wy + 30), "click", "1")
        time.sleep(2)
        # Two folders in the desktop folder: ﾌｫﾙﾀﾞ/ﾃﾞｰﾀ > ﾌｫﾙﾀﾞの作成, the name taken as offered.
        for made in (1, 2):
            xdotool(env, "windowfocus", "--sync", main)
            xdotool(env, "key", "alt+d")
            time.sleep(0.8)
            xdotool(env, "key", "n")
            time.sleep(1.2)
            xdotool(env, "key", "Return")
            if not wait_for(lambda: len((card_folders(user) or ({},))[0]) == made, 10):
                return failures + ["the menu made no folder %d (%s)" % (made, card_folders(user))]
        first, second = "新しいﾌｫﾙﾀﾞ", "新しいﾌｫﾙﾀﾞ(2)"
        two, _, cards = card_folders(user)
        if set(two) != {first, second} or len(cards) != 2:
            return failures + ["the folders or cards are not the ones expected: %s, %s" % (two, cards)]
        # The desktop folder's entry opened by its arrow: the two folders show below it. Places
        # in the window as the program lays it out: tree rows 18 pixels apart, the list's rows
        # level with them (the folders first, then the cards).
        xdotool(env, "mousemove", "--sync", str(wx + 30), str(wy + 95), "click", "1")
        time.sleep(1)
        tree_first, tree_second = (wx + 92, wy + 113), (wx + 92, wy + 131)
        card_row = (wx + 171, wy + 149)

        # 1. The last card of the list onto the first folder's entry.
        xdotool(env, "mousemove", "--sync", str(card_row[0]), str(card_row[1]), "click", "1")
        time.sleep(0.5)
        drag(env, [card_row, (card_row[0] - 30, card_row[1] + 8), tree_first])
        if proc.poll() is not None:
            return failures + ["a card onto a tree folder: the program ended (exit code %s)" % proc.returncode]
        if not answer_yes(env, main):
            failures.append("a card onto a tree folder: no question before the move")
        moved = wait_for(lambda: [n for n, (f2, _) in card_folders(user)[2].items() if f2 == two[first][0]], 10)
        if not moved or len(moved) != 1:
            failures.append("a card onto a tree folder: the folder holds %s" % (moved,))

        # 2. The first folder's entry onto the second's.
        if proc.poll() is None:
            drag(env, [tree_first, (tree_first[0] + 4, tree_first[1] + 9), tree_second])
            if proc.poll() is not None:
                return failures + ["a folder onto another: the program ended (exit code %s)" % proc.returncode]
            if not answer_yes(env, main):
                failures.append("a folder onto another: no question before the move")
            now = wait_for(lambda: (lambda f: f if f and first in f[1] else None)(card_folders(user)), 10)
            if not now or now[1][first][1] != two[second][0] or first in now[0]:
                failures.append("a folder onto another: the folders are %s" % (now and now[:2],))
            elif moved and now[2][moved[0]] != (two[second][0], now[1][first][0]):
                failures.append("a folder onto another: its card did not go with it (%s)" % (now[2],))
            if grabs:
                Screen(env, os.path.join(grabs, "kpcard-folder-onto-folder.png"))
        if proc.poll() is not None:
            failures.append("the program ended at the end (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)
    return failures


def kvview_rows(bindir, receiver, display, grabs):
    test = importlib.import_module("kvview_drag_process_test")
    return test.run(bindir, receiver, display, os.path.join(grabs, "kvview-area-moved.png") if grabs else None)


def kvimage_rows(bindir, receiver, display, grabs):
    return importlib.import_module("kvimage_page_drag_process_test").run(bindir, display)


def kvessa_rows(bindir, receiver, display, grabs):
    return importlib.import_module("kvessa_drag_process_test").run(bindir, display)


# Each program once, its rows driven in that start.
PROGRAMS = [
    ("KvraMan", desk_rows),
    ("KvView", kvview_rows),
    ("KvImage", kvimage_rows),
    ("Kvessa", kvessa_rows),
    ("Kpcard", kpcard_rows),
]


def run(bindir, receiver, display, grabs):
    bindir = os.path.abspath(bindir)
    if grabs:
        os.makedirs(grabs, exist_ok=True)
    only = os.environ.get("KV_DRAG_ONLY")
    failures = []
    for program, rows in PROGRAMS:
        if only and program not in only.split(","):
            continue
        began = time.monotonic()
        got = rows(bindir, receiver, display, grabs)
        print("%s: %s (%.0f s)" % (program, "failed" if got else "ok", time.monotonic() - began), flush=True)
        failures += ["%s: %s" % (program, f) for f in got]
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, words=2, optional=1))
