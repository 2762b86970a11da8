"""What the card program's process tests share: xdotool, waiting for a window of a running
Kpcard, where its settings file lies in a per-user folder, and running each road from a fresh one."""

import os
import subprocess
import tempfile
import time


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def wait_for(env, proc, deadline, *search):
    found = []
    while time.monotonic() < deadline and proc.poll() is None and not found:
        found = xdotool(env, "search", "--onlyvisible", *search)
        if not found:
            time.sleep(0.25)
    return found


def ini_path(home):
    return os.path.join(home, "user", "config", "cardpro", "KVPROCD.INI")


def run_roads(display, roads, prefix, bindir):
    """Each road(bindir, env, home, failures) from a per-user folder of its own on the display:
    the failures of all."""
    failures = []
    for road in roads:
        home = tempfile.mkdtemp(prefix=prefix)
        env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), QT_QPA_PLATFORM="xcb",
                   KELVARA_LOG=os.path.join(home, "program.log"))
        env.pop("WAYLAND_DISPLAY", None)
        road(bindir, env, home, failures)
    return failures
