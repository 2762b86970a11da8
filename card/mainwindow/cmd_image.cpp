// The card image view's commands (回転, 鏡像反転, 表面/裏面) and the recognition rectangle the user
// drags on the card picture.

#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/imagerect.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/database/kpdb_base.h"
#include "card/frame/errmsg.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/cardstore.h"
#include "card/recognition/imagerecord.h"
#include "card/recognition/imageview.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/recogrun.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"

using namespace kv::ui::forms;

namespace {

// Turns and mirrors the shown card image, switches between the card's two sides, and lets the user
// drag the rectangle whose text is to be recognised. NinImageCommand_Run picks the menu command by
// name, while NinImageView_Install ties the mouse handlers to the card picture and its frame.
// Press, move and release share g_rect, and the drag's result stays in the shpNin_RecogRect shape
// itself: its place, its visibility and its tag. NinImageView_Install has to run before
// NinImageStartPanel_Install, which relies on the frame's resize handler to centre the start
// panel.
constexpr const char* kTurnProc = "mnuNin_E_T_Rate_Click";
constexpr const char* kMirrorProc = "mnuNin_E_M_Type_Click";
constexpr const char* kFaceProc = "mnuNin_V_Face_Click";
constexpr int16_t kMsgNoMemory = 1001;
constexpr int16_t kMsgReadOnly = 2910;

// The drag of the recognition rectangle.
struct RectDrag {
    // Set by presses on the picture and on the frame alike; the double-click handler is given no
    // button and reads it here.
    int button = 0;
    // The corner where the drag began; -1 after a press on a gray or colour image, where no
    // rectangle is drawn.
    int32_t anchorX = -1, anchorY = -1;
    int32_t lastX = 0, lastY = 0;
    int16_t state = 0;   // 0 before any press, 1 pressed, 2 released
} g_rect;

// The rectangles lie in picture coordinates, so after a turn or mirror they would mark the wrong
// spot.
void hideRects(Form& f)
{
    for (const char* name : {"shpNin_CharRect", "shpNin_RecogRect", "shpNin_ItemRect"})
        if (Control* c = f.find(name))
            c->setVisible(false);
}

// The current field's candidates and item rectangle again, unless text is selected in it.
void showFieldAgain(Form& f)
{
    if (CurFieldIndex < 0)
        return;
    auto* box = f.findAs<kv5card::KvEdit>("txtNin_Khn_Text", CurFieldIndex);
    // One selected character still refreshes the candidates; two or more leave them as they are.
    if (box && box->selLength() >= 2)
        return;
    try {
        KouhoBarSet(box ? box->selStart() : 0, CurFieldIndex);
    } catch (const std::exception&) {
    }
}

void turnImage(FrmNinshiki_Main& w, int index)
{
    NinBusy busy(kTurnProc);
    if (DbReadOnly != 0) {
        ErrMsg_Show(kMsgReadOnly, 0, kTurnProc);
        return;
    }
    // Quarter turns by menu index: 0 is one step back, 1 is a half turn, 2 is one step forward,
    // and another index asks for no turn.
    const int16_t step = index == 0 ? -1 : index == 1 ? 2 : index == 2 ? 1 : 0;
    hideRects(w.form());
    try {
        (void)CreateNinImage(step, NinZoomMode);
    } catch (const std::exception&) {
    }
    showFieldAgain(w.form());
}

void mirrorImage(FrmNinshiki_Main& w, int index)
{
    NinBusy busy(kMirrorProc);
    if (DbReadOnly != 0) {
        ErrMsg_Show(kMsgReadOnly, 0, kMirrorProc);
        return;
    }
    Form& f = w.form();
    hideRects(f);
    // The recognised characters' places belong to the front image as it was.
    if (BackShown == 0)
        RifClear();
    NinImageInf& r = NinImageRec;
    const NinImageSlot& deskewed = r.Slot[kDeskewedSlot];
    // The deskewed image serves only while it was made for the current turn; otherwise the slot of
    // that turn is taken. The mask keeps the index within 0 to 3, so a turn of 5 reads slot 1 and
    // -1 reads slot 3.
    const NinImageSlot* source = deskewed.Valid && deskewed.Turn == r.Turn ? &deskewed : &r.Slot[r.Turn & 3];
    if (!r.Loaded || !source->Valid)
        return;
    VbfMemory mirrored{};
    VbfImageInfo mirroredInfo{};
    // The mirror image goes into new memory, so a failure here leaves the record and the picture
    // as they were.
    if (Mirror(&source->Mem, &source->Info, &mirrored, &mirroredInfo, index) != 0) {
        ErrMsg_Show(kMsgNoMemory, 1, kMirrorProc);
        return;
    }
    // Freed only now because source points into this record; source must not be used below this
    // line.
    ImgInfFree(r);
    r.Mem = mirrored;
    r.Info = mirroredInfo;
    // Slot 0 (the image unturned) holds its own copy.
    VbfMemory copy{};
    if (!GetMemory(&copy, mirroredInfo.size) || CpyMemory(copy.address, mirrored.address, mirroredInfo.size) != 0) {
        ErrMsg_Show(kMsgNoMemory, 1, kMirrorProc);
        FreeMemory(&copy);
        // Nothing is left to draw from or store: the record is emptied and the start panel shown.
        ImgInfFree(r);
        r = NinImageInf{};
        EXE_ImageDispClear();
        return;
    }
    r.Slot[0].Valid = 1;
    r.Slot[0].Mem = copy;
    r.Slot[0].Info = mirroredInfo;
    // The info copied above still carries the address of the first block, so it is pointed at the
    // slot's own memory.
    r.Slot[0].Info.address = copy.address;
    r.Loaded = 1;
    // The mirrored pixels already include the turn they were taken at; keeping the old value would
    // apply it twice.
    r.Turn = 0;
    r.Error = 0;
    r.Changed = 1;
    try {
        (void)CreateNinImage2(0, NinZoomMode);
    } catch (const std::exception&) {
    }
    showFieldAgain(f);
}

void showSide(FrmNinshiki_Main& w, int index)
{
    NinBusy busy(kFaceProc);
    NinSurface& s = w.surface();
    // Side 0 is the front and 1 the back. The menu's check mark tells which side is on show, so
    // this test must come before FaceBackSet.
    if (index < 0 || index > 1 || s.checked("mnuNin_V_Face(" + std::to_string(index) + ")"))
        return;
    FaceBackSet(int16_t(index));
    // The side shown so far is stored before it is left when its image changed: in the combined
    // view as in the recognition view, so a turn or mirror made there is not lost.
    if ((ViewMode == 2 || ViewMode == 3) && ShownCardId != 0 && ShownCardId != -1) {
        int16_t mode = 0, unused1 = 0, flag = 0, side = int16_t(index);
        std::string unused2;
        // Handed over as a local, so nothing the call writes back can alter ShownCardId.
        int32_t id = ShownCardId;
        // With a read-only database a failed store does not hold the user on this side.
        if (EXE_DBEntryImage(mode, id, unused1, unused2, flag, side) == -1 && DbReadOnly == 0) {
            // Not stored: the changed side stays on show rather than be replaced.
            FaceBackSet(int16_t(1 - index));
            return;
        }
    }
    int16_t side = int16_t(index);
    (void)EXE_ImageDisp(ShownCardId, ShownCardFoldStr, side);
    const std::string ocrExec = NinButtonId(kNinToolBar2, "OCRExec");
    const std::string ocrAuto = NinButtonId(kNinToolBar2, "OCRAuto");
    if (index == 1) {
        for (const std::string& id : {std::string("mnuNin_R_Ninshiki"), std::string("mnuNin_R_NinLoop"), ocrExec, ocrAuto})
            s.setEnabled(id, false);
    } else if (ShownCardCount > 1 && (EngAutoRec != 0 || RecogLanguage == 0)) {
        s.setEnabled(ocrAuto, true);
        s.setEnabled("mnuNin_R_NinLoop", true);
    }
}

// Rectangles are drawn on one-bit images only; press and move both ask here.
bool grayOrColour()
{
    return NinImageRec.Info.bitsPerPixel > 1;
}

void rectPress(Form& f, int button, int x, int y)
{
    g_rect.button = button;
    // A right press leaves the existing rectangle alone, since its release may open the field list
    // for it.
    if (button != kLeftButton)
        return;
    Shape* rect = f.findAs<Shape>("shpNin_RecogRect");
    if (!rect)
        return;
    // The tag holds the index of the field the rectangle was last read into; a new rectangle has
    // none yet.
    rect->setTag("");
    if (grayOrColour()) {
        rect->move(-1, -1, 0, 0);
        g_rect.anchorX = g_rect.anchorY = -1;
        rect->setVisible(false);
    } else {
        rect->move(x, y, 0, 0);
        g_rect.anchorX = x;
        g_rect.anchorY = y;
        rect->setVisible(true);
    }
    // Starting from the pressed point makes rectMove ignore a move event that reports the same
    // position.
    g_rect.lastX = x;
    g_rect.lastY = y;
    g_rect.state = 1;
}

void rectMove(Form& f, int button, int x, int y)
{
    // Only a left press sets state 1, so moving with just the right button held changes nothing
    // after a finished drag.
    if ((button != kLeftButton && button != kRightButton) || grayOrColour() || g_rect.state != 1)
        return;
    if (x == g_rect.lastX && y == g_rect.lastY)
        return;
    Shape* rect = f.findAs<Shape>("shpNin_RecogRect");
    Control* picture = f.find("picNin_Meishi");
    Control* frame = f.find("picNin_Image");
    // The bar with W in its name serves the x axis and the one with H the y axis.
    auto* hBar = f.findAs<ScrollBar>("vsbNin_ImgWScrol");
    auto* vBar = f.findAs<ScrollBar>("vsbNin_ImgHScrol");
    if (!rect || !picture || !frame)
        return;
    // Limits one coordinate of the pointer and scrolls the picture when needed. Without a visible
    // bar the position passes through unchanged; with one, the helper supplies the new scroll
    // value, the clamped position and the position to compare the next move with.
    auto axis = [](ScrollBar* bar, int p, int visible, int32_t& last) {
        if (!bar || !bar->visible()) {
            last = p;
            return p;
        }
        const NinRectScroll s = NinRectAutoScroll(p, bar->value(), bar->max(), visible);
        last = s.last;
        bar->setValue(s.value);
        return s.clamped;
    };
    const int cx = axis(hBar, x, frame->width(), g_rect.lastX);
    const int cy = axis(vBar, y, frame->height(), g_rect.lastY);
    // The pointer may be on either side of the anchor, while the shape needs a start and a length,
    // so each axis is converted within the picture's size.
    const NinRectSpan h = NinRectAxis(g_rect.anchorX, cx, picture->width());
    const NinRectSpan v = NinRectAxis(g_rect.anchorY, cy, picture->height());
    rect->setVisible(false);
    rect->move(h.start, v.start, h.length, v.length);
    rect->setVisible(true);
}

void rectRelease(FrmNinshiki_Main& w, int button, int x, int y)
{
    Form& f = w.form();
    Shape* rect = f.findAs<Shape>("shpNin_RecogRect");
    if (!rect)
        return;
    // Returns before the state and the size test, so the rectangle stays for the field chosen from
    // the menu.
    if (button == kRightButton) {
        if (NinRectPopup(rect->visible(), rect->left(), rect->top(), rect->width(), rect->height(), x, y))
            if (Menu* items = f.findAs<Menu>("mnuNin_Item"))
                f.popupMenu(*items);
        return;
    }
    g_rect.state = 2;
    // The size is in pixels as shown, so the test for a too small rectangle needs the zoom mode.
    if (rect->visible() && !NinRectKept(rect->width(), rect->height(), NinZoomMode))
        rect->setVisible(false);
}

} // namespace

void NinImageView_Install(FrmNinshiki_Main& w)
{
    Form& f = w.form();
    Control* picture = f.find("picNin_Meishi");
    Control* frame = f.find("picNin_Image");
    if (!picture || !frame)
        return;
    // Created once as a child of the picture, so its coordinates are those the mouse handlers
    // receive.
    if (!f.find("shpNin_RecogRect")) {
        auto& rect = f.add<Shape>("shpNin_RecogRect", -1, picture);
        rect.setBorder(QColor(255, 0, 0), 1, 3);
        rect.setVisible(false);
    }
    // The handlers keep references to the window and its form, which must outlive these controls.
    picture->on.mouseDown = [&f](Control&, int button, int, int x, int y) { rectPress(f, button, x, y); };
    picture->on.mouseMove = [&f](Control&, int button, int, int x, int y) { rectMove(f, button, x, y); };
    picture->on.mouseUp = [&w](Control&, int button, int, int x, int y) { rectRelease(w, button, x, y); };
    // A press beside the card drops the rectangle.
    frame->on.mouseDown = [&f](Control&, int button, int, int, int) {
        g_rect.button = button;
        if (Control* r = f.find("shpNin_RecogRect"))
            r->setVisible(false);
    };
    frame->on.click = [&f](Control&) {
        if (Control* r = f.find("shpNin_RecogRect"))
            r->setVisible(false);
    };
    // A double click with the left button on the card goes back to the list it came from.
    auto back = [&w](Control&) {
        if (g_rect.button == kLeftButton)
            NinImageBackToList(w);
    };
    frame->on.dblClick = back;
    picture->on.dblClick = back;
    // The card picture never keeps the keyboard focus: it goes to the current field.
    auto toField = [&f](Control&) {
        if (f.isVisible())
            KoumokuSetFocus(f, CurFieldIndex, CardKoumokuTable());
    };
    frame->on.gotFocus = toField;
    picture->on.gotFocus = toField;
    // The start panel lies in the frame once the field panel is built; it stays centred there.
    frame->on.resize = [&f](Control& c) {
        // Half the spare room goes on each side: a 300 wide panel in a 400 wide frame starts at
        // 50.
        if (Control* start = f.find("ImgStartImage"))
            start->move((c.width() - start->width()) / 2, (c.height() - start->height()) / 2);
    };
}

void NinImageStartPanel_Install(FrmNinshiki_Main& w)
{
    Form& f = w.form();
    Control* start = f.find("ImgStartImage");
    if (!start)
        return;
    start->on.dblClick = [&w](Control&) { NinImageBackToList(w); };
    start->on.click = [&f](Control&) {
        if (f.isVisible())
            KoumokuSetFocus(f, CurFieldIndex, CardKoumokuTable());
    };
    // The frame may have had its last resize before the panel existed, so one is fired to centre
    // it now.
    if (Control* frame = f.find("picNin_Image"))
        frame->fireResize();
}

// Presses the toolbar button of the list view used before: SamenailView when PrevViewMode is not
// 0, else DetailsView. In view modes 0 and 1 it does nothing.
void NinImageBackToList(FrmNinshiki_Main& w)
{
    auto* bar = w.form().findAs<Toolbar>("tlbNin_ToolBar");
    if (!bar || ViewMode == 0 || ViewMode == 1)
        return;
    (void)bar->press(PrevViewMode != 0 ? "SamenailView" : "DetailsView");
}

// True means the name belongs here, even when the command was refused or failed; false means the
// name is none of these three.
bool NinImageCommand_Run(FrmNinshiki_Main& w, const std::string& name, int index)
{
    if (name == "mnuNin_E_T_Rate")
        turnImage(w, index);
    else if (name == "mnuNin_E_M_Type")
        mirrorImage(w, index);
    else if (name == "mnuNin_V_Face")
        showSide(w, index);
    else
        return false;
    return true;
}
