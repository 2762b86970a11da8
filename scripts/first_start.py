#!/usr/bin/env python3
"""Starts each program a person starts as a new user would: from a programs' folder (the build's
bin/, or an installation's), with an empty per-user folder, on a virtual X display without a
window manager. Checks that its first window opens at a size that shows its work, centred on the
screen, and that the filing manager and the desk list the sample documents.

    first_start.py BINDIR          the programs of a build tree or an installation
    first_start.py --install BUILD installs BUILD into a temporary prefix, checks the desktop
                                   entries and icons there, then starts the installed programs

The window is read with xwininfo from outside the program, as a desktop would see it.
"""

import glob
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

from kvuser import file_view_at_start
from xdisplay import SCREEN, end_program, start_display

# A program is given this long to show its first window; a slow machine under load is the rule
# in a parallel test run, so the wait is long and ends as soon as the window is there.
WINDOW_WAIT = 240

SAMPLES = ["sample-letter.tif", "sample-report.pdf", "sample-photo.jpg", "sample-form.kvp"]


class Program:
    def __init__(self, name, title=None, classes=(), min_size=(640, 400), centred=True, samples=None, prepare=None):
        self.name = name
        # prepare(user_folder): a setting the person made before this start.
        self.prepare = prepare
        # The main window's title (a start-up box or a first-start dialog may come before it).
        self.title = title
        self.classes = [name.lower()] + [c.lower() for c in classes]
        self.min_size = min_size
        self.centred = centred
        # (folder below the per-user data folder, how the program lists what it shows, the names)
        self.samples = samples


def catalog_names(folder):
    """The file names the folder's catalog lists (the filing manager's view of the folder)."""
    names = set()
    for cdb in glob.glob(os.path.join(folder, "*.cdb")):
        try:
            con = sqlite3.connect("file:%s?mode=ro" % cdb, uri=True)
            for (table,) in con.execute("SELECT name FROM sqlite_master WHERE type='table'"):
                for row in con.execute("SELECT * FROM \"%s\"" % table):
                    for value in row:
                        if isinstance(value, str):
                            names.add(os.path.basename(value))
            con.close()
        except sqlite3.Error:
            pass
    return names


def desk_names(folder):
    """The desk's documents: each image file put on the desk becomes NAME.htm with NAME.files."""
    return {n for n in os.listdir(folder) if n.endswith(".htm") and os.path.isdir(os.path.join(folder, n[:-4] + ".files"))}


PROGRAMS = [
    # The catalog lists the TIFF, JPEG and PDF samples; the KVP sample is in the folder too. A new
    # user's plain start shows the paper view (the desk, checked below): the file view is the
    # person's choice of start screen.
    Program("Kvessa", samples=("Sample", catalog_names, ["sample-letter.tif", "sample-photo.jpg", "sample-report.pdf"]),
            prepare=file_view_at_start),
    Program("KvraMan", samples=("KvraDesk", desk_names, ["sample-letter.htm", "sample-photo.htm"])),
    Program("KvView"),
    Program("KvImage"),
    Program("qv_ftp", min_size=(860, 580)),
    Program("Kpcard", title="Kelvara Pro CARD", min_size=None, centred=False),
    Program("Cardsafe", min_size=(300, 200), centred=False),
    # The launcher's first start opens its environment tool before the bar.
    Program("Klaunchz", classes=["Kltool"], min_size=None, centred=False),
]



def top_windows(display, classes):
    """The viewable top-level windows of the program: (width, height, x, y, title)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)',
                     line)
        if not m or not {m.group(3).lower(), m.group(4).lower()} & set(classes):
            continue
        info = subprocess.run(["xwininfo", "-id", m.group(1)], env=dict(os.environ, DISPLAY=display),
                              capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        w, h = int(m.group(5)), int(m.group(6))
        ax = re.search(r"Absolute upper-left X:\s+(-?\d+)", info)
        ay = re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
        found.append((w, h, int(ax.group(1)), int(ay.group(1)), m.group(2) or ""))
    return found


def check_program(program, bindir, display):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-first-start-")
    if program.prepare:
        program.prepare(home)
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=home, QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, program.name)], env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        windows = []
        deadline = time.monotonic() + WINDOW_WAIT
        while time.monotonic() < deadline and proc.poll() is None:
            windows = [w for w in top_windows(display, program.classes) if w[0] > 1 and w[1] > 1
                       and (not program.title or program.title in w[4])]
            if windows:
                break
            time.sleep(0.5)
        if not windows:
            failures.append("no window (exit code %s)" % proc.poll())
            return failures
        # The largest viewable window is the main one (a first-start dialog may come before it).
        w, h, x, y, title = max(windows, key=lambda t: t[0] * t[1])
        print("  %s: %dx%d at %d,%d %r" % (program.name, w, h, x, y, title))
        if program.min_size and (w < program.min_size[0] or h < program.min_size[1]):
            failures.append("first window %dx%d is smaller than %dx%d" % (w, h, *program.min_size))
        if w > SCREEN[0] or h > SCREEN[1]:
            failures.append("first window %dx%d is larger than the screen" % (w, h))
        if program.centred:
            cx, cy = x + w // 2, y + h // 2
            # The title bar and frame a window manager would add are not there: centred within
            # a few dozen pixels.
            if abs(cx - SCREEN[0] // 2) > 40 or abs(cy - SCREEN[1] // 2) > 40:
                failures.append("first window's centre %d,%d is not the screen's" % (cx, cy))
        if program.samples:
            sub, lister, listed = program.samples
            folder = os.path.join(home, "data", sub)
            missing = listed
            deadline = time.monotonic() + WINDOW_WAIT
            while time.monotonic() < deadline and proc.poll() is None:
                missing = [s for s in listed if s not in lister(folder)]
                if not missing:
                    break
                time.sleep(0.5)
            if missing:
                failures.append("samples not listed in %s: %s" % (folder, ", ".join(missing)))
        if proc.poll() is not None:
            failures.append("ended by itself (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)
    return failures


def run_programs(bindir):
    xvfb, display = start_display()
    failed = False
    try:
        for program in PROGRAMS:
            if not os.access(os.path.join(bindir, program.name), os.X_OK):
                print("FAIL %s: not in %s" % (program.name, bindir))
                failed = True
                continue
            failures = check_program(program, bindir, display)
            for f in failures:
                print("FAIL %s: %s" % (program.name, f))
            failed = failed or bool(failures)
    finally:
        xvfb.terminate()
        xvfb.wait()
    return not failed


def interpreter(path):
    """The program interpreter (the dynamic loader) an ELF file names, or None (a library)."""
    with open(path, "rb") as f:
        elf = f.read()
    if elf[4] != 2 or elf[5] != 1:  # 64-bit little-endian only; others go through ldd
        return None
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if kind == 3:  # PT_INTERP
            return elf[offset:offset + size].rstrip(b"\0").decode()
    return None


def list_libraries(loader, path):
    """The command and environment that list the libraries the file loads, a missing one as
    "not found". ldd is a shell script that runs the loader so, after a first run that checks the
    file; run once directly, the loader costs a sixth of that over the installation's hundred-odd
    files."""
    if loader:
        return [loader, path], dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    return ["ldd", path], None


def run_install(build):
    prefix = tempfile.mkdtemp(prefix="kv-install-")
    ok = True
    try:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        entries = sorted(glob.glob(os.path.join(prefix, "share", "applications", "*.desktop")))
        if len(entries) != 7:
            print("FAIL: %d desktop entries installed, 7 expected" % len(entries))
            ok = False
        for entry in entries:
            r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            if r.returncode != 0 or "error" in r.stdout:
                print("FAIL %s: %s" % (entry, r.stdout.strip()))
                ok = False
            with open(entry, encoding="utf-8") as f:
                keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
            program = keys.get("Exec", "").split(" ")[0]
            if not (program.startswith(prefix + "/bin/") and os.access(program, os.X_OK)):
                print("FAIL %s: Exec names %r, not an installed program" % (entry, program))
                ok = False
            icon = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", keys.get("Icon", "") + ".svg")
            if not os.path.exists(icon):
                print("FAIL %s: no icon %s" % (entry, icon))
                ok = False
        # Every installed program and module finds the libraries it links in the installation.
        elves = []
        for path in sorted(glob.glob(os.path.join(prefix, "bin", "*"))):
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    elves.append(path)
        loader = next(filter(None, map(interpreter, elves)), None)
        for path in elves:
            command, env = list_libraries(loader, path)
            r = subprocess.run(command, env=env, capture_output=True, text=True)
            for line in r.stdout.splitlines():
                if "not found" in line:
                    print("FAIL %s: %s" % (os.path.basename(path), line.strip()))
                    ok = False
            if r.returncode != 0:
                print("FAIL %s: its libraries were not listed: %s" % (os.path.basename(path), r.stderr.strip()))
                ok = False
        for sample in SAMPLES:
            if not os.path.exists(os.path.join(prefix, "share", "kelvara", "samples", sample)):
                print("FAIL: sample %s not installed" % sample)
                ok = False
        ok = run_programs(os.path.join(prefix, "bin")) and ok
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    return ok


def main(argv):
    if len(argv) == 3 and argv[1] == "--install":
        return 0 if run_install(argv[2]) else 1
    if len(argv) == 2:
        return 0 if run_programs(argv[1]) else 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
