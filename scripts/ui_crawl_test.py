#!/usr/bin/env python3
"""A program as a new user meets it: started from the programs' folder with an empty per-user
folder on a virtual X display without a window manager, with the window crawl of platform/ui
switched on (KV_UI_CRAWL). The crawl opens every menu of the main window, runs every command in
them but the few listed here, cancels each dialog they open and keeps a PNG of each window, menu
and dialog as the screen shows it. The test fails when the program dies or hangs, or on any
finding of the crawl (a dialog outside its owner, a dialog or window left at the screen's top
left while its owner or the screen's centre is elsewhere, a visible "&" or "-" item, a blank or misplaced
tool button, a button behind its bar's overflow, a sheet page without controls, a key bound twice,
two items of one menu, the bar or a pop-up on one access key).

    ui_crawl_test.py BINDIR PROGRAM

PROGRAM names an entry of the table below: a program of BINDIR, or a way of meeting one (qv_ftp_full,
the FTP client with the filing settings' extended mode on; kviwrt, the virtual printer's settings as
a print shows them). The pictures and report.json stay in BINDIR/../ui-crawl/PROGRAM for a person to
look at.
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
from kvuser import SUITE_KEY, file_view_at_start, write_user_dwords  # noqa: E402

# A start on a machine busy with a parallel test run is slow; the wait ends with the crawl.
WAIT = 300


class Program:
    def __init__(self, name, args=(), skip=(), known=(), budget=90, dialog_main=False, follow=None, exe=None,
                 prepare=None, buttons=False, main_title=None, dialogs=(), only=(), reached=()):
        self.name = name
        # The title the main window must bear (a start that shows a failure box instead fails).
        self.main_title = main_title
        # The program started (the name when not given).
        self.exe = exe or name
        # prepare(user_folder, work_folder) readies the fresh per-user folder (settings a person made
        # before) and the files the start names; it returns the start's arguments after `args`.
        self.prepare = prepare
        # The crawl also presses the buttons of dialogs that open a dialog ("..."), those greyed
        # until a switch is set (a check box, an option, a row of a list, an entry of a drop-down
        # list) after setting it with the display's pointer.
        self.buttons = buttons
        # Titles of dialogs the crawl must have reached (and pictured).
        self.dialogs = list(dialogs)
        # Buttons greyed or hidden when their window opens that the crawl must have brought alive
        # with a switch and pressed: (window, button).
        self.reached = list(reached)
        # The program whose window the started one shows (a starter that hands over and ends).
        self.follow = follow
        # The program's main window is a dialog (crawled, not cancelled).
        self.dialog_main = dialog_main
        self.args = list(args)
        # Commands the crawl leaves alone ("menu > item" or the item's text): those that end the
        # program or wait on a device or another program.
        self.skip = list(skip)
        # When given, the only commands run (a second look at a program in a state prepare made).
        self.only = list(only)
        # Findings already mended on a branch not merged yet: regular expressions over
        # "kind|window|detail". Each entry names the branch's concern; remove it with the merge.
        self.known = [re.compile(k) for k in known]
        self.budget = budget


def file_view(user, work):
    # The file view as the start screen: a plain start shows the manager, not the desk.
    file_view_at_start(user)
    return []


def ftp_full_mode(user, work):
    # The filing settings' extended mode ("ENV_MODECHECK") on: the client starts in its full mode.
    write_user_dwords(user, SUITE_KEY + "\\FTP", {"ENV_MODECHECK": 1})
    return []


def two_pages(user, work):
    # A picture of two pages: its save dialog numbers the files it makes.
    path = os.path.join(work, "pages.tif")
    subprocess.run(["convert", "-size", "320x240", "xc:white", "xc:gray", "-type", "TrueColor", "-depth", "8",
                    "-compress", "None", path], check=True)
    return [path]


def one_page(user, work):
    # A picture of one page to send.
    path = os.path.join(work, "page.tif")
    subprocess.run(["convert", "-size", "320x240", "xc:white", "-type", "TrueColor", "-depth", "8", "-compress", "None",
                    path], check=True)
    return [path]


def print_document(user, work):
    # A one-page document to print on the virtual printer: its settings dialog comes first.
    path = os.path.join(work, "page.ps")
    with open(path, "w") as f:
        f.write("%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica findfont 24 scalefont setfont\n"
                "72 700 moveto (A page for the virtual printer) show\nshowpage\n")
    return [path]


# Two items of one menu on one access key where the program's own menu texts give both keys as
# they stand (menu, key): reported, not failed. A key that the texts leave free is mended instead.
GIVEN_KEYS = {
    "KvView": [("表示(V)", "I"), ("表示(V)", "V"), ("イメージ(I)", "A"), ("編集情報(A)", "S"), ("編集情報(A)", "T"),
               ("編集情報(A)", "F"), ("編集情報(A)", "K"), ("編集情報(A)", "P"), ("カラー(C)", "1"), ("カラー(C)", "5")],
    "KvraMan": [("ファイル(F)", "E"), ("ファイル(F)", "S"), ("ファイル(F)", "I"), ("ファイル(F)", "X"), ("編集(E)", "F")],
}


def given_key(program, line):
    for menu, key in GIVEN_KEYS.get(program.exe, []):
        if line.startswith("same-access-key|menu %s|" % menu) and line.endswith("(%s)" % key):
            return True
    return False


PROGRAMS = {p.name: p for p in [
    Program("Kvessa", prepare=file_view, skip=["スキャン", "スキャナの選択", "ペーパービュー"]),
    Program("KvView", skip=["スキャン", "スキャナの選択"], budget=150),
    # The mail plug-in's dialog and the stamps with their buttons pressed: the mail program's choice
    # and options show once the standard mail program is switched off; a stamp's picture is browsed
    # for once the stamp is of the picture kind.
    Program("KvView_mail", exe="KvView", prepare=one_page, only=["メール送信", "スタンプ(S)"], buttons=True, budget=150,
            dialogs=["メールソフト起動画面", "起動オプション設定", "スタンプ"],
            reached=[("メールソフト起動画面", "参照(B)..."), ("メールソフト起動画面", "オプション設定(S)..."),
                     ("スタンプ", "参照(B)...")]),
    Program("KvImage", skip=["スキャン", "スキャナの選択"]),
    # The launch settings with their buttons pressed: the FTP registration's file information is
    # the scanner program's window, left standing, and the dialogs beneath it still close.
    Program("KvImage_launch", exe="KvImage", only=["ランチ動作設定"], buttons=True,
            dialogs=["ＦＴＰサーバへの自動登録設定"]),
    # A picture of two pages saved under another name: the image-file service's save dialog with
    # its buttons pressed, the numbering dialog among them.
    Program("KvImage_pages", exe="KvImage", prepare=two_pages, only=["名前を付けて保存"], buttons=True,
            dialogs=["連番指定"]),
    # The output-function list with its buttons pressed: 変更(C)... comes alive once a row of a
    # kind that can be changed (the mail entry) is chosen in the list.
    Program("Kvessa_output", exe="Kvessa", prepare=file_view, only=["出力機能の設定"], buttons=True,
            dialogs=["出力機能の設定", "追加", "変更"], reached=[("出力機能の設定", "変更(C)...")]),
    # ファイルビュー画面の表示 hands the person over to the filing manager, another program.
    Program("KvraMan", skip=["スキャン", "スキャナの選択", "ファイルビュー画面の表示"]),
    # A first start is in registration-target mode (the filing settings' extended mode is off):
    # its menus are hidden, so the crawl sees the window, its bar and the first-start dialog.
    Program("qv_ftp"),
    # The full mode, as a person who switched the extended mode on meets it: every menu.
    Program("qv_ftp_full", exe="qv_ftp", prepare=ftp_full_mode),
    # The virtual printer's settings are met in a print: its dialog "出力先指定" is the window, and
    # the buttons that open the format and folder dialogs are pressed; those of the format and the
    # output folder show once the list's 出力フォルダ先に保存 is chosen.
    Program("kviwrt", prepare=print_document, dialog_main=True, buttons=True, main_title="出力先指定",
            dialogs=["ファイル形式指定", "出力先を指定してください"]),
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
    if program.only:
        env["KV_UI_CRAWL_ONLY"] = "|".join(program.only)
    if program.buttons:
        env["KV_UI_CRAWL_BUTTONS"] = "1"
    args = list(program.args)
    if program.prepare:
        work = os.path.join(home, "work")
        os.makedirs(work)
        args += program.prepare(env["KELVARA_HOME"], work)
    for name in ("WAYLAND_DISPLAY", "BROWSER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP", "QT_QPA_PLATFORMTHEME"):
        env.pop(name, None)
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([os.path.join(bindir, program.exe), *args], cwd=bindir, env=env, stdout=log,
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
            if given_key(program, line):
                print("keys as the menu texts give them: " + line)
                continue
            failures.append("%s (during %s)" % (line, f.get("during", "")))
        mains = [p["title"] for p in report["pictures"] if p["what"] == "main"]
        if program.main_title and program.main_title not in mains:
            failures.append("the main window was %s, not \"%s\"" % (mains or "not shown", program.main_title))
        print("%s: %d commands in %.1f s, %d pictures in %s" % (program.name, len(report["commands"]),
                                                             report["seconds"], len(report["pictures"]), keep))
        shown = {p["title"] for p in report["pictures"]}
        for title in program.dialogs:
            if title not in shown:
                failures.append("the dialog \"%s\" was not reached" % title)
        for g in report.get("gated", []):
            print("reached behind a switch: " + g)
        for window, button in program.reached:
            if window + " > " + button not in report["commands"]:
                failures.append("no switch brought \"%s > %s\" alive" % (window, button))
        for g in report.get("greyed", []):
            print("greyed, no switch brings it alive: " + g)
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
