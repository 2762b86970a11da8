#!/usr/bin/env python3
"""The card shown in Kpcard's main window as a person uses it on a virtual X display (xdotool),
each road from a fresh per-user folder, through the program's own database host:

- outputs: with the output format set to Palm and a linked application that keeps the file it
  is handed, ﾌｧｲﾙ → 名前を付けて保存 and ﾌｧｲﾙ → 連携実行 in the recognition view write the card
  shown there, not a title row only, with the title just typed into its 役職 (stored first);
- thumbnails: ｲﾒｰｼﾞの削除 on a selected tile of 縮小ｲﾒｰｼﾞ表示 removes the card's image and says
  nothing but its question.

    kpcard_shown_card_process_test.py BINDIR
"""

import glob
import os
import sqlite3
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, run_on_display  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kpcard_screen import (file_menu, ini_path, program_log, run_roads, start_program, wait_for,  # noqa: E402
                           window_of, xdotool)

# The program starts slowly on a machine busy with a parallel test run: the waits are long and end
# as soon as what they wait for is there.
WAIT = 120
MAIN = "^Kelvara Pro CARD$"
SAMPLE = "日本語名刺のサンプル"
FAULT = "誤動作"
TITLE = "kvchief"


def write_ini(home, section, values):
    """Sets the keys of [section] in the program's settings file, in place where they are."""
    os.makedirs(os.path.dirname(ini_path(home)), exist_ok=True)
    try:
        with open(ini_path(home), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        lines = []
    left = dict(values)
    current = None
    for i, line in enumerate(lines):
        text = line.strip()
        if text.startswith("[") and text.endswith("]"):
            current = text[1:-1].upper()
        elif current == section.upper() and "=" in text:
            key = text.split("=", 1)[0].strip().upper()
            if key in left:
                lines[i] = "%s=%s" % (key, left.pop(key))
    if left:
        lines.append("[%s]" % section)
        lines.extend("%s=%s" % kv for kv in left.items())
    with open(ini_path(home), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def start(bindir, env, home, failures, what):
    """Starts Kpcard and waits for its main window and the end of its start."""
    proc, log = start_program(bindir, env, home)
    main = window_of(env, proc, MAIN, failures, "%s: no main window" % what, WAIT)
    if main:
        time.sleep(2)
    return proc, log, main


def wait_file(path, proc, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None and not os.path.exists(path):
        time.sleep(0.25)
    time.sleep(0.5)
    return os.path.exists(path)


def read_cp932(path):
    with open(path, "rb") as f:
        return f.read().decode("cp932", errors="replace")


def outputs_road(bindir, env, home, failures):
    out = os.path.join(home, "out")
    os.makedirs(out)
    handed = os.path.join(out, "handed.csv")
    app = os.path.join(home, "keepfile")
    with open(app, "w") as f:
        f.write("#!/bin/sh\ncp \"$1\" '%s.part' && mv '%s.part' '%s'\n" % (handed, handed, handed))
    os.chmod(app, stat.S_IRWXU)
    write_ini(home, "CARDAPP", {"MODEL": "2048", "APPNAME": app})
    proc, log, main = start(bindir, env, home, failures, "outputs")
    try:
        if not main:
            return
        # A new title typed into 役職 (the fresh layout's fifth row), then 名前を付けて保存 of the
        # card on the recognition view.
        xdotool(env, "windowfocus", "--sync", main)
        xdotool(env, "mousemove", "--window", main, "288", "268", "click", "1")
        time.sleep(0.3)
        xdotool(env, "type", "--delay", "30", TITLE)
        time.sleep(0.5)
        dialog = []
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and proc.poll() is None and not dialog:
            file_menu(env, main, "a")
            dialog = wait_for(env, proc, time.monotonic() + 5, "--name", "^名前を付けて保存$")
            if not dialog:
                xdotool(env, "key", "Escape")
        if not dialog:
            failures.append("outputs: ﾌｧｲﾙ → 名前を付けて保存 showed no save dialog")
            return
        saved = os.path.join(out, "saved.csv")
        xdotool(env, "windowfocus", "--sync", dialog[0])
        xdotool(env, "key", "ctrl+a")
        xdotool(env, "type", "--delay", "20", saved)
        xdotool(env, "key", "Return")
        if not wait_file(saved, proc, 30):
            failures.append("outputs: Save As wrote no file")
        elif SAMPLE not in read_cp932(saved):
            failures.append("outputs: Save As in Palm format left out the shown card: %r" % read_cp932(saved)[:300])
        elif TITLE not in read_cp932(saved):
            failures.append("outputs: Save As wrote the card without the title typed: %r" % read_cp932(saved)[:300])
        if stored_title(home) != TITLE:
            failures.append("outputs: after Save As the database holds the title %r" % stored_title(home))
        # 連携実行: the work file handed to the application.
        file_menu(env, main, "r")
        if not wait_file(handed, proc, 30):
            failures.append("outputs: 連携実行 handed no file to the application")
        elif SAMPLE not in read_cp932(handed):
            failures.append("outputs: 連携実行 in Palm format left out the shown card: %r" % read_cp932(handed)[:300])
        if FAULT in program_log(home):
            failures.append("outputs: a message of a fault was shown")
    finally:
        end_program(proc, log, home, failures)


def stored_title(home):
    if not database(home):
        return None
    db = sqlite3.connect(database(home))
    try:
        row = db.execute("SELECT 役職 FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID LIMIT 1").fetchone()
        return row[0] if row else None
    finally:
        db.close()


def card_images(home):
    if not database(home):
        return None
    db = sqlite3.connect(database(home))
    try:
        return [r[0] or "" for r in db.execute("SELECT ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID < 100 ORDER BY 名刺ID")]
    finally:
        db.close()


def database(home):
    dbs = glob.glob(os.path.join(home, "user", "**", "KVCARD.MDB"), recursive=True)
    return dbs[0] if len(dbs) == 1 else None


def thumbnails_road(bindir, env, home, failures):
    # A first start makes the database with its two sample cards; the desktop folder then gets
    # more cards (without images) than one page of thumbnails shows.
    proc, log, main = start(bindir, env, home, failures, "thumbnails first start")
    if main:
        file_menu(env, main, "x")
        ended = time.monotonic() + 30
        while time.monotonic() < ended and proc.poll() is None:
            time.sleep(0.25)
    if proc.poll() != 0 or not database(home):
        failures.append("thumbnails: the first start did not end with a database (%s)" % proc.poll())
    if failures:
        end_program(proc, log, home, failures)
        return
    log.close()
    db = sqlite3.connect(database(home))
    columns = [r[1] for r in db.execute("PRAGMA table_info(名刺ﾃﾞｰﾀ)")]
    others = ",".join('"%s"' % c for c in columns if c not in ("名刺ID", "ｲﾒｰｼﾞ", "ｲﾒｰｼﾞ2"))
    for n in range(100, 140):
        db.execute("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｲﾒｰｼﾞ, ｲﾒｰｼﾞ2, %s) SELECT %d, '', '', %s FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 2"
                   % (others, n, others))
    db.commit()
    db.close()
    # The last view was 縮小ｲﾒｰｼﾞ表示 on the desktop.
    write_ini(home, "CARDCOMMON", {"LASTVIEWMODE": "1", "LASTFOLDSTR": "1/1/0/0/0/0"})
    proc, log, main = start(bindir, env, home, failures, "thumbnails")
    try:
        if not main:
            return
        before = card_images(home)
        if not before or len(before) != 2 or not all(before):
            failures.append("thumbnails: the sample cards have no images: %r" % before)
            return
        # The first tile's picture (a fresh start lays the window out the same way every time).
        xdotool(env, "mousemove", "--window", main, "223", "165", "click", "1")
        time.sleep(0.5)
        # ﾌｫﾙﾀﾞ/ﾃﾞｰﾀ → ｲﾒｰｼﾞの削除 by the menu's access keys.
        xdotool(env, "key", "alt+d")
        time.sleep(0.5)
        xdotool(env, "key", "q")
        question = wait_for(env, proc, time.monotonic() + 20, "--pid", str(proc.pid), "--name", "^Kelvara")
        question = [w for w in question if w != main]
        if not question:
            failures.append("thumbnails: ｲﾒｰｼﾞの削除 asked nothing")
            return
        before_log = program_log(home)
        # はい (the question's default is いいえ).
        xdotool(env, "windowfocus", "--sync", question[0])
        xdotool(env, "key", "alt+y")
        time.sleep(3)
        after = card_images(home)
        if not after or after[0] or not after[1]:
            failures.append("thumbnails: the first card's image was not the one removed: %r" % after)
        told = program_log(home)[len(before_log):]
        if FAULT in told:
            failures.append("thumbnails: after the delete the program said: %s" % told[-400:])
        if proc.poll() is not None:
            failures.append("thumbnails: the program ended (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)


def run(bindir, display):
    return run_roads(display, (outputs_road, thumbnails_road), "kv-kpcard-shown-", bindir)


def main():
    return run_on_display(__doc__, run, "Kpcard: ")


if __name__ == "__main__":
    sys.exit(main())
