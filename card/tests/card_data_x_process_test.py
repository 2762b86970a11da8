#!/usr/bin/env python3
"""The card programs' data as a person meets it on a virtual X display (xdotool), from one fresh
per-user folder:

- Kpcard: the second card of the first database is a scanned card with a full-width black band at
  its bottom edge (white text in it), a logo at its top right edge and a dithered photograph at its
  right edge. The person pages to it (次のﾃﾞｰﾀへ), runs 認識実行 (Ctrl+R) and pages back, which
  stores the card with its recognised, deskewed image: the stored TIFF keeps the band, the logo
  and the photograph where they were drawn, black as in the original.
- Cardsafe: backups of that database are picked in ﾃﾞｰﾀの復元's file dialog (its open button
  reads "OK") and restored with 復元. One whose 1.tif is cut to 300 bytes, and one with 500 bytes
  in the middle of 2.tif's G4 strip overwritten (the file keeps its size): the box says the image
  is damaged, and the database, its images and the settings that name it are as they were. One
  of 803 members, killed (-9) while 復元実行中 shows and the new folder fills: the next start of
  Cardsafe gives back the old set, writable and whole, without the half-filled folder, and
  Kpcard then stores a card into it.

    card_data_x_process_test.py BINDIR [PICTURES]
"""

import os
import random
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../scripts"))
import shutil  # noqa: E402

from xdisplay import program_env, run_on_display, stop  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "../mainwindow/tests"))
from kpcard_screen import file_menu, start_program, wait_for, window_of, xdotool  # noqa: E402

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


def strip_of(path):
    """Offset and byte count of the one strip of a little-endian TIFF (the card program's own)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"II*\x00", data[:4]
    ifd = struct.unpack_from("<I", data, 4)[0]
    found = {}
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        tag, kind, count, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if tag in (273, 279) and count == 1:
            found[tag] = value if kind == 4 else value & 0xFFFF
    return found[273], found[279]


def write_backup(home, name, damage=None, fill=0):
    """A backup of the card database as Cardsafe writes it (the database copy, the members and the
    manifest) in home/name: damage(folder) spoils it, fill more recognition-result members make
    it larger. Returns the manifest's path."""
    data = os.path.join(home, "user", "data", "Card")
    db = os.path.join(data, "KVCARD.MDB")
    backup = os.path.join(home, name)
    os.makedirs(backup)
    shutil.copyfile(db, os.path.join(backup, "kpcard.mdb"))
    members = sorted(n for n in os.listdir(data) if n.lower().endswith((".tif", ".rif")))
    for n in members:
        shutil.copyfile(os.path.join(data, n), os.path.join(backup, n))
    for i in range(fill):
        n = "9%04d.rif" % i
        with open(os.path.join(backup, n), "wb") as f:
            f.write(bytes([i % 251]) * 4096)
        members.append(n)
    if damage:
        damage(backup)
    manifest = os.path.join(backup, "kpcard.mdc")
    with open(manifest, "w", newline="\r\n") as f:
        f.write("[KPCARD]\nMDB=%s\nNAME=Kelvara Pro\nVL=V5.5\nFLAG=1\nDATE=2026.12.18\nTIME=09:00:00\n"
                "[MEMBER]\nSIZE=200\nCNT=%d\n" % (db, len(members)))
        for i, n in enumerate(members):
            f.write("M%d=%s\n" % (i + 1, n))
    return manifest


def cut(folder):
    with open(os.path.join(folder, "1.tif"), "r+b") as f:
        f.truncate(300)


def overwritten_in_place(folder):
    """500 bytes in the middle of 2.tif's G4 strip overwritten (the scanned card the first road
    stored, whose strip is the longest); the file keeps its size."""
    path = os.path.join(folder, "2.tif")
    offset, length = strip_of(path)
    assert length > 1000, length
    noise = random.Random(7)
    with open(path, "r+b") as f:
        f.seek(offset + length // 2 - 250)
        f.write(bytes(noise.randrange(256) for _ in range(500)))


def open_restore(env, proc, main, manifest, failures, home, pictures, what, read_button=False):
    """The product's row, ﾃﾞｰﾀの復元, the manifest typed into the file dialog and accepted: the
    restore dialog, or None. The first time the file dialog's open button is read too."""
    geometry = dict(v.split("=", 1) for v in xdotool(env, "getwindowgeometry", "--shell", main))
    x, y = int(geometry["X"]), int(geometry["Y"])
    xdotool(env, "mousemove", str(x + 254), str(y + 36), "click", "1")
    time.sleep(0.5)
    xdotool(env, "mousemove", str(x + 353), str(y + 218), "click", "1")
    dialog = wait_for(env, proc, time.monotonic() + 20, "--name", "^ﾃﾞｰﾀの復元$")
    if not dialog:
        failures.append("%s: ﾃﾞｰﾀの復元 opened no file dialog" % what)
        return None
    time.sleep(0.5)
    xdotool(env, "windowfocus", "--sync", dialog[0])
    xdotool(env, "type", "--delay", "5", manifest)
    time.sleep(0.3)
    if read_button:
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
        failures.append("%s: the manifest opened no restore dialog" % what)
        return None
    return restore[0]


def settings_text(home):
    with open(os.path.join(home, "user", "config", "cardpro", "KVPROCD.INI"), encoding="cp932", errors="replace") as f:
        return f.read()


def data_folders(home):
    return sorted(n for n in os.listdir(os.path.join(home, "user", "data")) if n.startswith("CARD"))


DAMAGED = "退避した画像ファイルが壊れているため、復元できません。"


def cardsafe_road(bindir, env, home, failures, pictures):
    """Two damaged backups refused with the damaged-image box and nothing touched (1.tif cut to
    300 bytes; 500 bytes of its strip overwritten in place), then a restore of 803 members
    killed (-9) while 復元実行中 shows; the next start of Cardsafe and of Kpcard: the old set is
    back, writable, and Kpcard stores a card into it."""
    data = os.path.join(home, "user", "data", "Card")
    db = os.path.join(data, "KVCARD.MDB")
    if not os.path.exists(db):
        failures.append("no card database to back up")
        return
    cases = [("1.tif cut to 300 bytes", write_backup(home, "backup-cut", cut)),
             ("500 bytes of 2.tif's strip overwritten", write_backup(home, "backup-spoilt", overwritten_in_place))]
    large = write_backup(home, "backup-large", fill=803 - sum(
        1 for n in os.listdir(data) if n.lower().endswith((".tif", ".rif"))))
    before = files_of(data)
    settings = settings_text(home)

    proc, log = start_program(bindir, env, home, "Cardsafe")
    try:
        main = window_of(env, proc, CARDSAFE, failures, "no Cardsafe window", WAIT)
        if not main:
            return
        time.sleep(0.5)
        for n, (what, manifest) in enumerate(cases):
            restore = open_restore(env, proc, main, manifest, failures, home, pictures, what, n == 0)
            if not restore:
                return
            shown = len(box_lines(home))
            xdotool(env, "windowfocus", "--sync", restore)
            xdotool(env, "key", "alt+e")
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and len(box_lines(home)) == shown:
                time.sleep(0.25)
            boxes = box_lines(home)[shown:]
            if pictures and n == 1:
                subprocess.run(["import", "-window", "root",
                                os.path.join(pictures, "cardsafe-damaged-backup-refused.png")],
                               env=env, capture_output=True)
            if not boxes or DAMAGED not in boxes[0]:
                failures.append("%s: the damaged backup was not refused with its box: %s" % (what, boxes))
            after = files_of(data)
            if after != before:
                failures.append("%s: the current data changed: %s" % (what, sorted(set(before) ^ set(after)) or "contents"))
            if settings_text(home) != settings:
                failures.append("%s: the card program's settings changed" % what)
            if data_folders(home):
                failures.append("%s: a restore folder was made: %s" % (what, data_folders(home)))
                return
            # The box answered; the main window is back.
            xdotool(env, "key", "Return")
            time.sleep(0.5)

        # The large restore, killed once 復元実行中 shows and the new folder is being filled.
        restore = open_restore(env, proc, main, large, failures, home, None, "the large restore")
        if not restore:
            return
        xdotool(env, "windowfocus", "--sync", restore)
        xdotool(env, "key", "alt+e")
        target = os.path.join(home, "user", "data", "CARD")
        deadline = time.monotonic() + 60
        copied = []
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                copied = os.listdir(target)
            except OSError:
                copied = []
            if len(copied) >= 20:
                break
            time.sleep(0.01)
        running = xdotool(env, "search", "--onlyvisible", "--name", "^復元実行中$")
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        copied = os.listdir(target) if os.path.isdir(target) else []
        if not running or not copied or len(copied) >= 804:
            failures.append("the restore was not killed while it copied (progress window %s, %d files copied)"
                            % (running, len(copied)))
            return
        if os.access(db, os.W_OK) and os.stat(db).st_mode & 0o222:
            failures.append("the killed restore left the database writable: it was never marked")
    finally:
        stop(proc)
        log.close()

    # The next start of Cardsafe puts the old set back: writable, named by the settings, and no
    # half-filled folder.
    proc, log = start_program(bindir, env, home, "Cardsafe")
    try:
        main = window_of(env, proc, CARDSAFE, failures, "no Cardsafe window after the kill", WAIT)
        if not main:
            return
        if os.stat(db).st_mode & 0o222 == 0:
            failures.append("after the killed restore the database is still read-only (%o)" % (os.stat(db).st_mode & 0o777))
        if data_folders(home):
            failures.append("after the killed restore its folder is left: %s" % data_folders(home))
        if settings_text(home) != settings:
            failures.append("after the killed restore the settings changed")
        after = files_of(data)
        if sorted(after) != sorted(before):
            failures.append("after the killed restore the old data is not whole: %s" % sorted(set(before) ^ set(after)))
        # 閉じる
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "key", "Escape")
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            failures.append("Cardsafe did not close with Escape")
    finally:
        stop(proc)
        log.close()

    # Kpcard stores a card into the old set: a name typed into the card shown, then 終了.
    proc, log = start_program(bindir, env, home)
    try:
        main = window_of(env, proc, MAIN, failures, "no Kpcard window after the killed restore", WAIT)
        if not main:
            return
        time.sleep(2)
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "mousemove", "--window", main, "288", "99", "click", "1")
        time.sleep(0.3)
        xdotool(env, "key", "ctrl+a")
        xdotool(env, "type", "--delay", "30", "kvrestored")
        time.sleep(0.5)
        if pictures:
            subprocess.run(["import", "-window", "root", os.path.join(pictures, "kpcard-after-killed-restore.png")],
                           env=env, capture_output=True)
        file_menu(env, main, "x")
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            failures.append("Kpcard did not end after 終了 (a box: %s)" % box_lines(home)[-3:])
            return
        con = sqlite3.connect(db)
        stored = con.execute("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 = 'kvrestored'").fetchone()[0]
        con.close()
        if stored != 1:
            failures.append("Kpcard did not store the card into the old set after the killed restore (%s)"
                            % box_lines(home)[-3:])
    finally:
        stop(proc)
        log.close()


def run(bindir, display, pictures=None):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-card-data-")
    env = program_env(display, home, KELVARA_LOG=os.path.join(home, "program.log"))
    try:
        stored_image_road(bindir, env, home, failures, pictures)
        cardsafe_road(bindir, env, home, failures, pictures)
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
