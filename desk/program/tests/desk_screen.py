"""What the desk's process tests share: desk documents made by the document library, the desk's
layout file, the buttons the windows report on the map (KV_UI_MAP), and waiting for something to
show."""

import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program  # noqa: E402

WAIT = 120


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def make_document(bindir, document, pages):
    """The desk document `document` of the page files `pages` (one path or a list), made by the
    document library."""
    if isinstance(pages, str):
        pages = [pages]
    lib = ctypes.CDLL(os.path.join(bindir, "Mofedlib.so"))
    lib.Mof_CreateMof.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    if lib.OpenMofedlib() < 0:
        return False
    entries = bytearray(520 * len(pages))
    for i, p in enumerate(pages):
        entries[520 * i:520 * i + len(p.encode())] = p.encode()
    made = lib.Mof_CreateMof(document.encode(), bytes(entries), len(pages), 1)
    lib.CloseMofedlib()
    return made >= 0


def layout_sections(desk):
    """The sections of the desk folder's layout file (Kvra.MIF), each as the lines after its
    heading; None when the file cannot be read."""
    try:
        with open(os.path.join(desk, "Kvra.MIF"), encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    return [section.splitlines()[1:] for section in text.split("[")[1:]]


def buttons(mapdir, program):
    try:
        with open(os.path.join(mapdir, program + ".json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return []


def wait_for(what, seconds=WAIT, step=0.3):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = what()
        if found:
            return found
        time.sleep(step)
    return None


def wait_button(mapdir, program, match, seconds=WAIT):
    return wait_for(lambda: next((b for b in buttons(mapdir, program) if match(b)), None), seconds)


def show_all_in_image(env, mapdir, failures):
    """Ctrl+A on the desk and a click on its output bar's 画像表示 button: KvImage's window and its
    pid (None when unknown), or None after a failure is noted."""
    show = wait_button(mapdir, "KvraMan", lambda b: b["text"] == "画像表示")
    desk = xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Veduriz \\(rirevev\\)")
    if show is None or not desk:
        failures.append("the desk or its 画像表示 button does not show")
        return None
    # No window manager gives the desk the keyboard: the person's click on its title bar would.
    xdotool(env, "windowfocus", "--sync", desk[0])
    time.sleep(0.3)
    xdotool(env, "key", "ctrl+a")
    time.sleep(0.5)
    xdotool(env, "mousemove", "--sync", str(show["x"] + show["width"] // 2), str(show["y"] + show["height"] // 2),
            "click", "1")
    image = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--name", "Kelvara Pro Image"))
    if not image:
        failures.append("画像表示 opened no KvImage window")
        return None
    pid = xdotool(env, "getwindowpid", image[0])
    return image[0], int(pid[0]) if pid else None


def desk_user(prefix, display):
    """A per-user folder past the first start, whose desk holds nothing: the folder, the user's
    KELVARA_HOME, the button map's folder, the programs' environment on display, the desk folder."""
    home = tempfile.mkdtemp(prefix=prefix)
    user = os.path.join(home, "user")
    mapdir = os.path.join(home, "map")
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=user, QT_QPA_PLATFORM="xcb", KV_UI_MAP=mapdir)
    env.pop("WAYLAND_DISPLAY", None)
    os.makedirs(os.path.join(user, "state"), mode=0o700)
    open(os.path.join(user, "state", "samples-desk"), "w").close()
    desk = os.path.join(user, "data", "KvraDesk")
    os.makedirs(desk)
    return home, user, mapdir, env, desk


def end_desk(proc, log, home, failures, started=None):
    """Ends the program the desk started (its pid, when known), then the desk."""
    if started:
        try:
            os.kill(started, signal.SIGTERM)
        except OSError:
            pass
    end_program(proc, log, home, failures)
