/*
 * Turns an image file, a page container or a request without an image into cards, or replaces one
 * side's image of an existing card. LoadImgPathDataAddNewPrg2 picks the way by mode and hands it
 * an Import, which carries the list, the progress view, the cards added and the pages stored. When
 * images are added, a TIFF goes into a reserved work file, then addCard makes the record and
 * renames the file to the face name that record was given. At the end finish makes the first new
 * card current, and notePages leaves the page results in the Load globals.
 */
#include "card/recognition/cardimport.h"
#include "platform/fileops/fileops.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_load.h"
#include "card/database/kpdb_names.h"
#include "card/database/kpdb_record.h"
#include "card/database/kpdb_status.h"
#include "card/frame/errmsg.h"
#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "card/frame/mainwin.h"
#include "card/frame/rterror.h"
#include "card/recognition/imagefiles.h"
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <new>
#include <stdexcept>
#include <vector>

int32_t LoadCardId = 0;
std::string LoadImagePath;
int16_t LoadCount = 0;
std::vector<int16_t> LoadPagesNotStored;
bool LoadAllPagesStored = false;
int16_t LoadScanned = 0;

namespace {
// The card folder's work files: "~KV" and three digits, ".kbk".
const kv::fileops::WorkFileNaming kCardWorkFiles{[](const std::string& name) {
    // Three characters for "~KV", three digits and four for ".kbk" make ten, so "~KV012.kbk" is
    // taken and "~KV12.kbk" is not. The length is tested first, which keeps the fixed positions
    // inside the name. The backup of a replaced image also ends in ".kbk", but stays unless its
    // name has this exact form.
    return name.size() == 10 && name.rfind("~KV", 0) == 0 && name.compare(6, 4, ".kbk") == 0 &&
           std::isdigit((unsigned char)name[3]) && std::isdigit((unsigned char)name[4]) && std::isdigit((unsigned char)name[5]);
}, {}};
} // namespace

namespace {

constexpr const char* kProc = "LoadImgPathDataAddNewPrg2";
// A list with 9998 records takes one more card; at 9999 the import answers 2520.
constexpr int32_t kFolderLimit = 9999;
constexpr const char* kCommentCut = "イメージ自動切り出し中";
constexpr const char* kCommentLoad = "イメージを読込んでいます。";

// Local date texts of the card table.
std::string dateText(bool withTime)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char b[24];
    std::strftime(b, sizeof b, withTime ? "%Y.%m.%d %H:%M:%S" : "%Y.%m.%d", &tm);
    return b;
}

// The kind of source: the last four characters, upper-cased.
bool isContainer(const std::string& path)
{
    // Shorter paths must leave here, since size() - 4 would wrap round and substr would throw.
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Only the last four characters count: "scan.tif" is opened as a container, while "scan.tiff"
    // ends in "TIFF" and is loaded as a plain image file.
    return tail == ".KVP" || tail == ".KIM" || tail == ".SAC" || tail == ".TIF";
}

// A page the card program cannot use: skipped with 1215.
bool unusable(int16_t r)
{
    // These codes cost one page of a container and the loop goes on. A code that is neither 0, 1
    // or 12 nor listed here ends the import with the cards added so far.
    return r == -5 || r == -6 || r == -9 || r == -11 || r == -12 || r == 11;
}

// The state of one run, shared by the mode functions. list, key and view are references, so the
// caller's objects must outlive it.
struct Import {
    KpDbDataFld& list;
    const std::string& key;
    LoadFormView& view;
    int16_t added = 0;
    int32_t newId = -1;
    // The pages of the source (1 for an image file) and those whose cards were all stored.
    int16_t pages = 0;
    std::vector<bool> stored;
    // The work file of this import, held while it lives.
    kv::fileops::WorkFileLock hold;

    // Must run before pageStored, which ignores numbers outside 1 to pages. The extra entry lets
    // stored be indexed by page number from 1, and a negative count gives one unused entry instead
    // of a huge size.
    void begin(int16_t pageCount)
    {
        pages = pageCount;
        stored.assign(size_t(std::max<int16_t>(pageCount, 0)) + 1, false);
    }
    void pageStored(int16_t page)
    {
        if (page >= 1 && page <= pages)
            stored[size_t(page)] = true;
    }

    void progress(double value) { view.SetProgress(int(value)); }

    bool full() const { return list.RecCount >= kFolderLimit; }

    // The end of modes 0, -2, -3: the first card of this import becomes current.
    int16_t finish(int16_t& count)
    {
        count = added;
        if (added == 0)
            return 0;
        // The new records are taken to stand at the end of the list, so the first of them is added
        // - 1 steps before the last: with three cards added, two steps back.
        int16_t r = KpDB_DataFldMove(list, "MoveLast", 0);
        for (int i = 1; r == 0 && i < added; ++i)
            r = KpDB_DataFldMove(list, "MovePrevious", 0);
        if (r != 0) {
            KpDB_ErrMsg(0, r, DbLastError, kProc, 1);
            return -2;
        }
        progress(99);
        return 0;
    }

    // "Stop": finish when a card was added, else nothing done.
    int16_t stop(int16_t& count) { return added > 0 ? finish(count) : (count = 0, int16_t(1)); }

    // Adds the record for a written work file and gives the file the card's face name. 0 on
    // success; 1 the record could not be added (reported; the work file is gone); -1 the rename
    // failed (the record is taken back, the work file removed, 2506 shown).
    int16_t addCard(const std::string& work, bool stamp)
    {
        int32_t id = 0;
        std::string face;
        // The new id and the file name for the image come back from here. Result 1 is reported but
        // still counts as a record added; other nonzero results leave nothing to take back but the
        // work file.
        const int16_t s = KpDb_DataFldAddNew(list, id, key, face, -1);
        if (s != 0 && s != 1) {
            KpDB_ErrMsg(1, s, DbLastError, kProc, 2);
            FileIo_Kill(work);
            return 1;
        }
        if (s == 1)
            KpDB_ErrMsg(1, s, DbLastError, kProc, 3);
        if (FileIo_Rename(work, face) != 0) {
            // The record must not name a file that is not there.
            std::string image;
            // The deletion runs only when the list has found the new card, so that a failed search
            // cannot cost another card its record.
            if (KpDB_DataFldFindCardId(list, id) == 0)
                KpDB_DataFldDeleteCur(list, id, image);
            FileIo_Kill(work);
            ErrMsg_Show(2506, 4, kProc);
            return -1;
        }
        // Both times are derived from the card's id, so a new image carries the same time twice;
        // modeReplace passes the present time as the second one.
        if (stamp)
            vbfSetKvpInfo(face.c_str(), id, nullptr, GetKvpTimeToId(id), GetKvpTimeToId(id));
        newId = id;
        ++added;
        return 0;
    }

    // A work file beside the database, held while this import lives; empty when none is free
    // (told: a folder that cannot be written as such, anything else as the general failure). An
    // import killed in the middle left its work files: they go first.
    std::string workFile(int16_t errorNumber)
    {
        (void)kv::fileops::removeStaleWorkFiles(GetDbFolder(), kCardWorkFiles);
        std::string name;
        const int16_t e = FileIo_GetTempName(GetDbFolder(), "kbk", name);
        // A refused path gets its own message with the folder in it, because the user can act on
        // that. Both failures return an empty name, which the callers turn into a stop.
        if (e == kpcard::kErrPathAccess) {
            kv::ui::messageBox("名刺データベースのフォルダに書き込めないため、イメージを追加できません。\r"
                               "フォルダの書込み許可を確かめてください。\r\r" + GetDbFolder(),
                               AppTitle, MB_OK | MB_ICONSTOP);
            return {};
        }
        if (e != 0 || name.empty()) {
            ErrMsg_Show(1002, errorNumber, "ChkTmpFile");
            return {};
        }
        if (auto held = kv::fileops::holdWorkFile(name))
            hold = std::move(*held);
        return name;
    }
};

int16_t modeNoImage(Import& im, int16_t& count)
{
    im.progress(20);
    // Tested here as well, because the modes without an image branch off before the general test
    // for a full folder.
    if (im.full()) {
        ErrMsg_Show(2520, 1, kProc);
        return 1;
    }
    im.progress(50);
    int32_t id = 0;
    std::string face;
    const int16_t s = KpDb_DataFldAddNew(im.list, id, im.key, face, 0);
    if (s != 0 && s != 1) {
        KpDB_ErrMsg(1, s, DbLastError, kProc, 5);
        count = 0;
        return 0;
    }
    if (s == 1)
        KpDB_ErrMsg(1, s, DbLastError, kProc, 6);
    im.added = 1;
    im.progress(95);
    return im.finish(count);
}

// The cards cut out of one page, written as new cards. false when the import must end
// ("stop" or "finish" decided by the caller through `end`).
enum class CutEnd { Next, Stop, Finish };

// Frees the cut data on each return, so the caller must not free it again. base and span are this
// page's part of the bar: with base 40, span 25 and two cards, the first card ends at 52.5 and the
// second at 65.
CutEnd addCutCards(Import& im, VbfCutData& cut, double base, double span, VbfKvpFile* container)
{
    for (int16_t k = 1; k <= cut.count; ++k) {
        // Tested before each card, since one page can hold more cards than the folder has room
        // for; those already written are kept.
        if (im.full()) {
            vbfFreeCutData(&cut);
            ErrMsg_Show(2520, 2, kProc);
            return CutEnd::Finish;
        }
        const std::string work = im.workFile(container ? 2 : 3);
        if (work.empty()) {
            vbfFreeCutData(&cut);
            return CutEnd::Stop;
        }
        if (int16_t r = vbfCreateG4TIFFfromCut(&cut, k, work.c_str(), 0)) {
            vbfFreeCutData(&cut);
            FileIo_Kill(work);
            ErrMsg_VbfError(r, 0, kProc, 7);
            ErrMsg_Show(2506, 7, kProc);
            return CutEnd::Stop;
        }
        const int16_t a = im.addCard(work, true);
        // Finish and Stop both keep the cards added so far. They differ when there are none:
        // finish then returns 0, stop returns 1.
        if (a == 1) {
            vbfFreeCutData(&cut);
            return CutEnd::Finish;
        }
        if (a < 0) {
            vbfFreeCutData(&cut);
            return CutEnd::Stop;
        }
        im.progress(base + span * k / cut.count);
    }
    vbfFreeCutData(&cut);
    return CutEnd::Next;
}

// Each page is checked and goes one of four ways: 0 or 1 is written whole as one card, 12 is cut
// into cards, an unusable page is skipped, and other codes end the import. Each return after the
// opening closes the container first.
int16_t modeAddContainer(Import& im, const std::string& path, int16_t cutMode, bool bothSides, int16_t& count)
{
    VbfKvpFile kvp{};
    if (int16_t r = vbfOpenKvp(path.c_str(), &kvp)) {
        ErrMsg_VbfError(r, kvp.detail, kProc, 10);
        ErrMsg_Show(2506, 10, kProc);
        return 1;
    }
    im.progress(15);
    const int16_t pages = kvp.pageCount;
    im.begin(pages);
    // Counts turns of the loop, not pages: four pages paired as faces and backs end with done at 2
    // and the bar at 52, before it goes to 95.
    int16_t done = 0;
    for (int16_t page = 1; page <= pages; ++page) {
        if (im.full()) {
            ErrMsg_Show(2520, 3, kProc);
            vbfCloseKvp(&kvp);
            return im.finish(count);
        }
        const int16_t check = vbfCheckKvp(&kvp, page);
        if (check == 0 || check == 1) {
            const std::string work = im.workFile(2);
            if (work.empty()) {
                vbfCloseKvp(&kvp);
                return im.stop(count);
            }
            if (int16_t r = vbfCreateG4TIFFfromKvp(&kvp, page, work.c_str(), 0)) {
                FileIo_Kill(work);
                ErrMsg_VbfError(r, kvp.detail, kProc, 11);
                ErrMsg_Show(2506, 11, kProc);
                vbfCloseKvp(&kvp);
                return im.stop(count);
            }
            const int16_t a = im.addCard(work, true);
            if (a != 0) {
                vbfCloseKvp(&kvp);
                return a == 1 ? im.finish(count) : im.stop(count);
            }
            im.pageStored(page);
            // The following page becomes the back of the card just added if it checks as 0 or 1.
            // Otherwise it gets its own turn in the loop, so a page to be cut or skipped is
            // treated as usual.
            if (bothSides && page < pages) {
                const int16_t next = vbfCheckKvp(&kvp, int16_t(page + 1));
                if (next == 0 || next == 1) {
                    const std::string back = GetImageFullPathFB(im.newId, 1);
                    // The back needs no record of its own and is written straight to its final
                    // name. If that fails, the card keeps its face and the back's page stays among
                    // those not stored.
                    if (int16_t r = vbfCreateG4TIFFfromKvp(&kvp, int16_t(page + 1), back.c_str(), 0)) {
                        ErrMsg_VbfError(r, kvp.detail, kProc, 12);
                        ErrMsg_Show(2506, 12, kProc);
                        vbfCloseKvp(&kvp);
                        return im.stop(count);
                    }
                    im.pageStored(int16_t(page + 1));
                    ++page; // taken as the back: not counted as a page done
                }
            }
        } else if (check == 12) {
            VbfCutData cut{};
            if (cutMode == 0)
                im.view.SetComment(kCommentCut);
            const int16_t r = vbfGetCutDatafromKvp(&kvp, page, 0, &cut, cutMode, "");
            im.view.SetComment(kCommentLoad);
            // Result 1 passes on without a message: the page yields no card and stays unstored,
            // and the loop goes on. modeAddImage stops on the same result.
            if (r != 0 && r != 1) {
                ErrMsg_VbfError(r, kvp.detail, kProc, 13);
                ErrMsg_Show(2506, 13, kProc);
                vbfCloseKvp(&kvp);
                return im.stop(count);
            }
            if (r == 0 && cut.count == 0) {
                vbfFreeCutData(&cut);
                ErrMsg_Show(1217, 1, kProc);
            } else if (r == 0) {
                // The pages share the range from 15 to 90 evenly: on the second of three pages
                // done is 1, so base is 40 and the span 25.
                const double base = 15.0 + 75.0 * done / pages;
                const CutEnd end = addCutCards(im, cut, base, 75.0 / pages, &kvp);
                if (end != CutEnd::Next) {
                    vbfCloseKvp(&kvp);
                    return end == CutEnd::Finish ? im.finish(count) : im.stop(count);
                }
                // Reached only when all cut cards were written; a page stopped halfway stays
                // unstored although some of its cards exist.
                im.pageStored(page);
            }
        } else if (unusable(check)) {
            ErrMsg_Show(1215, 1, kProc);
        } else {
            ErrMsg_VbfError(check, kvp.detail, kProc, 14);
            ErrMsg_Show(2506, 14, kProc);
            vbfCloseKvp(&kvp);
            return im.finish(count);
        }
        ++done;
        im.progress(15.0 + 75.0 * done / pages);
    }
    vbfCloseKvp(&kvp);
    im.progress(95);
    return im.finish(count);
}

int16_t modeAddImage(Import& im, const std::string& path, int16_t cutMode, int16_t& count)
{
    VbfImageInfo info{};
    im.begin(1);
    const int16_t check = ImageLoadCheck(path.c_str(), &info);
    if (check == 12) {
        VbfCutData cut{};
        if (cutMode == 0)
            im.view.SetComment(kCommentCut);
        const int16_t r = vbfGetCutDatafromPath(path.c_str(), 0, &cut, cutMode, "");
        im.view.SetComment(kCommentLoad);
        if (r == 1)
            return im.stop(count);
        if (r != 0) {
            ErrMsg_VbfError(r, 0, kProc, 20);
            return im.stop(count);
        }
        if (cut.count == 0) {
            vbfFreeCutData(&cut);
            ErrMsg_Show(1217, 2, kProc);
            return im.stop(count);
        }
        im.progress(30);
        // The single image has the bar from 30 to 90 to itself: three cards move it to 50, 70 and
        // 90.
        const CutEnd end = addCutCards(im, cut, 30, 60, nullptr);
        if (end == CutEnd::Stop)
            return im.stop(count);
        if (end == CutEnd::Finish)
            return im.finish(count);
        im.pageStored(1);
        im.progress(90);
        im.progress(95);
        return im.finish(count);
    }
    const std::string work = im.workFile(3);
    if (work.empty())
        return im.stop(count);
    im.progress(15);
    if (int16_t r = CreateG4TIFFfromPath(work.c_str(), path.c_str())) {
        FileIo_Kill(work);
        ErrMsg_VbfError(r, 0, kProc, 21);
        ErrMsg_Show(2506, 21, kProc);
        return im.stop(count);
    }
    im.progress(90);
    const int16_t a = im.addCard(work, true);
    if (a < 0)
        return im.stop(count);
    // Result 1 ends in finish too, but the page stays unmarked, so the source does not pass as
    // fully stored.
    if (a == 0)
        im.pageStored(1);
    im.progress(95);
    return im.finish(count);
}

int16_t modeReplace(Import& im, int32_t cardId, const std::string& path, bool container, int16_t cutMode,
                    bool faceShown, int16_t& count)
{
    // No card is added in this mode, so count stays 0 even when the replacement succeeds.
    count = 0;
    std::string image, name;
    if (int16_t s = KpDB_DataFldCurrentImgFileName(im.list, cardId, im.key, image, name)) {
        KpDB_ErrMsg(0, s, DbLastError, kProc, 30);
        ErrMsg_Show(2506, 30, kProc);
        return 1;
    }
    im.progress(10);
    // A card without an image name gets the one derived from its id, and the record is given it
    // before the file is written.
    if (image.empty()) {
        image = GetImageFileName(cardId);
        if (int16_t s = KpDb_DataFldCurrentImgFileNameSet(im.list, cardId, im.key, image)) {
            KpDB_ErrMsg(0, s, DbLastError, kProc, 31);
            ErrMsg_Show(2506, 31, kProc);
            return 1;
        }
    }
    im.progress(15);
    // The back lies beside the stored face name, whatever that name is.
    const std::string face = KpDB_DbDirFileName(image);
    const std::string target = faceShown ? face : GetBackFileName(face);
    if (target.empty()) {
        ErrMsg_Show(2506, 32, kProc);
        return 1;
    }
    std::string imagePath = target, backup;
    const int16_t moved = FileIo_ChangeExt(imagePath, "kbk", backup);
    if (moved != 0 && moved != 1) {
        ErrMsg_Show(2506, 33, kProc);
        return 1;
    }
    // Undoes the move of the old image. The target goes first, since a failed write may have left
    // part of a file and the backup needs the name. It returns 1, so that callers can pass its
    // result straight on.
    auto restore = [&](bool message) {
        FileIo_Kill(target);
        if (!backup.empty())
            FileIo_Rename(backup, target);
        if (message)
            ErrMsg_Show(2506, 34, kProc);
        return int16_t(1);
    };
    im.progress(20);
    auto cutAndWrite = [&](int16_t r, VbfCutData& cut) -> int16_t {
        // r: the cut-out's result. 0 written; else the end result.
        if (r == 1)
            return restore(false);
        if (r != 0) {
            ErrMsg_VbfError(r, 0, kProc, 35);
            return restore(true);
        }
        if (cut.count == 0) {
            vbfFreeCutData(&cut);
            ErrMsg_Show(1217, 3, kProc);
            return restore(false);
        }
        // One side holds one image, so just the first cut-out is used: a sheet with four cards
        // replaces the side with card 1.
        const int16_t w = vbfCreateG4TIFFfromCut(&cut, 1, target.c_str(), 0);
        vbfFreeCutData(&cut);
        if (w) {
            ErrMsg_VbfError(w, 0, kProc, 36);
            return restore(true);
        }
        return 0;
    };
    if (container) {
        VbfKvpFile kvp{};
        if (int16_t r = vbfOpenKvp(path.c_str(), &kvp)) {
            ErrMsg_VbfError(r, kvp.detail, kProc, 37);
            return restore(true);
        }
        // The page the container marks as current, for the check, the cut-out and the write.
        const int16_t page = kvp.currentPage > 0 ? kvp.currentPage : 1;
        if (vbfCheckKvp(&kvp, page) == 12) {
            im.progress(30);
            VbfCutData cut{};
            if (cutMode == 0)
                im.view.SetComment(kCommentCut);
            const int16_t r = vbfGetCutDatafromKvp(&kvp, page, 0, &cut, cutMode, "");
            im.view.SetComment(kCommentLoad);
            const int16_t w = cutAndWrite(r, cut);
            // Closed before the result is looked at, so that success and failure both release the
            // container.
            vbfCloseKvp(&kvp);
            if (w)
                return w;
            im.progress(90);
        } else {
            im.progress(30);
            if (int16_t r = vbfCreateG4TIFFfromKvp(&kvp, page, target.c_str(), 0)) {
                ErrMsg_VbfError(r, kvp.detail, kProc, 38);
                vbfCloseKvp(&kvp);
                return restore(true);
            }
            im.progress(80);
            vbfCloseKvp(&kvp);
            im.progress(90);
        }
    } else {
        VbfImageInfo info{};
        if (ImageLoadCheck(path.c_str(), &info) == 12) {
            VbfCutData cut{};
            if (cutMode == 0)
                im.view.SetComment(kCommentCut);
            const int16_t r = vbfGetCutDatafromPath(path.c_str(), 0, &cut, cutMode, "");
            im.view.SetComment(kCommentLoad);
            if (int16_t w = cutAndWrite(r, cut))
                return w;
        } else {
            im.progress(30);
            if (int16_t r = CreateG4TIFFfromPath(target.c_str(), path.c_str())) {
                ErrMsg_VbfError(r, 0, kProc, 39);
                return restore(true);
            }
        }
        im.progress(90);
    }
    vbfSetKvpInfo(target.c_str(), cardId, name.c_str(), GetKvpTimeToId(cardId), GetKvpTimeNow());
    // The backup is kept until the new image is written, because restore needs it up to then.
    if (!backup.empty())
        FileIo_Kill(backup);
    im.progress(95);
    KpDB_DataFldSetUpdDate(im.list, cardId, dateText(false), dateText(true));
    im.progress(99);
    return 0;
}

// What the caller reads to decide whether the source may go: the pages not stored, and whether
// every page of it was.
void notePages(const Import& im)
{
    // Three pages with the second one skipped give the list {2} and false. Without pages the list
    // is empty too, so the test for pages above 0 keeps that case from passing as fully stored.
    LoadPagesNotStored.clear();
    for (int16_t p = 1; p <= im.pages; ++p)
        if (!im.stored[size_t(p)])
            LoadPagesNotStored.push_back(p);
    LoadAllPagesStored = im.pages > 0 && LoadPagesNotStored.empty();
}

} // namespace

ImportMenus ImportMenusOf(const NinMainWindow& window)
{
    ImportMenus m;
    m.imageCut = window.imageCutChecked();
    m.scanBoth = window.scanBothChecked();
    m.faceShown = window.faceChecked();
    return m;
}

int16_t LoadImgPathDataAddNewPrg2(KpDbDataFld& list, int32_t& cardId, const std::string& foldKey,
                                  const std::string& sourcePath, int16_t mode, int16_t& count, int16_t scanFlag,
                                  LoadFormView& progress, const ImportMenus& menus)
{
    const int16_t cutMode = menus.imageCut ? 0 : 2;
    const bool bothSides = scanFlag == 1 && menus.scanBoth;
    // Initialised by position, so the values must follow the order of the fields in Import.
    Import im{list, foldKey, progress, 0, -1, 0, {}, {}};
    count = 0;
    LoadPagesNotStored.clear();
    LoadAllPagesStored = false;
    try {
        const bool container = isContainer(sourcePath);
        im.progress(5);
        if (mode == -2 || mode == -3)
            return modeNoImage(im, count);
        // A replacement needs no free place, so it comes before the test for a full folder. Like
        // the modes without an image it calls no begin, so its page results stay empty and false.
        if (mode == 1)
            return modeReplace(im, cardId, sourcePath, container, cutMode, menus.faceShown, count);
        // A full folder is a full folder: 2520, not the general failure.
        if (im.full()) {
            ErrMsg_Show(2520, 1, kProc);
            return 1;
        }
        im.progress(10);
        const int16_t r = container ? modeAddContainer(im, sourcePath, cutMode, bothSides, count)
                                    : modeAddImage(im, sourcePath, cutMode, count);
        notePages(im);
        return r;
    } catch (const std::exception& e) {
        // Pages and cards stored before the exception still count. The list goes to its last
        // record here, not to the first new one as in finish.
        notePages(im);
        ErrMsg_VbError(dynamic_cast<const std::bad_alloc*>(&e) ? 7 : 5, kProc, 99);
        ErrMsg_Show(2506, 99, kProc);
        count = im.added;
        if (KpDB_DataFldMove(list, "MoveLast", 0) != 0)
            return -2;
        return -1;
    }
}

int16_t Load_IMG(LoadFormView& progress, const ImportMenus& menus)
{
    LoadCount = 0;
    // The request globals must be set before this call; LoadCount is passed by reference and
    // afterwards holds the number of cards added.
    return LoadImgPathDataAddNewPrg2(CurDataFld, LoadCardId, LoadFoldKey, LoadImagePath, LoadKind, LoadCount,
                                     LoadScanned, progress, menus);
}
