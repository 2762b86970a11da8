#!/usr/bin/env python3
"""The card programs' data as a person meets it on a virtual X display (xdotool), from one fresh
per-user folder:

- Kpcard: the second card of the first database is a scanned card with a full-width black band at
  its bottom edge (white text in it), a logo at its top right edge and a dithered photograph at its
  right edge. The person pages to it (次のﾃﾞｰﾀへ), runs 認識実行 (Ctrl+R) and pages back, which
  stores the card with its recognised, deskewed image: the stored TIFF keeps the band, the logo
  and the photograph where they were drawn, black as in the original.
- Cardsafe: a backup of that database whose 1.tif is cut to 300 bytes is picked in ﾃﾞｰﾀの復元's
  file dialog (its open button reads "OK") and restored with 復元: the box says the image is
  damaged, and the database, its images and the settings that name it are as they were.

    card_data_x_process_test.py BINDIR [PICTURES]
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../scripts"))
import shutil  # noqa: E402

from xdisplay import program_env, run_on_display, stop  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "../mainwindow/tests"))
from kpcard_screen import start_program, wait_for, window_of, xdotool  # noqa: E402

WAIT = 120
MAIN = "^Kelvara Pro CARD$"
CARDSAFE = "^名刺の退避 / 復元$"
FONT = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
W, H = 1075, 650  # a card at 300 dpi
# (name, drawn area, the part of it away from its edges that is compared)
PARTS = [
    ("band", (0, 590, W, H), (30, 600, W - 30, 640)),
    ("logo", (W - 180, 0, W, 260), (W - 160, 20, W - 20, 240)),
    ("photograph", (W - 200, 280, W, 560), (W - 180, 300, W - 20, 540)),
]


def draw_card(path):
    """The scanned card as a 1-bit G4 TIFF (ImageMagick)."""
    subprocess.run(
        ["convert", "-size", "%dx%d" % (W, H), "xc:white", "-font", FONT, "-fill", "black",
         "-pointsize", "20", "-draw", "text 75,140 '株式会社テスト商事'",
         "-pointsize", "44", "-draw", "text 75,260 '山田 太郎'",
         "-pointsize", "16", "-draw", "text 75,470 '〒100-0001 東京都千代田区千代田1-1'",
         "-draw", "text 75,510 'TEL 03-1234-5678'",
         "-draw", "rectangle 0,590 %d,%d" % (W, H), "-draw", "rectangle %d,0 %d,260" % (W - 180, W),
         # a dithered photograph: dots that touch at their corners
         "(", "-size", "200x280", "pattern:gray50", ")", "-geometry", "+%d+280" % (W - 200), "-composite",
         "-fill", "white", "-draw", "circle %d,130 %d,130" % (W - 90, W - 40),
         "-pointsize", "22", "-draw", "text 380,630 'www.example.co.jp'",
         "-monochrome", "-density", "300", "-units", "PixelsPerInch", "-compress", "Group4", path],
        check=True, capture_output=True)


def black_rows(path):
    """The picture of a TIFF as rows of 0/1 (1 black), with its size."""
    pbm = subprocess.run(["convert", path, "-compress", "none", "pbm:-"], check=True, capture_output=True).stdout
    words = b" ".join(line for line in pbm.splitlines() if not line.startswith(b"#")).split()
    assert words[0] == b"P1", words[0]
    w, h = int(words[1]), int(words[2])
    bits = b"".join(words[3:])
    return w, h, [bits[y * w:(y + 1) * w] for y in range(h)]


def black_share(picture, box):
    _, _, rows = picture
    x0, y0, x1, y1 = box
    black = sum(rows[y][x0:x1].count(b"1") for y in range(y0, y1))
    return black / float((x1 - x0) * (y1 - y0))


def mtime(path):
    """A file's time of change; None while it is away (the store puts a new file in its place)."""
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return None


def stored_image_road(bindir, env, home, failures, pictures):
    data = os.path.join(home, "user", "data", "Card")
    original = os.path.join(home, "banded.tif")
    draw_card(original)
    proc, log = start_program(bindir, env, home)
    try:
        main = window_of(env, proc, MAIN, failures, "no main window", WAIT)
        if not main:
            return
        stored = os.path.join(data, "2.tif")
        deadline = time.monotonic() + 30
        while not os.path.exists(stored) and time.monotonic() < deadline:
            time.sleep(0.25)
        # The second card, not shown yet, is the scanned one.
        with open(original, "rb") as src, open(stored, "wb") as dst:
            dst.write(src.read())
        before = os.stat(stored).st_mtime_ns
        geometry = dict(v.split("=", 1) for v in xdotool(env, "getwindowgeometry", "--shell", main))
        x, y = int(geometry["X"]), int(geometry["Y"])
        time.sleep(1)
        # 次のﾃﾞｰﾀへ on the paging bar; 認識実行; 前のﾃﾞｰﾀへ stores the card.
        xdotool(env, "mousemove", str(x + 364), str(y + 60), "click", "1")
        time.sleep(2)
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "key", "ctrl+r")
        rif = os.path.join(data, "2.rif")
        deadline = time.monotonic() + 60
        time.sleep(3)
        if pictures:
            subprocess.run(["import", "-window", "root", os.path.join(pictures, "banded-card-recognised.png")],
                           env=env, capture_output=True)
        xdotool(env, "mousemove", str(x + 251), str(y + 60), "click", "1")
        while time.monotonic() < deadline and (mtime(stored) in (before, None) or not os.path.exists(rif)):
            time.sleep(0.25)
        if mtime(stored) in (before, None):
            failures.append("the recognised card was not stored (its image file is as it was)")
            return
        time.sleep(0.5)
        drawn, kept = black_rows(original), black_rows(stored)
        if kept[:2] != drawn[:2]:
            failures.append("the stored image is %dx%d, the card %dx%d" % (kept[0], kept[1], drawn[0], drawn[1]))
            return
        for name, _, box in PARTS:
            want, got = black_share(drawn, box), black_share(kept, box)
            if got < want * 0.9:
                failures.append("the stored image lost the %s: %.0f%% black where the card has %.0f%%"
                                % (name, got * 100, want * 100))
        if pictures:
            subprocess.run(["convert", stored, os.path.join(pictures, "banded-card-stored.png")], capture_output=True)
    finally:
        stop(proc)
        log.close()


def box_lines(home):
    """The message boxes the programs showed, from the log (each box shown is a line of it)."""
    try:
        with open(os.path.join(home, "program.log"), encoding="utf-8", errors="replace") as f:
            return [line for line in f.read().splitlines() if "message box" in line]
    except OSError:
        return []


def button_words(env, window, home):
    """The words tesseract reads on the file dialog's accept button (its bottom right corner, the
    button's picture left out), English model."""
    png = os.path.join(home, "button.png")
    geometry = dict(v.split("=", 1) for v in xdotool(env, "getwindowgeometry", "--shell", window))
    w, h = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
    subprocess.run(["import", "-window", window, "-crop", "%dx%d+%d+%d" % (w * 9 // 100, h * 8 // 100, w * 88 // 100,
                                                                           h * 82 // 100),
                    "-resize", "300%", png], env=env, capture_output=True)
    text = subprocess.run(["tesseract", png, "-", "-l", "eng", "--psm", "7"], capture_output=True, text=True,
                          env=dict(env, OMP_THREAD_LIMIT="1")).stdout
    return text.split()


def files_of(folder):
    """The files of a folder with their bytes (none when it is gone)."""
    if not os.path.isdir(folder):
        return {}
    return {n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)}


def damaged_backup_road(bindir, env, home, failures, pictures):
    data = os.path.join(home, "user", "data", "Card")
    db = os.path.join(data, "KVCARD.MDB")
    ini = os.path.join(home, "user", "config", "cardpro", "KVPROCD.INI")
    if not os.path.exists(db):
        failures.append("no card database to back up")
        return
    # The backup as Cardsafe writes it: the database copy, the members and the manifest.
    backup = os.path.join(home, "backup")
    os.makedirs(backup)
    shutil.copyfile(db, os.path.join(backup, "kpcard.mdb"))
    members = sorted(n for n in os.listdir(data) if n.lower().endswith((".tif", ".rif")))
    for n in members:
        shutil.copyfile(os.path.join(data, n), os.path.join(backup, n))
    with open(os.path.join(backup, "1.tif"), "r+b") as f:
        f.truncate(300)
    manifest = os.path.join(backup, "kpcard.mdc")
    with open(manifest, "w", newline="\r\n") as f:
        f.write("[KPCARD]\nMDB=%s\nNAME=Kelvara Pro\nVL=V5.5\nFLAG=1\nDATE=2026.12.18\nTIME=09:00:00\n"
                "[MEMBER]\nSIZE=200\nCNT=%d\n" % (db, len(members)))
        for i, n in enumerate(members):
            f.write("M%d=%s\n" % (i + 1, n))
    before = files_of(data)
    with open(ini, encoding="cp932", errors="replace") as f:
        settings = f.read()

    proc, log = start_program(bindir, env, home, "Cardsafe")
    try:
        main = window_of(env, proc, CARDSAFE, failures, "no Cardsafe window", WAIT)
        if not main:
            return
        time.sleep(0.5)
        geometry = dict(v.split("=", 1) for v in xdotool(env, "getwindowgeometry", "--shell", main))
        x, y = int(geometry["X"]), int(geometry["Y"])
        # The product's row, then ﾃﾞｰﾀの復元.
        xdotool(env, "mousemove", str(x + 254), str(y + 36), "click", "1")
        time.sleep(0.5)
        xdotool(env, "mousemove", str(x + 353), str(y + 218), "click", "1")
        dialog = wait_for(env, proc, time.monotonic() + 20, "--name", "^ﾃﾞｰﾀの復元$")
        if not dialog:
            failures.append("ﾃﾞｰﾀの復元 opened no file dialog")
            return
        time.sleep(0.5)
        xdotool(env, "windowfocus", "--sync", dialog[0])
        xdotool(env, "type", "--delay", "5", manifest)
        time.sleep(0.3)
        # (read with a name typed: the button is enabled)
        words = button_words(env, dialog[0], home)
        if "OK" not in words:
            failures.append("the restore file dialog's open button does not read OK: %s" % words)
        if pictures:
            subprocess.run(["import", "-window", "root", os.path.join(pictures, "cardsafe-restore-file-dialog.png")],
                           env=env, capture_output=True)
        xdotool(env, "key", "Return")
        restore = wait_for(env, proc, time.monotonic() + 20, "--name", "^ﾃﾞｰﾀの復元 \\(")
        if not restore:
            failures.append("the manifest opened no restore dialog")
            return
        shown = len(box_lines(home))
        xdotool(env, "windowfocus", "--sync", restore[0])
        xdotool(env, "key", "alt+e")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and len(box_lines(home)) == shown:
            time.sleep(0.25)
        boxes = box_lines(home)[shown:]
        if pictures:
            subprocess.run(["import", "-window", "root", os.path.join(pictures, "cardsafe-damaged-backup-refused.png")],
                           env=env, capture_output=True)
        if not boxes or "退避した画像ファイルが壊れているため、復元できません。" not in boxes[0]:
            failures.append("the damaged backup was not refused with its box: %s" % boxes)
        after = files_of(data)
        if after != before:
            failures.append("the current data changed: %s" % (sorted(set(before) ^ set(after)) or "contents"))
        with open(ini, encoding="cp932", errors="replace") as f:
            if f.read() != settings:
                failures.append("the card program's settings changed")
        if any(n.startswith("CARD") for n in os.listdir(os.path.join(home, "user", "data"))):
            failures.append("a restore folder was made")
    finally:
        stop(proc)
        log.close()


def run(bindir, display, pictures=None):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-card-data-")
    env = program_env(display, home, KELVARA_LOG=os.path.join(home, "program.log"))
    try:
        stored_image_road(bindir, env, home, failures, pictures)
        damaged_backup_road(bindir, env, home, failures, pictures)
    finally:
        if failures:
            for line in box_lines(home):
                print(line)
        shutil.rmtree(home, ignore_errors=True)
    return failures


def main():
    return run_on_display(__doc__, run, "Card data: ", 1, 1)


if __name__ == "__main__":
    sys.exit(main())
