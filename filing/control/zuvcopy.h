#pragma once
// CZuvCopy: one file operation of the folder view on the items it hands over (dropped, pasted or
// deleted): copy, move, delete to the trash, delete, and restore from the trash. It runs the
// shell file operation and keeps the folders' catalogs in step: each file's rows (page
// thumbnails, attributes, feature blob, keywords) are carried from the source folder's catalog
// into the destination's without decoding the file again, the rows of files that left a folder
// go, and the view is told which items to add, refresh and remove.
//
// The caller builds the object, calls Execute once, reads the per-item results (GetFileInfAdr,
// GetDataNum) and destroys it.
//
// Kinds: 0 copy, 1 move, 2 delete to the trash, 3 delete. Items are paths. Without a destination
// the destination is the control's trash folder (whose catalog "~IMTrsDB.cdb" keeps the rows of
// trashed files under their trashed paths, each with its original path). A restore (fromTrash)
// takes trashed paths and moves each item back under its original name into the destination; a
// name that is taken there is asked about (yes: the file that has it goes to the trash; no: the
// item comes back under the first free name "name (2).ext"; cancel: it and the items after it
// stay in the trash). A delete (kind 3) of trashed paths removes them from the trash for good.
// Items that leave the trash take their rows out of the trash's catalog.
//
// Whether an item was done is decided per item after the operation, whatever the operation as a
// whole answered: a copy when its copy is in place, a move, delete or trash when its source is
// gone, a restore when it is back. Overwrites and permanent deletes are always confirmed with
// the user (message boxes through platform/ui; without a display they are refused).

#include "filing/control/zuvctl.h"
#include "filing/catalog/zuvcatalog.h"

#include <vector>

class CZuvManage;
struct IKvessaView;

struct ZUV_COPYINF {
    char source[260];        // the item (for a restore: its trashed path)
    char destination[260];   // where it ended up (trash: the trashed path)
    int32_t isFile;          // 1 file, 0 folder
    int32_t done;
    int64_t created;         // times, size and attributes of the source (delete to the trash)
    int64_t modified;
    int64_t accessed;
    int64_t size;
    uint8_t attributes;
    const char* item;        // the caller's item
    int64_t registered;      // creation time of the rows this operation wrote for the item
    int32_t deleteAfterwards;
};

class KV_Q7RMCCTL_EXPORT CZuvCopy {
public:
    CZuvCopy(long kind, const char* destination, int fromTrash, unsigned long count, const char* const* items,
             CZuvManage* manage, IKvessaView* view, int noCatalog, int convertDocuments);
    ~CZuvCopy();
    CZuvCopy(const CZuvCopy&) = delete;
    CZuvCopy& operator=(const CZuvCopy&) = delete;

    // 0, or -1 (catalog, file, image-file object or view failure), -2 (out of memory), -3
    // (disk full while making a thumbnail).
    long Execute();
    ZUV_COPYINF* GetFileInfAdr() { return m_info.empty() ? nullptr : m_info.data(); }
    unsigned long GetDataNum() const { return m_count; }
    void SetChgJpegFlag(int flag) { m_convertJpeg = flag; }

    // An image document (an HTML document of image pages) as one multi-page TIFF file at tiff,
    // every page of every member in order (two-colour pages MMR, palette pages PackBits, colour
    // pages JPEG). 1 converted, 0 not (nothing is left at tiff then).
    int ConvertImageMofToMultiTiff(const char* document, const char* tiff);

    // 1 when the path exists as a file or folder (one body with CZuvGroup's).
    static int IsExistFile(const char* path);
    static int IsExistFolder(const char* path);
    static int IsFile(const char* path);

protected:
    long Sort();
    long OpenDstDB();
    long ExecuteDB();
    long PrepareSrcDB(const char* folder);
    long CheckDB();
    long CheckDBDelete();
    long CheckDBCopyInSameFolder();
    long CheckDBOther();
    long CloseDstDB();
    long ExecuteFile();
    // Documents leaving the desk folder ("UF0") become multi-page TIFF files when the caller asked
    // for it: each such entry's source becomes a TIFF in a private temporary folder, and the
    // documents' ".files" folders are left out of the operation.
    long InitCopyInfo();
    void DeleteConverted();
    int CopyInf(const char* source, const char* destination, unsigned long pages, int64_t time, const char* origin,
                bool document, const CFileStatus* copyTimes);
    int CopyInf2(const char* source, const char* destination, int64_t time, const char* origin, bool underCopy);
    int CarryKeywords(ZUV_GDATA* key, ZUV_GDATA* row, const char* source);
    int CheckInitResult(CZuvCatalog* catalog, const char* folder, int* mode, int trash, int shown, bool source);
    void ReadSourceAtOnce();
    void CloseSource();
    void DropTrashRows();

private:
    long m_kind;
    char m_destination[260];
    int32_t m_fromTrash;
    int32_t m_destinationIsTrash;
    unsigned long m_count;
    std::vector<const char*> m_items;
    std::vector<ZUV_COPYINF> m_info;
    CZuvManage* m_manage;
    IKvessaView* m_view;
    CZuvCatalog* m_dstCatalog = nullptr;
    CZuvCatalog* m_srcCatalog = nullptr;
    int64_t m_start;
    int32_t m_srcRowsUsable = 0;
    int32_t m_srcShown = 0;
    int32_t m_dstShown = 0;
    int32_t m_dstOpened = 0;
    int32_t m_srcOpenedForCtrl = 0;
    int32_t m_srcOpenedHere = 0;
    int32_t m_srcReading = 0;    // a batch held on the source catalog while its rows are read
    int32_t m_wantFeatures = 1;  // feature blobs are carried ("ImageFind" 0)
    int32_t m_noCatalog = 0;
    int32_t m_srcUpgraded = 0;
    int32_t m_dspKind = 0;
    int32_t m_dstIsDocumentFolder = 0;
    int32_t m_convertJpeg = 0;
    int32_t m_callerNoCatalog;
    int32_t m_sameFolder = 0;
    int32_t m_convertDocuments;
    char m_srcFolder[260] = {};
    int32_t m_dstInsideUf0 = 0;
    int32_t m_srcInsideUf0 = 0;
    std::vector<char> m_leftOut;  // per entry: not handed to the shell operation
    std::vector<char> m_hadRows;  // per entry of a copy into another folder: its name had rows before
};
