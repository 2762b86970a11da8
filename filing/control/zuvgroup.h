#pragma once
// CZuvGroup: the folder view's page-level file operations. This file's part: grouping several
// filed files (or chosen pages of them) into one new multi-page TIFF file, and its undo. The
// rows of the member pages (thumbnail, attributes, feature blob, keywords) move to the new file
// and back on undo.
//
// Safety: before anything changes every member is backed up by a verified copy in the private
// undo folder (fileops::makeVerifiedBackup); a failed backup ends the operation with nothing
// changed. The new file is built beside its target, checked, and renamed into place; members are
// deleted only after that. A target name taken by a file that is not a member is never replaced:
// the new file takes the first free name ("name (2).TIF") and the record says which. The undo
// checks every backup first, restores each member by copy and atomic rename, and deletes the
// grouped file last.
//
// Members may be KVP containers: each of their pages reaches the new file as a BMP page made
// through the KVP class in the private temporary folder (deleted afterwards) and is coded like
// any decoded page.

#include "filing/control/zuvctl.h"
#include "filing/control/zuvdisp.h"
#include "filing/catalog/zuvcatalog.h"
#include "imaging/thumbnails/zuvimage.h"

class CKvessaImageFile;

struct ZUV_GROUP_PAGE {
    char source[260];
    int32_t sourceTotal;
    int32_t page;          // in the source, 1-based
    int32_t displayPage;   // of the source
    uint32_t keywordCount; // filled by Group (at most 30)
    int32_t unused1;
    CZuvImage thumbnail;
    ISTOPIC topic;
    ISFTR features;
    uint8_t paper;
    int16_t colourBits;
    int32_t unused2;
    char keywords[30][2][kZuvKeywordBytes];  // category, keyword (UTF-8)
};

struct ZUV_GROUP_MEMBER {
    char path[260];
    char backup[260];      // set by Group
    int32_t pageCount;
    int32_t displayPage;
    int32_t displayEntry;  // set by UndoGroup
    CZuvDisp display;      // set by UndoGroup
};

struct ZUV_GROUP2 {
    char target[260];      // in: the proposed file; out: the file made
    int32_t memberCount;
    int32_t pageCount;
    CZuvDisp targetDisplay;
    ZUV_GROUP_PAGE* pages;
    ZUV_GROUP_MEMBER* members;
};

struct ZUV_UNGROUP_PIECE {
    char path[260];
    int32_t page;          // in the source, 1-based
    int32_t pages;         // 1; for a member file of an HTML document, its own page count
    uint32_t keywordCount;
    CZuvImage thumbnail;
    ISTOPIC topic;
    ISFTR features;
    uint8_t paper;
    int16_t colourBits;
    int32_t unused;
    char keywords[30][2][kZuvKeywordBytes];
    CZuvDisp display;
};

struct ZUV_UNGROUP2 {
    char source[260];
    char backup[260];      // set by UnGroup: the source's verified copy in the undo folder
    int32_t pageCount;
    int32_t displayPage;
    int32_t imageDocument; // set by UnGroup: an HTML image document split by the document library
    ZUV_UNGROUP_PIECE* pieces;
};

// One page of a source of TakeOut: its rows, kept for the new files and for the undo.
struct ZUV_TAKEOUT_PAGE {
    uint32_t keywordCount;  // at most 30
    int32_t unused1;
    CZuvImage thumbnail;
    ISTOPIC topic;
    ISFTR features;
    uint8_t paper;
    int16_t colourBits;
    int32_t unused2;
    char keywords[30][2][kZuvKeywordBytes];  // category, keyword (UTF-8)
};

struct ZUV_TAKEOUT2 {
    char source[260];
    char backup[260];        // set by TakeOut: the source's verified copy in the undo folder
    char target[260];        // set by TakeOut: the new file holding the taken page
    int32_t pageCount;       // of the source before the operation
    int32_t page;            // the taken page, 1-based
    int32_t special;         // 1: a two-page HTML document dissolved into its page files
    int32_t remainingPages;  // special process only
    int32_t targetPages;
    char document[260];      // special process only
    CZuvDisp sourceDisplay;
    CZuvDisp targetDisplay;
    ZUV_TAKEOUT_PAGE* pages; // TakeOut: allocated with new[] (one per source page); the caller
                             // releases them with delete[] after a success
};

class KV_Q7RMCCTL_EXPORT CZuvGroup {
public:
    CZuvGroup(CWnd* owner, int noCatalog);
    virtual ~CZuvGroup();
    CZuvGroup(const CZuvGroup&) = delete;
    CZuvGroup& operator=(const CZuvGroup&) = delete;

    short Group(ZUV_GROUP2* record, int pageToShow);
    short UndoGroup(ZUV_GROUP2* record);
    // Splits each source (a multi-page TIFF, PDF or KVP file, or an HTML document) into one file per
    // page beside it. Every piece is made before any source goes; a page without a free name,
    // or any failed piece, removes the pieces made and leaves every source as it was (-1).
    short UnGroup(ZUV_UNGROUP2* records, int count);
    short UndoUnGroup(ZUV_UNGROUP2* records, int count);
    // At a program's start: the pieces an ungrouping had made when its program was killed go from
    // beside their source, which is still whole. Pieces whose source is gone stay (the ungrouping
    // had got as far as removing it: they hold its pages), and so does a piece changed since.
    static void RemoveUnfinishedPieces();
    // Takes one page out of each source (a multi-page TIFF or PDF file) into a new file beside it
    // ("name_page.ext"); the source keeps the other pages and the rows follow. Every source is
    // backed up by a verified copy before it changes. After a failure the page arrays are
    // released (pages null); the records before the failing one stay done.
    short TakeOut(ZUV_TAKEOUT2* records, int count);
    // Puts each taken page back: every backup is checked before anything changes; a read-only
    // source or target refuses (-1) with nothing changed.
    short UndoTakeOut(ZUV_TAKEOUT2* records, int count);

    // out := a new unique name in the temporary folder for prefix (the extension, when given,
    // in place of "tmp"); nothing is left at that name.
    static void MakeTempFileName(char* out, const char* prefix, const char* extension);
    static void SeparateFile(const char* path, char* folder, char* name, char* extension);
    // 1 as soon as a page of the file is an LZW TIFF page; 0 when none is or a page cannot be read.
    short IsExistLZW(const char* path, int pageCount);
    static int IsExistFile(const char* path);

    int GroupingCode() const { return m_groupCode; }
    int UngroupMode() const { return m_ungroupMode; }
    int TwoColourCode() const { return m_codes[0]; }
    int SixteenColourCode() const { return m_codes[1]; }
    int PaletteCode() const { return m_codes[2]; }
    int FullColourCode() const { return m_codes[3]; }
    // `HjSave`: true when the annotations of a KVP page that becomes a page of another format are
    // burned into its picture, false when they are left out.
    bool BurnsAnnotations() const { return m_hjSave != 0; }

protected:
    // out := folder/name_page.extension, else folder/name_page_NN.extension with the first free
    // two-character counter NN ("01" ... "ZZ"); -1 when none is free.
    short MakeFileName(const char* folder, const char* name, const char* extension, int page, char* out);
    short GroupToTif(ZUV_GROUP2* record, CZuvCatalog* catalog);
    CKvessaImageFile* Service();

private:
    int m_groupCode = 6;
    int m_ungroupMode = 0;
    int m_codes[4] = {6, 6, 6, 6};
    CWnd* m_owner;
    int m_thumbSize = 0;
    int m_noCatalog;
    void* m_lead = nullptr;
    int m_hjSave = 1;
};
