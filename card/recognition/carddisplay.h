#pragma once
// Putting a card on the recognition view and taking it off: the record into the field panel,
// its recognition data (.rif by RECOGSV), its face or back image into the card image record and
// onto the canvas, the status bar and the command states; emptying the view or only its image.
//
// Image files follow the card's stored face name (ｲﾒｰｼﾞ) where it has one: the back and the
// recognition file are named from it, so cards whose face name is not derived from the id (a
// converted database) keep their back and .rif files; a card without a stored name uses the
// names derived from its id.

#include "card/recognition/imagerecord.h"

#include <cstdint>
#include <string>

extern int16_t CurFieldIndex;
extern std::string ShownImagePath;
// The shown card's stored face name (trimmed), "" when it has none.
extern std::string ShownImageName;
extern int16_t ZoomFitted;
extern int16_t LastImageTurn;

int16_t EXE_DataDisp(int32_t cardId, const std::string& foldStr);
int16_t EXE_ImageDisp(int32_t cardId, const std::string& foldStr, int16_t& side);
int16_t EXE_Image(NinImageInf& record, const std::string& path, std::string& palettePath);
void EXE_Clear();
void EXE_ImageDispClear();
void EXE_NoDataDisp(int16_t mode);
void EXE_ImageClear();
// The text cut to at most byteCount CP932 bytes without splitting a character.
std::string GetStrCopyLen(const std::string& text, int16_t byteCount);

// The file name (in the database folder) of the shown card's side: the stored face name, its
// back name, or the id-derived names when the card has no stored name.
std::string NinSideFileName(int32_t cardId, int16_t side);
