#!/usr/bin/env python3
"""A program as a new user meets it: started from the programs' folder with an empty per-user
folder on a virtual X display without a window manager, with the window crawl of platform/ui
switched on (KV_UI_CRAWL). The crawl opens every menu of the main window, runs every command in
them but the few listed here, cancels each dialog they open and keeps a PNG of each window, menu
and dialog as the screen shows it. The test fails when the program dies or hangs, or on any
finding of the crawl (a dialog outside its owner, a visible "&" or "-" item, a blank or misplaced
tool button, a sheet page without controls, a key bound twice).

    ui_crawl_test.py BINDIR PROGRAM

The pictures and report.json stay in BINDIR/../ui-crawl/PROGRAM for a person to look at.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdisplay import end_program, start_display  # noqa: E402

# A start on a machine busy with a parallel test run is slow; the wait ends with the crawl.
WAIT = 300


class Program:
    def __init__(self, name, args=(), skip=(), known=(), budget=90, dialog_main=False, follow=None):
        self.name = name
        # The program whose window the started one shows (a starter that hands over and ends).
        self.follow = follow
        # The program's main window is a dialog (crawled, not cancelled).
        self.dialog_main = dialog_main
        self.args = list(args)
        # Commands the crawl leaves alone ("menu > item" or the item's text): those that end the
        # program or wait on a device or another program.
        self.skip = list(skip)
        # Findings already mended on a branch not merged yet: regular expressions over
        # "kind|window|detail". Each entry names the branch's concern; remove it with the merge.
        self.known = [re.compile(k) for k in known]
        self.budget = budget


PROGRAMS = {p.name: p for p in [
    Program("Kvessa", skip=["スキャン", "スキャナの選択", "ペーパービュー"]),
    Program("KvView", skip=["スキャン", "スキャナの選択"], budget=150),
    Program("KvImage", skip=["スキャン", "スキャナの選択"]),
    # vadovir画面の表示 hands the person over to the filing manager, another program.
    Program("KvraMan", skip=["スキャン", "スキャナの選択", "vadovir画面の表示"]),
    # A first start is in registration-target mode (the filing settings' extended mode is off):
    # its menus are hidden, so the crawl sees the window, its bar and the first-start dialog.
    Program("qv_ftp"),
    Program("Kpcard", skip=["ｽｷｬﾅ"]),
    Program("Cardsafe", dialog_main=True),
    # The launcher's first start shows the bar program's settings dialog.
    Program("Klaunchz", follow="Kltool", dialog_main=True),
]}


def run(bindir, program, display):
    bindir = os.path.abspath(bindir)
    failures = []
    home = tempfile.mkdtemp(prefix="kv-crawl-")
    keep = os.path.join(os.path.dirname(os.path.abspath(bindir)), "ui-crawl", program.name)
    shutil.rmtree(keep, ignore_errors=True)
    os.makedirs(keep)
    # No desktop entries and no MIME associations: help and "open with" stay inside the suite.
    nothing = os.path.join(home, "no-desktop")
    os.makedirs(nothing)
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=os.path.join(home, "user"), QT_QPA_PLATFORM="xcb",
               XDG_DATA_HOME=nothing, XDG_DATA_DIRS=nothing, XDG_CONFIG_HOME=nothing, XDG_CONFIG_DIRS=nothing,
               KV_UI_CRAWL=keep, KV_UI_CRAWL_SKIP="|".join(program.skip), KV_UI_CRAWL_BUDGET=str(program.budget),
               KV_UI_CRAWL_DIALOG_MAIN="1" if program.dialog_main else "0", OMP_THREAD_LIMIT="1")
    if program.follow:
        env["KV_UI_CRAWL_FOLLOW"] = program.follow
    for name in ("WAYLAND_DISPLAY", "BROWSER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP", "QT_QPA_PLATFORMTHEME"):
        env.pop(name, None)
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, program.name), *program.args], cwd=bindir, env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    report_path = os.path.join(keep, "report.json")
    report = None
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        time.sleep(0.5)
        try:
            with open(report_path) as f:
                report = json.load(f)
        except (OSError, ValueError):
            report = None
        if report and report.get("done"):
            break
        if proc.poll() is not None and not program.follow:
            break
    code = proc.poll()
    if code is not None and not (program.follow and code == 0 and report and report.get("done")):
        failures.append("the program ended during the crawl (exit %d)" % code)
    elif not report or not report.get("done"):
        failures.append("the crawl did not end in %d s" % WAIT)
    if report:
        for f in report["findings"]:
            line = "%s|%s|%s" % (f["kind"], f["where"], f["detail"])
            if any(k.search(line) for k in program.known):
                print("known: " + line)
                continue
            failures.append("%s (during %s)" % (line, f.get("during", "")))
        print("%s: %d commands in %.1f s, %d pictures in %s" % (program.name, len(report["commands"]),
                                                             report["seconds"], len(report["pictures"]), keep))
        if report.get("untried"):
            failures.append("commands not tried within the budget: " + ", ".join(report["untried"]))
    end_program(proc, log, home, failures)
    return failures


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in PROGRAMS:
        print(__doc__)
        return 2
    program = PROGRAMS[sys.argv[2]]
    xvfb, display = start_display()
    try:
        failures = run(sys.argv[1], program, display)
    finally:
        xvfb.terminate()
        xvfb.wait()
    for f in failures:
        print("FAIL %s: %s" % (program.name, f))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
