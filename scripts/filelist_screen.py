"""A file dialog's list as a person reads it on the screen, for the process tests of the programs
that show one: a folder of known files shown in the dialog (its path typed into the name box),
the dialog grabbed and read back by tesseract (Japanese). In the detail view every size, kind and
time must read whole and in Japanese: "1.2 KB" or "944 バイト", "PNG 画像", "フォルダー",
"2023/12/18 9:50" (a cut text lacks its unit or its minutes); nothing in English ("bytes", "File", "Folder")."""

import os
import re
import subprocess
import time


def make_folder(folder):
    """The folder the dialogs are shown: a picture of each kind the programs open and a folder."""
    os.makedirs(os.path.join(folder, "pages"), exist_ok=True)
    for name, size in (("letter.png", "60x40"), ("scan.tif", "40x60")):
        subprocess.run(["convert", "-size", size, "xc:white", os.path.join(folder, name)], check=True)
    return folder


def _xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def show_folder(env, dialog, folder):
    """The folder opened in the dialog: its path typed into the name box (where the dialog keeps
    the keyboard) and Enter."""
    _xdotool(env, "windowfocus", "--sync", dialog)
    time.sleep(0.3)
    _xdotool(env, "key", "ctrl+a")
    _xdotool(env, "type", "--delay", "10", folder.rstrip("/") + "/")
    _xdotool(env, "key", "Return")
    time.sleep(1.5)


def read_list(env, dialog, keep=None):
    """What tesseract reads on the dialog's place on the screen (blanks taken out: it sets them
    between Japanese characters); "" when the dialog is not on the screen."""
    values = dict(v.split("=", 1) for v in _xdotool(env, "getwindowgeometry", "--shell", dialog) if "=" in v)
    try:
        box = "%sx%s+%s+%s" % (int(values["WIDTH"]), int(values["HEIGHT"]), int(values["X"]), int(values["Y"]))
    except (KeyError, ValueError):
        return ""
    png = "/tmp/kv-filelist-%d.png" % os.getpid()
    subprocess.run(["import", "-window", "root", "-crop", box, "+repage", png], env=env, capture_output=True,
                   timeout=60)
    if keep:
        subprocess.run(["cp", png, keep])
    big = png + ".big.png"
    subprocess.run(["convert", png, "-resize", "300%", "-colorspace", "Gray", big], capture_output=True, timeout=60)
    out = subprocess.run(["tesseract", big, "stdout", "-l", "jpn+eng", "--psm", "6"], capture_output=True, text=True,
                         env=dict(env, OMP_THREAD_LIMIT="1"), timeout=120).stdout
    for f in (png, big):
        if os.path.exists(f):
            os.remove(f)
    return out


def list_faults(text):
    """What is wrong with a dialog's list as read: [] when sizes, kinds and times read whole and
    in Japanese, and the type box shows its chosen type ("... (*.tif *.tiff)"), not hidden under a
    list of names left open by the folder typed."""
    flat = re.sub(r"\s+", "", text)
    faults = []
    # The type box's line: its label ("ファイルの種類"), then the chosen type with its patterns in
    # brackets. The label's last word is at times misread; then the line is known by the label's
    # "ファイル" and the type's own (every type of these dialogs names ファイル), with a bracket.
    def shows_type(line):
        if "種類" in line and "(" in line.split("種類", 1)[1]:
            return True
        return len(re.findall("ファ[イィ]ル", line)) >= 2 and "(" in line and "名(" not in line
    if not any(shows_type(line) for line in text.splitlines()):
        faults.append("no type shown in the type box")
    # (the day's and the hour's figures run together once the blanks are out)
    if not re.search(r"20\d\d/\d{1,2}/\d{1,2}\d{1,2}:\d\d", flat):
        faults.append("no whole time (yyyy/m/d h:mm)")
    if not re.search(r"\d(バイト|KB)", flat):
        faults.append("no whole size in バイト or KB")
    if "画像" not in flat and "フォルダ" not in flat:
        faults.append("no kind in Japanese (画像, フォルダー)")
    english = [w for w in ("bytes", "File", "Folder") if w in text]
    if english:
        faults.append("English texts: %s" % english)
    return faults


def check_dialog(env, dialog, folder, what, failures, keep=None):
    """The dialog shows the folder; its list read and judged; failures noted as `what: ...`."""
    show_folder(env, dialog, folder)
    text = read_list(env, dialog, keep)
    faults = list_faults(text)
    if faults:
        failures.append("%s: the file list is not whole and Japanese or its type is hidden: %s (read: %r)"
                        % (what, "; ".join(faults), re.sub(r"\s+", " ", text)[:300]))


def close_dialog(env, dialog):
    """The dialog put away with Escape (a first Escape may only close the name box's list of
    matching names); True once it is gone."""
    for _ in range(3):
        _xdotool(env, "windowfocus", "--sync", dialog)
        _xdotool(env, "key", "Escape")
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            if dialog not in _xdotool(env, "search", "--onlyvisible", "--name", ".*"):
                return True
            time.sleep(0.2)
    return False
