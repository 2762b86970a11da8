#!/usr/bin/env python3
"""Save As of the card program as a person uses it: Kpcard is started from the programs' folder with
an empty per-user folder on a virtual X display, ﾌｧｲﾙ → 名前を付けて保存 is chosen from the menu
bar (a click on ﾌｧｲﾙ, then its item's key A), and the program's own save dialog is answered on that
display (xdotool): a typed file name writes the export file there, in Shift-JIS, with the card the
new user starts with; Esc writes nothing.

In the same program, the lists that take several rows as a person clicks them with the pointer
(plain, Ctrl and Shift clicks) and the keys: 出力条件's 項目一覧 and 選択項目順一覧 (名刺出力, then
its ﾌｧｲﾙ → 出力条件) and the label print's 項目選択 (ﾌｧｲﾙ → 印刷, ラベル, 項目選択): after each click
the buttons 追加, 削除, ↑ and ↓ are enabled exactly when the rows they need are selected; in the
single-row list 選択項目 of the tab 表示情報 a click or a key shows the row's width in 表示幅.

    saveas_process_test.py BINDIR [SHOTS]   (SHOTS: a folder for a picture of 出力条件 after one click)
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from xdisplay import end_program, program_env, run_on_display  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../mainwindow/tests"))
from kpcard_screen import file_menu, wait_for, xdotool  # noqa: E402

# The program starts slowly on a machine busy with a parallel test run: the waits are long and
# end as soon as what they wait for is there.
WAIT = 240
DIALOG = "^名前を付けて保存$"


def wait_gone(env, seconds, *search):
    gone = time.monotonic() + seconds
    while time.monotonic() < gone and xdotool(env, "search", "--onlyvisible", *search):
        time.sleep(0.25)


def output_file_menu(env, proc, deadline, output, key, title):
    """The output list's ﾌｧｲﾙ (Alt+F), its item chosen by its access key; the window titled title
    that it shows, or None."""
    xdotool(env, "windowfocus", "--sync", output)
    xdotool(env, "key", "alt+f")
    time.sleep(0.5)
    xdotool(env, "key", key)
    found = wait_for(env, proc, deadline, "--name", title)
    return found[0] if found else None


def open_save_dialog(env, proc, deadline, main):
    """ﾌｧｲﾙ → 名前を付けて保存 in the main window until the save dialog is there (a program still
    finishing its start may not take the mouse and keys yet)."""
    while time.monotonic() < deadline and proc.poll() is None:
        file_menu(env, main, "a")
        found = wait_for(env, proc, min(deadline, time.monotonic() + 5), "--name", DIALOG)
        if found:
            return found[0]
        xdotool(env, "key", "Escape")
    return None


# Where the buttons of the two dialogs stand (追加, 削除, ↑, ↓; width x height + x + y in the
# dialog) and a row of each list (x, y of 項目一覧's and 選択項目順一覧's rows 0, 1, 2, ...).
CONDITIONS_BUTTONS = ("90x22+143+118", "90x22+143+151", "29x27+371+116", "29x27+371+148")
ITEMS_BUTTONS = ("85x20+96+65", "85x20+96+95", "47x20+274+65", "47x20+274+105")


def buttons_enabled(env, window):
    """Which of 追加, 削除, ↑ and ↓ are enabled, read from the screen: an enabled button's caption
    is drawn dark, a disabled one's grey."""
    grab = os.path.join(tempfile.gettempdir(), "kv-saveas-buttons-%d.png" % os.getpid())
    subprocess.run(["import", "-window", window, grab], env=env, capture_output=True)
    places = CONDITIONS_BUTTONS if xdotool(env, "getwindowname", window) == ["出力条件"] else ITEMS_BUTTONS
    seen = []
    for place in places:
        dark = subprocess.run(["convert", grab, "-crop", place, "+repage", "-colorspace", "gray", "-threshold", "35%",
                               "-format", "%[fx:1-mean]", "info:"], capture_output=True, text=True).stdout
        seen.append(1 if float(dark or 0) > 0.002 else 0)
    os.remove(grab)
    return tuple(seen)


def width_shown(env, window):
    """The number in 出力条件's box 表示幅, as tesseract reads it on the screen."""
    grab = os.path.join(tempfile.gettempdir(), "kv-saveas-width-%d.png" % os.getpid())
    subprocess.run(["import", "-window", window, grab], env=env, capture_output=True)
    subprocess.run(["convert", grab, "-crop", "30x20+170+90", "+repage", "-resize", "400%", grab], capture_output=True)
    text = subprocess.run(["tesseract", grab, "stdout", "--psm", "7", "-c", "tessedit_char_whitelist=0123456789"],
                          env=dict(env, OMP_THREAD_LIMIT="1"), capture_output=True, text=True).stdout.strip()
    os.remove(grab)
    return text


def click_or_keys(env, window, point, how):
    """A click at point of window (with the modifier key how held, if any), or with no point the
    keys how."""
    xdotool(env, "windowfocus", "--sync", window)
    if point:
        xdotool(env, *(["keydown", how] if how else []), "mousemove", "--window", window, str(point[0]),
                str(point[1]), "click", "1", *(["keyup", how] if how else []))
    else:
        xdotool(env, "key", *how.split())


def settled(read, expected):
    """What read() gives once it gives expected, or after 3 seconds what it gave last."""
    seen = None
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and seen != expected:
        time.sleep(0.2)
        seen = read()
    return seen


def click_steps(env, window, steps, what, failures, shot=None):
    """Each step: a click (with a modifier key held) at a row of a list, or keys; then the buttons."""
    for name, point, how, expected in steps:
        click_or_keys(env, window, point, how)
        seen = settled(lambda: buttons_enabled(env, window), expected)
        if seen != expected:
            failures.append("%s, %s: 追加 削除 ↑ ↓ enabled %s, not %s" % (what, name, seen, expected))
        if shot and name == steps[0][0]:
            subprocess.run(["import", "-window", window, shot], env=env, capture_output=True)


def list_clicks(env, proc, deadline, main, failures, shots):
    """出力条件 and the label print's 項目選択, clicked as a person clicks them."""
    file_menu(env, main, "l")
    found = wait_for(env, proc, deadline, "--name", " - 名刺出力$")
    if not found:
        failures.append("ﾌｧｲﾙ → 名刺出力 showed no output list")
        return
    output = found[0]
    conditions = output_file_menu(env, proc, deadline, output, "s", "^出力条件$")
    if not conditions:
        failures.append("the output list's ﾌｧｲﾙ → 出力条件 showed no dialog")
        return
    xdotool(env, "windowfocus", "--sync", conditions)
    xdotool(env, "mousemove", "--window", conditions, "210", "13", "click", "1")   # the tab 項目種
    candidates = lambda row: (60, 58 + 14 * row)   # 部署, 役職, 〒2, 住所2, ...
    shown = lambda row: (290, 58 + 14 * row)       # 名前, 読み, 会社, 〒, ...
    click_steps(env, conditions, [
        ("one click on 住所2", candidates(3), None, (1, 0, 0, 0)),
        ("Ctrl+click on 部署", candidates(0), "ctrl", (1, 0, 0, 0)),
        ("住所2 clicked off", candidates(3), None, (1, 0, 0, 0)),
        ("部署 clicked off, no candidate left", candidates(0), None, (0, 0, 0, 0)),
        ("one click on 読み", shown(1), None, (0, 1, 1, 1)),
        ("Shift+click on 会社", shown(2), "shift", (0, 1, 1, 1)),
        ("読み clicked off", shown(1), None, (0, 1, 1, 1)),
        ("会社 clicked off", shown(2), None, (0, 0, 0, 0)),
        ("Down moves to 〒", None, "Down", (0, 0, 0, 0)),
        ("Space takes 〒", None, "space", (0, 1, 1, 1)),
        ("Space leaves 〒", None, "space", (0, 0, 0, 0)),
        ("Home and Space take 名前", None, "Home space", (0, 1, 0, 1)),
    ], "出力条件", failures, shots and os.path.join(shots, "output-conditions-one-click.png"))
    # The single-row list 選択項目 of the tab 表示情報: its row's width shows in 表示幅 (where each
    # Click puts the focus), after a click and after a key in the list.
    xdotool(env, "mousemove", "--window", conditions, "343", "13", "click", "1")
    for name, point, keys, width in (("a click on 住所", (60, 131), None, "30"),
                                     ("a click on 〒", (60, 117), None, "10"),
                                     ("Down in the list", None, "shift+Tab Down", "30"),
                                     ("Home in the list", None, "shift+Tab Home", "16")):
        click_or_keys(env, conditions, point, keys)
        seen = settled(lambda: width_shown(env, conditions), width)
        if seen != width:
            failures.append("出力条件, 表示情報, %s: 表示幅 shows %r, not %s" % (name, seen, width))
    xdotool(env, "key", "Escape")
    wait_gone(env, 10, "--name", "^出力条件$")

    printing = output_file_menu(env, proc, deadline, output, "p", "^印刷$")
    if not printing:
        failures.append("the output list's ﾌｧｲﾙ → 印刷 showed no print window")
        return
    xdotool(env, "mousemove", "--window", printing, "113", "33", "click", "1")   # ラベル
    time.sleep(0.5)
    xdotool(env, "windowfocus", "--sync", printing)
    xdotool(env, "key", "alt+i")
    found = wait_for(env, proc, time.monotonic() + 20, "--name", "^項目選択$")
    if not found:
        failures.append("ラベル, 項目選択 showed no dialog")
        return
    candidates = lambda row: (30, 32 + 14 * row)   # 読み, 会社, TEL, FAX, ...
    shown = lambda row: (200, 32 + 14 * row)       # 〒, 住所, 名前
    click_steps(env, found[0], [
        ("one click on 会社", candidates(1), None, (1, 0, 0, 0)),
        ("one click on 住所", shown(1), None, (1, 1, 1, 1)),
        ("会社 clicked off", candidates(1), None, (0, 1, 1, 1)),
        ("Ctrl+click on FAX", candidates(3), "ctrl", (1, 1, 1, 1)),
        ("住所 clicked off", shown(1), None, (1, 0, 0, 0)),
    ], "項目選択", failures)
    xdotool(env, "key", "Escape")


def run(bindir, display, shots=None):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-saveas-")
    out = os.path.join(home, "out")
    os.makedirs(out)
    env = program_env(display, home)
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, "Kpcard")], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + WAIT
        main = wait_for(env, proc, deadline, "--name", "^Kelvara Pro CARD$")
        if not main:
            failures.append("no main window (exit code %s)" % proc.poll())
            return failures

        # A name typed into the dialog: the file is written there.
        dialog = open_save_dialog(env, proc, deadline, main[0])
        if not dialog:
            failures.append("ﾌｧｲﾙ → 名前を付けて保存 showed no save dialog")
            return failures
        target = os.path.join(out, "cards.csv")
        xdotool(env, "windowfocus", "--sync", dialog)
        xdotool(env, "key", "ctrl+a")
        xdotool(env, "type", "--delay", "20", target)
        xdotool(env, "key", "Return")
        while time.monotonic() < deadline and not os.path.exists(target):
            time.sleep(0.25)
        # The file is renamed into place whole; the dialog is gone by then.
        if not os.path.exists(target):
            failures.append("Save As wrote no %s" % target)
            return failures
        with open(target, "rb") as f:
            data = f.read()
        try:
            text = data.decode("cp932")
        except UnicodeDecodeError:
            failures.append("the file is not Shift-JIS: %r" % data[:80])
            text = ""
        lines = text.split("\r\n")
        if not lines or not lines[0].startswith('"名前"'):
            failures.append("the file has no heading line: %r" % text[:200])
        if "日本語名刺のサンプル" not in text:
            failures.append("the new user's card is not in the file: %r" % text[:200])
        if wait_for(env, proc, time.monotonic() + 1, "--name", DIALOG):
            failures.append("the save dialog stayed open")

        # Esc in the dialog: nothing is written.
        dialog = open_save_dialog(env, proc, deadline, main[0])
        if not dialog:
            failures.append("the save dialog did not open a second time")
            return failures
        xdotool(env, "windowfocus", "--sync", dialog)
        xdotool(env, "key", "ctrl+a")
        xdotool(env, "type", "--delay", "20", os.path.join(out, "cancelled.csv"))
        xdotool(env, "key", "Escape")
        wait_gone(env, 20, "--name", DIALOG)
        time.sleep(1)
        if sorted(os.listdir(out)) != ["cards.csv"]:
            failures.append("a cancelled Save As left %s" % sorted(os.listdir(out)))
        list_clicks(env, proc, time.monotonic() + WAIT, main[0], failures, shots)
        if proc.poll() is not None:
            failures.append("ended by itself (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)
    return failures


def main():
    return run_on_display(__doc__, run, "Kpcard: ", optional=1)


if __name__ == "__main__":
    sys.exit(main())
