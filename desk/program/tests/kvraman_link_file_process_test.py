#!/usr/bin/env python3
"""A file of another program read onto the desk and opened again from its page, as a person does
it on a real display: the desk (KvraMan) starts empty; the paper's pop-up menu (a right click on
the paper) gives ファイル読込み(&O)..., whose open dialog takes the file's path from the keyboard.

  1. An image file read so is a document whose page is linked to nothing: on its pop-up menu
     (a right click on its tile) リンクファイルを開く shows greyed. The open dialog of
     ファイル読込み, and the save dialog of 名前を付けて保存 on that menu, show a folder's files
     with their sizes, kinds and times whole and in Japanese, and their type boxes the chosen
     type once the folder typed is open (read back by tesseract).
  2. A printable file of two pages (a PDF) goes through the virtual printer: a document of two
     pages, each linked to the file read. On its pop-up menu リンクファイルを開く shows live;
     chosen, it opens the file with the program the desktop associates with its type (a harmless
     recorder set up in the test's own per-user folders), and the desk goes on when it ends.
  3. The type's program made one of the text console (Terminal=true in its entry): a double click
     on the page's link icon starts it in the desktop's terminal emulator (x-terminal-emulator,
     here a stand-in that records what it is given); with no terminal emulator installed the desk
     says 「ファイルのオープン処理に失敗しました。」 and starts nothing.

    kvraman_link_file_process_test.py BINDIR
"""

import ctypes
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import SCREEN, end_program, run_on_display  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk_screen import wait_for, xdotool, desk_user  # noqa: E402
import filelist_screen  # noqa: E402

WAIT = 120


def make_pdf(path, pages):
    """A PDF of one small page per text of `pages`."""
    objects = ["<</Type/Catalog/Pages 2 0 R>>",
               "<</Type/Pages/Kids[%s]/Count %d>>" % (" ".join("%d 0 R" % (4 + 2 * i) for i in range(len(pages))),
                                                      len(pages)),
               "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"]
    for i, text in enumerate(pages):
        stream = "BT /F1 28 Tf 30 120 Td (%s) Tj ET" % text
        objects.append("<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Resources<</Font<</F1 3 0 R>>>>"
                       "/Contents %d 0 R>>" % (5 + 2 * i))
        objects.append("<</Length %d>>\nstream\n%s\nendstream" % (len(stream), stream))
    out = b"%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (n, body.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def associate(home, recorder, log):
    """Per-user desktop folders in which PDF files open with `recorder`, a script that writes
    its arguments into `log`; the environment that points at them (nothing of the system's)."""
    data, config = os.path.join(home, "xdg-data"), os.path.join(home, "xdg-config")
    os.makedirs(os.path.join(data, "mime"))
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(config)
    with open(recorder, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % log)
    os.chmod(recorder, 0o755)
    with open(os.path.join(data, "mime", "globs2"), "w") as f:
        f.write("50:application/pdf:*.pdf\n50:image/tiff:*.tif\n")
    with open(os.path.join(data, "applications", "recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%F\nMimeType=application/pdf;\n" % recorder)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\napplication/pdf=recorder.desktop\n")
    return {"XDG_DATA_HOME": data, "XDG_CONFIG_HOME": config, "XDG_DATA_DIRS": os.path.join(home, "no-system-data"),
            "XDG_CONFIG_DIRS": os.path.join(home, "no-system-config")}


# The terminal emulators the desktop's own are looked for among.
TERMINALS = ("xdg-terminal-exec", "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal",
             "mate-terminal", "xterm")


def console_program(home, recorder):
    """The PDF type's program made one of the text console, and a stand-in terminal emulator on a
    folder of programs of the test's own that writes what it is given into terminal.txt: that
    folder and the stand-in's log."""
    data, config = os.path.join(home, "xdg-data"), os.path.join(home, "xdg-config")
    with open(os.path.join(data, "applications", "console.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Console\nExec=%s %%f\nTerminal=true\n"
                "MimeType=application/pdf;\n" % recorder)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\napplication/pdf=console.desktop\n")
    log = os.path.join(home, "terminal.txt")
    with open(os.path.join(home, "bin", "x-terminal-emulator"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % log)
    os.chmod(os.path.join(home, "bin", "x-terminal-emulator"), 0o755)
    return log


def boxes_said(home, text):
    """How many message boxes with the text the desk has shown (its log)."""
    try:
        with open(os.path.join(home, "program.log"), encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if "message box" in line and text in line)
    except OSError:
        return 0


class Screen:
    """The display's pixels in grey, as a person sees them."""

    def __init__(self, env, folder):
        self.env, self.png = env, os.path.join(folder, "screen.png")
        subprocess.run(["import", "-window", "root", self.png], env=env, capture_output=True)
        self.gray = subprocess.run(["convert", self.png, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                                   capture_output=True).stdout

    def at(self, x, y):
        return self.gray[y * SCREEN[0] + x]

    def changed(self, before, left, top, right, bottom, to=None):
        """The box (left, top, right, bottom) around the pixels of the rectangle that differ from
        `before` (and, given `to`, now show that grey), in rows and columns of at least 20 such
        pixels; None when there are none."""
        rows, columns = {}, {}
        for y in range(top, bottom):
            a, b = self.gray[y * SCREEN[0] + left:y * SCREEN[0] + right], before.gray[y * SCREEN[0] + left:
                                                                                     y * SCREEN[0] + right]
            if a == b:
                continue
            for i in range(len(a)):
                if a[i] != b[i] and (to is None or a[i] == to):
                    rows[y] = rows.get(y, 0) + 1
                    columns[left + i] = columns.get(left + i, 0) + 1
        ys = [y for y, n in rows.items() if n >= 20]
        xs = [x for x, n in columns.items() if n >= 20]
        if not ys or not xs:
            return None
        return (min(xs), min(ys), max(xs) + 1, max(ys) + 1)


def text_lines(screen, box):
    """The lines of text of a menu shown in box: (top, bottom, darkest grey) from the top down;
    a live item's text is near black, a greyed one's is light."""
    lines, start, darkest = [], None, 255
    left, top, right, bottom = box
    for y in range(top, bottom):
        row = screen.gray[y * SCREEN[0] + left + 4:y * SCREEN[0] + right - 4]
        level = min(row) if row else 255
        if level < 230:
            start = y if start is None else start
            darkest = min(darkest, level)
        else:
            if start is not None and y - start >= 5:
                lines.append((start, y, darkest))
            start, darkest = None, 255
    return lines


def documents(desk):
    return sorted(n for n in os.listdir(desk) if n.endswith(".htm"))


def read_file(env, home, desk, window, path, look=None):
    """ファイル読込み(&O)... from the paper's pop-up menu, the path typed into its open dialog:
    the new document's name and the box of its tile on the screen, or (None, reason). look(dialog):
    a look at the dialog first."""
    x, y, w, h = window
    before_docs = documents(desk)
    before = Screen(env, home)
    windows = xdotool(env, "search", "--onlyvisible", "--name", ".*")
    # The paper's empty lower right, below and beside the tiles.
    xdotool(env, "mousemove", "--sync", str(x + w * 6 // 10), str(y + h * 3 // 4), "click", "3")
    time.sleep(0.6)
    xdotool(env, "key", "o")
    dialog = wait_for(lambda: [d for d in xdotool(env, "search", "--onlyvisible", "--name", ".*")
                               if d not in windows], 20)
    if not dialog:
        return None, "ファイル読込み showed no open dialog"
    if look:
        look(dialog[-1])
    xdotool(env, "windowfocus", "--sync", dialog[-1])
    time.sleep(0.3)
    if look:
        xdotool(env, "key", "ctrl+a")
    xdotool(env, "type", "--delay", "20", path)
    xdotool(env, "key", "Return")
    made = wait_for(lambda: [d for d in documents(desk) if d not in before_docs])
    if not made:
        return None, "reading %s made no document" % os.path.basename(path)
    # The tile shows once the conversion's progress window has gone.
    box = None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and box is None:
        time.sleep(0.5)
        if len(xdotool(env, "search", "--onlyvisible", "--name", ".*")) > len(windows):
            continue
        # The new tile's page picture: white where the paper was.
        box = Screen(env, home).changed(before, x, y, x + w, y + h, 255)
    if box is None:
        return None, "the document read from %s shows no tile" % os.path.basename(path)
    return made[0], box


def tile_menu(env, home, tile, grab=None):
    """The tile's pop-up menu (a click on its picture, then a right click): its box and lines of
    text, or None. The menu stays open. `grab`: a file to keep the screen in."""
    cx, cy = (tile[0] + tile[2]) // 2, (tile[1] + tile[3]) // 2
    xdotool(env, "mousemove", "--sync", str(cx), str(cy), "click", "1")
    time.sleep(0.5)
    before = Screen(env, home)
    xdotool(env, "click", "3")
    time.sleep(0.8)
    shown = Screen(env, home)
    if grab:
        shutil.copyfile(shown.png, grab)
    box = shown.changed(before, 0, 0, SCREEN[0], SCREEN[1])
    if box is None:
        return None
    # The tile's own frame may change with the press: the menu is the box below the pointer.
    box = (max(box[0], cx), max(box[1], cy), box[2], box[3])
    return box, text_lines(shown, box)


def run(bindir, display):
    bindir = os.path.abspath(bindir)
    failures = []
    home, user, mapdir, env, desk = desk_user("kv-desk-link-", display)
    opened = os.path.join(home, "opened.txt")
    env.update(associate(home, os.path.join(home, "recorder.sh"), opened))
    os.makedirs(os.path.join(home, "bin"))
    env["PATH"] = os.path.join(home, "bin") + os.pathsep + env.get("PATH", "")
    sources = os.path.join(home, "sources")
    os.makedirs(sources)
    picture, letter = os.path.join(sources, "picture.tif"), os.path.join(sources, "letter.pdf")
    subprocess.run(["convert", "-size", "200x150", "xc:white", "-fill", "black", "-draw", "rectangle 20,20 80,60",
                    "-units", "PixelsPerInch", "-density", "100", "-type", "Grayscale", "-depth", "8", picture],
                   check=True)
    make_pdf(letter, ["Page one", "Page two"])
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "KvraMan")], cwd=bindir, env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        window = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Veduriz \\(rirevev\\)"))
        if not window:
            failures.append("the desk's window does not show")
            return failures
        time.sleep(1)
        values = dict(v.split("=") for v in xdotool(env, "getwindowgeometry", "--shell", window[0]) if "=" in v)
        frame = (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))
        # No window manager gives the desk the keyboard: the person's click on its title bar would.
        xdotool(env, "windowfocus", "--sync", window[0])

        # 1. An image: its page has no link. The open dialog's list reads whole and in Japanese.
        shown = filelist_screen.make_folder(os.path.join(home, "shown"))
        grabs = os.environ.get("KV_GRAB_FILE_DIALOG")
        name, tile = read_file(env, home, desk, frame, picture, lambda dialog: filelist_screen.check_dialog(
            env, dialog, shown, "ファイル読込み", failures, grabs and os.path.join(grabs, "desk-import-dialog.png")))
        if name is None:
            failures.append(tile)
            return failures
        menu = tile_menu(env, home, tile, os.environ.get("KV_GRAB_UNLINKED_MENU"))
        if menu is None or len(menu[1]) < 2:
            failures.append("the image document's pop-up menu does not show")
            return failures
        if menu[1][0][2] < 150:
            failures.append("リンクファイルを開く shows live for a page linked to nothing")
        if menu[1][1][2] > 100:
            failures.append("名前を付けて保存 shows greyed for a selected document")
        # 名前を付けて保存: its save dialog's list as well; then put away.
        box, lines = menu
        known = xdotool(env, "search", "--onlyvisible", "--name", ".*")
        xdotool(env, "mousemove", "--sync", str(box[0] + 40), str((lines[1][0] + lines[1][1]) // 2), "click", "1")
        dialog = wait_for(lambda: [d for d in xdotool(env, "search", "--onlyvisible", "--name", ".*")
                                   if d not in known], 20)
        if not dialog:
            failures.append("名前を付けて保存 showed no save dialog")
        else:
            filelist_screen.check_dialog(env, dialog[-1], shown, "名前を付けて保存", failures,
                                         grabs and os.path.join(grabs, "desk-save-as-dialog.png"))
            if not filelist_screen.close_dialog(env, dialog[-1]):
                failures.append("the save dialog does not go with Escape")
                return failures
        time.sleep(0.3)

        # 2. A PDF of two pages: printed into pages linked to it.
        name, tile = read_file(env, home, desk, frame, letter)
        if name is None:
            failures.append(tile)
            return failures
        lib = ctypes.CDLL(os.path.join(bindir, "Mofedlib.so"))
        lib.OpenMofedlib()
        info = (ctypes.c_uint32 * 16)()  # MOF_INF: the page count, then reserved words
        document = os.path.join(desk, name).encode()
        if lib.Mof_GetMofInf(document, info) != 0 or info[0] != 2:
            failures.append("the PDF of two pages read as %s, not a document of two pages" % name)
        for page in range(1, info[0] + 1):
            link = ctypes.create_string_buffer(260)
            lib.Mof_GetPageLink(document, page, link, None)
            if link.value.decode() != letter:
                failures.append("page %d of %s is linked to %r, not to the file read" % (page, name, link.value))
        lib.CloseMofedlib()
        menu = tile_menu(env, home, tile, os.environ.get("KV_GRAB_LINKED_MENU"))
        if menu is None or len(menu[1]) < 2:
            failures.append("the printed document's pop-up menu does not show")
            return failures
        box, lines = menu
        if lines[0][2] > 100:
            failures.append("リンクファイルを開く shows greyed for a page linked to the file read")
        xdotool(env, "mousemove", "--sync", str(box[0] + 40), str((lines[0][0] + lines[0][1]) // 2), "click", "1")
        if not wait_for(lambda: os.path.exists(opened), 30):
            failures.append("リンクファイルを開く started no program for the linked file")
        else:
            with open(opened) as f:
                arguments = f.read().split("\n")[:-1]
            if arguments != [letter]:
                failures.append("the linked file's program was given %r, not the file read" % arguments)
        # The program ended: the desk takes the person's keys again (Ctrl+A selects the tiles).
        time.sleep(1)
        before = Screen(env, home)
        xdotool(env, "key", "ctrl+a")
        if not wait_for(lambda: Screen(env, home).changed(before, *frame[:2], frame[0] + frame[2],
                                                          frame[1] + frame[3]), 10, 0.5):
            failures.append("the desk does not answer after the linked file's program ended")

        # 3. The type's program runs in a terminal: the link icon (the page's bottom right corner).
        recorder = os.path.join(home, "recorder.sh")
        said = console_program(home, recorder)
        icon = (tile[2] - 10, tile[3] - 10)
        xdotool(env, "mousemove", "--sync", str(icon[0]), str(icon[1]), "click", "--repeat", "2", "--delay", "80", "1")
        if not wait_for(lambda: os.path.exists(said), 20):
            failures.append("a double click on the link icon started no terminal for the program of the text "
                            "console (%s)" % os.path.exists(opened))
        else:
            time.sleep(0.5)
            with open(said) as f:
                arguments = f.read().split("\n")[:-1]
            if arguments != ["-e", recorder, letter]:
                failures.append("the terminal was given %r, not the program and the linked file" % arguments)
        failed = "ファイルのオープン処理に失敗しました。"
        os.remove(os.path.join(home, "bin", "x-terminal-emulator"))
        installed = [t for t in TERMINALS if shutil.which(t, path=env["PATH"])]
        if installed:
            print("KvraMan: the desk without a terminal emulator is not tried: %s installed" % installed)
        else:
            if os.path.exists(said):
                os.remove(said)
            xdotool(env, "mousemove", "--sync", str(icon[0]), str(icon[1]), "click", "--repeat", "2", "--delay",
                    "80", "1")
            box = wait_for(lambda: boxes_said(home, failed) and [
                w for w in xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Veduriz") if w != window[0]], 20)
            if not box:
                failures.append("with no terminal emulator the desk does not say %s" % failed)
            else:
                xdotool(env, "windowfocus", "--sync", box[-1])
                xdotool(env, "key", "Return")
            if os.path.exists(said) or proc.poll() is not None:
                failures.append("with no terminal emulator something was started, or the desk ended (%s)"
                                % proc.poll())
    finally:
        end_program(proc, log, home, failures)
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, run, "KvraMan: "))
