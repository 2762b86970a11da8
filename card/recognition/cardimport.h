#pragma once
// The import of card images into card records: cards from image files, page containers and
// scans (with automatic cut-out and the back of each card from the next page of a two-sided
// scan), the replacement of a card's face or back image, and cards without an image. It runs
// from the timer of the load progress form, whose bar and comment it moves.
//
// Every image kept is a single-page G4 TIFF beside the card database, written first to a work
// file "~KVnnn.kbk" and renamed to the card's face image name once the record exists. A rename
// that fails takes the new record back, removes the work file and shows 2506; a failed TIFF write
// removes its work file. In mode 1 the old image is first renamed to ".kbk" and put back when
// anything fails.

#include <cstdint>
#include <string>
#include <vector>

struct KpDbDataFld;
class LoadFormView;
class NinMainWindow;

// The states of the File and View menus the import reads when it starts.
struct ImportMenus {
    bool imageCut = true;  // mnuNin_F_ImageCut checked: cut-out mode 0, else 2
    bool scanBoth = false; // mnuNin_F_ScanBoth checked
    bool faceShown = true; // mnuNin_V_Face(0) checked; else the back is shown
};
ImportMenus ImportMenusOf(const NinMainWindow& window);

// mode 0 add cards from the source; 1 replace the image of the side shown of card cardId;
// -2 / -3 one card without an image. Results: 0 done (count = cards added); 1 nothing done;
// -1 a run-time failure ended it; -2 the list could not be moved afterwards.
int16_t LoadImgPathDataAddNewPrg2(KpDbDataFld& list, int32_t& cardId, const std::string& foldKey,
                                  const std::string& sourcePath, int16_t mode, int16_t& count, int16_t scanFlag,
                                  LoadFormView& progress, const ImportMenus& menus);

// The request of an image job of the load form, beside LoadKind (the mode) and LoadFoldKey of
// card/database: the card whose image is replaced, the source, the cards added, the scan flag.
extern int32_t LoadCardId;
extern std::string LoadImagePath;
extern int16_t LoadCount;
extern int16_t LoadScanned;
// After an import that adds cards (mode 0): the source's pages (from 1) whose cards were not all
// stored (failed, unusable, or not reached after a failure), and whether every page was stored.
// A source that is to be deleted after the import (a scan, a file handed over for deletion) is
// deleted only in the latter case.
extern std::vector<int16_t> LoadPagesNotStored;
extern bool LoadAllPagesStored;

// The image job as a host's LoadImages runs it: the import on the main card list with the
// request values.
int16_t Load_IMG(LoadFormView& progress, const ImportMenus& menus);
