#!/usr/bin/env python3
"""KvOcr as the application link starts it ("-d <file>") on a virtual X display: a file that is no
image and a three-page TIFF cut after its first page each give a message box the person sees
(naming the file, and the page that cannot be read), answered with Return, and the program ends
with code 2; a page it reads opens its text window in the middle of the screen.

    kvocr_process_test.py BINDIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import SCREEN, program_env, run_on_display, stop  # noqa: E402

WAIT = 60


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def page(path, text):
    subprocess.run(["convert", "-size", "600x200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "60", "-fill",
                    "black", "-annotate", "+40+120", text, "-type", "bilevel", "-units", "PixelsPerInch", "-density",
                    "200", "-compress", "group4", path], check=True)


def boxes(log):
    """The message boxes shown, from the log: each box's line with the lines of its text after it."""
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    shown = []
    for line in lines:
        if "message box" in line:
            shown.append(line)
        elif shown and not line[:4].isdigit():
            shown[-1] += "\n" + line
    return shown


def start(bindir, env, log, file):
    out = open(log + ".out", "a")
    return subprocess.Popen([os.path.join(bindir, "KvOcr"), "-d", file], env=env, stdout=out,
                            stderr=subprocess.STDOUT, start_new_session=True)


def window_of(env, proc, deadline):
    while time.monotonic() < deadline and proc.poll() is None:
        found = xdotool(env, "search", "--onlyvisible", "--pid", str(proc.pid), "--name", ".")
        if found:
            return found[0]
        time.sleep(0.2)
    return None


def run(bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-kvocr-")
    log = os.path.join(home, "program.log")
    env = program_env(display, home, KELVARA_LOG=log)
    try:
        junk = os.path.join(home, "junk.tif")
        with open(junk, "wb") as f:
            f.write(bytes(range(256)) + b"not an image")
        pages = [os.path.join(home, "p%d.tif" % i) for i in (1, 2, 3)]
        for i, p in enumerate(pages):
            page(p, "PAGE %d" % (i + 1))
        three = os.path.join(home, "three.tif")
        subprocess.run(["tiffcp", *pages, three], check=True)
        cut = os.path.join(home, "cut.tif")
        with open(three, "rb") as f:
            data = f.read()
        # cut inside the second page's directory: the first page stays whole
        first_next = int.from_bytes(data[4:8], "little")
        count = int.from_bytes(data[first_next:first_next + 2], "little")
        second = int.from_bytes(data[first_next + 2 + count * 12:first_next + 6 + count * 12], "little")
        with open(cut, "wb") as f:
            f.write(data[:second + 8])

        for name, file, says in (("a file that is no image", junk, "画像ファイルを読み込めません。"),
                                 ("a three-page TIFF cut after its first page", cut, "2 ページ目を読み込めません。")):
            shown = len(boxes(log))
            proc = start(bindir, env, log, file)
            try:
                box = window_of(env, proc, time.monotonic() + WAIT)
                said = boxes(log)[shown:]
                if not box or not said:
                    failures.append("%s: no message box (exit code %s)" % (name, proc.poll()))
                    continue
                if says not in said[0] or os.path.basename(file) not in said[0]:
                    failures.append("%s: the box says %r" % (name, said[0]))
                xdotool(env, "windowfocus", "--sync", box)
                xdotool(env, "key", "Return")
                try:
                    proc.wait(20)
                except subprocess.TimeoutExpired:
                    pass
                if proc.poll() != 2:
                    failures.append("%s: exit code %s after the box, not 2" % (name, proc.poll()))
            finally:
                stop(proc, 10)

        proc = start(bindir, env, log, pages[0])
        try:
            window = window_of(env, proc, time.monotonic() + WAIT)
            if not window:
                failures.append("a readable page: no text window (exit code %s)" % proc.poll())
            else:
                time.sleep(0.3)
                g = dict(v.split("=", 1) for v in xdotool(env, "getwindowgeometry", "--shell", window))
                cx, cy = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
                if abs(cx - SCREEN[0] // 2) > 40 or abs(cy - SCREEN[1] // 2) > 40:
                    failures.append("the text window is centred at %d,%d, not in the middle of the %dx%d screen"
                                    % (cx, cy, SCREEN[0], SCREEN[1]))
        finally:
            stop(proc, 10)
        if failures:
            for name in (log, log + ".out"):
                if os.path.exists(name):
                    with open(name, encoding="utf-8", errors="replace") as f:
                        sys.stdout.write(f.read()[-1500:])
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return failures


def main():
    return run_on_display(__doc__, run, "KvOcr: ")


if __name__ == "__main__":
    sys.exit(main())
