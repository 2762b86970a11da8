#!/usr/bin/env python3
"""OCR of a whole page as a person starts it on a virtual X display: KvView shows a 1-bit page
that reads "PAGE ONE", nothing selected; ファイル > OCR is chosen with the keys (the item has no
access key: the arrow keys reach it). The page reaches the OCR program KvOcr, which writes
what it read beside the file it was handed: the text holds "PAGE ONE", and KvView shows no message.

    kvview_ocr_process_test.py BINDIR
"""

import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvview_screen import Program, run_on_display, xdotool  # noqa: E402

WAIT = 60


def run(bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-ocr-")
    page = os.path.join(home, "words.tif")
    subprocess.run(["convert", "-size", "900x300", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "72", "-fill",
                    "black", "-annotate", "+60+180", "PAGE ONE", "-type", "bilevel", "-units", "PixelsPerInch",
                    "-density", "200", "-compress", "group4", page], check=True)
    view = Program(bindir, display, [page], home=home)
    try:
        if not view.main:
            failures.append("no main window (exit code %s)" % view.proc.poll())
            return failures
        time.sleep(2)
        known = xdotool(view.env, "search", "--onlyvisible", "--name", ".*")
        # ファイル(&F), then up from the last item: アプリケーションの終了, the one recent file, the
        # five scanner items, CARD (greyed without the card program, so passed over), OCR.
        card = os.path.exists(os.path.join(bindir, "Kpcard"))
        view.key("alt+f")
        for _ in range(9 if card else 8):
            xdotool(view.env, "key", "Up")
            time.sleep(0.15)
        xdotool(view.env, "key", "Return")
        temp = os.path.join(home, "user", "temp")
        deadline = time.monotonic() + WAIT
        texts = []
        while time.monotonic() < deadline and not texts:
            texts = [t for t in glob.glob(os.path.join(temp, "*.txt")) if os.path.getsize(t) > 0]
            time.sleep(0.5)
        if not texts:
            failures.append("KvOcr wrote no text (temp: %s)" % (os.listdir(temp) if os.path.isdir(temp) else "none"))
        else:
            time.sleep(0.5)
            with open(texts[0], encoding="utf-8", errors="replace") as f:
                read = f.read()
            if "PAGE ONE" not in read:
                failures.append("KvOcr read %r, not PAGE ONE" % read)
        shown = [w for w in xdotool(view.env, "search", "--onlyvisible", "--name", ".*") if w not in known]
        titles = [subprocess.run(["xdotool", "getwindowname", w], env=view.env, capture_output=True,
                                 text=True).stdout.strip() for w in shown]
        if "5891" in view.said() or any(t == "Kelvara Pro DarezIrovad" for t in titles):
            failures.append("KvView showed a message: %r" % view.said()[-300:])
        if view.proc.poll() is not None:
            failures.append("ended (exit code %s)" % view.proc.returncode)
    finally:
        view.end(failures)
    return failures


def main():
    return run_on_display(__doc__, run)


if __name__ == "__main__":
    sys.exit(main())
