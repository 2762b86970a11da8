#!/usr/bin/env python3
"""Files other programs write into the desk's folder show on the desk without a reload, as a
person sees it on a real display: the desk (KvraMan) starts with an empty folder; another program
(this test) then writes into it the way programs of the suite save, a hidden work file renamed
onto its name.

  1. A document made by the document library (its page written as a work file and renamed): its
     tile shows on the paper (white where the paper was).
  2. An image file written as a hidden work file and renamed onto "scan.tif": the desk takes it in
     as a document of its own.
  3. A hidden work file that stays hidden shows nothing.
  4. A 6-page TIFF copied into the folder, and one saved into it as the image program saves (a
     hidden work file renamed onto its name), each become one document of 6 pages, as
     ファイル読込み makes it: the conversion's own page files are no new files; a reload (F5) then
     adds nothing.

    kvraman_watch_process_test.py BINDIR
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import SCREEN, end_program, run_on_display  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk_screen import make_document, wait_for, xdotool, desk_user  # noqa: E402

WAIT = 120
# What a reload would take at most: the watch reports at once.
SEEN_WITHIN = 20


class Screen:
    """The display's pixels in grey."""

    def __init__(self, env, folder):
        png = os.path.join(folder, "screen.png")
        subprocess.run(["import", "-window", "root", png], env=env, capture_output=True)
        self.gray = subprocess.run(["convert", png, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                                   capture_output=True).stdout

    def white_box(self, before, left, top, right, bottom):
        """Whether at least 20 rows of the rectangle turned white in at least 20 pixels each."""
        rows = 0
        for y in range(top, bottom):
            a = self.gray[y * SCREEN[0] + left:y * SCREEN[0] + right]
            b = before.gray[y * SCREEN[0] + left:y * SCREEN[0] + right]
            if a != b and sum(1 for i in range(len(a)) if a[i] != b[i] and a[i] == 255) >= 20:
                rows += 1
        return rows >= 20


def documents(desk):
    return sorted(n for n in os.listdir(desk) if n.endswith(".htm"))


def pages(desk, document):
    """The page files in the document's companion folder."""
    companion = os.path.join(desk, document[:-len(".htm")] + ".files")
    try:
        return sorted(n for n in os.listdir(companion) if os.path.isfile(os.path.join(companion, n)))
    except OSError:
        return []


def settled(desk, seconds=1.5):
    """Waits until the folder's names stayed the same for `seconds`; its names then."""
    last, since = None, time.monotonic()
    deadline = since + WAIT
    while time.monotonic() < deadline:
        now = sorted(os.listdir(desk))
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            break
        time.sleep(0.2)
    return last


def run(bindir, display):
    bindir = os.path.abspath(bindir)
    failures = []
    home, user, mapdir, env, desk = desk_user("kv-desk-watch-", display)
    page = os.path.join(home, "page.tif")
    subprocess.run(["convert", "-size", "300x400", "xc:white", "-units", "PixelsPerInch", "-density", "100",
                    "-type", "Grayscale", "-depth", "8", page], check=True)
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "KvraMan")], cwd=bindir, env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        window = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Veduriz \\(rirevev\\)"))
        if not window:
            failures.append("the desk's window does not show")
            return failures
        time.sleep(2)
        values = dict(v.split("=") for v in xdotool(env, "getwindowgeometry", "--shell", window[0]) if "=" in v)
        x, y, w, h = int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])
        box = (x, y, min(x + w, SCREEN[0]), min(y + h, SCREEN[1]))

        # 1. A document written by another program.
        before = Screen(env, home)
        if not make_document(bindir, os.path.join(desk, "Printed.htm"), page):
            return failures + ["the test's document could not be made"]
        if not wait_for(lambda: Screen(env, home).white_box(before, *box), SEEN_WITHIN, 0.5):
            failures.append("a document another program wrote into the folder shows no tile")
        grab = os.environ.get("KV_GRAB_DESK_WATCH")
        if grab:
            subprocess.run(["cp", os.path.join(home, "screen.png"), grab])

        # 2. An image file saved as a hidden work file and renamed onto its name.
        known = documents(desk)
        work = os.path.join(desk, ".scan.tif.part")
        with open(page, "rb") as src, open(work, "wb") as out:
            out.write(src.read())
        os.rename(work, os.path.join(desk, "scan.tif"))
        if not wait_for(lambda: [d for d in documents(desk) if d not in known], SEEN_WITHIN, 0.5):
            failures.append("an image file another program saved into the folder was not taken in")

        # 3. A work file that stays one.
        time.sleep(1)
        known = documents(desk)
        with open(os.path.join(desk, "~draft.tif"), "wb") as out, open(page, "rb") as src:
            out.write(src.read())
        time.sleep(2)
        if documents(desk) != known:
            failures.append("a hidden work file was taken in: %s" % documents(desk))

        # 4. A multi-page TIFF copied in, and one saved as the image program saves into the desk
        #    (a hidden work file renamed onto its name); then a reload.
        six = os.path.join(home, "six.tif")
        subprocess.run(["convert", "-size", "200x260", *["xc:gray%d" % (15 * i) for i in range(1, 7)], "-depth", "8",
                        "-compress", "none", six], check=True)
        for way, name in (("copied in", "six.tif"), ("saved through a work file", "saved.tif")):
            known = documents(desk)
            document = name[:-4] + ".htm"
            if name == "six.tif":
                shutil.copyfile(six, os.path.join(desk, name))
            else:
                shutil.copyfile(six, os.path.join(desk, ".%s.part" % name))
                os.rename(os.path.join(desk, ".%s.part" % name), os.path.join(desk, name))
            wait_for(lambda: document in os.listdir(desk) and name not in os.listdir(desk), SEEN_WITHIN, 0.3)
            settled(desk)
            made = [d for d in documents(desk) if d not in known]
            if made != [document] or len(pages(desk, document)) != 6:
                failures.append("a 6-page TIFF %s made %s (%s pages in %s), not one 6-page document" %
                                (way, made, len(pages(desk, document)), document))
            grab = os.environ.get("KV_GRAB_DESK_SIX_PAGES")
            if grab and name == "six.tif":
                subprocess.run(["import", "-window", "root", grab], env=env)
        known = documents(desk)
        xdotool(env, "windowfocus", "--sync", window[0])
        xdotool(env, "key", "F5")
        time.sleep(1)
        settled(desk)
        if documents(desk) != known:
            failures.append("F5 after the TIFFs came in added %s" % [d for d in documents(desk) if d not in known])
    finally:
        end_program(proc, log, home, failures)
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvraMan: "))
