#!/usr/bin/env python3
"""The image commands of the view in Kvessa as built, on a virtual X display without a window
manager, taken as a person takes them: a file's row clicked (found where tesseract reads its name
on a picture of the window), then deskew from the イメージ menu by its keys (Alt+I, S) and the undo
by Ctrl+Z, dust removal (Alt+I, Q) and its undo, and halftone of a JPEG from the context menu
(right click, J). The files are compared byte for byte and the catalog read with sqlite3: the JPEG's keyword must be the TIFF's that took
its place. The deskewed file's second page, a colour photograph coded as JPEG, stays as it was,
through the deskew and the dust removal. Then, in the same run, the view's other commands from the window's keys and menus:
the similar-image search (Ctrl+Shift+F, the condition dialog started by Enter) whose result view
lists the sample's copy and not the text file beside it; keywords typed in the properties of two
files (ファイル menu, Alt+F, R), read back from the catalog for both; an HTML document made from a
picture (Alt+I, W) and a second picture added to it (Alt+I, Y), its page entries read from the
.htm file, then opened (Enter) in the image program, which shows its pages; and the thumbnail of a text file made on the virtual printer (Alt+I, B), found in the
file's catalog row. The HTML document and the text file go to the trash (Delete) and come back,
the document with its pictures, by Ctrl+Z and by 元の場所に戻す from the trash view. 右へ90度回転
(Ctrl+R) turns a colour TIFF of JPEG pages made for the run: its progress window paints while the
pages turn (two pictures of it taken apart differ; one is kept in GRABDIR as rotation-progress.png),
and each page comes out JPEG again, no larger, turned to the right; then it turns a TIFF of four
LZW pages, which keeps its four pages, LZW with their differencing, each turned to the right, and
says nothing. A picture of the window is kept
(GRABDIR, when given) and read back: the new TIFF is listed.

    kvessa_image_process_test.py BINDIR [GRABDIR]
"""

import filecmp
import html
import os
import re
import shutil
import signal
import struct
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
from kvuser import file_view_at_start  # noqa: E402
from xdisplay import end_program, run_on_display, window_place  # noqa: E402

WAIT = 240
SCALE = 2
# The least a thumbnail's bitmap holds that shows a page (a box of a few dozen pixels a side).
PICTURE_BYTES = 256


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()


def grab(env, window, path):
    """A picture of the window: the screen grabbed where the window stands."""
    place = window_place(env, window)
    screen = path + ".screen.png"
    subprocess.run(["import", "-window", "root", screen], env=env, check=True, capture_output=True)
    crop = "%dx%d+%d+%d" % (place["WIDTH"], place["HEIGHT"], place["X"], place["Y"])
    subprocess.run(["convert", screen, "-crop", crop, "+repage", path], check=True, capture_output=True)
    os.remove(screen)
    return place


def read_words(env, window, folder):
    """The words tesseract reads on the window, each with the middle of its box on the screen."""
    shot = os.path.join(folder, "window.png")
    place = grab(env, window, shot)
    large = os.path.join(folder, "large.png")
    subprocess.run(["convert", shot, "-resize", "%d%%" % (SCALE * 100), large], check=True, capture_output=True)
    out = subprocess.run(["tesseract", large, "stdout", "--psm", "11", "tsv"], env=dict(env, OMP_THREAD_LIMIT="1"),
                         capture_output=True, text=True).stdout
    words = []
    for line in out.splitlines()[1:]:
        cells = line.split("\t")
        if len(cells) < 12 or not cells[11].strip():
            continue
        left, top, width, height = (int(c) for c in cells[6:10])
        words.append((cells[11].strip(), place["X"] + (left + width // 2) // SCALE,
                      place["Y"] + (top + height // 2) // SCALE))
    return words


def catalog(folder, query, args=(), mode="ro"):
    """The rows of a query on the folder's catalog; None when it cannot be read (yet). The file is
    never made here: an empty file in its place would be a damaged catalog to the program."""
    try:
        db = sqlite3.connect("file:%s?mode=%s" % (os.path.join(folder, "~IMCatDB.cdb"), mode), uri=True, timeout=20)
        try:
            rows = db.execute(query, args).fetchall()
            db.commit()
            return rows
        finally:
            db.close()
    except sqlite3.Error:
        return None


def keywords(folder, name):
    rows = catalog(folder, 'SELECT k."ｷｰﾜｰﾄﾞ" FROM "ｷｰﾜｰﾄﾞ" k JOIN "画像V30L10" i ON i."画像ID" = k."画像ID" '
                           'WHERE i."ﾌｧｲﾙ名" = ?', (name,))
    return sorted(r[0] for r in rows) if rows is not None else None


def thumbnail_size(folder, name):
    """The size of the thumbnail the file's catalog row carries (0 without one), None without a row."""
    rows = catalog(folder, 'SELECT "ｻﾑﾈｲﾙ情報有無", length("ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ") FROM "画像V30L10" WHERE "ﾌｧｲﾙ名" = ?',
                   (name,))
    if not rows:
        return None
    return max((r[1] or 0) if r[0] else 0 for r in rows)


def html_pages(path):
    """The page entries of an HTML document, in order: each page's picture (its path, the picture
    file's existence) and the name of the file it was made from, without the extension: the
    pages are kept converted, under the source's name with the new type's extension."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    pages = []
    for src, alt in re.findall(r'<img src="([^"]+)" alt="([^"]*)"', text):
        picture = os.path.join(os.path.dirname(path), urllib.parse.unquote(html.unescape(src)))
        pages.append((os.path.isfile(picture), os.path.splitext(os.path.basename(html.unescape(alt)))[0]))
    return pages


def rows_of(folder, name):
    rows = catalog(folder, 'SELECT COUNT(*) FROM "画像V30L10" WHERE "ﾌｧｲﾙ名" = ?', (name,))
    return rows[0][0] if rows else None


def skew_angle(path):
    """The turn of the first page of the file."""
    out = subprocess.run(["convert", path + "[0]", "-deskew", "40%", "-format", "%[deskew:angle]", "info:"],
                         capture_output=True, text=True).stdout
    return abs(float(out or "0"))


def speck_cleared(path):
    """Whether the 2 x 2 speck the fixture draws between the bars is white."""
    out = subprocess.run(["convert", path + "[0]", "-crop", "2x2+200+86", "-format", "%[fx:minima.intensity]", "info:"],
                         capture_output=True, text=True).stdout.strip()
    try:
        return float(out) > 0.5
    except ValueError:
        return False


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


def click(env, at, button="1"):
    xdotool(env, "mousemove", str(at[0]), str(at[1]))
    time.sleep(0.2)
    xdotool(env, "click", button)
    time.sleep(0.5)


def click_with_ctrl(env, at):
    xdotool(env, "keydown", "ctrl")
    click(env, at)
    xdotool(env, "keyup", "ctrl")
    time.sleep(0.3)


def find_rows(env, window, folder, names, seconds=60):
    """The places of the named rows on the screen, read until all are found; None when some are
    not (then the words read are in the last element of the pair)."""
    deadline = time.monotonic() + seconds
    while True:
        places, words = {}, read_words(env, window, folder)
        for word, x, y in words:
            if word.lower() in names:
                places[word.lower()] = (x, y)
        if len(places) == len(names) or time.monotonic() > deadline:
            return (places if len(places) == len(names) else None), [w[0] for w in words]
        time.sleep(1)


def click_row(env, window, home, names, failures, missing):
    """Clicks the first of the named rows once all of them are found on the screen; their places,
    or None when some are not found (with the failure "MISSING in <the words read>" added)."""
    places, words = find_rows(env, window, home, set(names))
    if places is None:
        failures.append("%s in %r" % (missing, words))
        return None
    click(env, places[names[0]])
    return places


def visible(env, title):
    return bool(xdotool(env, "search", "--onlyvisible", "--name", title))


def keys(env, *sequence):
    for k in sequence:
        xdotool(env, "key", k)
        time.sleep(0.4)


def view_commands(env, window, home, sample, grabdir, failures):
    """Similar-image search, shared keywords, an HTML document made and grown, and the thumbnail of
    a text file, each taken from the window's keys and menus."""
    # 類似イメージの検索 (Ctrl+Shift+F) on sea.jpg, the condition dialog started by Enter: the result
    # view lists the copy and leaves out the text file, until the folder is shown again (F5).
    places = click_row(env, window, home, ("sea.jpg", "memo.txt"), failures, "similar: the rows were not found")
    if places is None:
        return
    keys(env, "ctrl+shift+f")
    if not wait_for(lambda: visible(env, "画像検索条件の設定"), 30):
        failures.append("similar: no condition dialog")
        return
    keys(env, "Return")
    found, words = None, []

    def listed():
        nonlocal found, words
        words = [w[0].lower() for w in read_words(env, window, home)]
        found = "seacopy.jpg" in words and "memo.txt" not in words
        return found
    if not wait_for(listed, 60):
        failures.append("similar: the result view shows %r" % words)
    # Without a window manager the closed dialog leaves the keyboard nowhere: a click gives it back.
    click(env, places["sea.jpg"])
    keys(env, "F5")
    print("  similar-image search")

    # プロパティ (Alt+F, R) on two files: the keyword typed in the first row goes to both.
    places = click_row(env, window, home, ("sea.jpg", "seacopy.jpg"), failures,
                       "properties: the rows were not found again")
    if places is None:
        return
    click_with_ctrl(env, places["seacopy.jpg"])
    keys(env, "alt+f", "r")
    title = "2 個のファイルのプロパティ"
    if not wait_for(lambda: visible(env, title), 30):
        failures.append("properties: no dialog for the two files")
        return
    # The table has the focus on its first cell: the keyword's column is the next one.
    keys(env, "Right")
    xdotool(env, "type", "--delay", "80", "urgent")
    for _ in range(3):
        if not visible(env, title):
            break
        keys(env, "Return")
        time.sleep(0.5)
    for name in ("sea.jpg", "seacopy.jpg"):
        if not wait_for(lambda: keywords(sample, name) == ["urgent"], 30):
            failures.append("properties: the keywords of %s are %r" % (name, keywords(sample, name)))
    print("  keywords of two files")

    # HTML文書の作成 (Alt+I, W) from page.bmp, then HTML文書への追加 (Alt+I, Y) of more.bmp.
    if click_row(env, window, home, ("page.bmp",), failures, "html: page.bmp not found") is None:
        return
    keys(env, "alt+i", "w")
    document = os.path.join(sample, "page.htm")
    if not wait_for(lambda: html_pages(document) == [(True, "page")], 30):
        failures.append("html: the document's pages are %r" % html_pages(document))
        return
    places = click_row(env, window, home, ("page.htm", "more.bmp"), failures,
                       "html: the document and more.bmp not found")
    if places is None:
        return
    click_with_ctrl(env, places["more.bmp"])
    keys(env, "alt+i", "y")
    if not wait_for(lambda: html_pages(document) == [(True, "page"), (True, "more")], 30):
        failures.append("html: after the addition the document's pages are %r" % html_pages(document))
    print("  HTML document made and grown")
    open_document(env, window, home, grabdir, failures)

    # サムネイルの作成 (Alt+I, B) on the text file: printed on the virtual printer, its first page
    # becomes the thumbnail in the file's catalog row.
    # The listing gives the text file a row whose thumbnail is a mere placeholder.
    before = thumbnail_size(sample, "memo.txt")
    if before is not None and before >= PICTURE_BYTES:
        failures.append("thumbnail: memo.txt has a thumbnail of %d bytes before the command" % before)
    if click_row(env, window, home, ("memo.txt",), failures, "thumbnail: memo.txt not found") is None:
        return
    keys(env, "alt+i", "b")
    if not wait_for(lambda: (thumbnail_size(sample, "memo.txt") or 0) >= PICTURE_BYTES, 180):
        failures.append("thumbnail: memo.txt's catalog row is %r (before %r)" % (thumbnail_size(sample, "memo.txt"),
                                                                                   before))
    print("  thumbnail of a text file (%r bytes, before %r)" % (thumbnail_size(sample, "memo.txt"), before))


def open_document(env, window, home, grabdir, failures):
    """開く (Enter) on the HTML document: the image program shows its pages (the orange page with
    its navy circle, the teal one), where the viewer, which reads no document, said it could not
    open the file. The picture of the screen is kept (GRABDIR, when given)."""
    places = click_row(env, window, home, ("page.htm",), failures, "open: page.htm not found")
    if places is None:
        return
    keys(env, "Return")
    shown = []

    def image_window():
        shown[:] = xdotool(env, "search", "--onlyvisible", "--classname", "^KvImage$")
        return bool(shown)
    if not wait_for(image_window, 60):
        failures.append("open: the image program did not show the document (windows: %r)"
                        % xdotool(env, "search", "--onlyvisible", "--name", "."))
        return
    shot = os.path.join(home, "document.png")

    def pages_shown():
        grab(env, shown[0], shot)
        return colour_share(shot, "orange") > 0.02 and colour_share(shot, "teal", "10%") > 0.002
    if not wait_for(pages_shown, 60):
        failures.append("open: the image program does not show the pages (orange %.4f, teal %.4f)"
                        % (colour_share(shot, "orange"), colour_share(shot, "teal", "10%")))
    if grabdir:
        subprocess.run(["import", "-window", "root", os.path.join(grabdir, "html-document-opened.png")], env=env,
                       capture_output=True)
    for program in ("KvView",):
        if xdotool(env, "search", "--onlyvisible", "--classname", "^%s$" % program):
            failures.append("open: %s was started for the document" % program)
    pid = xdotool(env, "getwindowpid", shown[0])
    if pid:
        os.kill(int(pid[0]), signal.SIGTERM)
        wait_for(lambda: not image_window(), 20)
    # The image program's window leaves the keyboard nowhere: a click on the list gives it back.
    click(env, places["page.htm"])
    print("  HTML document opened in the image program")


def colour_share(path, colour, fuzz="20%"):
    """The share of a picture's pixels that are of the colour (within the fuzz: a thumbnail's
    colours are reduced)."""
    out = subprocess.run(["convert", path, "-alpha", "off", "-fuzz", fuzz, "-fill", "black", "+opaque", colour, "-fill",
                          "white", "-opaque", colour, "-format", "%[fx:mean]", "info:"], capture_output=True,
                         text=True).stdout
    try:
        return float(out)
    except ValueError:
        return 0.0


def page_numbers(path):
    """Which page of the five-page file each page of a file is, by its colour (the nearest; a page
    written anew may be coded with loss)."""
    out = subprocess.run(["convert", path, "-depth", "8", "-format", "%[hex:p{4,4}] ", "info:"],
                         capture_output=True, text=True).stdout
    numbers = []
    for c in out.split():
        rgb = [int(c[i:i + 2], 16) for i in (0, 2, 4)]
        distance = [sum((a - int(p[1 + 2 * i:3 + 2 * i], 16)) ** 2 for i, a in enumerate(rgb)) for p in FIVE_PAGES]
        numbers.append(distance.index(min(distance)) + 1)
    return numbers


# The pages of the five-page file: the third stands out on the screen.
FIVE_PAGES = ("#800000", "#808000", "#00ff00", "#800080", "#000080")
# Marks (annotation blocks, TIFF tag 32932) on its third and fourth pages, which stay with them.
FIVE_MARKS = {2: bytes((7 * i + 3) % 256 for i in range(600)), 3: bytes((5 * i + 1) % 256 for i in range(90))}
ANNOTATION_TAG = 32932


def tiff_directories(data):
    """Where the link to each page's directory lies and where the directory is, in a little-endian
    TIFF file."""
    if data[:4] != b"II*\0":
        raise ValueError("not a little-endian TIFF file")
    pages, link = [], 4
    at = struct.unpack_from("<I", data, 4)[0]
    while at and len(pages) < 10000:
        pages.append((link, at))
        link = at + 2 + 12 * struct.unpack_from("<H", data, at)[0]
        at = struct.unpack_from("<I", data, link)[0]
    return pages


def annotation_blocks(path):
    """The annotation block of each page of a TIFF file, read byte by byte (b"" for none)."""
    with open(path, "rb") as f:
        data = f.read()
    blocks = []
    for _, at in tiff_directories(data):
        block = b""
        for e in range(struct.unpack_from("<H", data, at)[0]):
            tag, _, count, value = struct.unpack_from("<HHII", data, at + 2 + 12 * e)
            if tag == ANNOTATION_TAG:
                block = data[at + 10 + 12 * e:at + 10 + 12 * e + count] if count <= 4 else data[value:value + count]
        blocks.append(block)
    return blocks


def annotate(path, marks):
    """Puts each page's block of marks ({page index: bytes}) on the TIFF file: the page's directory
    is written again at the end with the tag's entry among its own and linked in place of the old."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for index, block in marks.items():
        link, at = tiff_directories(data)[index]
        count = struct.unpack_from("<H", data, at)[0]
        entries = [bytes(data[at + 2 + 12 * e:at + 14 + 12 * e]) for e in range(count)]
        following = struct.unpack_from("<I", data, at + 2 + 12 * count)[0]
        data += b"\0" * (len(data) % 2)
        entries.append(struct.pack("<HHII", ANNOTATION_TAG, 1, len(block), len(data)))
        data += block + b"\0" * (len(block) % 2)
        entries.sort(key=lambda e: struct.unpack_from("<H", e)[0])
        moved = len(data)
        data += struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", following)
        struct.pack_into("<I", data, link, moved)
    with open(path, "wb") as f:
        f.write(data)


def page_choice(env, window, home, sample, grabdir, failures):
    """The third page of a five-page file shown (Ctrl+PgDown twice on its selected item), kept as
    its shown page by the catalog and over a refresh (F5), then taken out (Alt+I, X): the marks on
    the pages (their annotation blocks) stay with them."""
    five = os.path.join(sample, "five.tif")
    places, words = find_rows(env, window, home, {"five.tif"})
    if places is None:
        failures.append("page choice: five.tif not found in %r" % words)
        return
    shot = os.path.join(home, "page.png")
    grab(env, window, shot)
    before = colour_share(shot, FIVE_PAGES[2])
    click(env, places["five.tif"])
    keys(env, "ctrl+Next", "ctrl+Next")

    def shown_page():
        rows = catalog(sample, 'SELECT "表示頁" FROM "画像V30L10" WHERE "ﾌｧｲﾙ名" = ? AND "頁" = 1', ("five.tif",))
        return rows[0][0] if rows else None
    if not wait_for(lambda: shown_page() == 3, 20):
        failures.append("page choice: the catalog keeps page %r as shown" % shown_page())
        return

    def third_page_in_sight():
        grab(env, window, shot)
        return colour_share(shot, FIVE_PAGES[2]) > before + 0.001
    if not wait_for(third_page_in_sight, 20):
        failures.append("page choice: the item does not show page 3 (%.4f of the window, before %.4f)" %
                        (colour_share(shot, FIVE_PAGES[2]), before))
    if grabdir:
        grab(env, window, os.path.join(grabdir, "page3-shown.png"))
    keys(env, "F5")
    time.sleep(2)
    if not third_page_in_sight() or shown_page() != 3:
        failures.append("page choice: after F5 the item shows another page (shown page %r)" % shown_page())
    print("  page 3 of five shown")

    # ページの取り出し (Alt+I, X) takes the page shown.
    if click_row(env, window, home, ("five.tif",), failures, "page choice: five.tif not found again") is None:
        return
    keys(env, "alt+i", "x")
    taken = os.path.join(sample, "five_3.tif")
    if not wait_for(lambda: os.path.exists(taken) and len(page_numbers(five)) == 4, 30):
        failures.append("page choice: no five_3.tif (five.tif has %d pages)" % len(page_numbers(five)))
        return
    if page_numbers(taken) != [3] or page_numbers(five) != [1, 2, 4, 5]:
        failures.append("page choice: taken %r, left %r" % (page_numbers(taken), page_numbers(five)))
    # The marks go with their pages, byte for byte.
    marks_taken, marks_left = annotation_blocks(taken), annotation_blocks(five)
    if marks_taken != [FIVE_MARKS[2]] or marks_left != [b"", b"", FIVE_MARKS[3], b""]:
        failures.append("page choice: the marks (bytes on each page) taken %r, left %r" %
                        ([len(b) for b in marks_taken], [len(b) for b in marks_left]))
    if grabdir:
        find_rows(env, window, home, {"five_3.tif"})
        grab(env, window, os.path.join(grabdir, "page3-taken-out.png"))
    print("  page 3 taken out")


# The pages of the file turned by Ctrl+R: enough of them that the turn lasts a few seconds.
TURN_PAGES = 30


def tiff_pages(path):
    """The compression scheme of each page of a TIFF file, as tiffinfo names it."""
    out = subprocess.run(["tiffinfo", path], capture_output=True, text=True).stdout
    return re.findall(r"Compression Scheme: (.+)", out)


def page_psnr(path, index, reference):
    r = subprocess.run(["compare", "-metric", "PSNR", "%s[%d]" % (path, index), reference, "null:"],
                       capture_output=True, text=True)
    text = r.stderr.split()[0] if r.stderr.split() else ""
    return 1000.0 if text == "inf" else float(text) if text.replace(".", "", 1).isdigit() else 0.0


def same_page(path, index, reference):
    """Whether page `index` of the file shows every pixel of the reference picture."""
    r = subprocess.run(["compare", "-metric", "AE", "%s[%d]" % (path, index), reference, "null:"],
                       capture_output=True, text=True)
    return r.stderr.strip() == "0"


def photo_page_kept(skew, pristine, step, failures):
    """The second page of the deskewed file, a colour photograph, is JPEG as it was, every pixel."""
    schemes = tiff_pages(skew)
    if schemes != ["CCITT Group 4", "JPEG"]:
        failures.append("%s: the pages are coded %r" % (step, schemes))
    elif not same_page(skew, 1, "%s[1]" % pristine):
        failures.append("%s: the photograph on page 2 changed" % step)


def predictors(path):
    """The Predictor of each page that has one, as tiffinfo names it."""
    out = subprocess.run(["tiffinfo", path], capture_output=True, text=True).stdout
    return re.findall(r"Predictor: (.+)", out)


def lzw_rotation(env, window, home, sample, failures):
    """右へ90度回転 (Ctrl+R) on a TIFF of four LZW pages (colour and grey with differencing, two
    colours without): the file keeps its four pages, each LZW as it was, every pixel turned to the
    right, with no message; the file keeps the one plain row its refresh makes it."""
    four = os.path.join(sample, "four.tif")
    pristine = os.path.join(home, "four-before.tif")
    changed = os.stat(four).st_mtime_ns
    places, words = find_rows(env, window, home, {"four.tif"})
    if places is None:
        failures.append("LZW rotation: four.tif not found in %r" % words)
        return
    click(env, places["four.tif"])
    xdotool(env, "key", "ctrl+r")
    if not wait_for(lambda: os.stat(four).st_mtime_ns != changed and
                    not xdotool(env, "search", "--onlyvisible", "--name", "回転しています"), 60):
        failures.append("LZW rotation: the file was not turned")
        return
    if wait_for(lambda: visible(env, "^Kelvara Pro$"), 2):
        failures.append("LZW rotation: a message was shown")
        keys(env, "Return")
    schemes, kept = tiff_pages(four), predictors(pristine)
    if schemes != ["LZW"] * 4 or predictors(four) != kept:
        failures.append("LZW rotation: the pages are coded %r with %r" % (schemes, predictors(four)))
    for index in range(min(len(schemes), 4)):
        expected = os.path.join(home, "four-%d.png" % index)
        subprocess.run(["convert", "%s[%d]" % (pristine, index), "-rotate", "90", expected], check=True)
        if not same_page(four, index, expected):
            failures.append("LZW rotation: page %d is not the page turned to the right" % (index + 1))
    if rows_of(sample, "four.tif") != 1:
        failures.append("LZW rotation: four.tif has %r rows" % rows_of(sample, "four.tif"))
    print("  rotation of four LZW pages")


def rotation(env, window, home, sample, grabdir, failures):
    """右へ90度回転 (Ctrl+R) on the colour TIFF of JPEG pages: its progress window shows and paints
    while the pages turn (two pictures of it taken apart differ), then every page is JPEG again, the
    file no larger, each page turned to the right and its row made again."""
    turn = os.path.join(sample, "turn.tif")
    pristine = os.path.join(home, "turn-before.tif")
    before = os.path.getsize(turn)
    places, words = find_rows(env, window, home, {"turn.tif"})
    if places is None:
        failures.append("rotation: turn.tif not found in %r" % words)
        return
    click(env, places["turn.tif"])
    changed = os.stat(turn).st_mtime_ns
    xdotool(env, "key", "ctrl+r")
    # Two pictures of the progress window, each taken while it shows: the screen is grabbed and
    # the window's place cut out of it.
    shots = []
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and len(shots) < 2:
        dialog = xdotool(env, "search", "--onlyvisible", "--name", "回転しています")
        if not dialog:
            if shots or os.stat(turn).st_mtime_ns != changed:
                break
            time.sleep(0.05)
            continue
        place = window_place(env, dialog[0])
        screen = os.path.join(home, "rotation-screen-%d.png" % len(shots))
        subprocess.run(["import", "-window", "root", screen], env=env, capture_output=True)
        if not xdotool(env, "search", "--onlyvisible", "--name", "回転しています") or "WIDTH" not in place:
            break  # the turn ended while the picture was taken
        shot = os.path.join(home, "rotation-%d.png" % len(shots))
        subprocess.run(["convert", screen, "-crop", "%dx%d+%d+%d" % (place["WIDTH"], place["HEIGHT"], place["X"],
                                                                    place["Y"]), "+repage", shot], capture_output=True)
        if not shots and grabdir:
            shutil.copy(screen, os.path.join(grabdir, "rotation-progress.png"))
        shots.append(shot)
    if not shots:
        failures.append("rotation: no progress window while the pages turned")
    elif len(shots) < 2:
        failures.append("rotation: the progress window was seen once only")
    else:
        r = subprocess.run(["compare", "-metric", "AE", shots[0], shots[1], "null:"], capture_output=True, text=True)
        if r.stderr.split()[:1] in ([], ["0"]):
            failures.append("rotation: the progress window did not change while the pages turned")
    if not wait_for(lambda: os.stat(turn).st_mtime_ns != changed and
                    not xdotool(env, "search", "--onlyvisible", "--name", "回転しています"), 120):
        failures.append("rotation: the file was not turned")
        return
    schemes = tiff_pages(turn)
    if schemes != ["JPEG"] * TURN_PAGES:
        failures.append("rotation: the pages are coded %r" % schemes)
    if os.path.getsize(turn) > before * 5 // 4:
        failures.append("rotation: the file grew from %d to %d bytes" % (before, os.path.getsize(turn)))
    for index in (0, TURN_PAGES - 1):
        expected = os.path.join(home, "turned-%d.png" % index)
        subprocess.run(["convert", "%s[%d]" % (pristine, index), "-rotate", "90", expected], check=True)
        quality = page_psnr(turn, index, expected)
        if quality < 30:
            failures.append("rotation: page %d is not the page turned to the right (%.1f dB)" % (index + 1, quality))
    if rows_of(sample, "turn.tif") != TURN_PAGES:
        failures.append("rotation: turn.tif has %r rows" % rows_of(sample, "turn.tif"))
    print("  rotation of %d JPEG pages" % TURN_PAGES)


def work_pane_thumbnail(env, window, home, failures):
    """サムネイルの作成 (Alt+I, B) on a text file of the work pane: its item shows the printed page
    (the thumbnail cache's) and its one page in its figures, at once and after F5, where it showed
    the generic picture and "－ 0P"."""
    places, words = find_rows(env, window, home, {"note.txt"})
    if places is None:
        failures.append("work pane: note.txt not found in %r" % words)
        return
    x, y = places["note.txt"]
    area = "140x140+%d+%d" % (x - 70, y - 150)
    shot = os.path.join(home, "pane.png")

    def picture(name):
        subprocess.run(["import", "-window", "root", shot], env=env, check=True, capture_output=True)
        out = os.path.join(home, name)
        subprocess.run(["convert", shot, "-crop", area, "+repage", out], check=True, capture_output=True)
        return out
    click(env, places["note.txt"])
    generic = picture("generic.png")

    def changed():
        r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "5%", picture("now.png"), generic, "null:"],
                           capture_output=True, text=True)
        try:
            return float(r.stderr.split()[0]) > 200
        except (ValueError, IndexError):
            return False

    def caption():
        """The figures under the item's name, as tesseract reads them once the item is not selected
        (a click beside it): "1P" may read "IP" or "lP", "0P" "OP". The item is found again: its
        picture has its own size, and the name moves with it."""
        click(env, (x, y + 300))
        found, _ = find_rows(env, window, home, {"note.txt"}, 10)
        if found is None:
            return "(note.txt not found)"
        at = found["note.txt"]
        subprocess.run(["import", "-window", "root", shot], env=env, check=True, capture_output=True)
        line = os.path.join(home, "caption.png")
        subprocess.run(["convert", shot, "-crop", "76x20+%d+%d" % (at[0] - 36, at[1] + 6), "+repage", "-resize", "400%",
                        line], check=True, capture_output=True)
        return subprocess.run(["tesseract", line, "stdout", "--psm", "7"], env=dict(env, OMP_THREAD_LIMIT="1"),
                              capture_output=True, text=True).stdout.strip()

    def one_page():
        return caption().replace(" ", "").upper().endswith(("1P", "IP", "LP"))
    keys(env, "alt+i", "b")
    if not wait_for(changed, 180):
        failures.append("work pane: note.txt keeps the generic picture after サムネイルの作成")
    # The item says what the cache holds: one page (it read "－ 0P").
    if not wait_for(one_page, 20):
        failures.append("work pane: note.txt's figures read %r" % caption())
    click(env, places["note.txt"])
    keys(env, "F5")
    time.sleep(2)
    if not changed():
        failures.append("work pane: note.txt shows the generic picture again after F5")
    if not one_page():
        failures.append("work pane: after F5 note.txt's figures read %r" % caption())
    print("  thumbnail of a text file in the work pane")


def trash_and_back(env, window, home, sample, failures):
    """The HTML document and a text file to the trash by the Delete key and back by Ctrl+Z, then to
    the trash again and back by 元の場所に戻す in the trash view (the tree's ごみ箱, two rows below
    Sample; the rows' context menu, E): each time the document's pictures come back with it, the
    file comes back whole, and the trash keeps nothing. Last, both to the trash once more and
    deleted for good there (Shift+Delete, each question answered はい): the document's pictures go
    with it."""
    document = os.path.join(sample, "page.htm")
    memo = os.path.join(sample, "memo.txt")
    pages = html_pages(document)
    with open(memo, "rb") as f:
        text = f.read()
    trashed = os.path.join(home, "user", "Trash", "files")
    recorded = os.path.join(home, "user", "Trash", "info")

    def gone():
        return not any(os.path.exists(p) for p in (document, os.path.join(sample, "page.files"), memo))

    def back():
        if not os.path.exists(memo):
            return False
        with open(memo, "rb") as f:
            return f.read() == text and html_pages(document) == pages and not os.listdir(trashed)

    def select_both():
        # One at a time: a selected row's name does not read well.
        places = {}
        for name, pick in (("page.htm", click), ("memo.txt", click_with_ctrl)):
            found, words = find_rows(env, window, home, {name})
            if found is None:
                return words
            pick(env, found[name])
            places.update(found)
        return places

    def purged():
        return gone() and not os.listdir(trashed) and not os.listdir(recorded)

    for road in ("Ctrl+Z", "元の場所に戻す", "完全に削除"):
        places = select_both()
        if not isinstance(places, dict):
            failures.append("trash, %s: page.htm and memo.txt not found in %r" % (road, places))
            return
        keys(env, "Delete")
        if not wait_for(gone, 30):
            failures.append("trash, %s: the document and the file did not go to the trash" % road)
            return
        if road == "Ctrl+Z":
            keys(env, "ctrl+z")
        elif road == "完全に削除":
            # The tree's Sample, found on the road before (selected, its name reads badly).
            click(env, (sample_row[0], sample_row[1] + 28))
            places = select_both()
            if not isinstance(places, dict):
                failures.append("trash: the trash view does not list page.htm and memo.txt: %r" % places)
                return
            keys(env, "shift+Delete")

            def answered_and_purged():
                # Each file's question (ファイルの削除の確認) is answered はい(Y).
                if visible(env, "ファイルの削除の確認"):
                    keys(env, "alt+y")
                return purged()
            if not wait_for(answered_and_purged, 30):
                failures.append("trash, 完全に削除: the trash keeps %r, its records %r"
                                % (sorted(os.listdir(trashed)), sorted(os.listdir(recorded))))
            click(env, sample_row)
            break
        else:
            # The tree's rows: Sample (the tree's highlight, which reads badly), work, ごみ箱 (a row
            # is 14 pixels high).
            found, words = find_rows(env, window, home, {"work"})
            if found is None:
                failures.append("trash: the tree's work not found in %r" % words)
                return
            sample_row = (found["work"][0], found["work"][1] - 14)
            click(env, (sample_row[0], sample_row[1] + 28))
            places = select_both()
            if not isinstance(places, dict):
                failures.append("trash: the trash view does not list page.htm and memo.txt: %r" % places)
                return
            click(env, places["memo.txt"], "3")
            keys(env, "e")
        if not wait_for(back, 30):
            failures.append("trash, %s: the document came back with pages %r (before %r), memo.txt %s; the trash "
                            "keeps %r" % (road, html_pages(document), pages,
                                          "is back" if os.path.exists(memo) else "is not back",
                                          sorted(os.listdir(trashed))))
        # Back in the folder of the two for the next road.
        if road == "元の場所に戻す":
            click(env, sample_row)
    print("  HTML document and a text file to the trash and back, and deleted for good")


def run(bindir, display, grabdir):
    failures = []
    home = tempfile.mkdtemp(prefix="kv-image-")
    user = os.path.join(home, "user")
    os.makedirs(os.path.join(user, "state"))
    for mark in ("samples-filing", "samples-desk"):
        open(os.path.join(user, "state", mark), "w").close()
    sample = os.path.join(user, "data", "Sample")
    os.makedirs(sample)
    os.makedirs(os.path.join(user, "data", "work"))
    skew = os.path.join(sample, "skew.tif")
    made = os.path.join(home, "made")
    os.makedirs(made)
    subprocess.run(["convert", "-size", "400x300", "xc:white", "-fill", "black", "-draw", "rectangle 40,40 360,56",
                    "-draw", "rectangle 40,120 360,136", "-draw", "rectangle 40,200 360,216", "-background", "white",
                    "-rotate", "3", "-fill", "black", "-draw", "rectangle 200,86 201,87", "-threshold", "50%", "-monochrome",
                    "-compress", "Group4", os.path.join(made, "bars.tif")], check=True)
    # The scan's second page, a colour photograph coded as JPEG in one strip; a TIFF of four LZW
    # pages (colour and grey with differencing, two colours without) for the turn.
    subprocess.run(["convert", "-size", "200x150", "plasma:fractal", "-seed", "7", "-depth", "8", "-compress", "none",
                    os.path.join(made, "plasma.tif")], check=True)
    subprocess.run(["tiffcp", "-c", "jpeg:80", "-r", "150", os.path.join(made, "plasma.tif"),
                    os.path.join(made, "photo.tif")], check=True)
    subprocess.run(["tiffcp", os.path.join(made, "bars.tif"), os.path.join(made, "photo.tif"), skew], check=True)
    subprocess.run(["convert", os.path.join(made, "plasma.tif"), "-colorspace", "gray", "-depth", "8",
                    os.path.join(made, "grey.tif")], check=True)
    for name, coding, source in (("c", "lzw:2", "plasma.tif"), ("g", "lzw:2", "grey.tif"), ("b", "lzw", "bars.tif")):
        subprocess.run(["tiffcp", "-c", coding, os.path.join(made, source), os.path.join(made, name + ".tif")], check=True)
    subprocess.run(["tiffcp", *(os.path.join(made, n + ".tif") for n in "cgbc"), os.path.join(sample, "four.tif")],
                   check=True)
    shutil.copy(os.path.join(sample, "four.tif"), os.path.join(home, "four-before.tif"))
    photo = os.path.join(sample, "photo.jpg")
    subprocess.run(["convert", "-size", "160x120", "gradient:red-blue", photo], check=True)
    # A picture and its copy for the similar-image search, two pictures for an HTML document and
    # a text file that only the virtual printer draws.
    sea = os.path.join(sample, "sea.jpg")
    subprocess.run(["convert", "-size", "160x120", "gradient:yellow-green", sea], check=True)
    shutil.copy(sea, os.path.join(sample, "seacopy.jpg"))
    subprocess.run(["convert", "-size", "120x90", "xc:orange", "-fill", "navy", "-draw", "circle 60,45 60,15",
                    os.path.join(sample, "page.bmp")], check=True)
    subprocess.run(["convert", "-size", "120x90", "xc:teal", os.path.join(sample, "more.bmp")], check=True)
    with open(os.path.join(sample, "memo.txt"), "w") as f:
        f.write("Quarterly estimate\nThree copies to the office.\n")
    # A five-page file whose pages tell themselves apart by colour, and a text file in the work pane.
    subprocess.run(["convert", "-size", "120x90", *("xc:" + c for c in FIVE_PAGES), "-depth", "8", "-type", "TrueColor",
                    "-compress", "none", os.path.join(sample, "five.tif")], check=True)
    annotate(os.path.join(sample, "five.tif"), FIVE_MARKS)
    with open(os.path.join(user, "data", "work", "note.txt"), "w") as f:
        f.write("Minutes of the meeting\nNext one on Friday.\n")
    # A colour TIFF of JPEG pages as another program writes them (RGB pages in strips).
    subprocess.run(["convert", "-size", "1000x1000", "plasma:fractal", "-seed", "5", "-blur", "0x1", "-depth", "8",
                    "-write", "mpr:page", "+delete", *["mpr:page"] * TURN_PAGES, "-quality", "75", "-compress", "JPEG",
                    os.path.join(sample, "turn.tif")], check=True)
    shutil.copy(os.path.join(sample, "turn.tif"), os.path.join(home, "turn-before.tif"))
    pristine = os.path.join(home, "pristine")
    os.makedirs(pristine)
    for f in (skew, photo):
        shutil.copy(f, pristine)
    env = dict(os.environ, DISPLAY=display, KELVARA_HOME=user, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(home, "program.log"), "w")
    file_view_at_start(user)
    proc = subprocess.Popen([os.path.join(bindir, "Kvessa")], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + WAIT
        main = []
        while time.monotonic() < deadline and proc.poll() is None and not main:
            main = xdotool(env, "search", "--onlyvisible", "--classname", "^Kvessa$")
            if not main:
                time.sleep(0.5)
        if not main:
            failures.append("no main window (exit code %s)" % proc.poll())
            return failures
        pages = {"five.tif": 5, "turn.tif": TURN_PAGES, "skew.tif": 2}
        for name in ("skew.tif", "photo.jpg", "sea.jpg", "seacopy.jpg", "page.bmp", "more.bmp", "five.tif", "turn.tif",
                     "four.tif"):
            if not wait_for(lambda: rows_of(sample, name) == pages.get(name, 1), WAIT):
                failures.append("%s: no catalog row" % name)
                return failures
        catalog(sample, 'INSERT INTO "ｷｰﾜｰﾄﾞ" ("画像ID", "分類", "ｷｰﾜｰﾄﾞ") SELECT "画像ID", \'分類\', \'見積\' '
                        'FROM "画像V30L10" WHERE "ﾌｧｲﾙ名" = \'photo.jpg\'', mode="rw")
        places, words = {}, []
        while time.monotonic() < deadline and len(places) < 2:
            words = read_words(env, main[0], home)
            for word, x, y in words:
                if word in ("skew.tif", "photo.jpg"):
                    places[word] = (x, y)
            if len(places) < 2:
                time.sleep(1)
        if len(places) < 2:
            failures.append("the rows were not found in %r" % [w[0] for w in words])
            return failures

        # Deskew from the イメージ menu by its keys, then the undo.
        click(env, places["skew.tif"])
        keys(env, "alt+i", "s")
        if not wait_for(lambda: skew_angle(skew) < 0.5, 30):
            failures.append("deskew: the page is still turned by %.2f degrees" % skew_angle(skew))
        photo_page_kept(skew, os.path.join(pristine, "skew.tif"), "deskew", failures)
        keys(env, "ctrl+z")
        if not wait_for(lambda: filecmp.cmp(skew, os.path.join(pristine, "skew.tif"), shallow=False), 30):
            failures.append("deskew: the undo did not give the file back")
        print("  deskew and undo")

        # Dust removal from the same menu (Alt+I, Q) clears the speck between the bars; Ctrl+Z
        # gives the file back.
        click(env, places["skew.tif"])
        keys(env, "alt+i", "q")
        if not wait_for(lambda: speck_cleared(skew), 30):
            failures.append("dust removal: the speck is still there")
        photo_page_kept(skew, os.path.join(pristine, "skew.tif"), "dust removal", failures)
        keys(env, "ctrl+z")
        if not wait_for(lambda: filecmp.cmp(skew, os.path.join(pristine, "skew.tif"), shallow=False), 30):
            failures.append("dust removal: the undo did not give the file back")
        print("  dust removal and undo")

        # Halftone of the JPEG from the context menu: its keyword goes with it to the TIFF.
        click(env, places["photo.jpg"])
        click(env, places["photo.jpg"], "3")
        keys(env, "j")
        made = os.path.join(sample, "photo.TIF")
        if not wait_for(lambda: os.path.exists(made) and not os.path.exists(photo), 30):
            failures.append("halftone: no photo.TIF in place of photo.jpg")
        elif not wait_for(lambda: keywords(sample, "photo.TIF") == ["見積"], 30):
            failures.append("halftone: the TIFF's keywords are %r" % keywords(sample, "photo.TIF"))
        print("  halftone keeps the keyword")
        view_commands(env, main[0], home, sample, grabdir, failures)
        trash_and_back(env, main[0], home, sample, failures)
        page_choice(env, main[0], home, sample, grabdir, failures)
        rotation(env, main[0], home, sample, grabdir, failures)
        lzw_rotation(env, main[0], home, sample, failures)
        work_pane_thumbnail(env, main[0], home, failures)
        time.sleep(1)
        shot = os.path.join(grabdir or home, "kvessa-image-commands.png")
        words = read_words(env, main[0], home)
        grab(env, main[0], shot)
        # The reading may split the name at its dot.
        if "photo.tif" not in " ".join(w[0] for w in words).lower().replace(". ", "."):
            failures.append("the window does not show photo.TIF: %r" % [w[0] for w in words])
        if proc.poll() is not None:
            failures.append("ended by itself (exit code %s)" % proc.returncode)
    finally:
        end_program(proc, log, home, failures)
    return failures


def main():
    return run_on_display(__doc__, run, words=1, optional=1)


if __name__ == "__main__":
    sys.exit(main())
