/*
 * Shows a card in the main window and clears it again. EXE_DataDisp replaces everything: it clears
 * the view, reads the card's fields, brings in the recognition data and then loads and draws the
 * image. EXE_ImageDisp exchanges only the image, for instance for the back side, and keeps the
 * fields. Both load through EXE_Image into the shared NinImageRec and draw through
 * showLoadedImage, after clearView has freed the previous image. The shown image's name and path,
 * the current field and the zoom are globals that outlive each call.
 */
#include "card/recognition/carddisplay.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_names.h"
#include "card/database/kpdb_record.h"
#include "card/frame/errmsg.h"
#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imagefiles.h"
#include "card/recognition/imageview.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/viewcommands.h"
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"

#include <QImage>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <filesystem>

// Saved at the start and put back by EXE_DataDisp and EXE_NoDataDisp, so the same field stays
// current from card to card.
int16_t CurFieldIndex = 0;
// Full path of the image on show. Clearing the view empties it, while ShownImageName stays.
std::string ShownImagePath;
// The front image's name as the card's record gives it, trimmed. It survives clearing the image,
// because NinSideFileName derives both sides from it.
std::string ShownImageName;
// 0 until the first image has been loaded, then -1. Later images keep the zoom in force instead of
// being fitted again.
int16_t ZoomFitted = 0;
int16_t LastImageTurn = 0;

namespace {

using namespace kv::ui::forms;

constexpr int16_t kDisplayReadReport = 0;

// FileIo_Exists lists the folder to find a spelling that differs in case; a card's files are
// nearly always found under their own spelling, which one status call settles.
bool cardFileExists(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path p(path);
    const std::string name = p.filename().string();
    std::error_code ec;
    // The error_code form reports a missing or unreachable path without throwing.
    const auto st = fs::status(p, ec);
    // Folders, names starting with a dot and names containing * or ? aren't settled here;
    // FileIo_Exists decides about them.
    if (!ec && fs::exists(st) && !fs::is_directory(st) && !name.empty() && name[0] != '.' &&
        name.find_first_of("*?") == std::string::npos)
        return true;
    return FileIo_Exists(path);
}

// Gives null when the main form doesn't exist, so each caller tests the pointer and does nothing
// in that case.
template <class T>
T* displayControl(const char* name)
{
    Form* f = NinViewForm();
    return f ? f->findAs<T>(name) : nullptr;
}

void setVisibleOf(const char* name, bool v)
{
    if (Control* c = displayControl<Control>(name))
        c->setVisible(v);
}

void setEnabledOf(const char* name, bool v)
{
    if (Control* c = displayControl<Control>(name))
        c->setEnabled(v);
}

void statusPanel(int panel, const std::string& text)
{
    if (auto* s = displayControl<StatusBar>("stbNin_Status"))
        s->setPanelText(panel, text);
}

std::string trimmed(const std::string& s)
{
    std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The commands take -1 for on and 0 for off.
void imgCmd(bool on, int16_t group)
{
    int16_t e = on ? -1 : 0;
    ImgCmdEnable(e, group);
}

// Hides the rectangles and the canvas and frees the image; `whole` also empties the fields and
// the recognition data (`forCard`: the field boxes are emptied as the card's values come, or by
// KoumokuClearPending).
void clearView(bool whole, bool forCard = false)
{
    // Each step catches its own exceptions, so a control that fails can't keep the image from
    // being freed or the path from being emptied.
    auto step = [](auto fn) {
        try {
            fn();
        } catch (const std::exception&) {
        }
    };
    if (whole) {
        step([&] {
            if (forCard)
                KoumokuAllClearForCard(CardKoumokuTable());
            else
                KoumokuAllClear(CardKoumokuTable());
        });
        step([] {
            statusPanel(2, "");
            statusPanel(1, "");
        });
    }
    step([] { statusPanel(3, ""); });
    step([] {
        setVisibleOf("shpNin_CharRect", false);
        setVisibleOf("shpNin_ItemRect", false);
    });
    if (whole) {
        // The candidate panels and recognition data go along with the fields; when only the image
        // is cleared they stay, as the fields do.
        step([] { KouhoPanelsHide(); });
        step([] { RifClear(); });
    }
    LastImageTurn = 0;
    // Must come before the next image is loaded into the same record, since EXE_Image overwrites
    // the block handles without freeing them.
    step([] { ImgInfFree(NinImageRec); });
    // This is a copy of slot 0's description, block address included, so it is emptied once the
    // blocks are gone.
    NowImageInfo = VbfImageInfo{};
    step([] {
        setVisibleOf("shpNin_CharRect", false);
        setVisibleOf("shpNin_ItemRect", false);
        setVisibleOf("picNin_Meishi", false);
        if (auto* r = displayControl<Shape>("shpNin_RecogRect")) {
            r->setTag("");
            r->setVisible(false);
        }
        if (auto* canvas = displayControl<PictureBox>("picNin_Meishi"))
            canvas->setPicture(QImage());
        setVisibleOf("ImgStartImage", false);
    });
    ShownImagePath.clear();
}

// Brings NinZoomMode into 0..4 and sets the menus and buttons to match. 0 is the largest view: at
// 0 only zooming out is enabled, at 4 only zooming in, between them both.
void zoomCommandStates()
{
    if (NinZoomMode <= 0)
        NinZoomMode = 0;
    if (NinZoomMode >= 4)
        NinZoomMode = 4;
    const bool up = NinZoomMode > 0, down = NinZoomMode < 4;
    if (Form* f = NinViewForm()) {
        if (auto* m = f->findAs<Menu>("mnuNin_V_Zoom", 0))
            m->setEnabled(up);
        if (auto* m = f->findAs<Menu>("mnuNin_V_Zoom", 1))
            m->setEnabled(down);
        if (auto* t = f->findAs<Toolbar>("tlbNin_ToolBar2")) {
            t->setButtonEnabled("SizeUp", up);
            t->setButtonEnabled("SizeDown", down);
        }
    }
}

// The palette picture of a colour image: loaded onto the canvas, then deleted.
void takePalette(const std::string& palettePath)
{
    // An empty path means the image had no palette picture, and there is nothing to load or
    // delete.
    if (palettePath.empty())
        return;
    if (auto* canvas = displayControl<PictureBox>("picNin_Meishi"))
        canvas->setPicture(QImage(QString::fromStdString(palettePath)));
    // The picture has been read into the canvas by now. It is deleted even when there was no
    // canvas to take it.
    FileIo_Kill(palettePath);
}

// After a successful load: the description, the commands, the first zoom fit and the drawing.
// True when drawn.
bool showLoadedImage()
{
    NowImageInfo = NinImageRec.Slot[0].Info;
    imgCmd(true, 0);
    setVisibleOf("ImgStartImage", false);
    if (ZoomFitted == 0) {
        // The sizes travel as 16-bit numbers. An image 40000 pixels wide is passed as 32767; an
        // unchecked cast would make it negative.
        if (auto* view = displayControl<PictureBox>("picNin_Image"))
            NinZoomMode = ImgZoomFit(int16_t(view->width()), int16_t(view->height()),
                                     int16_t(std::min(NinImageRec.Info.width, 32767)),
                                     int16_t(std::min(NinImageRec.Info.height, 32767)));
        // Set only after the fit, so from now on the user's own zoom is kept.
        ZoomFitted = -1;
    }
    // Runs before drawing because it also limits NinZoomMode, the value CreateNinImage is given.
    zoomCommandStates();
    return CreateNinImage(0, NinZoomMode) == 0;
}

} // namespace

// Side 1 is the back, and any other value gives the front. With no image name on show, the name is
// looked up by card number instead.
std::string NinSideFileName(int32_t cardId, int16_t side)
{
    if (ShownImageName.empty())
        return GetImageFileNameFB(cardId, side);
    return side == 1 ? GetBackFileName(ShownImageName) : ShownImageName;
}

std::string GetStrCopyLen(const std::string& text, int16_t byteCount)
{
    // The text travels as CP932 through a 260-byte buffer.
    const std::size_t limit = std::size_t(std::clamp<int>(byteCount, 0, 259));
    auto cut = kv::text::cutToCp932Bytes(text, limit);
    // The text ends at the first NUL within the cut, as a C string would.
    if (cut)
        return std::string(kv::text::untilNul(*cut));
    // Used when the cut gives no result: the original text is then shortened to the part that fits
    // the same limit.
    return text.substr(0, kv::text::fitCp932Bytes(text, limit));
}

// Loads a file into the record and makes slot 0 its unturned image. Returns 0, or -1 after a
// message has been shown. The caller must have freed the record's former image and must pass
// palettePath on to takePalette.
int16_t EXE_Image(NinImageInf& record, const std::string& path, std::string& palettePath)
{
    // Emptied first, so a failed load doesn't hand back the palette of an earlier image.
    palettePath.clear();
    try {
        // The last four characters decide the loader, whatever their case: a01.kvp gives .KVP. A
        // path shorter than that is compared whole and goes to the general loader.
        std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : path;
        for (char& c : ext)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        // Declared before the choice of loader because the error message reads its detail; with
        // the general loader it stays 0.
        VbfKvpFile container{};
        int16_t rc;
        if (ext == ".KVP" || ext == ".KIM" || ext == ".SAC")
            rc = ImageLoadPathKvp(path.c_str(), &container, &record.Mem, &record.Info, &record.Mem2, 0);
        else
            rc = ImageLoadPath(path.c_str(), &record.Mem, &record.Info, &record.Mem2);
        if (rc != 0) {
            ErrMsg_VbfError(rc, container.detail, "ImageLoadPathKvp", 1);
            record.Error = 1;
            return -1;
        }
        // A file that states no resolution is treated as 400.
        if (record.Info.resolution == 0)
            record.Info.resolution = 400;
        // Only an image of more than one bit per pixel with a colour table gets a palette picture.
        // If writing it fails, palettePath stays empty and the load still succeeds.
        if (record.Info.bitsPerPixel > 1 && record.Info.colorEntries > 0 && record.Info.colorTable != 0) {
            const std::string pal = trimmed(InstallDir) + "/kpcpal.bmp";
            if (CreateBitmap5x5(&record.Info, pal.c_str()) != 0)
                palettePath = pal;
        }
        // The image unturned is the loaded image itself: no command changes an image's pixels
        // in place (turns, mirroring and deskewing make new blocks), so slot 0 shares the loaded
        // block and ImgInfFree frees it once.
        NinImageSlot& s0 = record.Slot[0];
        s0.Mem = record.Mem;
        record.Loaded = 1;
        record.Turn = 0;
        // Copied after the resolution has been filled in, so the slot has it too; the address is
        // then taken from the slot's own block.
        s0.Info = record.Info;
        s0.Info.address = s0.Mem.address;
        s0.Valid = 1;
        record.Error = 0;
        NinImageRec.Changed = 0;
        return 0;
    } catch (const std::exception&) {
        ErrMsg_VbError(5, "EXE_Image", 1);
        return -1;
    }
}

void EXE_Clear() { clearView(true); }
void EXE_ImageDispClear() { clearView(false); }

// Returns 0 when the card is shown, with or without an image, and -1 when its record can't be read
// or its image can't be loaded or drawn. In the image case the fields are already filled and stay.
int16_t EXE_DataDisp(int32_t cardId, const std::string& foldStr)
{
    try {
        const int16_t field = CurFieldIndex;
        FaceBackSet(0);
        // The field boxes take the card's values in place of the shown card's: those the card
        // gives none are emptied before anything else is shown or reported.
        struct EmptyTheRest {
            // Covers the ways out by exception, where the direct calls below may not have been
            // reached. Its own exceptions are caught because one leaving a destructor would end
            // the program.
            ~EmptyTheRest()
            {
                try {
                    KoumokuClearPending();
                } catch (const std::exception&) {
                }
            }
        } emptyTheRest;
        clearView(true, true);
        KoumokuTable& table = CardKoumokuTable();
        if (int16_t st = KpDB_FoldDataFldCheck(CurDataFld, foldStr, cardId, ShownCardCount, ShownCardPos)) {
            KoumokuClearPending();
            KpDB_ErrMsg(kDisplayReadReport, st, int16_t(DbLastError), "KpDB_FoldDataFldCheck", 1);
            imgCmd(false, 0);
            return -1;
        }
        std::string image;
        // The status is kept aside so the leftover boxes are emptied on success and failure alike
        // before it is looked at.
        const int16_t current = KpDb_DataFldCurrent(CurDataFld, cardId, table, image);
        KoumokuClearPending();
        if (int16_t st = current) {
            KpDB_ErrMsg(kDisplayReadReport, st, int16_t(DbLastError), "KpDb_DataFldCurrent", 1);
            imgCmd(false, 0);
            return -1;
        }
        NinFieldsShownFor(cardId);
        imgCmd(true, 2);
        // Trimmed before the test, so a name of nothing but blanks counts as a card without an
        // image.
        ShownImageName = trimmed(image);
        const std::string path = ShownImageName.empty() ? std::string() : KpDB_DbDirFileName(ShownImageName);
        // Put back here because the candidate bar and the status line below are set for this
        // field.
        CurFieldIndex = field;

        const std::string rif = GetRifFileName(path);
        // With a recognition mode set, the file is read directly, and only when that fails is it
        // looked for under another spelling. With mode 0 an existing file is deleted instead of
        // loaded.
        if (const int16_t mode = RifModeOf(KpcardIni.RecogSv); !rif.empty() && mode != 0) {
            // A file that reads exists: only one that cannot be read is looked for.
            if (auto bytes = kv::fileops::readFile(rif))
                RifLoadRead(mode, table, rif, *bytes);
            else if (cardFileExists(rif))
                RifLoad(mode, table, rif);
        } else if (!rif.empty() && cardFileExists(rif)) {
            FileIo_Kill(rif);
        }
        KouhoBarSet(0, CurFieldIndex);
        // Set before loading, so the status line names the image even when it then fails to load.
        ShownImagePath = path;
        if (Form* f = NinViewForm()) {
            StatusItemSet(*f, CurFieldIndex, table);
            StatusImageSet(*f, ShownImagePath);
        }
        // Tells a card without an image, which is a success, from one whose image couldn't be
        // shown; both end in the same empty view below.
        bool failed = false;
        if (!path.empty()) {
            std::string palette;
            if (EXE_Image(NinImageRec, path, palette) == 0) {
                // Before the drawing, since the palette picture is put on the same canvas.
                takePalette(palette);
                if (showLoadedImage()) {
                    setEnabledOf("picNin_Kihon", true);
                    return 0;
                }
            } else {
                takePalette(palette);
            }
            failed = true;
        }
        // Reached when nothing was drawn: the image commands go off and the start picture takes
        // the image's place.
        imgCmd(false, 1);
        setVisibleOf("ImgStartImage", true);
        setEnabledOf("picNin_Kihon", true);
        FaceBackSet(-1);
        if (Form* f = NinViewForm())
            KoumokuSetFocus(*f, CurFieldIndex, table);
        return failed ? -1 : 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Exchanges the image and leaves the field boxes alone. Returns 0 when the image is drawn or there
// is no file for this side, and -1 when a file exists but can't be shown.
int16_t EXE_ImageDisp(int32_t cardId, const std::string& /*foldStr*/, int16_t& side)
{
    try {
        bool faceIsNew = false;
        // -1 asks for the front as a new image. The caller's variable is set to 0, so it holds a
        // real side afterwards.
        if (side == -1) {
            side = 0;
            faceIsNew = true;
        }
        // Empties the path but not ShownImageName, which the next line needs to find the file of
        // the side.
        EXE_ImageDispClear();
        const std::string name = trimmed(NinSideFileName(cardId, side));
        if (faceIsNew) {
            // A new front makes the recognition data out of date, so it is dropped from memory and
            // its file deleted, and a later display of the card won't load it again.
            RifClear();
            const std::string rif = GetRifFileName(KpDB_DbDirFileName(name));
            if (!rif.empty())
                FileIo_Kill(rif);
        }
        // Keeps a missing file, which returns 0, apart from one that is there but won't load or
        // draw.
        bool existed = false;
        if (!name.empty()) {
            const std::string path = KpDB_DbDirFileName(name);
            if (cardFileExists(path)) {
                existed = true;
                std::string palette;
                const bool loaded = EXE_Image(NinImageRec, path, palette) == 0;
                takePalette(palette);
                if (loaded && showLoadedImage()) {
                    setEnabledOf("picNin_Kihon", true);
                    KouhoBarSet(0, CurFieldIndex);
                    // Unlike in EXE_DataDisp, the path is set only once the image is drawn; on
                    // failure both it and the status line are left empty.
                    ShownImagePath = path;
                    if (Form* f = NinViewForm())
                        StatusImageSet(*f, ShownImagePath);
                    return 0;
                }
            }
        }
        imgCmd(false, 1);
        ShownImagePath.clear();
        if (Form* f = NinViewForm())
            StatusImageSet(*f, "");
        // Only for the front; a missing back leaves the face and back setting as it is.
        if (side == 0)
            FaceBackSet(-1);
        setVisibleOf("ImgStartImage", true);
        setEnabledOf("picNin_Kihon", true);
        return existed ? -1 : 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Empties the whole view when there is no card to show. Mode 1 shows the start picture and
// disables picNin_Kihon; any other mode hides the picture and leaves picNin_Kihon as it was.
void EXE_NoDataDisp(int16_t mode)
{
    const int16_t field = CurFieldIndex;
    auto step = [](auto fn) {
        try {
            fn();
        } catch (const std::exception&) {
        }
    };
    // The tool bars are off while the view is being emptied. Because each step catches its own
    // errors, a failure in between still reaches the step that turns them on again.
    step([] {
        setEnabledOf("picNin_ToolBar", false);
        setEnabledOf("picNin_ToolBar2", false);
    });
    step([] { EXE_Clear(); });
    step([] { imgCmd(false, 0); });
    step([&] {
        if (mode == 1) {
            setVisibleOf("ImgStartImage", true);
            setEnabledOf("picNin_Kihon", false);
        } else {
            setVisibleOf("ImgStartImage", false);
        }
        setEnabledOf("picNin_ToolBar", true);
        setEnabledOf("picNin_ToolBar2", true);
    });
    // Put back last, after every step that could have moved it.
    CurFieldIndex = field;
}

// Takes the image away but keeps the card's fields and recognition data, and leaves the window as
// for a card without an image.
void EXE_ImageClear()
{
    // Stands outside the try because clearView handles the errors of its own steps.
    clearView(false);
    try {
        imgCmd(false, 1);
        setVisibleOf("ImgStartImage", true);
        setEnabledOf("picNin_Kihon", true);
    } catch (const std::exception&) {
    }
    ShownImagePath.clear();
}
