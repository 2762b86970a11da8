#!/usr/bin/env python3
"""Kvessa as built, on a virtual X display, while its main view reads a folder or cannot:

- a second start (`Kvessa -c OTHER`) hands its folder over while the view still reads a large
  one ("フォルダを読み込んでいます..." on the screen): the first Kvessa lives on and lists the
  folder handed over (its catalog gets the files' rows); a folder that is not there, handed over,
  is said once, and so is スキャン (Alt+F, S) on a machine without a scanner (the program's log
  has each message box's words);
- then a folder whose one file is long (a TIFF of many pages): while it is read, the same progress
  shows and the status line names the new folder (tesseract reads it on a picture of the screen,
  kept in GRABDIR as long-file-read.png), and a start handing over a third folder is answered before
  the long file is done (its start returns while the progress still shows; the third folder is
  listed);
- a folder whose catalog has the old layout, its conversion declined (いいえ, Alt+N): no message
  comes after that one; the window stays alone on the screen and Kvessa lives on;
- the same conversion accepted (はい, Alt+Y): no message follows, each file gets its rows with its
  page count and picture, and the keyword an old row had stays with its file (a picture of the
  screen is kept in GRABDIR, when given);
- a folder on a full disk (a small file system mounted in a mount namespace of its own): after
  the message that the disk is full, its files are listed all the same (tesseract reads their
  names on the screen);
- a folder on a nearly full disk: its refresh (-c, then F5) ends at the first catalog write that
  fails, and each says so once (the program's log has each message box's words);
- グループ解除 (Ctrl+Shift+G) of a long file with the program killed (SIGKILL) while it makes the
  pieces: the next start removes them (but one the person changed) and lists the file alone.

    kvessa_folder_process_test.py BINDIR [GRABDIR]
"""

import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, run_on_display, window_place  # noqa: E402

WAIT = 120
CATALOG = "~IMCatDB.cdb"
# The catalog of a folder filed by an older release (the layout the conversion asks about).
OLD_LAYOUT = """
PRAGMA application_id = 1263944770; PRAGMA user_version = 2098193;
CREATE TABLE "画像" ("画像ID" INTEGER, "ﾊﾟｽ名" VARCHAR(255), "ﾌｧｲﾙ名" VARCHAR(255), "作成時刻" DATETIME,
  "更新時刻" DATETIME, "総頁数" INTEGER, "頁" INTEGER, "表示頁" INTEGER, "用紙ｻｲｽﾞ" TINYINT, "色数" INTEGER,
  "元ﾊﾟｽ名" VARCHAR(255), "元ﾌｧｲﾙ名" VARCHAR(255));
CREATE TABLE "ｷｰﾜｰﾄﾞ" ("画像ID" INTEGER, "分類" VARCHAR(255), "ｷｰﾜｰﾄﾞ" VARCHAR(255));
CREATE TABLE "検索" ("ID" INTEGER, "ﾊﾟｽ名" VARCHAR(255), "ﾌｧｲﾙ名" VARCHAR(255), "元ﾊﾟｽ名" VARCHAR(255),
  "元ﾌｧｲﾙ名" VARCHAR(255), "総頁数" INTEGER, "頁番号" INTEGER, "作成日" DATETIME, "更新日" DATETIME,
  "キー0" VARCHAR(255), "キー1" VARCHAR(255), "キー2" VARCHAR(255), "キー3" VARCHAR(255), "キー4" VARCHAR(255));
CREATE TABLE "ﾊﾞｰｼﾞｮﾝ" ("バージョン情報" INTEGER);
INSERT INTO "ﾊﾞｰｼﾞｮﾝ" VALUES (1118208);
INSERT INTO "画像" VALUES (1, 'D', 'one.bmp', 100, 200, 1, 1, 1, 2, 1, NULL, NULL);
"""


def visible(env, *args):
    return subprocess.run(["xdotool", "search", "--onlyvisible", *args], env=env, capture_output=True,
                          text=True).stdout.split()


def wait_for(condition, seconds, every=0.2):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(every)
    return condition()


def rows_in(folder):
    try:
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, CATALOG), uri=True, timeout=5)
        try:
            return db.execute('SELECT COUNT(*) FROM "画像V30L10"').fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return 0


def start(bindir, env, home, *args):
    log = open(os.path.join(home, "program.log"), "a")
    proc = subprocess.Popen([os.path.join(bindir, "Kvessa"), *args], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    return proc, log


def fresh_user(display):
    home = tempfile.mkdtemp(prefix="kvessa-folder-")
    user = os.path.join(home, "user")
    os.makedirs(os.path.join(user, "data", "work"))
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=user, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    return home, env


def main_window(env, proc):
    """Kvessa's main window: of its windows, the largest (a message box at the start may show as
    soon as the main window does)."""
    found = []

    def look():
        mine = set(visible(env, "--pid", str(proc.pid)))
        found[:] = [w for w in visible(env, "--classname", "^Kvessa$") if w in mine]
        return proc.poll() is not None or bool(found)
    wait_for(look, WAIT)
    if not found:
        return None

    def area(window):
        place = window_place(env, window)
        return place.get("WIDTH", 0) * place.get("HEIGHT", 0)
    return max(found, key=area)


def answer_message(env, proc, failures, label, unsaid, key, stays, alone=False):
    """Waits for Kvessa's main window and then a message of its own, answers that with key and
    waits for it to go (with alone, for every other window of Kvessa's to go). Returns others(),
    Kvessa's windows but the main one, or None when a failure (named by label, unsaid or stays) was
    added to failures."""
    window = main_window(env, proc)
    if not window:
        failures.append("%s: no main window (exit code %s)" % (label, proc.poll()))
        return None

    def others():
        return [w for w in visible(env, "--pid", str(proc.pid)) if w != window]

    if not wait_for(lambda: others(), WAIT):
        failures.append("%s: %s" % (label, unsaid))
        return None
    asked = others()[0]
    # The key again while the message stays: a loaded display may lose the one pressed before
    # the box took the keyboard (it goes to the box alone, never to the main window).
    for _ in range(5):
        subprocess.run(["xdotool", "windowactivate", "--sync", asked], env=env, capture_output=True)
        subprocess.run(["xdotool", "key", "--window", asked, key], env=env, capture_output=True)
        if wait_for(lambda: asked not in others(), 4):
            break
    if not wait_for(lambda: not others() if alone else asked not in others(), 20):
        failures.append("%s: %s" % (label, stays))
        return None
    return others


def said(env, proc, window, home, failures, label, words):
    """Waits for the one message box of Kvessa's (its main window is `window`) that says the words
    (its line in the program's log), and answers it (Return)."""
    def boxes():
        return [w for w in visible(env, "--pid", str(proc.pid)) if w != window]

    def logged():
        with open(os.path.join(home, "program.log"), encoding="utf-8", errors="replace") as f:
            return [line for line in f if "message box" in line and words in line]
    if not wait_for(lambda: boxes() and logged(), 60):
        failures.append("%s: no message saying %s (%d windows)" % (label, words, len(boxes())))
        return
    if not answer_box(env, boxes()[0], boxes):
        failures.append("%s: the message stays after OK" % label)
    if len(logged()) != 1:
        failures.append("%s: said %d times" % (label, len(logged())))


def answer_box(env, box, boxes):
    """Answers a message box with Return, again while it stays (a loaded display may lose the key
    pressed before the box took the keyboard); True once it has gone. The key goes to the box
    alone: none reaches the main window once the box has gone."""
    for _ in range(5):
        subprocess.run(["xdotool", "windowactivate", "--sync", box], env=env, capture_output=True)
        subprocess.run(["xdotool", "key", "--window", box, "Return"], env=env, capture_output=True)
        if wait_for(lambda: box not in boxes(), 4):
            return True
    return False


def old_folder(home):
    """A folder of two pictures whose catalog has the old layout; returns it and its catalog, open."""
    old = os.path.join(home, "old")
    os.makedirs(old)
    for name, colour in (("one.bmp", "red"), ("two.bmp", "teal")):
        subprocess.run(["convert", "-size", "64x48", "xc:" + colour, os.path.join(old, name)], check=True)
    db = sqlite3.connect(os.path.join(old, CATALOG))
    db.executescript(OLD_LAYOUT)
    return old, db


def hand_over(bindir, display, grabdir):
    failures = []
    home, env = fresh_user(display)
    # A machine with no scanner: SANE finds no backend.
    os.makedirs(os.path.join(home, "sane"))
    env["SANE_CONFIG_DIR"] = os.path.join(home, "sane")
    big = os.path.join(home, "big")
    other = os.path.join(home, "other")
    os.makedirs(big)
    os.makedirs(other)
    page = os.path.join(home, "page.bmp")
    subprocess.run(["convert", "-size", "64x48", "gradient:white-navy", page], check=True)
    for i in range(400):
        shutil.copy(page, os.path.join(big, "page%03d.bmp" % i))
    for name in ("one.bmp", "two.bmp"):
        shutil.copy(page, os.path.join(other, name))
    proc, log = start(bindir, env, home, "-c", big)
    try:
        window = main_window(env, proc)
        if not window:
            failures.append("hand-over: no main window (exit code %s)" % proc.poll())
            return failures
        if not wait_for(lambda: visible(env, "--name", "^最新の情報に更新$"), WAIT):
            failures.append("hand-over: the large folder was read without its progress")
            return failures
        second = subprocess.run([os.path.join(bindir, "Kvessa"), "-c", other], env=env, capture_output=True,
                                timeout=WAIT)
        if second.returncode != 0:
            failures.append("hand-over: the second start ended with %d" % second.returncode)
        if not wait_for(lambda: proc.poll() is not None or rows_in(other) == 2, WAIT):
            failures.append("hand-over: the folder handed over was not listed (%d rows)" % rows_in(other))
        if proc.poll() is not None:
            failures.append("hand-over: Kvessa ended (exit code %s)" % proc.returncode)
        print("  hand-over during a folder read")

        # A folder that is not there, handed over: the running Kvessa says so (it said nothing).
        subprocess.run([os.path.join(bindir, "Kvessa"), "-c", os.path.join(home, "nowhere")], env=env,
                       capture_output=True, timeout=WAIT)
        said(env, proc, window, home, failures, "missing folder", "フォルダが見つかりません。")
        # スキャン (Alt+F, S) with no scanner: says none was found and what to do, not a bare code.
        # The window has the keys once clicked (beside the list's rows).
        place = window_place(env, window)
        subprocess.run(["xdotool", "mousemove", str(place["X"] + 400), str(place["Y"] + 250), "click", "1"], env=env,
                       capture_output=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "--delay", "300", "alt+f", "s"], env=env, capture_output=True)
        said(env, proc, window, home, failures, "no scanner", "スキャナが見つかりません。")
        print("  a missing folder and a missing scanner said")

        long_file(bindir, env, home, page, grabdir, failures)
    finally:
        end_program(proc, log, home, failures)
    return failures


# Pages of the long file: enough that reading it lasts a few seconds.
LONG_PAGES = 1000


def long_file(bindir, env, home, page, grabdir, failures):
    """A folder whose one file has LONG_PAGES pages, handed over to the running Kvessa: the refresh's
    progress shows while the file is read, the status line names the folder (not the one before),
    and a third start handing over another folder returns while the progress still shows."""
    longread = os.path.join(home, "longread")
    third = os.path.join(home, "third")
    os.makedirs(longread)
    os.makedirs(third)
    subprocess.run(["convert", *[page] * LONG_PAGES, "-compress", "JPEG", os.path.join(longread, "long.tif")],
                   check=True)
    for name in ("one.bmp", "two.bmp"):
        shutil.copy(page, os.path.join(third, name))
    started = subprocess.run([os.path.join(bindir, "Kvessa"), "-c", longread], env=env, capture_output=True,
                             timeout=WAIT)
    if started.returncode != 0:
        failures.append("long file: the start ended with %d" % started.returncode)
    if not wait_for(lambda: visible(env, "--name", "^最新の情報に更新$"), WAIT, 0.05):
        failures.append("long file: the file was read without the refresh's progress")
        return
    shot = os.path.join(grabdir or home, "long-file-read.png")
    subprocess.run(["import", "-window", "root", shot], env=env, check=True, capture_output=True)
    main = visible(env, "--classname", "^Kvessa$")
    place = {}
    for line in subprocess.run(["xdotool", "getwindowgeometry", "--shell", main[0]] if main else ["true"], env=env,
                               capture_output=True, text=True).stdout.splitlines():
        key, _, value = line.partition("=")
        place[key] = int(value) if value.isdigit() else 0
    handed = subprocess.run([os.path.join(bindir, "Kvessa"), "-c", third], env=env, capture_output=True, timeout=WAIT)
    if handed.returncode != 0:
        failures.append("long file: the start handing over a folder ended with %d" % handed.returncode)
    if not visible(env, "--name", "^最新の情報に更新$"):
        failures.append("long file: the start handing over a folder waited for the long file's end")
    if not wait_for(lambda: rows_in(third) == 2, WAIT):
        failures.append("long file: the folder handed over was not listed (%d rows)" % rows_in(third))
    # The status line (the window's last rows) as it was while the file was read.
    large = os.path.join(home, "status.png")
    status_line = "%dx40+%d+%d" % (place.get("WIDTH", 1280), place.get("X", 0),
                                   place.get("Y", 0) + place.get("HEIGHT", 1024) - 40)
    subprocess.run(["convert", shot, "-crop", status_line, "+repage", "-resize", "200%", large], check=True,
                   capture_output=True)
    words = subprocess.run(["tesseract", large, "stdout", "--psm", "11"], env=dict(env, OMP_THREAD_LIMIT="1"),
                           capture_output=True, text=True).stdout
    if "longread" not in words:
        failures.append("long file: the screen does not name the folder being read: %r" % words.split())
    print("  a long file read with its progress")


def declined_conversion(bindir, display):
    failures = []
    home, env = fresh_user(display)
    old, db = old_folder(home)
    db.close()
    proc, log = start(bindir, env, home, "-c", old)
    try:
        others = answer_message(env, proc, failures, "declined conversion", "the conversion was never asked", "alt+n",
                                "the question stays after いいえ", alone=True)
        if others is None:
            return failures
        # The watchers look at the folder every second: any message would be up well within this.
        if wait_for(lambda: proc.poll() is not None or others(), 8):
            failures.append("declined conversion: another message came (%d windows)" % len(others()))
        if proc.poll() is not None:
            failures.append("declined conversion: Kvessa ended (exit code %s)" % proc.returncode)
        with sqlite3.connect(os.path.join(old, CATALOG)) as db:
            version = db.execute('SELECT * FROM "ﾊﾞｰｼﾞｮﾝ"').fetchone()[0]
        if version != 1118208:
            failures.append("declined conversion: the catalog was changed (version %d)" % version)
        print("  old catalog, conversion declined")
    finally:
        end_program(proc, log, home, failures)
    return failures


def accepted_conversion(bindir, display, grabdir):
    failures = []
    home, env = fresh_user(display)
    old, db = old_folder(home)
    # Both files filed by the older release in this very folder, one with a keyword.
    db.execute('DELETE FROM "画像"')
    for identity, name in ((7, "one.bmp"), (9, "two.bmp")):
        db.execute('INSERT INTO "画像" VALUES (?, ?, ?, 100, 200, 1, 1, 1, 2, 24, NULL, NULL)', (identity, old, name))
    db.execute('INSERT INTO "ｷｰﾜｰﾄﾞ" VALUES (9, \'分類\', \'見積\')')
    db.commit()
    db.close()
    proc, log = start(bindir, env, home, "-c", old)
    try:
        others = answer_message(env, proc, failures, "accepted conversion", "the conversion was never asked", "alt+y",
                                "the question stays after はい")
        if others is None:
            return failures

        # Each file gets its rows: a picture, its page count, and the keyword it had.
        def filed():
            try:
                with sqlite3.connect("file:%s?mode=ro" % os.path.join(old, CATALOG), uri=True, timeout=5) as db:
                    rows = db.execute('SELECT "ﾌｧｲﾙ名", "総頁数", length("ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ") > 256 FROM "画像V30L10" '
                                      'ORDER BY "ﾌｧｲﾙ名"').fetchall()
                    words = db.execute('SELECT i."ﾌｧｲﾙ名", k."ｷｰﾜｰﾄﾞ" FROM "ｷｰﾜｰﾄﾞ" k JOIN "画像V30L10" i '
                                       'ON i."画像ID" = k."画像ID"').fetchall()
                    return rows, words
            except sqlite3.Error as e:
                return str(e), []
        want = ([("one.bmp", 1, 1), ("two.bmp", 1, 1)], [("two.bmp", "見積")])
        if not wait_for(lambda: filed() == want, 30):
            failures.append("accepted conversion: the catalog holds %r" % (filed(),))
        # No message follows the answer (a failed write would name each file).
        if wait_for(lambda: proc.poll() is not None or others(), 8):
            titles = [subprocess.run(["xdotool", "getwindowname", w], env=env, capture_output=True,
                                     text=True).stdout.strip() for w in others()]
            failures.append("accepted conversion: another message came: %r" % titles)
        if grabdir:
            subprocess.run(["import", "-window", "root", os.path.join(grabdir, "accepted-conversion.png")], env=env,
                           capture_output=True)
        if proc.poll() is not None:
            failures.append("accepted conversion: Kvessa ended (exit code %s)" % proc.returncode)
        print("  old catalog, conversion accepted")
    finally:
        end_program(proc, log, home, failures)
    return failures


def screen_words(env, home):
    """The words tesseract reads on the screen, lower-cased."""
    shot = os.path.join(home, "screen.png")
    subprocess.run(["import", "-window", "root", shot], env=env, check=True, capture_output=True)
    subprocess.run(["convert", shot, "-resize", "200%", shot], check=True, capture_output=True)
    out = subprocess.run(["tesseract", shot, "stdout", "--psm", "11"], env=dict(env, OMP_THREAD_LIMIT="1"),
                         capture_output=True, text=True).stdout
    return out.lower().split()


def full_disk(bindir, display):
    """A folder on a full disk (a small file system of its own, mounted in a mount namespace Kvessa
    runs in): after "ディスクの空き容量が不足しています" its files are listed all the same."""
    failures = []
    if subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"], capture_output=True).returncode:
        print("  full disk: skipped (no mount namespace for this user)")
        return failures
    home, env = fresh_user(display)
    disk = os.path.join(home, "disk")
    folder = os.path.join(disk, "f")
    os.makedirs(folder)
    names = ("blue.bmp", "green.bmp", "red.bmp", "teal.bmp")
    for name in names:
        subprocess.run(["convert", "-size", "48x36", "xc:" + name[:-4], os.path.join(folder, name)], check=True)
    # The folder on a file system of its own, filled to the last block before it is shown: its
    # catalog cannot be made.
    script = ('set -e; cp -a "$1" "$2"; mount -t tmpfs -o size=1m tmpfs "$1"; cp -a "$2/." "$1/"; '
              'dd if=/dev/zero of="$1/fill" bs=4k 2>/dev/null || true; exec "$3" -c "$1/f"')
    log = open(os.path.join(home, "program.log"), "a")
    proc = subprocess.Popen(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, "sh", disk,
                             os.path.join(home, "stash"), os.path.join(bindir, "Kvessa")], env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        others = answer_message(env, proc, failures, "full disk", "the full disk was not said", "Return",
                                "the message stays after OK")
        if others is None:
            return failures
        words = []

        def listed():
            nonlocal words
            words = screen_words(env, home)
            return all(any(name in w for w in words) for name in names)
        if not wait_for(listed, 20):
            failures.append("full disk: the files are not listed (the screen reads %r)" % words)
        if others():
            failures.append("full disk: another message came")
        print("  full disk")
    finally:
        end_program(proc, log, home, failures)
    return failures


def nearly_full_disk(bindir, display):
    """A folder on a disk that is nearly full (364 KB free after a full one): the refresh of -c ends
    at the first catalog write that fails, said once, and so does F5; between them nothing else is
    said (the watchers tried each file left out again and again, one box after another)."""
    failures = []
    if subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"], capture_output=True).returncode:
        print("  nearly full disk: skipped (no mount namespace for this user)")
        return failures
    home, env = fresh_user(display)
    disk = os.path.join(home, "disk")
    folder = os.path.join(disk, "f")
    os.makedirs(folder)
    for colour in ("red", "green", "blue", "teal", "orange", "navy"):
        subprocess.run(["convert", "-size", "400x300", "gradient:%s-white" % colour, os.path.join(folder, colour + ".jpg")],
                       check=True)
    script = ('set -e; cp -a "$1" "$2"; mount -t tmpfs -o size=1m tmpfs "$1"; cp -a "$2/." "$1/"; '
              'dd if=/dev/zero of="$1/fill" bs=4k 2>/dev/null || true; size=$(stat -c %s "$1/fill"); '
              'truncate -s $((size - 364 * 1024)) "$1/fill"; exec "$3" -c "$1/f"')
    log = open(os.path.join(home, "program.log"), "a")
    proc = subprocess.Popen(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, "sh", disk,
                             os.path.join(home, "stash"), os.path.join(bindir, "Kvessa")], env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)

    def said():
        with open(os.path.join(home, "program.log"), encoding="utf-8", errors="replace") as f:
            return [line.split("] ", 1)[-1].strip() for line in f if "message box" in line]
    try:
        window = main_window(env, proc)
        if not window:
            failures.append("nearly full disk: no main window (exit code %s)" % proc.poll())
            return failures

        def boxes():
            return [w for w in visible(env, "--pid", str(proc.pid)) if w != window]
        def refresh():
            # The list has the keys once clicked; F5 reads the folder again (pressed again when a
            # loaded display lost it: the refresh of this folder says its message within seconds).
            place = window_place(env, window)
            for _ in range(3):
                subprocess.run(["xdotool", "mousemove", str(place["X"] + 400), str(place["Y"] + 250), "click", "1"],
                               env=env, capture_output=True)
                time.sleep(0.5)
                subprocess.run(["xdotool", "key", "F5"], env=env, capture_output=True)
                if wait_for(lambda: len(said()) > 1, 10):
                    return
        for count, road in ((1, "-c"), (2, "F5")):
            if road == "F5":
                refresh()
            if not wait_for(lambda: boxes() and len(said()) >= count, WAIT):
                failures.append("nearly full disk, %s: nothing said (%r)" % (road, said()))
                return failures
            if not answer_box(env, boxes()[0], boxes):
                failures.append("nearly full disk, %s: the message stays after OK" % road)
                return failures
            # The watchers look at the folder every second: another box would be up well within this.
            wait_for(lambda: proc.poll() is not None or len(said()) > count, 6)
            if len(said()) != count or proc.poll() is not None:
                failures.append("nearly full disk, %s: said %r" % (road, said()))
                return failures
        print("  nearly full disk: said once per refresh")
    finally:
        end_program(proc, log, home, failures)
    return failures


def screen_places(env, home, names):
    """Where tesseract reads each of the names on the screen (the middle of the word), lower-cased."""
    shot = os.path.join(home, "screen.png")
    subprocess.run(["import", "-window", "root", shot], env=env, check=True, capture_output=True)
    subprocess.run(["convert", shot, "-resize", "200%", shot], check=True, capture_output=True)
    out = subprocess.run(["tesseract", shot, "stdout", "--psm", "11", "tsv"], env=dict(env, OMP_THREAD_LIMIT="1"),
                         capture_output=True, text=True).stdout
    places = {}
    for line in out.splitlines()[1:]:
        cells = line.split("\t")
        if len(cells) >= 12 and cells[11].strip().lower() in names:
            left, top, width, height = (int(c) for c in cells[6:10])
            places[cells[11].strip().lower()] = ((left + width // 2) // 2, (top + height // 2) // 2)
    return places


def killed_ungroup(bindir, display):
    """グループ解除 (Ctrl+Shift+G) of a long file, the program killed (SIGKILL) while it makes the
    pieces: at the next start the pieces are gone, the file is whole and alone in the list; a piece
    changed meanwhile stays."""
    failures = []
    home, env = fresh_user(display)
    folder = os.path.join(home, "split")
    os.makedirs(folder)
    source = os.path.join(folder, "long.tif")
    # Pages coded JPEG in strips: each piece is coded again, long enough for the kill to land.
    subprocess.run(["convert", "-size", "900x700", *("gradient:%s-white" % c for c in ("red", "navy", "teal") * 8),
                    "-compress", "jpeg", "-define", "tiff:rows-per-strip=64", source], check=True)
    with open(source, "rb") as f:
        whole = f.read()

    def pieces():
        return sorted(n for n in os.listdir(folder) if n.startswith("long_"))
    proc, log = start(bindir, env, home, "-c", folder)
    try:
        if not main_window(env, proc):
            failures.append("killed ungroup: no main window (exit code %s)" % proc.poll())
            return failures
        if not wait_for(lambda: rows_in(folder) == 24, WAIT):
            failures.append("killed ungroup: the file was not listed (%d rows)" % rows_in(folder))
            return failures
        places = {}
        if not wait_for(lambda: bool(places.update(screen_places(env, home, {"long.tif"})) or places), 30):
            failures.append("killed ungroup: long.tif not found on the screen")
            return failures
        x, y = places["long.tif"]
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, capture_output=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "ctrl+shift+g"], env=env, capture_output=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and len(pieces()) < 3:
            time.sleep(0.02)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        made = pieces()
        if len(made) < 3 or len(made) >= 24 or not os.path.exists(source):
            failures.append("killed ungroup: the kill did not land while the pieces were made (%d pieces, "
                            "source %s)" % (len(made), "there" if os.path.exists(source) else "gone"))
            return failures
        # A piece the person changed meanwhile is the person's.
        changed = os.path.join(folder, made[0])
        with open(changed, "ab") as f:
            f.write(b"\0")
    finally:
        if failures:
            end_program(proc, log, home, failures)
        else:
            log.close()
    proc, log = start(bindir, env, home, "-c", folder)
    try:
        if not main_window(env, proc):
            failures.append("killed ungroup: no main window after the kill (exit code %s)" % proc.poll())
            return failures
        if not wait_for(lambda: pieces() == [made[0]] and rows_in(folder) == 25, WAIT):
            failures.append("killed ungroup: after the restart the folder holds %r, the catalog %d rows"
                            % (pieces(), rows_in(folder)))
        # Nor is a piece left half written under its hidden name.
        hidden = [n for n in os.listdir(folder) if n.startswith(".~ug")]
        if hidden:
            failures.append("killed ungroup: hidden pieces are left: %r" % hidden)
        with open(source, "rb") as f:
            if f.read() != whole:
                failures.append("killed ungroup: long.tif changed")
        print("  killed ungroup")
    finally:
        end_program(proc, log, home, failures)
    return failures


if __name__ == "__main__":
    sys.exit(run_on_display(__doc__, lambda bindir, display, grabdir: hand_over(bindir, display, grabdir) +
                            declined_conversion(bindir, display) + accepted_conversion(bindir, display, grabdir) +
                            full_disk(bindir, display) + nearly_full_disk(bindir, display) +
                            killed_ungroup(bindir, display), optional=1))
