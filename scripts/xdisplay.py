"""What the process tests share: a virtual X display of their own, the environment of a program
on it, and ending a program they started (with its process group) and keeping its log where a
failure can show it."""

import os
import shutil
import signal
import subprocess
import sys

SCREEN = (1280, 1024)


def start_display():
    """Starts Xvfb on a free display number; returns the process and the DISPLAY value.

    The server does not reset when its last client leaves (-noreset): a program started while it
    resets can be refused ("could not connect to display"), and a process test ends one program
    and starts the next on the same display. Keys do not repeat before 30 s (-ardelay): on a
    loaded machine the release of a key xdotool presses can come late, and the server would
    repeat the key in between (a page turned twice)."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp",
                             "-noreset", "-ardelay", "30000"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()


def program_env(display, home, **more):
    """The environment of a program started on the display with its per-user folder in home (the
    folder "user"), on X even where Wayland is at hand, with the variables in more."""
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), QT_QPA_PLATFORM="xcb", **more)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def stop(proc, seconds=20):
    """Ends a program started in a session of its own, with its process group: SIGTERM, then
    SIGKILL when it still runs after `seconds`."""
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(seconds)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def end_program(proc, log, home, failures):
    """Ends the program started in a session of its own, prints the end of its log (home's
    program.log) when anything failed, and removes its per-user folder."""
    stop(proc)
    log.close()
    if failures:
        with open(os.path.join(home, "program.log")) as f:
            sys.stdout.write(f.read()[-3000:])
    shutil.rmtree(home, ignore_errors=True)


def window_place(env, window):
    """The window's place and size on the screen as xdotool gives them (X, Y, WIDTH, HEIGHT, SCREEN
    as numbers)."""
    place = {}
    for line in subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                               text=True).stdout.splitlines():
        key, _, value = line.partition("=")
        place[key] = int(value) if value.lstrip("-").isdigit() else value
    return place


def run_on_display(doc, run, label="", words=1, optional=0):
    """The main of a process test with one road: `run(*words, display, *optional)` returns its
    failures. The command line gives `words` arguments (the programs' folder first) and up to
    `optional` more (a folder for pictures of the windows); those not given are None."""
    args = sys.argv[1:]
    if not words <= len(args) <= words + optional:
        print(doc)
        return 2
    more = args[words:] + [None] * (words + optional - len(args))
    xvfb, display = start_display()
    try:
        failures = run(*args[:words], display, *more)
    finally:
        xvfb.terminate()
        xvfb.wait()
    for f in failures:
        print("FAIL %s%s" % (label, f))
    return 1 if failures else 0
