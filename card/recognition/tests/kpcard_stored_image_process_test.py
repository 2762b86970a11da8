#!/usr/bin/env python3
"""A card's stored image after recognition, as a person makes it on a virtual X display (xdotool),
from a fresh per-user folder: the second card of the first database is a scanned card with a
full-width black band at its bottom edge (white text in it), a logo at its top right edge and a
dithered photograph at its right edge. The person pages to it (次のﾃﾞｰﾀへ), runs 認識実行 (Ctrl+R)
and pages back, which stores the card with its recognised, deskewed image. The stored TIFF must
keep the band, the logo and the photograph where they were drawn, black as in the original.

    kpcard_stored_image_process_test.py BINDIR [PICTURES]
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../scripts"))
from xdisplay import end_program, run_on_display  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "../../mainwindow/tests"))
from kpcard_screen import xdotool, wait_for  # noqa: E402

WAIT = 120
MAIN = "^Kelvara Pro CARD$"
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


def stored_image_road(bindir, env, home, failures, pictures):
    data = os.path.join(home, "user", "data", "Card")
    original = os.path.join(home, "banded.tif")
    draw_card(original)
    log = open(os.path.join(home, "program.log"), "a")
    proc = subprocess.Popen([os.path.join(bindir, "Kpcard")], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        found = wait_for(env, proc, time.monotonic() + WAIT, "--name", MAIN)
        if not found:
            failures.append("no main window (exit code %s)" % proc.poll())
            return
        main = found[0]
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
        while time.monotonic() < deadline and (os.stat(stored).st_mtime_ns == before or not os.path.exists(rif)):
            time.sleep(0.25)
        if os.stat(stored).st_mtime_ns == before:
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
        end_program(proc, log, home, failures)


def run(bindir, display, pictures=None):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-kpcard-stored-")
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), QT_QPA_PLATFORM="xcb",
               KELVARA_LOG=os.path.join(home, "program.log"))
    env.pop("WAYLAND_DISPLAY", None)
    stored_image_road(bindir, env, home, failures, pictures)
    return failures


def main():
    return run_on_display(__doc__, run, "Kpcard stored image: ", 1, 1)


if __name__ == "__main__":
    sys.exit(main())
