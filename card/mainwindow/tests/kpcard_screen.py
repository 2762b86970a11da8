"""What the card program's process tests share: xdotool, waiting for a window of a running
Kpcard, and where its settings file lies in a per-user folder."""

import os
import subprocess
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
