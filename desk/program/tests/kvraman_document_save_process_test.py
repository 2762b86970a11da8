#!/usr/bin/env python3
"""A desk document marked in KvImage and saved over itself, as a person does it on a real display:
the desk (KvraMan) holds one document of three pages (a white page, a page with a square on its
left, one with a square on its right), whose third page is linked to a file of another program;
the person selects it (Ctrl+A) and presses the output bar's "画像表示" button. In KvImage a straight
line is drawn on page 1 (注釈 > ツール > 直線 from the keyboard, a drag of the mouse), Ctrl+PageDown
turns to page 2, and the document is saved there with ファイル > 上書き保存. The save asks nothing
and reports no failure, and page 2 still shows; the pages then turn (Ctrl+PageDown, Ctrl+Home,
Ctrl+End) with no message, each showing its own picture. On disk the document is still one of
three pages under their own file names, its first page file holds the marks, the third page keeps
its link, its current page is page 2 (the page shown at the save), and the desk's layout file
still holds the document's place. 終了 then ends KvImage without a question; the desk's "画像表示"
opens the document again, and page 1 shows the line.

    kvraman_document_save_process_test.py BINDIR
"""

import ctypes
import glob
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, run_on_display  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk_screen import (make_document, buttons, show_all_in_image, wait_button, wait_for, xdotool, desk_user,  # noqa: E402
                         end_desk, layout_sections)

WAIT = 120
PAGE_SIZE = (400, 300)


def keys(env, *sequence):
    for k in sequence:
        xdotool(env, "key", k)
        time.sleep(0.3)


def page_files(bindir, document):
    """The document's page files in page order, read by the document maker; None when it is no
    document."""
    lib = ctypes.CDLL(os.path.join(bindir, "Mofmklib.so"))
    lib.GetFileList_MOF.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_void_p)]
    count, block = ctypes.c_int(0), ctypes.c_void_p()
    if lib.GetFileList_MOF(document.encode(), 1, ctypes.byref(count), ctypes.byref(block)) != 0:
        return None
    raw = ctypes.string_at(block, 520 * count.value) if block.value else b""
    files = []
    for i in range(count.value):
        entry = raw[520 * i:520 * (i + 1)]
        folder, name = entry[:260].split(b"\0")[0], entry[260:].split(b"\0")[0]
        files.append(os.path.join(folder.decode(), name.decode()))
    ctypes.CDLL(None).free(block)
    return files


def mofedlib(bindir):
    lib = ctypes.CDLL(os.path.join(bindir, "Mofedlib.so"))
    lib.Mof_SetPageLink.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32]
    lib.Mof_GetPageLink.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p]
    return lib


def page_link(bindir, document, page):
    """The file page `page` of the document is linked to ('' for none), None when unreadable."""
    lib = mofedlib(bindir)
    out = ctypes.create_string_buffer(260)
    if lib.Mof_GetPageLink(document.encode(), page, out, None) < 0:
        return None
    return out.value.decode()


def current_page(bindir, document):
    lib = ctypes.CDLL(os.path.join(bindir, "Mofmklib.so"))
    lib.GetCurrent_MOF.argtypes = [ctypes.c_char_p]
    return lib.GetCurrent_MOF(document.encode())


def layout_entry(desk, name):
    """The desk layout file's section of the document named `name`: its lines, or None."""
    for section in layout_sections(desk) or []:
        lines = [l.strip() for l in section if "=" in l]
        if any(l.upper() == "NAME=" + name.upper() for l in lines):
            return sorted(l for l in lines if not l.upper().startswith("DATETIME="))
    return None


# Where each page's square lies (left, top of a 50 x 50 square), relative to the page's corner.
SQUARES = {2: (40, 120), 3: (300, 120)}
# What only each page shows, relative to the page's corner, and how far around it to look: page
# 1's line (drawn by the test, a pixel or two thick), the squares of pages 2 and 3.
MARKS = {1: (150, 60, 3), **{n: (x + 25, y + 25, 1) for n, (x, y) in SQUARES.items()}}


def shown_page(env, folder, corner, expected, seconds=10):
    """The page shown, told by its mark; 0 while none shows (a page being painted). The screen is
    looked at until it shows the expected page or the seconds are up (a loaded display paints
    late)."""
    deadline = time.monotonic() + seconds
    while True:
        gray = screen_gray(env, folder)
        page = 0
        for candidate, (x, y, around) in MARKS.items():
            spots = [(corner[1] + y + dy) * 1280 + corner[0] + x + dx
                     for dy in range(-around, around + 1) for dx in range(-around, around + 1)]
            if any(at < len(gray) and gray[at] < 64 for at in spots):
                page = candidate
                break
        if page == expected or time.monotonic() >= deadline:
            return page
        time.sleep(0.3)


def has_mark_block(path):
    return "32932" in subprocess.run(["tiffdump", path], capture_output=True, text=True).stdout


def screen_gray(env, folder):
    screen = os.path.join(folder, "screen.png")
    if subprocess.run(["import", "-window", "root", screen], env=env, capture_output=True).returncode != 0:
        return b""
    return subprocess.run(["convert", screen, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                          capture_output=True).stdout


def find_page(env, folder):
    """The top-left corner on the screen of the white page shown: the first row holding a white run
    as wide as the page, right of the page list."""
    gray = screen_gray(env, folder)
    width = 1280
    run = b"\xff" * (PAGE_SIZE[0] - 2)
    for y in range(len(gray) // width):
        at = gray.find(run, y * width + 200, (y + 1) * width)
        if at >= 0:
            return (at - y * width, y)
    return None


def darkest(env, folder, x, y, size=7):
    screen = os.path.join(folder, "screen.png")
    subprocess.run(["import", "-window", "root", screen], env=env, capture_output=True)
    out = subprocess.run(["convert", screen, "-crop", "%dx%d+%d+%d" % (size, size, x - size // 2, y - size // 2),
                          "-colorspace", "Gray", "-format", "%[fx:int(255*minima)]", "info:"],
                         capture_output=True, text=True).stdout
    return int(out.strip() or "-1")


def windows(env):
    return xdotool(env, "search", "--onlyvisible", "--name", ".*")


def open_from_desk(env, mapdir, home, failures):
    """Ctrl+A on the desk and its 画像表示 button: KvImage's window, its pid and the page's corner,
    or None."""
    opened = show_all_in_image(env, mapdir, failures)
    if opened is None:
        return None
    window, pid = opened
    corner = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and corner is None:
        corner = find_page(env, home)
        time.sleep(0.3)
    if corner is None:
        failures.append("KvImage shows no page of the document")
    # Without a window manager a person's click gives the window the keyboard (beside the page).
    xdotool(env, "windowfocus", "--sync", window)
    if corner:
        xdotool(env, "mousemove", "--sync", str(corner[0] + 600), str(corner[1] + 400), "click", "1")
        time.sleep(0.3)
    return window, pid, corner


def wait_gone(pid, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except OSError:
            return True
        # A child of the desk ends as a zombie until the desk reaps it.
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(")")[-1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.3)
    return False


def run(bindir, display):
    bindir = os.path.abspath(bindir)
    failures = []
    home, user, mapdir, env, desk = desk_user("kv-desk-save-", display)
    pages = [os.path.join(home, "p%d.tif" % n) for n in (1, 2, 3)]
    for n, p in enumerate(pages, 1):
        square = []
        if n in SQUARES:
            x, y = SQUARES[n]
            square = ["-fill", "black", "-draw", "rectangle %d,%d %d,%d" % (x, y, x + 49, y + 49)]
        subprocess.run(["convert", "-size", "%dx%d" % PAGE_SIZE, "xc:white", *square, "-units", "PixelsPerInch",
                        "-density", "100", "-type", "Grayscale", "-depth", "8", p], check=True)
    document = os.path.join(desk, "Letter.htm")
    if not make_document(bindir, document, pages):
        return ["the test's desk document could not be made"]
    linked = os.path.join(home, "letter.odt")
    open(linked, "w").close()
    lib = mofedlib(bindir)
    lib.OpenMofedlib()
    if lib.Mof_SetPageLink(document.encode(), 3, linked.encode(), int(os.path.getmtime(linked))) < 0:
        return ["the test's page link could not be made"]
    lib.CloseMofedlib()
    names = [os.path.basename(f) for f in page_files(bindir, document) or []]
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "KvraMan")], cwd=bindir, env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    image_pid = None
    try:
        opened = open_from_desk(env, mapdir, home, failures)
        if opened is None or opened[2] is None:
            return failures
        window, image_pid, corner = opened
        keys(env, "alt+a", "t", "l")  # 注釈 > ツール > 直線
        sx, sy, ex = corner[0] + 40, corner[1] + 60, corner[0] + 300
        xdotool(env, "mousemove", "--sync", str(sx), str(sy))
        xdotool(env, "mousedown", "1")
        for i in range(1, 6):
            xdotool(env, "mousemove", "--sync", str(sx + (ex - sx) * i // 5), str(sy))
        xdotool(env, "mouseup", "1")
        time.sleep(0.3)
        if darkest(env, home, corner[0] + 150, corner[1] + 60) == 255:
            failures.append("the line drawn does not show (page at %s)" % (corner,))
        place = layout_entry(desk, "Letter.htm")

        def said(what, known):
            """New windows (a message) after `what` are noted and answered."""
            time.sleep(1.0)
            new = [w for w in windows(env) if w not in known]
            if new:
                titles = [subprocess.run(["xdotool", "getwindowname", w], env=env, capture_output=True,
                                         text=True).stdout.strip() for w in new]
                failures.append("%s showed a message (%s)" % (what, ", ".join(titles)))
                for w in new:
                    xdotool(env, "windowfocus", "--sync", w)
                    keys(env, "Return")
                xdotool(env, "windowfocus", "--sync", window)

        def turn(key, page, what):
            """The key turns to the page. A key a loaded display lost is pressed once more, as a
            person would when nothing moved; a page that then does not show is a failure."""
            for _ in range(2):
                keys(env, key)
                said(what, known)
                if shown_page(env, home, corner, page) == page:
                    return
            failures.append("%s does not show page %d" % (what, page))

        known = windows(env)
        turn("ctrl+Next", 2, "Ctrl+PageDown")
        keys(env, "alt+f", "s")  # ファイル > 上書き保存, on page 2
        said("上書き保存 of the desk document on page 2", known)
        wait_for(lambda: current_page(bindir, document) == 2, 20)
        if shown_page(env, home, corner, 2) != 2:
            failures.append("after the save on page 2, page 2 does not show")
        # The pages turn after the save, each showing its own picture.
        for key, page in (("ctrl+Next", 3), ("ctrl+Home", 1), ("ctrl+End", 3)):
            turn(key, page, "%s after the save" % key)
            if page == 3 and key == "ctrl+Next":
                grab = os.environ.get("KV_GRAB_PAGE3_AFTER_SAVE")
                if grab:
                    subprocess.run(["cp", os.path.join(home, "screen.png"), grab])
        files = page_files(bindir, document)
        if files is None or len(files) != 3:
            failures.append("after the save the desk document is not a document of three pages (%s)" % files)
        else:
            if not has_mark_block(files[0]):
                failures.append("the save wrote no marks into page 1 of the desk document")
            if [os.path.basename(f) for f in files] != names:
                failures.append("the save renamed the page files %s to %s" % (names, [os.path.basename(f) for f in files]))
        if page_link(bindir, document, 3) != linked:
            failures.append("after the save page 3 is linked to %r, not to %s" % (page_link(bindir, document, 3), linked))
        if current_page(bindir, document) != 2:
            failures.append("after the save the document's current page is %s, not page 2" % current_page(bindir, document))
        if place is None or layout_entry(desk, "Letter.htm") != place:
            failures.append("the desk's layout file lost the document's place (%s, then %s)"
                            % (place, layout_entry(desk, "Letter.htm")))
        leftovers = [f for f in os.listdir(desk) if f not in ("Letter.htm", "Letter.files", "Kvra.MIF")]
        if leftovers:
            failures.append("the save left files in the desk's folder: %s" % leftovers)
        xdotool(env, "windowfocus", "--sync", window)
        known = windows(env)
        keys(env, "alt+f", "x")  # 終了: saved, nothing to ask
        time.sleep(1.0)
        asked = [w for w in windows(env) if w not in known and w != window]
        if asked:
            failures.append("終了 after the save asked about changes")
            xdotool(env, "windowfocus", "--sync", asked[-1])
            keys(env, "alt+n")
        if image_pid and not wait_gone(image_pid):
            failures.append("KvImage did not end after the save and 終了")
        image_pid = None
        # Opened again from the desk: page 1 shows the line.
        again = open_from_desk(env, mapdir, home, failures)
        if again is None or again[2] is None:
            return failures
        _, image_pid, corner = again
        time.sleep(0.5)
        grab = os.environ.get("KV_GRAB_DESK_SAVED")
        if grab:
            subprocess.run(["cp", os.path.join(home, "screen.png"), grab])
        if darkest(env, home, corner[0] + 150, corner[1] + 60) == 255:
            failures.append("opened again from the desk, page 1 shows no line")
    finally:
        end_desk(proc, log, home, failures, image_pid)
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvraMan: "))
