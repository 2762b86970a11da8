#pragma once
// The recognition view's card image: the image area beside the field panel, drawn at five zoom
// steps (1 / 2^NinZoomMode of the image), its two scroll bars, re-layout when the window or the
// split bar moves, scrolling a highlighted rectangle into view, the first zoom step that fits,
// and the freeing of the card image record.
//
// Scrolling never redraws: it moves the persistent canvas inside the viewport. Display bitmaps
// are cached in the record per orientation and zoom step until the record is freed, so drawing
// an orientation and zoom again makes no new bitmap.

#include "card/recognition/imagerecord.h"

#include <cstdint>

namespace kv::ui::forms {
class Form;
class PictureBox;
class CommandButton;
class ScrollBar;
class Shape;
} // namespace kv::ui::forms

// The zoom step (0..4) and the side of the image area ([CARDCOMMON] RECGVIEW = 1: left).
extern int16_t NinZoomMode;
extern int16_t RecgViewLeft;

// The image area's controls of the main window, made by NinImageAreaBuild.
struct NinImageArea {
    kv::ui::forms::PictureBox* picNin_Base = nullptr;
    kv::ui::forms::CommandButton* cmdSizeBar = nullptr;
    kv::ui::forms::PictureBox* picNin_Image = nullptr;
    kv::ui::forms::PictureBox* picNin_Meishi = nullptr;
    kv::ui::forms::ScrollBar* vsbNin_ImgWScrol = nullptr; // horizontal, under the viewport
    kv::ui::forms::ScrollBar* vsbNin_ImgHScrol = nullptr; // vertical, right of the viewport
    kv::ui::forms::Shape* shpNin_CharRect = nullptr;
    kv::ui::forms::Shape* shpNin_ItemRect = nullptr;
    int32_t canvasId = 0; // the canvas's control id for the drawing record
};

// Makes the image-area controls on the main window (picNin_Base holding the rest) with the
// scroll bars' Change handlers; the main window calls it once and places picNin_Base and the
// split bar itself. The area stays valid while the form lives.
NinImageArea& NinImageAreaBuild(kv::ui::forms::Form& form);
NinImageArea& NinImageAreaOf();

// The scroll-bar decision and layout for an image of W x H in an area of A x B with bars t thick.
struct NinImageLayout {
    bool hBar = false, vBar = false;
    int viewWidth = 0, viewHeight = 0;
    int hMax = 0, hSmall = 0, hLarge = 0;
    int vMax = 0, vSmall = 0, vLarge = 0;
    int canvasLeft = 0, canvasTop = 0; // centred where there is no bar, else 0
};
NinImageLayout NinImageLayoutFor(int areaWidth, int areaHeight, int imageWidth, int imageHeight, int bar);

int16_t CreateNinImage(int16_t turnStep, int16_t zoomMode);
int16_t CreateNinImage2(int16_t turnStep, int16_t zoomMode);
void NinImageResize();
int16_t ImgZoomFit(int16_t viewWidth, int16_t viewHeight, int16_t imageWidth, int16_t imageHeight);
void CharRectScroll();
void ItemRectScroll();
void ImgInfFree(NinImageInf& record);
int16_t SetNowBmp(NinImageInf& record, int16_t turnStep, int16_t reserved);
int16_t KataHoseiBmpSet(const VbfImageInfo& info, NinImageInf& record, VbfDrawInfo& draw);
