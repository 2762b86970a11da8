#!/usr/bin/env python3
"""Printing from KvView as a person does on a machine with no printer: KvView is started with a
TIFF on a virtual X display, Ctrl+P opens the print dialog, which offers printing to a file; the
person types where the file goes and presses Return. The PDF is written there, with the page, and
the message that ends the print names the file. A second print cancelled in the dialog writes
nothing. While the closing message stands, the program's window is blocked: a click on its menu
bar opens no menu behind the message.

    kvview_print_process_test.py BINDIR [GRAB]

GRAB: a PNG kept of the print dialog with the typed file.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
from xdisplay import end_program, run_on_display  # noqa: E402

WAIT = 180
MAIN = "^Kelvara Pro DarezIrovad$"


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def windows(env):
    return xdotool(env, "search", "--onlyvisible", "--name", ".*")


def wait_new(env, proc, known, deadline, name=".*"):
    while time.monotonic() < deadline and proc.poll() is None:
        found = [w for w in xdotool(env, "search", "--onlyvisible", "--name", name) if w not in known]
        if found:
            return found[0]
        time.sleep(0.25)
    return None


def title(env, window):
    return subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True, text=True).stdout.strip()


def open_print_dialog(env, proc, main, deadline):
    """Ctrl+P in the main window until a dialog stands (a program still starting may not take
    keys yet)."""
    while time.monotonic() < deadline and proc.poll() is None:
        known = windows(env)
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "key", "ctrl+p")
        dialog = wait_new(env, proc, known, min(deadline, time.monotonic() + 8))
        if dialog:
            time.sleep(1)
            return dialog
    return None


def run(bindir, display, grab):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-print-")
    out = os.path.join(home, "out")
    os.makedirs(out)
    page = os.path.join(home, "page.tif")
    subprocess.run(["convert", "-size", "600x400", "xc:white", "-fill", "black", "-draw", "rectangle 100,100 500,300",
                    "-units", "PixelsPerInch", "-density", "100", "-type", "Grayscale", "-depth", "8", "-compress", "none", page], check=True)
    # No printer of the machine's printing system: the print dialog's only device is the file.
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), HOME=home,
               QT_QPA_PLATFORM="xcb", CUPS_SERVER="/nonexistent/cups.sock", LANG="ja_JP.UTF-8")
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "KvView"), page], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + WAIT
        main = wait_new(env, proc, [], deadline, MAIN)
        if not main:
            failures.append("no main window (exit code %s)" % proc.poll())
            return failures
        time.sleep(2)

        dialog = open_print_dialog(env, proc, main, deadline)
        if not dialog:
            failures.append("Ctrl+P showed no print dialog")
            return failures
        # The file's box of the dialog, by its access key; the proposed name replaced.
        target = os.path.join(out, "printed page.pdf")
        xdotool(env, "windowfocus", "--sync", dialog)
        xdotool(env, "key", "alt+f")
        time.sleep(0.3)
        xdotool(env, "key", "ctrl+a")
        xdotool(env, "type", "--delay", "20", target)
        time.sleep(0.5)
        if grab:
            os.makedirs(os.path.dirname(grab), exist_ok=True)
            subprocess.run(["import", "-window", "root", grab], env=env, check=True, capture_output=True)
        known = windows(env)
        xdotool(env, "key", "Return")
        while time.monotonic() < deadline and not os.path.exists(target):
            time.sleep(0.25)
        if not os.path.exists(target):
            failures.append("the print wrote no %s (files: %s)" % (target, os.listdir(out)))
            return failures
        info = subprocess.run(["pdfinfo", target], capture_output=True, text=True).stdout
        if not re.search(r"^Pages:\s+1$", info, re.M):
            failures.append("the PDF does not hold the page: %r" % info)
        words = subprocess.run(["pdftotext", target, "-"], capture_output=True, text=True)
        if words.returncode != 0:
            failures.append("the PDF cannot be read")
        # The message that ends the print stands over the program and names the file.
        message = wait_new(env, proc, known, time.monotonic() + 20)
        if not message:
            failures.append("no closing message after the print")
        elif title(env, message) != "印刷":
            failures.append("a window %r, not the closing message, after the print" % title(env, message))
        else:
            shot = os.path.join(home, "message.png")
            subprocess.run(["import", "-window", message, shot], env=env, capture_output=True)
            log.flush()
            with open(os.path.join(home, "program.log"), encoding="utf-8", errors="replace") as f:
                said = f.read()
            if target not in said or "ページを PDF ファイルに保存しました" not in said:
                failures.append("the closing message does not name the file: %r" % said[-500:])
            # A click on the menu bar's first title (ファイル) while the message stands.
            geometry = dict(v.split("=") for v in xdotool(env, "getwindowgeometry", "--shell", main) if "=" in v)
            standing = windows(env)
            xdotool(env, "mousemove", "--sync", str(int(geometry["X"]) + 30), str(int(geometry["Y"]) + 10),
                    "click", "1")
            menu = wait_new(env, proc, standing, time.monotonic() + 2)
            if menu:
                failures.append("a menu of the program opened behind its closing message (%r)" % title(env, menu))
                if os.environ.get("KV_GRAB_PRINT_MENU"):
                    subprocess.run(["import", "-window", "root", os.environ["KV_GRAB_PRINT_MENU"]], env=env)
                xdotool(env, "key", "Escape")
            xdotool(env, "windowfocus", "--sync", message)
            xdotool(env, "key", "Return")

        # Cancelled in the dialog: nothing is written.
        dialog = open_print_dialog(env, proc, main, deadline)
        if not dialog:
            failures.append("the print dialog did not open a second time")
            return failures
        xdotool(env, "windowfocus", "--sync", dialog)
        xdotool(env, "key", "Escape")
        time.sleep(2)
        if sorted(os.listdir(out)) != ["printed page.pdf"]:
            failures.append("a cancelled print left %s" % sorted(os.listdir(out)))
        if proc.poll() is not None:
            failures.append("ended by itself (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)
    return failures


def main():
    return run_on_display(__doc__, run, words=1, optional=1)


if __name__ == "__main__":
    sys.exit(main())
