#!/usr/bin/env python3
"""What a person sees selected is what a command takes: one table of gestures (rows) over the
lists and trees of the forms runtime and the card programs (columns), each program started once
from a fresh per-user folder on one virtual X display without a window manager, and driven with
the display's pointer and keys (xdotool mousedown / mousemove / mouseup, keydown ctrl / shift).

Every cell makes its gesture, grabs the screen and reads which rows are painted selected (the
selection colour across the row), then runs the command that acts on the selection and reads what
it did (the card database, the output file, the printed labels, the files downloaded or moved):
the two must be the same set of rows, the rows the gesture selects. The list boxes of a dialog walk
several cells, each moving its rows, before the result is read once for all of them.

Columns:
  card list   Kpcard's list of the open folder (詳細表示): Ctrl+D and はい deletes the cards, a
              drop on a tree folder and はい moves them (the card database, sqlite3);
  tree        Kpcard's folder tree: Ctrl+D and はい deletes the highlighted folder, a drop of a
              folder on another moves it;
  出力条件 項目一覧 / 選択項目順一覧
              the output conditions of Kpcard's output list: 追加 and 削除 move the rows, OK
              makes them the list's columns, and the list's 名前を付けて保存 writes them as the
              file's title row;
  項目選択 候補 / 選択
              the label print's item lists: 追加 and 削除 move the rows, and the labels printed
              (to a PDF file) show the chosen items' values;
  ﾌｫｰﾑ定義 項目一覧 / 選択項目順一覧
              the field layout: 追加 and 削除 move the rows, OK with 出力項目に反映する makes
              them the output list's columns too, which its saved file shows;
  Cardsafe    the product list (one product), started once Kpcard has ended: ﾃﾞｰﾀの退避 opens
              its dialog for the product selected, or nothing when none is;
  qv_ftp      the file list of the full mode, on vsftpd: ダウンロード先へ fetches the files selected
              into the host's download folder, a drop on a tree folder moves them on the server.

Where a gesture does not apply to a list (a list that takes one row, a list box that takes rows one
click at a time, a list with no drag), its cell is left out and the table says why.

    selection_process_test.py BINDIR [GRABS]

GRABS: a folder for pictures of the screen (cardlist-ctrl-click.png, cardlist-shift-click.png, and
one for each failed cell read by itself). KV_SELECTION_ONLY=Kpcard (with Cardsafe) or qv_ftp runs
only that program.
"""

import ctypes
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../scripts"))
from xdisplay import SCREEN, program_env, run_on_display, stop  # noqa: E402

WAIT = 120
MAIN = "^Kelvara Pro CARD$"
CARDS = ["CARD%02d" % n for n in range(1, 25)]
# The card fields in their order (the order the candidate lists keep).
FIELDS = ["名前", "読み", "会社", "部署", "役職", "〒", "〒2", "住所", "住所2", "TEL", "TEL2", "TEL3", "FAX", "FAX2", "FAX3",
          "電子ﾒｰﾙ", "電子ﾒｰﾙ2", "メモ", "メモ2", "登録日", "更新日", "確認", "日付1", "日付2", "年賀", "暑中", "歳暮", "中元",
          "ﾁｪｯｸ1", "ﾁｪｯｸ2"]
# The output card's texts as a label prints them, and the field each stands for.
VALUES_BACK = {"OUTCARD": "名前", "F名前ﾖﾐ": "読み", "F会社": "会社", "F〒": "〒", "F住所": "住所", "FTEL": "TEL",
               "FFAX": "FAX", "FE-MAIL": "電子ﾒｰﾙ", "Fﾒﾓ": "メモ"}
VALUE_WORDS = r"OUTCARD|F(?:名前ﾖﾐ|会社|〒|住所|TEL|FAX|E-MAIL|ﾒﾓ)(?![\w-])"

# The cells of the dialogs' list boxes, one list per opening of the dialog: (row, list "c" the
# candidates or "k" the chosen ones, the steps, the rows the gesture selects); see Dialog.cell. A
# click toggles a row of these lists, Shift or not. The cells of one opening move different rows,
# so that what the dialog's result shows tells each cell's command apart.
PRINT_ITEM_CELLS = [
    [("click", "c", "会社", "会社"),
     ("Ctrl+click adds", "c", "TEL ^メモ", "TEL メモ"),
     ("Ctrl+click takes off", "c", "読み ^FAX ^電子ﾒｰﾙ ^FAX", "読み 電子ﾒｰﾙ"),
     ("Shift+click", "c", "FAX +空白2", "FAX 空白2")],
    [("click", "k", "住所", "住所"),
     ("Ctrl+click adds", "k", "会社 ^読み", "会社 読み"),
     ("Ctrl+click takes off", "k", "〒 ^TEL ^FAX ^TEL", "〒 FAX"),
     ("Shift+click", "k", "TEL +電子ﾒｰﾙ", "TEL 電子ﾒｰﾙ"),
     ("rebuild of the list", "k", "空白2 | メモ", "メモ")],
    # Eight rows fit below the three chosen ones: three of the blank lines are taken off again.
    [("rebuild of the list", "c", "会社 | TEL", "TEL"),
     ("Ctrl+A", "c", "読み #ctrl+a ^空白3 ^空白4 ^空白5", "all")],
    [("Ctrl+A", "k", "名前 #ctrl+a ^名前", "all")],
]
# Five candidates are taken off again after Ctrl+A: the chosen list keeps to the rows that show
# until the second opening has taken nine out.
CONDITIONS_CELLS = [
    [("click", "c", "部署", "部署"),
     ("Ctrl+click adds", "c", "役職 ^住所2", "役職 住所2"),
     ("Ctrl+click takes off", "c", "TEL2 ^TEL3 ^FAX2 ^TEL3", "TEL2 FAX2"),
     ("Shift+click", "c", "FAX3 +メモ2", "FAX3 メモ2"),
     ("rebuild of the list", "c", "〒2 | 登録日", "登録日"),
     ("Ctrl+A", "c", "更新日 #ctrl+a ^日付1 ^年賀 ^歳暮 ^ﾁｪｯｸ1 ^ﾁｪｯｸ2", "all")],
    [("click", "k", "読み", "読み"),
     ("Ctrl+click adds", "k", "会社 ^TEL", "会社 TEL"),
     ("Ctrl+click takes off", "k", "〒 ^住所 ^FAX ^住所", "〒 FAX"),
     ("Shift+click", "k", "電子ﾒｰﾙ +役職", "電子ﾒｰﾙ 役職"),
     ("rebuild of the list", "k", "メモ | 部署", "部署"),
     ("Ctrl+A", "k", "名前 #ctrl+a ^名前", "all")],
]
DESIGN_CELLS = [
    [("click", "c", "〒2", "〒2"),
     ("Ctrl+click adds", "c", "住所2 ^TEL3", "住所2 TEL3"),
     ("Ctrl+click takes off", "c", "TEL2 ^FAX2 ^FAX3 ^FAX2", "TEL2 FAX3"),
     ("Shift+click", "c", "電子ﾒｰﾙ2 +日付1", "電子ﾒｰﾙ2 日付1"),
     ("rebuild of the list", "c", "メモ2 | 日付2", "日付2"),
     ("Ctrl+A", "c", "年賀 #ctrl+a ^暑中 ^歳暮 ^中元 ^ﾁｪｯｸ1 ^ﾁｪｯｸ2", "all")],
    [("click", "k", "読み", "読み"),
     ("Ctrl+click adds", "k", "会社 ^役職", "会社 役職"),
     ("Ctrl+click takes off", "k", "部署 ^〒 ^住所 ^〒", "部署 住所"),
     ("Shift+click", "k", "TEL +電子ﾒｰﾙ", "TEL 電子ﾒｰﾙ"),
     ("rebuild of the list", "k", "FAX | メモ", "メモ"),
     ("Ctrl+A", "k", "名前 #ctrl+a ^名前", "all")],
]


# ---- the display ----------------------------------------------------------------------------

def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def wait_until(what, seconds=20, step=0.2):
    """what() once it is true, or its last value after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        got = what()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(step)


def geometry(env, window):
    values = dict(v.split("=", 1) for v in xdotool(env, "getwindowgeometry", "--shell", window) if "=" in v)
    return int(values.get("X", 0)), int(values.get("Y", 0)), int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """The display's pixels, grabbed once (keep: a PNG of them too). Read straight from the X server
    (a table reads the screen a hundred times; a program started for each costs more than the
    programs driven)."""

    _x11, _displays = None, {}

    def __init__(self, env, keep=None):
        if keep:
            os.makedirs(os.path.dirname(keep), exist_ok=True)
            subprocess.run(["import", "-window", "root", keep], env=env, check=True)
        x11 = Screen._x11
        if x11 is None:
            x11 = Screen._x11 = ctypes.CDLL("libX11.so.6")
            x11.XOpenDisplay.restype = ctypes.c_void_p
            x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
            x11.XDefaultRootWindow.restype = ctypes.c_ulong
            x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            x11.XGetImage.restype = ctypes.POINTER(_XImage)
            x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        name = env["DISPLAY"]
        if name not in Screen._displays:
            Screen._displays[name] = x11.XOpenDisplay(name.encode())
        dpy = Screen._displays[name]
        image = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), 0, 0, SCREEN[0], SCREEN[1], 0xFFFFFFFF, 2)  # ZPixmap
        i = image.contents
        if i.bits_per_pixel != 32 or i.byte_order != 0:
            raise RuntimeError("a screen of %d bits a pixel, byte order %d" % (i.bits_per_pixel, i.byte_order))
        self.stride = i.bytes_per_line
        self.pixels = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        x11.XDestroyImage(image)

    def selected(self, x, y):
        """The pixel is of the selection colour (the theme's blue)."""
        i = y * self.stride + x * 4   # blue, green, red, unused
        r, b = self.pixels[i + 2], self.pixels[i]
        return b > 150 and r < 120 and b - r > 80

    def painted(self, x, y):
        """The row through (x, y) is painted selected: the selection colour there and a few pixels
        above and below, away from any text."""
        return all(self.selected(x, y + d) for d in (-4, 0, 4))


class Pointer:
    """The display's pointer and keys over one window (coordinates in the window)."""

    def __init__(self, env, window):
        self.env, self.window = env, window
        # No window manager moves a window once it is shown.
        self.left, self.top, _, _ = geometry(env, window)

    def at(self, x, y):
        return self.left + x, self.top + y

    def click(self, x, y, hold=None):
        sx, sy = self.at(x, y)
        keys = ["keydown", hold] if hold else []
        xdotool(self.env, *keys, "mousemove", "--sync", str(sx), str(sy), "mousedown", "1", "mouseup", "1",
                *(["keyup", hold] if hold else []))
        time.sleep(0.3)

    def key(self, *keys):
        xdotool(self.env, "windowfocus", "--sync", self.window)
        for k in keys:
            xdotool(self.env, "key", k)
            time.sleep(0.3)

    def drag(self, start, end, before_release=None):
        """The button pressed at start (window coordinates), carried to end in steps; before_release()
        runs with the button still down."""
        sx, sy = self.at(*start)
        ex, ey = self.at(*end)
        xdotool(self.env, "mousemove", "--sync", str(sx), str(sy), "mousedown", "1")
        time.sleep(0.2)
        steps = 8
        for i in range(1, steps + 1):
            xdotool(self.env, "mousemove", "--sync", str(sx + (ex - sx) * i // steps), str(sy + (ey - sy) * i // steps))
            time.sleep(0.05)
        time.sleep(0.3)
        if before_release:
            before_release()
        xdotool(self.env, "mouseup", "1")
        time.sleep(0.5)


class Table:
    """The cells' outcomes: ok, a failure, or left out (with the reason)."""

    def __init__(self, grabs):
        self.cells, self.failures, self.grabs = {}, [], grabs
        self.columns, self.rows, self.left_out = [], [], {}

    def leave_out(self, column, rows, why):
        for row in rows:
            self.note(column, row, None)
        self.left_out.setdefault(why, []).append((column, rows))

    def note(self, column, row, failure):
        if column not in self.columns:
            self.columns.append(column)
        if row not in self.rows:
            self.rows.append(row)
        self.cells[(row, column)] = "-" if failure is None else "ok" if failure == "" else "FAIL"
        if failure:
            self.failures.append("%s, %s: %s" % (column, row, failure))

    def check(self, column, row, painted, done, expected, env=None):
        """A cell: the rows painted selected against the rows the command took, and against the
        rows the gesture selects."""
        failure = ""
        if painted is None:
            failure = "no rows could be read from the screen"
        elif set(painted) != set(done) or set(painted) != set(expected):
            failure = "painted selected %s, the command took %s, the gesture selects %s" % (
                sorted(painted), sorted(done), sorted(expected))
        if failure and env and self.grabs:
            Screen(env, os.path.join(self.grabs, "failed-%s-%s.png" % (
                re.sub(r"\W+", "-", column, flags=re.UNICODE), re.sub(r"\W+", "-", row, flags=re.UNICODE))))
        self.note(column, row, failure)
        return not failure

    def report(self):
        width = max(len(r) for r in self.rows) if self.rows else 10
        print("%-*s  %s" % (width, "", " | ".join(self.columns)))
        for r in self.rows:
            print("%-*s  %s" % (width, r, " | ".join("%-*s" % (len(c), self.cells.get((r, c), "-"))
                                                     for c in self.columns)))
        for why, where in self.left_out.items():
            print("left out (%s): %s" % (why, "; ".join("%s: %s" % (c, ", ".join(rs)) for c, rs in where)))


# ---- list boxes of dialogs --------------------------------------------------------------------

class ListBox:
    """A list box of a dialog that takes several rows, a click toggling a row: the rows it should
    show (the test keeps them as the dialog's rules move them), and where it lies in the dialog's
    window: where a row is clicked, where its painted selection is read, the first row's middle, the
    rows that fit."""

    def __init__(self, rows, click_x, paint_x, top, fit, row=14):
        self.rows, self.click_x, self.paint_x = list(rows), click_x, paint_x
        self.top, self.fit, self.row = top, fit, row

    def point(self, name):
        if name not in self.rows or self.rows.index(name) >= self.fit:
            raise LookupError("%s is not among the rows the list should show (%s)" % (name, " ".join(self.rows)))
        return self.click_x, self.top + self.row * self.rows.index(name)

    def painted(self, screen, left, top):
        """The rows painted selected of those showing (a row below them counts as not painted)."""
        return [n for i, n in enumerate(self.rows[:self.fit])
                if screen.painted(left + self.paint_x, top + self.top + self.row * i)]


class Dialog:
    """A dialog with a candidate list and a chosen list, and the buttons that move rows between
    them (追加 takes the selected candidates to the chosen list, before its first selected row or
    at its end; 削除 gives the selected chosen rows back among the candidates in `order`)."""

    def __init__(self, kpcard, title, candidates, chosen, add, remove, order, columns):
        self.k, self.title, self.cand, self.chosen = kpcard, title, candidates, chosen
        self.add_at, self.remove_at, self.order, self.columns = add, remove, order, columns
        self.window = None
        self.rows = []   # (column, row, painted, expected) of the cells whose command result is read later

    def find(self, seconds=20):
        found = wait_until(lambda: xdotool(self.k.env, "search", "--onlyvisible", "--name", self.title), seconds)
        self.window = found[0] if found else None
        if self.window:
            self.pointer = Pointer(self.k.env, self.window)
            time.sleep(0.5)
        return self.window

    def click(self, box, name, hold=None):
        self.pointer.click(*box.point(name), hold=hold)

    def painted(self):
        """The rows painted selected in both lists."""
        screen = Screen(self.k.env)
        left, top = self.pointer.left, self.pointer.top
        return self.cand.painted(screen, left, top), self.chosen.painted(screen, left, top)

    def press(self, button):
        self.pointer.click(*button)
        time.sleep(0.3)

    def move(self, painted, adding):
        """追加 or 削除 with these rows painted, and what the test expects of it."""
        self.press(self.add_at if adding else self.remove_at)
        cand, chosen = painted
        if adding:
            at = min([self.chosen.rows.index(n) for n in chosen] or [len(self.chosen.rows)])
            taken = [n for n in self.cand.rows if n in cand]
            self.chosen.rows[at:at] = taken
            self.cand.rows = [n for n in self.cand.rows if n not in cand]
        else:
            self.cand.rows = sorted(self.cand.rows + chosen, key=self.order.index)
            self.chosen.rows = [n for n in self.chosen.rows if n not in chosen]

    def cell(self, name, box, steps, expected):
        """A cell: the steps on one list ("X" a click on the row X, "^X" with Ctrl, "+X" with
        Shift, "#keys" keys, "|" 追加 or 削除 and the rows the lists rebuilt after it left painted),
        the rows painted in both lists, then 追加 or 削除. expected: the rows the gesture selects,
        or "all": every row of the list less those Ctrl+clicked after Ctrl+A."""
        adding = box == "c"
        box = self.cand if adding else self.chosen
        column = self.columns[0 if adding else 1]
        steps = steps.split()
        if expected == "all":
            after = steps[steps.index("#ctrl+a") + 1:]
            expected = [n for n in box.rows if "^" + n not in after]
        else:
            expected = expected.split()
        left = []
        try:
            for step in steps:
                if step == "|":
                    self.move(self.painted(), adding)
                    left = [n for rows in self.painted() for n in rows]
                elif step.startswith("#"):
                    self.pointer.key(step[1:])
                elif step[0] in "^+":
                    self.click(box, step[1:], "ctrl" if step[0] == "^" else "shift")
                else:
                    self.click(box, step)
        except LookupError as e:
            # The rows moved before were not the ones painted: this cell cannot be made.
            self.rows.append((column, name, ["(%s)" % e], expected))
            return
        mine, other = self.painted() if adding else self.painted()[::-1]
        self.rows.append((column, name, mine + ["(%s)" % n for n in other] + ["(left painted: %s)" % n for n in left],
                          expected))
        self.move((mine, other) if adding else (other, mine), adding)

    def verify(self, got, want, what):
        """The command's result read (got) against what the painted rows make of it (want): every
        cell of the session checks both."""
        for column, name, painted, expected in self.rows:
            failure = ""
            if sorted(painted) != sorted(expected):
                failure = "painted selected %s, the gesture selects %s" % (painted, expected)
            elif got != want:
                failure = "%s: %s, the rows painted make %s" % (what, got, want)
            self.k.table.note(column, name, failure)
        self.rows = []

    def lost(self, why):
        """The session could not be ended: its cells fail."""
        for column, name, _, _ in self.rows:
            self.k.table.note(column, name, why)
        self.rows = []


# ---- Kpcard -----------------------------------------------------------------------------------

# Places in the main window as a fresh start lays it out in 詳細表示 (1000 x 700): the tree's
# rows and the list's rows are 18 pixels apart.
LIST_X, LIST_Y = 330, 95            # a point of the list's first row away from any text
TREE_X, TREE_Y = 75, 77             # a point of the tree's first row (名刺ﾌｫﾙﾀﾞ) on its name
TREE_PAINT_X = 110                  # where a highlighted tree row is painted, right of the names
ROW = 18


class Kpcard:
    """One Kpcard start over a seeded database: the folder 名簿 with CARD01..CARD24, the folders
    移動先, 予備A..予備E and 出力 (one card with a text in every field) beside the desktop."""

    FOLDERS = ["名簿", "移動先", "予備A", "予備B", "予備C", "予備D", "予備E", "出力"]

    def __init__(self, bindir, display, table, grabs):
        self.bindir, self.table, self.grabs = bindir, table, grabs
        self.home = tempfile.mkdtemp(prefix="kv-selection-card-")
        self.user = os.path.join(self.home, "user")
        self.env = program_env(display, self.home, KELVARA_LOG=os.path.join(self.home, "program.log"))
        self.proc = self.log = None
        self.main = None

    # -- the program --
    def start(self):
        self.log = open(os.path.join(self.home, "program.log"), "a")
        self.proc = subprocess.Popen([os.path.join(self.bindir, "Kpcard")], env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        found = wait_until(lambda: self.proc.poll() is not None or xdotool(self.env, "search", "--onlyvisible",
                                                                             "--name", MAIN), WAIT)
        if not found or found is True:
            return False
        self.main = found[0]
        self.pointer = Pointer(self.env, self.main)
        time.sleep(2)
        return True

    def quit(self):
        """ﾌｧｲﾙ → 終了; True when the program ended by itself."""
        xdotool(self.env, "windowfocus", "--sync", self.main)
        self.pointer.click(24, 9)
        time.sleep(0.5)
        xdotool(self.env, "key", "x")
        return wait_until(lambda: self.proc.poll() is not None, 30)

    def db(self):
        return sqlite3.connect("file:%s?mode=ro" % os.path.join(self.user, "data", "Card", "KVCARD.MDB"), uri=True,
                               timeout=10)

    def seed(self):
        """A first start makes the database and the settings; the folders and cards go in after."""
        if not self.start() or not self.quit():
            return False
        db = sqlite3.connect(os.path.join(self.user, "data", "Card", "KVCARD.MDB"))
        columns = [r[1] for r in db.execute('PRAGMA table_info("名刺ﾃﾞｰﾀ")')]
        for i, name in enumerate(self.FOLDERS):
            db.execute('INSERT INTO "名刺ﾌｫﾙﾀﾞ" VALUES (?, ?, 0, NULL, NULL)', (10 + i, name))
        texts = [c for c in columns if c not in ("名刺ID", "ｷｬﾋﾞﾈｯﾄID", "名前", "ｲﾒｰｼﾞ", "ｲﾒｰｼﾞ2", "登録日", "更新日")
                 and not c.startswith(("ｷｬﾋﾞﾈｯﾄ", "ﾌﾗｸﾞ", "確認", "ﾁｪｯｸ"))]
        for n, name in enumerate(CARDS):
            db.execute('INSERT INTO "名刺ﾃﾞｰﾀ" ("名刺ID", "ｷｬﾋﾞﾈｯﾄID", "名前", "ｲﾒｰｼﾞ", "ｲﾒｰｼﾞ2", "登録日", "更新日") '
                       "VALUES (?, 10, ?, '', '', '2026.12.18', '2026.12.18')", (101 + n, name))
        # The output card: each field holds a text of its own, "F" and the field's place.
        db.execute('INSERT INTO "名刺ﾃﾞｰﾀ" ("名刺ID", "ｷｬﾋﾞﾈｯﾄID", "名前", "ｲﾒｰｼﾞ", "ｲﾒｰｼﾞ2", "登録日", "更新日", %s) '
                   "VALUES (200, 17, 'OUTCARD', '', '', '2026.12.18', '2026.12.18', %s)"
                   % (",".join('"%s"' % c for c in texts), ",".join("'F%s'" % c for c in texts)))
        db.commit()
        db.close()
        # The next start opens 名簿 in 詳細表示, sorted by name.
        ini = os.path.join(self.user, "config", "cardpro", "KVPROCD.INI")
        with open(ini, encoding="utf-8") as f:
            text = f.read()
        for key, value in (("LASTVIEWMODE", "0"), ("LASTFOLDSTR", "1/10/0/0/0/0"), ("COLSORT", "1")):
            text = re.sub(r"(?m)^%s=.*$" % key, "%s=%s" % (key, value), text)
        with open(ini, "w", encoding="utf-8") as f:
            f.write(text)
        self.log.close()
        return True

    def lives(self):
        return self.proc and self.proc.poll() is None

    def boxes(self):
        return [w for w in xdotool(self.env, "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", ".")
                if w != self.main]

    def answer(self, key="alt+y", seconds=10):
        """The program's question (a window beside the main one) answered with key."""
        box = wait_until(self.boxes, seconds)
        if not box:
            return False
        time.sleep(0.3)
        xdotool(self.env, "windowfocus", "--sync", box[-1])
        xdotool(self.env, "key", key)
        wait_until(lambda: not self.boxes(), 20)
        time.sleep(0.5)
        return True

    # -- the database --
    def cards(self, folder=10):
        """The names of the cards in a folder, in the list's order (by name)."""
        db = self.db()
        try:
            return [r[0] for r in db.execute('SELECT "名前" FROM "名刺ﾃﾞｰﾀ" WHERE "ｷｬﾋﾞﾈｯﾄID" = ? ORDER BY "名前"',
                                             (folder,))]
        finally:
            db.close()

    def folders(self):
        """The folders beside the desktop, in the tree's order, and {name: parent name} of those
        a level down."""
        db = self.db()
        try:
            top = [(i, n) for i, n in db.execute('SELECT "ｷｬﾋﾞﾈｯﾄID", "ｷｬﾋﾞﾈｯﾄ名" FROM "名刺ﾌｫﾙﾀﾞ" ORDER BY 1')]
            names = dict(top)
            below = {n: names.get(p) for n, p in db.execute('SELECT "ｷｬﾋﾞﾈｯﾄ名", "親ｷｬﾋﾞﾈｯﾄID" FROM "名刺ﾌｫﾙﾀﾞ2"')}
            return [n for _, n in top], below
        finally:
            db.close()

    # -- the card list --
    def list_point(self, row):
        return LIST_X, LIST_Y + ROW * row

    def painted_cards(self, keep=None):
        shown = self.cards()
        screen = Screen(self.env, keep)
        left, top = self.pointer.left, self.pointer.top
        return [name for row, name in enumerate(shown)
                if screen.painted(left + LIST_X + 500, top + LIST_Y + ROW * row)]

    def delete_in_list(self):
        """Ctrl+D in the list, はい: the cards that went."""
        before = self.cards()
        self.pointer.key("ctrl+d")
        if not self.answer():
            return None
        wait_until(lambda: self.cards() != before, 10)
        return sorted(set(before) - set(self.cards()))

    def card_list_rows(self):
        t, col = self.table, "card list"
        p = self.pointer

        def row_of(name):
            return self.cards().index(name)

        def click(name, hold=None):
            p.click(*self.list_point(row_of(name)), hold=hold)

        def deleted_after(name, gesture, expected, keep=None):
            gesture()
            painted = self.painted_cards(keep)
            t.check(col, name, painted, self.delete_in_list() or [], expected, self.env)

        deleted_after("click", lambda: click("CARD03"), ["CARD03"])
        # The list rebuilt after the delete selects its first row: Ctrl+D takes that one.
        deleted_after("rebuild of the list", lambda: None, ["CARD01"])
        deleted_after("Ctrl+click adds", lambda: (click("CARD04"), click("CARD07", "ctrl")), ["CARD04", "CARD07"],
                      self.grabs and os.path.join(self.grabs, "cardlist-ctrl-click.png"))
        deleted_after("Ctrl+click takes off",
                      lambda: (click("CARD05"), click("CARD08", "ctrl"), click("CARD10", "ctrl"),
                               click("CARD08", "ctrl")),
                      ["CARD05", "CARD10"])
        deleted_after("Shift+click", lambda: (click("CARD06"), click("CARD09", "shift")),
                      ["CARD06", "CARD08", "CARD09"],
                      self.grabs and os.path.join(self.grabs, "cardlist-shift-click.png"))
        deleted_after("Shift+Down", lambda: (click("CARD11"), p.key("shift+Down", "shift+Down")),
                      ["CARD11", "CARD12", "CARD13"])

        # A press on a row and a drag onto the tree's 移動先, はい: the cards moved there. The rows
        # painted selected are read with the button still down over the tree.
        def dropped(name, gesture, pressed, expected):
            gesture()
            seen = []
            before = self.cards(11)
            p.drag(self.list_point(row_of(pressed)), self.tree_point("移動先"),
                   lambda: seen.append(self.painted_cards()))
            if not self.answer():
                t.note(col, name, "the drop asked no question")
                return
            wait_until(lambda: self.cards(11) != before, 10)
            t.check(col, name, seen[0], sorted(set(self.cards(11)) - set(before)), expected, self.env)

        dropped("press on an unselected row and drag", lambda: click("CARD14"), "CARD15", ["CARD15"])
        dropped("press on a selected row of several and drag",
                lambda: (click("CARD16"), click("CARD18", "ctrl")), "CARD18", ["CARD16", "CARD18"])
        deleted_after("Ctrl+A", lambda: (click("CARD20"), p.key("ctrl+a")), self.cards())
        t.leave_out(col, ["refused tree drag"], "a list, not a tree")

    # -- the tree --
    def tree_row(self, name):
        """The row of a folder in the tree: the root, the desktop and the others in their order,
        each followed by its folders a level down when it has any (the tree shows them open)."""
        top, below = self.folders()
        rows = ["名刺ﾌｫﾙﾀﾞ"]
        for n in top:
            rows.append(n)
            rows += sorted(c for c, parent in below.items() if parent == n)
        return rows.index(name)

    def painted_folders(self):
        top, below = self.folders()
        names = ["名刺ﾌｫﾙﾀﾞ"]
        for n in top:
            names.append(n)
            names += sorted(c for c, parent in below.items() if parent == n)
        screen = Screen(self.env)
        left, wtop = self.pointer.left, self.pointer.top
        return [n for i, n in enumerate(names) if screen.painted(left + TREE_PAINT_X, wtop + TREE_Y + ROW * i)]

    def tree_point(self, name):
        return TREE_X, TREE_Y + ROW * self.tree_row(name)

    def delete_in_tree(self):
        """Ctrl+D in the tree, はい: the folders that went."""
        top, below = self.folders()
        before = set(top) | set(below)
        self.pointer.key("ctrl+d")
        if not self.answer():
            return None
        now = wait_until(lambda: (lambda f: f if set(f[0]) | set(f[1]) != before else None)(self.folders()), 10)
        return sorted(before - (set(now[0]) | set(now[1]))) if now else []

    def tree_rows(self):
        t, col = self.table, "tree"
        p = self.pointer

        def deleted_after(name, gesture, expected):
            gesture()
            painted = self.painted_folders()
            t.check(col, name, painted, self.delete_in_tree() or [], expected, self.env)

        deleted_after("click", lambda: p.click(*self.tree_point("予備A")), ["予備A"])

        def pressed_and_let_go(source, target):
            p.click(*self.tree_point("予備D"))
            time.sleep(1)
            p.drag(self.tree_point(source), self.tree_point(target))

        # The desktop cannot be dragged: the press moved onto another folder and let go there.
        deleted_after("press on a folder that cannot be dragged, moved onto another",
                      lambda: pressed_and_let_go("ﾃﾞｽｸﾄｯﾌﾟ", "予備B"), ["予備D"])

        def refused():
            p.click(*self.tree_point("予備E"))
            time.sleep(1)
            # Onto itself: no folder takes the drop.
            start = self.tree_point("予備C")
            p.drag(start, (start[0] + 10, start[1] + 3))
            self.answer("Escape", 2)

        deleted_after("refused tree drag", refused, ["予備E"])

        # 予備B dragged onto 移動先 and はい: the program opens it in its new place.
        start = self.tree_point("予備B")
        p.drag(start, self.tree_point("移動先"))
        if self.answer():
            wait_until(lambda: self.folders()[1].get("予備B") == "移動先", 10)
            time.sleep(1)
            painted = self.painted_folders()
            moved = ["予備B"] if self.folders()[1].get("予備B") == "移動先" else []
            t.check(col, "press on an unselected row and drag", painted, moved, ["予備B"], self.env)
        else:
            t.note(col, "press on an unselected row and drag", "the drop asked no question")
        t.leave_out(col, ["Ctrl+click adds", "Ctrl+click takes off", "Shift+click", "Shift+Down", "Ctrl+A"],
                    "one folder at a time")
        t.leave_out(col, ["press on a selected row of several and drag", "rebuild of the list"],
                    "one folder at a time")

    # -- the output list and its dialogs --
    def window_named(self, title, seconds=20):
        found = wait_until(lambda: xdotool(self.env, "search", "--onlyvisible", "--name", title), seconds)
        return found[0] if found else None

    def menu(self, window, *keys):
        xdotool(self.env, "windowfocus", "--sync", window)
        for k in keys:
            xdotool(self.env, "key", k)
            time.sleep(0.4)

    def save_as(self, dialog_title, path):
        """A file dialog answered with a path; True once the file is there."""
        dialog = self.window_named(dialog_title)
        if not dialog:
            return False
        time.sleep(0.5)
        xdotool(self.env, "windowfocus", "--sync", dialog)
        xdotool(self.env, "key", "ctrl+a")
        xdotool(self.env, "type", "--delay", "10", path)
        xdotool(self.env, "key", "Return")
        return wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 30) and (time.sleep(0.5) or True)

    def open_output(self):
        """ﾌｧｲﾙ → 名刺出力 of the main window: the output list of the open folder."""
        xdotool(self.env, "windowfocus", "--sync", self.main)
        self.pointer.click(24, 9)
        time.sleep(0.4)
        xdotool(self.env, "key", "l")
        return self.window_named(" - 名刺出力$")

    def output_columns(self, output):
        """The output list's 名前を付けて保存: the title row of the file it writes."""
        self.saved = getattr(self, "saved", 0) + 1
        path = os.path.join(self.home, "output%d.csv" % self.saved)
        self.menu(output, "alt+f", "a")
        if not self.save_as("^名前を付けて保存$", path):
            return None
        with open(path, "rb") as f:
            first = f.read().decode("cp932", errors="replace").split("\r\n")[0]
        return re.findall(r'"([^"]*)"', first)

    def printed(self, printing):
        """The print window's 印刷 to a PDF file: the output card's values on its label, in order."""
        self.prints = getattr(self, "prints", 0) + 1
        path = os.path.join(self.home, "labels%d.pdf" % self.prints)
        self.menu(printing, "alt+p")
        if not self.save_as("^PDF ファイルに印刷$", path):
            return None
        text = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True).stdout
        return [VALUES_BACK[v] for v in re.findall(VALUE_WORDS, text)]

    def close_all(self, title):
        """Esc to the windows so titled, the last shown first (the print's notice over the print
        window), until none is left."""
        for _ in range(6):
            shown = xdotool(self.env, "search", "--onlyvisible", "--name", title)
            if not shown:
                return
            self.menu(shown[-1], "Escape")
            time.sleep(0.5)

    def print_item_rows(self, output, columns):
        """項目選択 of the label print, four times opened: each time rows clicked in one list and
        moved, then OK and the labels printed."""
        order = columns + ["空白%d" % i for i in range(1, 6)]
        chosen = ["〒", "住所", "名前"]
        d = Dialog(self, "^項目選択$", ListBox([n for n in order if n not in chosen], 30, 75, 31, 14),
                   ListBox(chosen, 200, 255, 31, 14), (140, 74), (140, 102), order, ("項目選択 候補", "項目選択 選択"))
        for cells in PRINT_ITEM_CELLS:
            self.menu(output, "alt+f", "p")
            printing = self.window_named("^印刷$")
            if not printing:
                self.table.note(d.columns[0], cells[0][0], "the output list's 印刷 showed no print window")
                return
            Pointer(self.env, printing).click(113, 33)   # ラベル
            self.menu(printing, "alt+i")
            if not d.find():
                self.close_all("^印刷$")
                self.table.note(d.columns[0], cells[0][0], "ラベル, 項目選択 showed no dialog")
                return
            for cell in cells:
                d.cell(*cell)
            d.press((381, 18))   # OK
            got = self.printed(printing)
            d.verify(got, [n for n in d.chosen.rows if not n.startswith("空白")], "the label printed")
            self.close_all("^印刷$")

    def conditions_rows(self, output, columns):
        """出力条件 of the output list, twice opened: rows clicked in one list and moved, then OK and
        the list saved as a file."""
        d = Dialog(self, "^出力条件$", ListBox([n for n in FIELDS if n not in columns], 60, 112, 57, 16),
                   ListBox(columns, 290, 330, 57, 16), (188, 129), (188, 162), FIELDS,
                   ("出力条件 項目一覧", "出力条件 選択項目順一覧"))
        for cells in CONDITIONS_CELLS:
            self.menu(output, "alt+f", "s")
            if not d.find():
                self.table.note(d.columns[0], cells[0][0], "the output list's 出力条件 showed no dialog")
                return
            d.pointer.click(210, 13)   # the tab 項目種
            for cell in cells:
                d.cell(*cell)
            d.press((51, 350))   # OK, and はい to the search before the list is shown again
            self.answer(seconds=5)
            d.verify(self.output_columns(output), d.chosen.rows, "the saved list's columns")

    def design_rows(self):
        """ﾌｫｰﾑ定義 of the recognition view, twice opened: rows clicked in one list and moved, then
        (with 出力項目に反映する on) OK; the output list opened afterwards has the fields chosen
        as its columns, which its saved file shows."""
        chosen = ["名前", "読み", "会社", "部署", "役職", "〒", "住所", "TEL", "FAX", "電子ﾒｰﾙ", "メモ", "登録日", "更新日",
                  "確認"]
        d = Dialog(self, "^フォーム定義$", ListBox([n for n in FIELDS if n not in chosen], 40, 140, 36, 16),
                   ListBox(chosen, 280, 380, 36, 16), (206, 103), (206, 137), FIELDS,
                   ("ﾌｫｰﾑ定義 項目一覧", "ﾌｫｰﾑ定義 選択項目順一覧"))
        self.menu(self.main, "alt+v", "n")
        time.sleep(1.5)
        for n, cells in enumerate(DESIGN_CELLS):
            self.menu(self.main, "alt+v", "f")
            if not d.find():
                self.table.note(d.columns[0], cells[0][0], "表示 → ﾌｫｰﾑ定義 showed no dialog")
                return
            for cell in cells:
                d.cell(*cell)
            if n == 0:
                d.pointer.click(20, 276)   # 出力項目に反映する, kept from then on
            d.press((224, 309))   # OK
            time.sleep(1)
            output = self.open_output()
            if not output:
                d.lost("ﾌｧｲﾙ → 名刺出力 showed no output list")
                return
            d.verify(self.output_columns(output), d.chosen.rows, "the saved list's columns")
            self.menu(output, "alt+f", "x")
            wait_until(lambda: not xdotool(self.env, "search", "--onlyvisible", "--name", " - 名刺出力$"), 10)

    def dialog_rows(self):
        simple = ["Shift+Down", "press on an unselected row and drag", "press on a selected row of several and drag",
                  "refused tree drag"]
        for column in ("項目選択 候補", "項目選択 選択", "出力条件 項目一覧", "出力条件 選択項目順一覧", "ﾌｫｰﾑ定義 項目一覧",
                       "ﾌｫｰﾑ定義 選択項目順一覧"):
            self.table.leave_out(column, simple, "a list box whose click toggles a row: no range, no drag")
        self.pointer.click(*self.tree_point("出力"))
        time.sleep(1.5)
        output = self.open_output()
        if not output:
            self.table.note("出力条件 項目一覧", "click", "ﾌｧｲﾙ → 名刺出力 showed no output list")
            return
        columns = ["名前", "読み", "会社", "〒", "住所", "TEL", "FAX", "電子ﾒｰﾙ", "メモ"]
        self.print_item_rows(output, columns)
        self.conditions_rows(output, columns)
        self.menu(output, "alt+f", "x")
        wait_until(lambda: not xdotool(self.env, "search", "--onlyvisible", "--name", " - 名刺出力$"), 10)
        self.design_rows()

    def run(self):
        if not self.seed():
            return ["Kpcard: the first start did not end with a database (%s)" % (self.proc and self.proc.poll())]
        if not self.start():
            return ["Kpcard: no main window"]
        try:
            self.card_list_rows()
            if self.lives():
                self.tree_rows()
            if self.lives():
                self.dialog_rows()
            if not self.lives():
                return ["Kpcard ended (exit code %s)" % self.proc.returncode]
            if not self.quit():
                return ["Kpcard: ﾌｧｲﾙ → 終了 did not end it"]
        finally:
            stop(self.proc)
            self.log.close()
        # Cardsafe works on the card program's data only while that program does not run.
        return Cardsafe(self, self.table).run()


# ---- Cardsafe ----------------------------------------------------------------------------------

class Cardsafe:
    """Cardsafe over the card program's per-user folder (its one product, Kelvara Pro): a click on
    the product's row, and Ctrl with a click on it again; then ﾃﾞｰﾀの退避."""

    ROW, PAINT, BACKUP = (254, 36), (380, 36), (267, 219)

    def __init__(self, kpcard, table):
        self.k, self.table = kpcard, table
        self.env, self.home = kpcard.env, kpcard.home

    def backup_dialog(self, pointer):
        """ﾃﾞｰﾀの退避: the products its dialog is for (read from its caption), closed again."""
        pointer.click(*self.BACKUP)
        dialog = wait_until(lambda: xdotool(self.env, "search", "--onlyvisible", "--name", "^ﾃﾞｰﾀの退避"), 5)
        if not dialog:
            return []
        title = " ".join(xdotool(self.env, "getwindowname", dialog[0]))
        xdotool(self.env, "windowfocus", "--sync", dialog[0])
        xdotool(self.env, "key", "Escape")
        wait_until(lambda: not xdotool(self.env, "search", "--onlyvisible", "--name", "^ﾃﾞｰﾀの退避"), 10)
        return ["Kelvara Pro"] if "Kelvara Pro" in title else [title]

    def run(self):
        col = "Cardsafe"
        log = open(os.path.join(self.home, "program.log"), "a")
        proc = subprocess.Popen([os.path.join(self.k.bindir, "Cardsafe")], env=self.env, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            main = wait_until(lambda: xdotool(self.env, "search", "--onlyvisible", "--name", "^名刺の退避 / 復元$"), WAIT)
            if not main:
                return ["Cardsafe: no main window (exit code %s)" % proc.poll()]
            pointer = Pointer(self.env, main[0])
            time.sleep(0.5)

            def painted():
                left, top = pointer.left, pointer.top
                return ["Kelvara Pro"] if Screen(self.env).painted(left + self.PAINT[0], top + self.PAINT[1]) else []

            pointer.click(*self.ROW)
            self.table.check(col, "click", painted(), self.backup_dialog(pointer), ["Kelvara Pro"], self.env)
            pointer.click(*self.ROW, hold="ctrl")
            self.table.check(col, "Ctrl+click takes off", painted(), self.backup_dialog(pointer), [], self.env)
            self.table.leave_out(col, ["Ctrl+click adds", "Shift+click", "Shift+Down", "Ctrl+A"],
                                 "one product at a time")
            self.table.leave_out(col, ["press on an unselected row and drag",
                                       "press on a selected row of several and drag",
                                       "refused tree drag", "rebuild of the list"],
                                 "no drag, and the list is filled once")
            return [] if proc.poll() is None else ["Cardsafe ended (exit code %s)" % proc.returncode]
        finally:
            stop(proc)
            log.close()


# ---- qv_ftp -------------------------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Vsftpd:
    """An anonymous vsftpd on 127.0.0.1 whose root holds the files given, writable."""

    def __init__(self, home, files):
        self.dir = os.path.join(home, "vsftpd")
        self.root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(self.root, "up"))
        os.makedirs(os.path.join(self.dir, "empty"))
        for name in files:
            with open(os.path.join(self.root, "up", name), "w") as f:
                f.write("the file %s\n" % name)
        self.proc = None
        self.port = 0

    def start(self):
        for _ in range(5):
            self.port = free_port()
            conf = os.path.join(self.dir, "vsftpd.conf")
            with open(conf, "w") as f:
                f.write("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%d\nbackground=NO\n"
                        "run_as_launching_user=YES\nftpd_banner=kv-selection ready\n"
                        "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\nsecure_email_list_enable=NO\n"
                        "anon_root=%s\ndelay_failed_login=0\ndelay_successful_login=0\nwrite_enable=YES\n"
                        "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
                        "anon_world_readable_only=NO\nanon_umask=022\npasv_enable=YES\npasv_min_port=%d\n"
                        "pasv_max_port=%d\nport_enable=YES\nconnect_from_port_20=NO\nseccomp_sandbox=NO\nisolate=NO\n"
                        "isolate_network=NO\nsecure_chroot_dir=%s\nxferlog_enable=YES\nxferlog_std_format=NO\n"
                        "log_ftp_protocol=YES\nsyslog_enable=NO\nvsftpd_log_file=%s\ndirmessage_enable=NO\n"
                        "tcp_wrappers=NO\nuse_localtime=NO\nidle_session_timeout=300\ndata_connection_timeout=60\n"
                        % (self.port, self.root, 40000 + self.port % 9000, 40999 + self.port % 9000,
                           os.path.join(self.dir, "empty"), os.path.join(self.dir, "vsftpd.log")))
            self.proc = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

            def greets():
                try:
                    with socket.create_connection(("127.0.0.1", self.port), 1) as c:
                        return c.recv(100).startswith(b"220 kv-selection")
                except OSError:
                    return False
            if wait_until(lambda: self.proc.poll() is not None or greets(), 10) is True and self.proc.poll() is None:
                return True
            stop(self.proc)
        return False

    def log(self):
        try:
            with open(os.path.join(self.dir, "vsftpd.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def files(self, folder="up"):
        path = os.path.join(self.root, folder)
        return sorted(n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n)))


FILES = ["file%02d.txt" % n for n in range(1, 21)]


class QvFtp:
    """qv_ftp in its full mode with one host (vsftpd) whose download folder is empty: the host is
    clicked in the tree, which connects and lists its files."""

    MAIN = "^Kelvara Pro FTP 登録先指定\\(フル機能モード\\)$"

    def __init__(self, bindir, display, table, grabs):
        self.bindir, self.table, self.grabs = bindir, table, grabs
        self.home = tempfile.mkdtemp(prefix="kv-selection-ftp-")
        self.env = program_env(display, self.home, KELVARA_LOG=os.path.join(self.home, "program.log"))
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.down = os.path.join(self.home, "down")
        os.makedirs(self.down)
        self.server = Vsftpd(self.home, FILES)
        self.proc = None

    def prepare(self):
        """What the person's earlier starts left: the host entered, the full mode on."""
        config = os.path.join(self.home, "user", "config")
        os.makedirs(os.path.join(config, "registry"))
        with open(os.path.join(config, "TavrinHost.csv"), "w", newline="") as f:
            # The server names its folders by their paths on this machine (no chroot).
            f.write("vsftpd,127.0.0.1,%s,anonymous,,%d,0,%s,,N,0,23\r\n" % (
                os.path.join(self.server.root, "up"), self.server.port, self.down))
        with open(os.path.join(config, "registry", "user.reg"), "w") as f:
            f.write('KVREG 1 1\nkey "Software\\\\Ostrel\\\\Kelvara Pro\\\\V5.5L10\\\\FTP"\n'
                    'value "ENV_MODECHECK" 4 hex:01000000\n')

    def start(self):
        self.log = open(os.path.join(self.home, "program.log"), "a")
        self.proc = subprocess.Popen([os.path.join(self.bindir, "qv_ftp")], env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        found = wait_until(lambda: self.proc.poll() is not None or xdotool(self.env, "search", "--onlyvisible",
                                                                             "--name", self.MAIN), WAIT)
        if not found or found is True:
            return False
        self.main = found[0]
        self.pointer = Pointer(self.env, self.main)
        time.sleep(1)
        # The host, the tree's first row: a click connects and lists the start folder.
        deadline = time.monotonic() + 60
        while "LIST" not in self.server.log() and time.monotonic() < deadline and self.proc.poll() is None:
            self.pointer.click(40, 80)
            wait_until(lambda: "LIST" in self.server.log(), 3)
        time.sleep(1)
        return "LIST" in self.server.log()

    # Places in the full mode's window as a fresh start lays it out (900 x 639): the file list's
    # rows are 14 pixels apart; the tree's folder root (the listed folder's parent) is its fifth row.
    LIST_X, LIST_Y, PAINT_X, HEADER, PARENT = 230, 97, 710, (190, 80), (115, 134)

    def point(self, name):
        return self.LIST_X, self.LIST_Y + 14 * self.rows.index(name)

    def painted(self):
        screen = Screen(self.env)
        left, top = self.pointer.left, self.pointer.top
        return [n for i, n in enumerate(self.rows) if screen.painted(left + self.PAINT_X, top + self.LIST_Y + 14 * i)]

    def click(self, name, hold=None):
        self.pointer.click(*self.point(name), hold=hold)

    def downloaded(self):
        """ファイル → ダウンロード先へ: the files that came into the download folder (taken away
        again)."""
        self.pointer.key("alt+f", "l")
        # The first file within a few seconds, then until nothing more arrives for a second.
        got, still = [], time.monotonic()
        deadline = time.monotonic() + 8
        while time.monotonic() < (deadline if not got else still + 1):
            now = sorted(os.listdir(self.down))
            if now != got:
                got, still = now, time.monotonic()
            time.sleep(0.2)
        for n in got:
            os.remove(os.path.join(self.down, n))
        return got

    def run(self):
        t, col = self.table, "qv_ftp"
        if not self.server.start():
            return ["qv_ftp: vsftpd did not start"]
        self.prepare()
        try:
            if not self.start():
                return ["qv_ftp: a click on the host did not connect (exit code %s)" % self.proc.poll()]
            self.rows = list(FILES)

            def fetched(name, gesture, expected):
                gesture()
                painted = self.painted()
                t.check(col, name, painted, self.downloaded(), expected, self.env)

            fetched("click", lambda: self.click("file03.txt"), ["file03.txt"])
            fetched("Ctrl+click adds", lambda: (self.click("file04.txt"), self.click("file06.txt", "ctrl")),
                    ["file04.txt", "file06.txt"])
            fetched("Ctrl+click takes off", lambda: [self.click(n, hold) for n, hold in (
                ("file05.txt", None), ("file07.txt", "ctrl"), ("file09.txt", "ctrl"), ("file07.txt", "ctrl"))],
                    ["file05.txt", "file09.txt"])
            fetched("Shift+click", lambda: (self.click("file10.txt"), self.click("file12.txt", "shift")),
                    ["file10.txt", "file11.txt", "file12.txt"])
            fetched("Shift+Down", lambda: (self.click("file13.txt"), self.pointer.key("shift+Down", "shift+Down")),
                    ["file13.txt", "file14.txt", "file15.txt"])

            # Sorted by name downwards (a click on 名前): the list is built again, its rows kept.
            def sorted_again():
                self.click("file02.txt")
                self.click("file08.txt", "ctrl")
                self.pointer.click(*self.HEADER)
                self.rows.reverse()
            fetched("rebuild of the list", sorted_again, ["file02.txt", "file08.txt"])
            self.pointer.click(*self.HEADER)
            self.rows.reverse()

            # A drag onto the tree's folder root: the files move there on the server.
            def dropped(name, gesture, pressed, expected):
                gesture()
                seen = []
                before = self.server.files("")
                self.pointer.drag(self.point(pressed), self.PARENT, lambda: seen.append(self.painted()))
                wait_until(lambda: self.server.files("") != before, 10)
                time.sleep(1)
                moved = sorted(set(self.server.files("")) - set(before))
                t.check(col, name, seen[0], moved, expected, self.env)
                self.rows = [n for n in self.rows if n not in moved]

            dropped("press on an unselected row and drag", lambda: self.click("file16.txt"), "file17.txt",
                    ["file17.txt"])
            dropped("press on a selected row of several and drag",
                    lambda: (self.click("file18.txt"), self.click("file19.txt", "ctrl")), "file19.txt",
                    ["file18.txt", "file19.txt"])
            # 編集 → すべて選択 (Ctrl+A).
            fetched("Ctrl+A", lambda: (self.click("file20.txt"), self.pointer.key("ctrl+a")), list(self.rows))
            t.leave_out(col, ["refused tree drag", "press on a folder that cannot be dragged, moved onto another"],
                        "a list, not a tree")
            if self.proc.poll() is not None:
                return ["qv_ftp ended (exit code %s)" % self.proc.returncode]
            return []
        finally:
            if self.proc:
                stop(self.proc)
                self.log.close()
            stop(self.server.proc)


def run(bindir, display, grabs=None):
    bindir = os.path.abspath(bindir)
    table = Table(grabs)
    only = os.environ.get("KV_SELECTION_ONLY")
    failures = []
    for name, program in (("Kpcard", Kpcard), ("qv_ftp", QvFtp)):
        if only and name not in only.split(","):
            continue
        began = time.monotonic()
        p = program(bindir, display, table, grabs)
        try:
            failures += p.run()
        finally:
            if failures or table.failures:
                try:
                    with open(os.path.join(p.home, "program.log"), errors="replace") as f:
                        sys.stdout.write(f.read()[-2000:])
                except OSError:
                    pass
            if not os.environ.get("KV_SELECTION_KEEP"):
                shutil.rmtree(p.home, ignore_errors=True)
        print("%s: %.0f s" % (name, time.monotonic() - began), flush=True)
    table.report()
    return failures + table.failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, words=1, optional=1))
