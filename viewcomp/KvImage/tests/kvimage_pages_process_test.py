#!/usr/bin/env python3
"""The slide show, joining and splitting pages by KvImage's bars on a real display. KvImage is
started as a person starts it, with a TIFF of two 400 x 300 pages (page 1 white, page 2 black on
its left half), on a virtual X display without a window manager; the buttons are those a person
sees, found by their commands in the program's button map (KV_UI_MAP), and the dialogs are
answered with the keyboard.

  1. スライドスタート: the page on the screen changes to page 2 by itself; while the show runs its
     start button is greyed and スライドの中止 is live. Stopped from the menu by the keyboard
     (表示 > スライドショー > スライドの中止): the page stays. スライドリバース, then the bar's
     スライドの中止: the same.
  2. 結合（全ページ）: 上側に付ける chosen with an arrow key in its dialog (from the first of its
     buttons, where the dialog puts the keyboard, though 右側に付ける is ticked), the preview
     showing it (page 2 in grey), OK by Enter; then 上書き保存: the file holds one page of
     400 x 600, page 2 over page 1, as the screen shows, still a grey page (one sample, not
     JPEG-coded).
  3. 分割（全ページ）: 左右に分ける chosen with an arrow key, the preview showing it (the cut in
     red), OK by Enter; saved: the file holds two pages of 200 x 600, its left and right halves,
     grey pages as the source was.
  4. 印刷 from the ファイル menu, on a machine with no printer: the print dialog's file is typed,
     Enter; the PDF holds both pages, and the box that says so stands over KvImage, modal: a click
     on the menu bar's ファイル opens no menu behind it.
  5. ファイル > 開く: the dialog lists a folder's files with their sizes, kinds and times whole and
     in Japanese (read back by tesseract).

    kvimage_pages_process_test.py BINDIR
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdisplay import end_program, program_env, run_on_display  # noqa: E402
import kvimage_marks_process_test as marks  # noqa: E402
import filelist_screen  # noqa: E402

# Commands of KvImage's buttons.
SLIDE_START, SLIDE_REVERSE, SLIDE_STOP = 32970, 32968, 32969
JOIN_ALL, SPLIT_ALL, SAVE = 32977, 32978, 32800


def enabled(mapdir, command):
    """Whether the bars show the button of a command live (None when none shows)."""
    for b in marks.shown_buttons(mapdir):
        if b["command"] == command:
            return b["enabled"]
    return None


def level(env, at, size=5):
    """The darkest grey level of the screen in a square around a point of the page (only that
    square taken from the display)."""
    out = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (
        size, size, marks.PAGE[0] + at[0] - size // 2, marks.PAGE[1] + at[1] - size // 2), "-colorspace", "Gray",
        "-format", "%[fx:int(255*minima)]", "info:"], env=env, capture_output=True, text=True).stdout
    return int(out.strip() or "-1")


def page_shown(env):
    """Which page of the test's file the screen shows: 2 (black on the page's left half), 1
    (white there)."""
    return {0: 2, 255: 1}.get(level(env, (100, 150)))


def wait_page(env, page, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if page_shown(env) == page:
            return True
        time.sleep(0.4)
    return False


def stays(env, page, seconds):
    """Whether the screen shows `page` all along `seconds` (longer than a slide's time)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if page_shown(env) != page:
            return False
        time.sleep(0.5)
    return True


def pages_of(path):
    """The (width, height) of each page of a TIFF file."""
    out = subprocess.run(["identify", "-format", "%w %h\n", path], capture_output=True, text=True).stdout
    return [tuple(int(v) for v in line.split()) for line in out.splitlines() if line.strip()]


def kinds_of(path):
    """The colour kind and compression of each page of a TIFF file ("gray None", "srgb JPEG", ...)."""
    out = subprocess.run(["identify", "-format", "%[channels] %C\n", path], capture_output=True, text=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def stays_grey(path, failures, what):
    kinds = kinds_of(path)
    if not kinds or any(not k.startswith("gray ") or k.endswith("JPEG") for k in kinds):
        failures.append("%s, the grey source's pages are saved as %s" % (what, kinds))


def answer(env, known, title, arrows, preview, failures):
    """The dialog `title` opened by a button: the arrow keys pressed in it, its preview looked at
    (the screen's pixels of the dialog show the colour `preview`: (red, green, blue)), then Enter."""
    dialog = marks.focus_new_window(env, known)
    if dialog is None:
        failures.append("the %s dialog did not show" % title)
        return False
    marks.keys(env, *arrows)
    shown = subprocess.run(["import", "-window", dialog, "-depth", "8", "rgb:-"], env=env,
                           capture_output=True).stdout
    if shown.count(bytes(preview)) < 50:
        failures.append("the %s dialog shows no preview of the choice" % title)
    marks.keys(env, "Return")
    return True


def save(env, mapdir, path, pages, failures, what):
    before = os.stat(path).st_mtime_ns
    if not marks.press(env, mapdir, SAVE, failures):
        return
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and (os.stat(path).st_mtime_ns == before or pages_of(path) != pages):
        time.sleep(0.3)
    if pages_of(path) != pages:
        failures.append("%s and saved, the file holds pages %s, not %s" % (what, pages_of(path), pages))


def print_to_file(env, main, home, failures):
    """ファイル(&F) > 印刷(&P): the dialog's file (its access key), Enter; then the closing box."""
    target = os.path.join(home, "printed pages.pdf")
    known = marks.xdotool(env, "search", "--onlyvisible", "--name", ".*")
    marks.xdotool(env, "windowfocus", "--sync", main)
    marks.keys(env, "alt+f", "p")
    dialog = marks.focus_new_window(env, known)
    if dialog is None:
        failures.append("印刷: no print dialog")
        return
    time.sleep(0.5)
    marks.keys(env, "alt+f", "ctrl+a")
    marks.xdotool(env, "type", "--delay", "20", target)
    time.sleep(0.3)
    known = marks.xdotool(env, "search", "--onlyvisible", "--name", ".*")
    marks.keys(env, "Return")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not os.path.exists(target):
        time.sleep(0.3)
    box = marks.focus_new_window(env, known)
    pages = subprocess.run(["pdfinfo", target], capture_output=True, text=True).stdout
    if not re.search(r"^Pages:\s+2$", pages, re.M):
        failures.append("印刷: the PDF does not hold the two pages (%r)" % pages[-200:])
    if box is None:
        failures.append("印刷: no box says where the pages went")
        return
    geometry = dict(v.split("=") for v in marks.xdotool(env, "getwindowgeometry", "--shell", main) if "=" in v)
    standing = marks.xdotool(env, "search", "--onlyvisible", "--name", ".*")
    marks.xdotool(env, "mousemove", "--sync", str(int(geometry["X"]) + 30), str(int(geometry["Y"]) + 10),
                  "click", "1")
    menu = marks.focus_new_window(env, standing, 2)
    if menu is not None:
        failures.append("印刷: the ファイル menu opened behind the box that closes the print")
        marks.keys(env, "Escape")
    marks.xdotool(env, "windowfocus", "--sync", box)
    marks.keys(env, "Return")
    time.sleep(0.5)
    if box in marks.xdotool(env, "search", "--onlyvisible", "--name", ".*"):
        failures.append("印刷: the box stays after its OK")
    marks.xdotool(env, "windowfocus", "--sync", main)


def run(bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-kvimage-pages-")
    mapdir = os.path.join(home, "map")
    # No printer of the machine's printing system: the print dialog's only device is the file.
    env = program_env(display, home, KV_UI_MAP=mapdir, CUPS_SERVER="/nonexistent/cups.sock")
    path = os.path.join(home, "pages.tif")
    subprocess.run(["convert", "-size", "400x300", "xc:white", "(", "-size", "400x300", "xc:white", "-fill", "black",
                    "-draw", "rectangle 0,0 199,299", ")", "-units", "PixelsPerInch", "-density", "100",
                    "-type", "Grayscale", "-depth", "8", "-compress", "none", path], check=True)
    log = open(os.path.join(home, "program.log"), "w")
    proc = None
    try:
        proc = marks.start(bindir, env, path, log)
        if proc.poll() is not None:
            return ["KvImage ended at its start (exit code %s)" % proc.returncode]
        main = marks.xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Image$")

        # 1. The slide show (a slide every 2 s, repeating, as a first start has it).
        if marks.press(env, mapdir, SLIDE_START, failures):
            if not wait_page(env, 2, 10):
                failures.append("スライドスタート: the screen does not go on to page 2")
            if enabled(mapdir, SLIDE_STOP) is not True or enabled(mapdir, SLIDE_START) is not False:
                failures.append("while the show runs, スライドの中止 is not live or スライドスタート is")
            marks.xdotool(env, "windowfocus", "--sync", main[0])
            marks.keys(env, "alt+v", "l", "c")  # 表示(&V) > スライドショー(&L) > スライドの中止(&C)
            time.sleep(0.3)
            shown = page_shown(env)
            if shown is None:
                failures.append("stopped from the menu, the screen shows neither page")
                shown = 1
            elif not stays(env, shown, 3):
                failures.append("stopped from the menu, the show goes on")
            if enabled(mapdir, SLIDE_START) is not True:
                failures.append("stopped from the menu, スライドスタート stays greyed")
            # Backward from page 2, or from page 1 to the last page (2): a change either way.
            if marks.press(env, mapdir, SLIDE_REVERSE, failures):
                if not wait_page(env, 3 - shown, 10):
                    failures.append("スライドリバース: the screen does not change its page")
                if marks.press(env, mapdir, SLIDE_STOP, failures):
                    time.sleep(0.3)
                    if not stays(env, page_shown(env), 3):
                        failures.append("stopped by the bar's スライドの中止, the show goes on")

        # 2. Both pages joined into one, page 2 on top.
        known = marks.xdotool(env, "search", "--onlyvisible", "--name", ".*")
        if marks.press(env, mapdir, JOIN_ALL, failures) and answer(env, known, "つなぎ合わせ", ["Down"],
                                                                   (192, 192, 192), failures):
            marks.xdotool(env, "windowfocus", "--sync", main[0])
            time.sleep(0.5)
            # Page 2's black half above page 1's white.
            if level(env, (100, 150)) != 0 or level(env, (100, 450)) != 255:
                failures.append("joined with 上側に付ける, the screen does not show page 2 over page 1")
            save(env, mapdir, path, [(400, 600)], failures, "joined with 上側に付ける")
            stays_grey(path, failures, "joined")

        # 3. The joined page split into its left and right halves.
        known = marks.xdotool(env, "search", "--onlyvisible", "--name", ".*")
        if marks.press(env, mapdir, SPLIT_ALL, failures) and answer(env, known, "切り離し", ["Down"], (208, 0, 0),
                                                                    failures):
            marks.xdotool(env, "windowfocus", "--sync", main[0])
            time.sleep(0.5)
            save(env, mapdir, path, [(200, 600), (200, 600)], failures, "split with 左右に分ける")
            stays_grey(path, failures, "split")
            halves = subprocess.run(["convert", path, "-crop", "1x1+100+150", "-format", "%[fx:int(255*p)] ",
                                     "info:"], capture_output=True, text=True).stdout.split()
            if halves[:2] != ["0", "255"]:
                failures.append("split with 左右に分ける, the halves are not the left and the right half: %s"
                                % halves)

        # 4. Both pages printed to a PDF file.
        print_to_file(env, main[0], home, failures)

        # 5. ファイル > 開く: its list shows a folder's files with sizes, kinds and times whole and in
        #    Japanese; put away with Escape.
        known = marks.xdotool(env, "search", "--onlyvisible", "--name", ".*")
        marks.xdotool(env, "windowfocus", "--sync", main[0])
        marks.keys(env, "alt+f", "o")
        dialog = None
        deadline = time.monotonic() + 20
        while not dialog and time.monotonic() < deadline:
            time.sleep(0.3)
            dialog = [w for w in marks.xdotool(env, "search", "--onlyvisible", "--name", ".*") if w not in known]
        if not dialog:
            failures.append("開く showed no dialog")
        else:
            filelist_screen.check_dialog(env, dialog[-1], filelist_screen.make_folder(os.path.join(home, "shown")),
                                         "開く", failures)
            if not filelist_screen.close_dialog(env, dialog[-1]):
                failures.append("開く's dialog does not go with Escape")
        marks.xdotool(env, "windowfocus", "--sync", main[0])
        marks.keys(env, "alt+f", "x")
        if not marks.wait_end(proc):
            failures.append("KvImage did not end after the save and 終了")
    finally:
        if proc is not None:
            end_program(proc, log, home, failures)
        else:
            log.close()
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvImage: "))
