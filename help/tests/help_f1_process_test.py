#!/usr/bin/env python3
"""F1 in a program's main window shows its manual page in the suite's own help window when the
desktop has no browser for HTML pages. Each program is started as a person starts it, from the
programs' folder, with an empty per-user folder, on a virtual X display without a window manager;
F1 is pressed on the keyboard of that display (xdotool), and the help window that opens is grabbed
from the display and read back by tesseract, which must find the page's title.

    help_f1_process_test.py BINDIR
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
from xdisplay import end_program, start_display  # noqa: E402

# Programs start slowly on a machine busy with a parallel test run: the waits are long and end as
# soon as what they wait for is there.
WAIT = 240


class Program:
    def __init__(self, name, window, page_title):
        self.name = name
        # xdotool search arguments that find the main window.
        self.window = window
        # The title of the page F1 shows: the heading the reader must find.
        self.page_title = page_title


PROGRAMS = [
    Program("Kpcard", ["--name", "^Kelvara Pro CARD$"], "名刺プログラムの目次"),
    Program("KvView", ["--classname", "^KvView$"], "イメージビューアの目次"),
]



def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def read_window(env, window, folder):
    """The top of the window as tesseract reads it, without white space (the reader puts blanks
    between Japanese characters at its will). The screen is grabbed where the window stands: a
    grab of the window alone comes back empty on a display without a compositor."""
    place = {}
    for line in subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                               text=True).stdout.splitlines():
        key, _, value = line.partition("=")
        place[key] = value
    screen = os.path.join(folder, "screen.png")
    top = os.path.join(folder, "help-top.png")
    subprocess.run(["import", "-window", "root", screen], env=env, check=True, capture_output=True)
    # The buttons and the page's heading, at twice their size for the reader.
    crop = "%sx%s+%s+%s" % (place.get("WIDTH", "640"), min(160, int(place.get("HEIGHT", "160"))), place.get("X", "0"),
                            place.get("Y", "0"))
    subprocess.run(["convert", screen, "-crop", crop, "+repage", "-resize", "200%", top], check=True,
                   capture_output=True)
    out = subprocess.run(["tesseract", top, "stdout", "-l", "jpn", "--psm", "6"],
                         env=dict(env, OMP_THREAD_LIMIT="1"), capture_output=True, text=True).stdout
    return "".join(out.split())


def check_program(program, bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-help-f1-")
    # No desktop entries and no MIME associations anywhere: the desktop opens HTML with nothing.
    nothing = os.path.join(home, "no-desktop")
    os.makedirs(nothing)
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), QT_QPA_PLATFORM="xcb",
               XDG_DATA_HOME=nothing, XDG_DATA_DIRS=nothing, XDG_CONFIG_HOME=nothing, XDG_CONFIG_DIRS=nothing)
    for name in ("WAYLAND_DISPLAY", "BROWSER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION",
                 "GNOME_DESKTOP_SESSION_ID"):
        env.pop(name, None)
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, program.name)], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + WAIT
        main = []
        while time.monotonic() < deadline and proc.poll() is None and not main:
            main = xdotool(env, "search", "--onlyvisible", *program.window)
            if not main:
                time.sleep(0.5)
        if not main:
            failures.append("no main window (exit code %s)" % proc.poll())
            return failures
        # As a person does right after the start: F1 on the keyboard, with no click into the
        # window first, so no control need have the focus. A program still finishing its start
        # may not take it yet, so it is given again until help opens.
        help_window = []
        while time.monotonic() < deadline and proc.poll() is None and not help_window:
            xdotool(env, "windowfocus", "--sync", main[0])
            xdotool(env, "key", "F1")
            for _ in range(20):
                help_window = xdotool(env, "search", "--onlyvisible", "--name", "^ヘルプ")
                if help_window:
                    break
                time.sleep(0.25)
        if not help_window:
            failures.append("F1 opened no help window (exit code %s)" % proc.poll())
            return failures
        name = subprocess.run(["xdotool", "getwindowname", help_window[0]], env=env, capture_output=True,
                              text=True).stdout.strip()
        print("  %s: F1 opened %r" % (program.name, name))
        if program.page_title not in name:
            failures.append("the help window's title %r does not name the page %r" % (name, program.page_title))
        # The page is drawn a moment after the window is mapped.
        read = ""
        while time.monotonic() < deadline and program.page_title not in read:
            time.sleep(0.5)
            read = read_window(env, help_window[0], home)
        if program.page_title not in read:
            failures.append("tesseract did not read %r in the help window: %r" % (program.page_title, read))
        if proc.poll() is not None:
            failures.append("ended by itself (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)
    return failures


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    bindir = sys.argv[1]
    xvfb, display = start_display()
    failed = False
    try:
        for program in PROGRAMS:
            failures = check_program(program, bindir, display)
            for f in failures:
                print("FAIL %s: %s" % (program.name, f))
            failed = failed or bool(failures)
    finally:
        xvfb.terminate()
        xvfb.wait()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
