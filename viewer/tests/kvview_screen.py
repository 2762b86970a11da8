"""What KvView's process tests share: the program started on a virtual X display from a fresh
per-user folder, the display's pointer and keys through xdotool, and the screen's pixels as the
display shows them."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
from xdisplay import end_program, run_on_display  # noqa: E402,F401

WAIT = 180
MAIN = "^Kelvara Pro DarezIrovad$"


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def wait_window(env, proc, deadline, name=MAIN, known=()):
    while time.monotonic() < deadline and proc.poll() is None:
        found = [w for w in xdotool(env, "search", "--onlyvisible", "--name", name) if w not in known]
        if found:
            return found[0]
        time.sleep(0.25)
    return None


def geometry(env, window):
    """(x, y, width, height) of a window on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                         text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class Picture:
    """An image's pixels: a file's, or the screen's (Shot)."""

    def __init__(self, path=None, data=None):
        if data is None:
            data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        # P6 header: magic, width, height, maximum, then the bytes.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def box_of(self, test, area=None):
        """The bounding box (left, top, right, bottom; inclusive) of the pixels for which test(r, g, b)
        holds, within area (left, top, right, bottom), or None."""
        left, top, right, bottom = area or (0, 0, self.width - 1, self.height - 1)
        found = None
        row = self.width * 3
        for y in range(max(top, 0), min(bottom, self.height - 1) + 1):
            line = self.pixels[y * row:(y + 1) * row]
            for x in range(max(left, 0), min(right, self.width - 1) + 1):
                if test(line[3 * x], line[3 * x + 1], line[3 * x + 2]):
                    if found is None:
                        found = [x, y, x, y]
                    else:
                        found = [min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y)]
        return tuple(found) if found else None

    def count(self, test, area):
        left, top, right, bottom = area
        n = 0
        for y in range(max(top, 0), min(bottom, self.height - 1) + 1):
            for x in range(max(left, 0), min(right, self.width - 1) + 1):
                if test(*self.pixel(x, y)):
                    n += 1
        return n


class Shot(Picture):
    """The screen's pixels (root window) as the display shows them; keep: a PNG of them."""

    def __init__(self, env, keep=None):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env, capture_output=True,
                              check=True).stdout
        if keep:
            os.makedirs(os.path.dirname(os.path.abspath(keep)), exist_ok=True)
            subprocess.run(["convert", "ppm:-", keep], input=data, check=True)
        super().__init__(data=data)


def white(r, g, b):
    return r > 240 and g > 240 and b > 240


def magenta(r, g, b):
    """The colour of the test pages' marks, which no part of the windows bears."""
    return r > 240 and g < 16 and b > 240


def dark(r, g, b):
    return r < 100 and g < 100 and b < 100


class Program:
    """KvView started with files on the display, in a fresh per-user folder of its own."""

    def __init__(self, bindir, display, files, home=None):
        self.home = home or tempfile.mkdtemp(prefix="kv-view-")
        self.env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(self.home, "user"), HOME=self.home,
                        QT_QPA_PLATFORM="xcb", LANG="ja_JP.UTF-8")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.bindir = bindir
        self.log = open(os.path.join(self.home, "program.log"), "w")
        self.proc = subprocess.Popen([os.path.join(bindir, "KvView"), *files], env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.main = wait_window(self.env, self.proc, time.monotonic() + WAIT)

    def key(self, *keys):
        xdotool(self.env, "windowfocus", "--sync", self.main)
        for k in keys:
            xdotool(self.env, "key", k)
            time.sleep(0.3)

    def drag(self, start, end, steps=8, hold=None):
        """A press at start, the pointer moved to end in steps, the release; hold(i) is called with
        the button still down after each step."""
        xdotool(self.env, "mousemove", "--sync", str(start[0]), str(start[1]))
        time.sleep(0.2)
        xdotool(self.env, "mousedown", "1")
        time.sleep(0.2)
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i // steps
            y = start[1] + (end[1] - start[1]) * i // steps
            xdotool(self.env, "mousemove", "--sync", str(x), str(y))
            time.sleep(0.1)
            if hold:
                hold(i)
        time.sleep(0.3)
        xdotool(self.env, "mouseup", "1")
        time.sleep(0.8)

    def said(self):
        self.log.flush()
        with open(os.path.join(self.home, "program.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def end(self, failures):
        end_program(self.proc, self.log, self.home, failures)
