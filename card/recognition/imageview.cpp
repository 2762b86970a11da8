/*
 * Draws the card image into a canvas that lies inside a viewport and is moved by two scroll bars.
 * A draw has SetNowBmp choose the orientation, which sets the record's Turn and NowImageInfo, then
 * lays out viewport, bars and canvas from that size, and last has KataHoseiBmpSet fetch or make
 * the bitmap and put it. The order matters, since later steps read what earlier ones left behind.
 * Resizing only repeats the layout with the canvas size already there. One shared area record
 * holds the controls, and NinImageAreaBuild must fill it before anything is drawn or resized.
 */
#include "card/recognition/imageview.h"

#include "card/frame/errmsg.h"
#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

NinImageInf NinImageRec;
VbfImageInfo NowImageInfo{};
int16_t NinZoomMode = 0;
int16_t RecgViewLeft = 0;

namespace {

using namespace kv::ui::forms;

NinImageArea g_area;

// SM_CXVSCROLL: the width of a vertical scroll bar.
int scrollBarExtent()
{
    if (QApplication::instance() && QApplication::style())
        return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return 16;
}

// The room for the image: A x B beside the split bar.
void availableArea(int& a, int& b)
{
    // The 6 is a margin of 3 on each side of the viewport. With the image on the right, a base
    // 1000 wide and a split bar 6 wide at 600 leave 1000 - 6 - 606 = 388.
    NinImageArea& x = g_area;
    if (RecgViewLeft == 1)
        a = x.cmdSizeBar->left() - 6;
    else
        a = x.picNin_Base->width() - 6 - (x.cmdSizeBar->left() + x.cmdSizeBar->width());
    b = x.cmdSizeBar->height();
}

void hideBars()
{
    g_area.vsbNin_ImgWScrol->setVisible(false);
    g_area.vsbNin_ImgHScrol->setVisible(false);
}

// Places viewport and bars by the layout; bar thickness t (0: as they are).
void applyLayout(const NinImageLayout& l, int left, int top, int t)
{
    NinImageArea& x = g_area;
    x.picNin_Image->move(left, top, l.viewWidth, l.viewHeight);
    ScrollBar& h = *x.vsbNin_ImgWScrol;
    ScrollBar& v = *x.vsbNin_ImgHScrol;
    const int ht = t > 0 ? t : h.height();
    const int vt = t > 0 ? t : v.width();
    h.setVisible(l.hBar);
    if (l.hBar) {
        h.move(left, top + l.viewHeight, l.viewWidth, ht);
        h.setRange(0, l.hMax);
        h.setSmallChange(l.hSmall);
        h.setLargeChange(l.hLarge);
    } else if (t > 0) {
        // A hidden bar still gets its thickness, because draw and NinImageResize read it back from
        // the control to judge and lay out the area.
        h.setHeight(t);
    }
    v.setVisible(l.vBar);
    if (l.vBar) {
        v.move(left + l.viewWidth, top, vt, l.viewHeight);
        v.setRange(0, l.vMax);
        v.setSmallChange(l.vSmall);
        v.setLargeChange(l.vLarge);
    } else if (t > 0) {
        v.setWidth(t);
    }
}

int16_t draw(int16_t turnStep, int16_t zoomMode, bool keepScroll, const char* procName)
{
    NinImageArea& x = g_area;
    try {
        ScrollBar& h = *x.vsbNin_ImgWScrol;
        ScrollBar& v = *x.vsbNin_ImgHScrol;
        const int oldH = keepScroll ? h.value() : 0;
        const int oldV = keepScroll ? v.value() : 0;
        PictureBox& canvas = *x.picNin_Meishi;
        canvas.setVisible(false);
        canvas.cls();
        h.setValue(0);
        v.setValue(0);
        const int t = scrollBarExtent();
        const int left = x.picNin_Image->left(), top = x.picNin_Image->top();
        int a = 0, b = 0;
        availableArea(a, b);
        if (a <= h.height() + 1)
            a = x.picNin_Image->width();
        if (b <= h.height() + 1)
            b = x.picNin_Image->height();
        if (NinImageRec.Loaded == 0 || NinImageRec.Error == 1) {
            x.picNin_Image->move(left, top, a, b);
            hideBars();
            return 0;
        }
        if (int16_t r = SetNowBmp(NinImageRec, turnStep, zoomMode)) {
            x.picNin_Image->move(left, top, a, b);
            hideBars();
            return r;
        }
        canvas.setBackColor(zoomMode == 0 ? QColor(255, 255, 255) : QColor(192, 192, 192));
        // Each zoom step halves the size and drops the remainder: at step 2 a width of 1601 gives
        // 1601 / 4 = 400.
        const int d = 1 << std::clamp<int>(zoomMode, 0, 4);
        const int w = NowImageInfo.width / d, hgt = NowImageInfo.height / d;
        const NinImageLayout l = NinImageLayoutFor(a, b, w, hgt, t);
        applyLayout(l, left, top, t);
        canvas.move(l.canvasLeft, l.canvasTop, w, hgt);
        VbfDrawInfo record{x.canvasId, x.canvasId, 0, 0, w, hgt, zoomMode, 0, {0, 0}};
        if (KataHoseiBmpSet(NowImageInfo, NinImageRec, record) != 0)
            return -2;
        // The range may have shrunk with another zoom or orientation, so the old position is held
        // to the new end: 300 with a maximum of 120 becomes 120. This needs the ranges and
        // visibility applyLayout has just set.
        if (keepScroll) {
            if (h.visible())
                h.setValue(std::min(oldH, h.max()));
            if (v.visible())
                v.setValue(std::min(oldV, v.max()));
        }
        canvas.setVisible(true);
        AftBitmap(&record);
        return 0;
    } catch (const std::exception&) {
        ErrMsg_Show(1001, 1, procName);
        return -2;
    }
}

// Scrolls only when the rectangle lies partly outside the viewport, and judges each direction by
// itself.
void rectScroll(Shape& rect)
{
    try {
        NinImageArea& x = g_area;
        ScrollBar& h = *x.vsbNin_ImgWScrol;
        ScrollBar& v = *x.vsbNin_ImgHScrol;
        if (!h.visible() && !v.visible())
            return;
        const PictureBox& canvas = *x.picNin_Meishi;
        if (v.visible() && canvas.height() > 0) {
            const int from = -canvas.top(), to = x.picNin_Image->height() - canvas.top();
            // The rectangle's centre is mapped in proportion to the bar's range, which keeps the
            // centre inside the viewport. For a canvas 1000 high with maximum 600, a rectangle at
            // 700 and 100 high gives 750 * 600 / 1000 = 450. The product is taken in 64 bits so
            // that it cannot overflow.
            if (rect.top() < from || rect.top() + rect.height() > to)
                v.setValue(int(int64_t(rect.top() + rect.height() / 2) * v.max() / canvas.height()));
        }
        if (h.visible() && canvas.width() > 0) {
            const int from = -canvas.left(), to = x.picNin_Image->width() - canvas.left();
            if (rect.left() < from || rect.left() + rect.width() > to)
                h.setValue(int(int64_t(rect.left() + rect.width() / 2) * h.max() / canvas.width()));
        }
    } catch (const std::exception&) {
        // A failed scroll leaves the view as it is.
    }
}

} // namespace

NinImageArea& NinImageAreaBuild(Form& form)
{
    NinImageArea& x = g_area;
    x.picNin_Base = &form.add<PictureBox>("picNin_Base");
    x.cmdSizeBar = &form.add<CommandButton>("cmdSizeBar", -1, x.picNin_Base);
    x.picNin_Image = &form.add<PictureBox>("picNin_Image", -1, x.picNin_Base);
    x.picNin_Meishi = &form.add<PictureBox>("picNin_Meishi", -1, x.picNin_Image);
    x.vsbNin_ImgWScrol = &form.add<ScrollBar>("vsbNin_ImgWScrol", -1, x.picNin_Base, false);
    x.vsbNin_ImgHScrol = &form.add<ScrollBar>("vsbNin_ImgHScrol", -1, x.picNin_Base, true);
    x.shpNin_CharRect = &form.add<Shape>("shpNin_CharRect", -1, x.picNin_Meishi);
    x.shpNin_ItemRect = &form.add<Shape>("shpNin_ItemRect", -1, x.picNin_Meishi);
    // The field's recognised area in magenta, the character at the caret in blue.
    x.shpNin_ItemRect->setBorder(QColor(255, 0, 255), 1);
    x.shpNin_CharRect->setBorder(QColor(0, 0, 255), 1);
    x.shpNin_CharRect->setVisible(false);
    x.shpNin_ItemRect->setVisible(false);
    x.picNin_Meishi->setVisible(false);
    x.vsbNin_ImgWScrol->setVisible(false);
    x.vsbNin_ImgHScrol->setVisible(false);
    // Gives the hidden bars their thickness at once, as a resize may come before the first draw
    // and reads it.
    x.vsbNin_ImgWScrol->move(0, 0, 100, scrollBarExtent());
    x.vsbNin_ImgHScrol->move(0, 0, scrollBarExtent(), 100);
    // Scrolling moves the canvas; it never redraws. A hidden bar does nothing.
    x.vsbNin_ImgHScrol->on.change = [](Control& c) {
        if (c.visible())
            g_area.picNin_Meishi->setTop(-static_cast<ScrollBar&>(c).value());
    };
    x.vsbNin_ImgWScrol->on.change = [](Control& c) {
        if (c.visible())
            g_area.picNin_Meishi->setLeft(-static_cast<ScrollBar&>(c).value());
    };
    if (x.canvasId)
        vbf::unregisterCanvas(x.canvasId);
    x.canvasId = vbf::registerCanvas(x.picNin_Meishi);
    return x;
}

NinImageArea& NinImageAreaOf()
{
    return g_area;
}

NinImageLayout NinImageLayoutFor(int a, int b, int w, int h, int t)
{
    NinImageLayout l;
    // Each bar takes room from the other direction, so one can force the other. In an area of 500
    // x 400 with bars 16 thick, an image of 490 x 600 needs the vertical bar, which leaves 484 of
    // width, so it needs the horizontal one too.
    l.hBar = w > a || (h > b && w > a - t);
    l.vBar = h > b || (w > a && h > b - t);
    l.viewWidth = l.vBar ? a - t : a;
    l.viewHeight = l.hBar ? b - t : b;
    if (l.hBar) {
        // Here the image is wider than the view, so the maximum is at least 1. Adding 1 keeps the
        // steps above 0 for short ranges: 490 - 484 = 6 gives steps of 1 and 1.
        l.hMax = w - l.viewWidth;
        l.hSmall = l.hMax / 20 + 1;
        l.hLarge = l.hMax / 10 + 1;
    } else {
        l.canvasLeft = (l.viewWidth - w) / 2;
    }
    if (l.vBar) {
        l.vMax = h - l.viewHeight;
        l.vSmall = l.vMax / 20 + 1;
        l.vLarge = l.vMax / 10 + 1;
    } else {
        l.canvasTop = (l.viewHeight - h) / 2;
    }
    return l;
}

// The turn step counts from the orientation now shown, so 0 redraws it; the scroll position starts
// again at 0.
int16_t CreateNinImage(int16_t turnStep, int16_t zoomMode)
{
    return draw(turnStep, zoomMode, false, "CreateNinImage");
}

int16_t CreateNinImage2(int16_t turnStep, int16_t zoomMode)
{
    return draw(turnStep, zoomMode, true, "CreateNinImage2");
}

void NinImageResize()
{
    NinImageArea& x = g_area;
    int a = 0, b = 0;
    availableArea(a, b);
    ScrollBar& h = *x.vsbNin_ImgWScrol;
    ScrollBar& v = *x.vsbNin_ImgHScrol;
    // Unlike a draw, a resize has no fallback size: an area too small to hold more than a bar
    // leaves everything as it was.
    if (a <= 0 || b <= 0 || a <= h.height() + 1 || b <= h.height() + 1)
        return;
    const int left = RecgViewLeft == 1 ? 3 : x.cmdSizeBar->left() + x.cmdSizeBar->width() + 3;
    const int top = x.cmdSizeBar->top();
    const int t = h.height();
    const int oldH = h.value(), oldHMax = h.max(), oldV = v.value(), oldVMax = v.max();
    PictureBox& canvas = *x.picNin_Meishi;
    const NinImageLayout l = NinImageLayoutFor(a, b, canvas.width(), canvas.height(), t);
    applyLayout(l, left, top, 0);
    if (l.hBar) {
        // Keeps the relative position: 50 of 200 becomes 25 when the new maximum is 100. With an
        // old maximum of 0 there was no position to keep, so the start is used.
        const int value = oldHMax > 0 ? int(int64_t(oldH) * l.hMax / oldHMax) : 0;
        h.setValue(value);
        canvas.setLeft(-value);
    } else {
        h.setValue(0);
        canvas.setLeft(l.canvasLeft);
    }
    if (l.vBar) {
        const int value = oldVMax > 0 ? int(int64_t(oldV) * l.vMax / oldVMax) : 0;
        v.setValue(value);
        canvas.setTop(-value);
    } else {
        v.setValue(0);
        canvas.setTop(l.canvasTop);
    }
}

int16_t ImgZoomFit(int16_t vw, int16_t vh, int16_t iw, int16_t ih)
{
    // The image must be strictly smaller than the view in both directions: 1600 x 1000 in 500 x
    // 400 fails at 800 x 500 and fits at 400 x 250, so the step is 2. Step 4 is the answer even
    // when the image does not fit then.
    for (int16_t k = 0; k <= 3; ++k)
        if (iw / (1 << k) < vw && ih / (1 << k) < vh)
            return k;
    return 4;
}

void CharRectScroll()
{
    if (g_area.shpNin_CharRect)
        rectScroll(*g_area.shpNin_CharRect);
}

void ItemRectScroll()
{
    if (g_area.shpNin_ItemRect)
        rectScroll(*g_area.shpNin_ItemRect);
}

void ImgInfFree(NinImageInf& r)
{
    if (r.Loaded != 0) {
        // Slot 0 may share the loaded block: it is freed once.
        const int32_t loaded = r.Mem.handle;
        FreeMemory(&r.Mem);
        FreeMemory(&r.Mem2);
        for (NinImageSlot& s : r.Slot) {
            if (!s.Valid)
                continue;
            // Compared with the copy of the handle taken before the loaded block was freed.
            if (s.Mem.handle != loaded)
                FreeMemory(&s.Mem);
            for (int32_t& bm : s.Bmp)
                if (bm != 0)
                    DeleteBitmapHdl(bm);
        }
    }
    r = NinImageInf{};
}

int16_t SetNowBmp(NinImageInf& r, int16_t turnStep, int16_t)
{
    if (r.Loaded == 0)
        return 1;
    int o = r.Turn + turnStep;
    // C++ keeps the sign of a remainder, hence the second step: orientation 0 turned by -1 gives
    // -1, then 3.
    o = ((o % 4) + 4) % 4;
    NinImageSlot& deskewed = r.Slot[kDeskewedSlot];
    const VbfImageInfo* source = nullptr;
    // The deskewed image, where it belongs to the wanted orientation, takes precedence over the
    // plain turned one.
    if (deskewed.Valid && deskewed.Turn == o) {
        source = &deskewed.Info;
    } else {
        NinImageSlot& s = r.Slot[o];
        // A turned image is made on first need and from the image as loaded, so turns do not build
        // on each other. Valid is set only after success, which keeps ImgInfFree off a block that
        // was not made.
        if (!s.Valid) {
            if (CreateTurnBitmap(0, g_area.canvasId, int16_t(o), &s.Mem, &s.Info, &r.Mem, &r.Info) == 0) {
                ErrMsg_Show(1001, 1, "SetNowBmp");
                return -2;
            }
            s.Valid = 1;
        }
        source = &s.Info;
    }
    // Description and orientation change together and only after success, so a failed turn leaves
    // the data of the old view in place.
    NowImageInfo = *source;
    r.Turn = int16_t(o);
    return 0;
}

int16_t KataHoseiBmpSet(const VbfImageInfo& info, NinImageInf& r, VbfDrawInfo& d)
{
    // Picks the same slot as SetNowBmp did, because Turn is already updated; info must describe
    // that slot, since a bitmap made from it is kept there.
    const bool deskewed = DeskewedIsShown(r);
    int32_t* cache = deskewed ? r.Slot[kDeskewedSlot].Bmp : r.Slot[r.Turn].Bmp;
    const int z = std::clamp<int>(d.zoom, 0, 4);
    if (cache[z] == 0) {
        const int32_t h = CreateBitmapHdl(d.window, int16_t(z), &info);
        if (h == 0) {
            ErrMsg_Show(1001, deskewed ? 1 : 2, "KataHoseiImgGet");
            return -2;
        }
        cache[z] = h;
    }
    d.bitmap = cache[z];
    if (PutBitmap(&d) == 0) {
        ErrMsg_Show(1001, 3, "KataHoseiImgGet");
        return -2;
    }
    return 0;
}
