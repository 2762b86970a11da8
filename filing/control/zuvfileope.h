#pragma once
// CZuvFileOperate: the folder view's page-level image operations on selected files, deskew
// (kind 1) and dust removal (kind 2), and their undo. Every two-colour page of a file is
// processed; pages of other depths are written back as they are; the changed pages get new
// catalog rows (thumbnail, attributes, features).
//
// Safety: before a file changes, its content is kept as a verified copy in the private undo
// folder (the entry's temporary path). The file is rebuilt in an exclusive work file that then
// replaces it in one step, never deleted first. The undo checks the copy before it touches the
// file and puts it back by copy and atomic rename.

#include "filing/control/zuvctl.h"

class CKvessaImageFile;

struct ZUV_FILEOPE_ENTRY {
    char path[260];
    char temporary[260];   // set by FileOperate: the previous content, for the undo
    char extra[260];       // a file an earlier operation made besides (removed by the undo when removeExtra is 1)
    int32_t removeExtra;
    int32_t done;          // set by FileOperate: 1 when the file was rewritten
    int32_t pageCount;
    int32_t spare;
    int32_t* pageFlags;    // pageCount flags, zeroed by the caller; 1 for each page processed
};

struct ZUV_FILEOPE_INFO {
    int32_t count;         // in: entries; out (FileOperate): entries done
    ZUV_FILEOPE_ENTRY* entries;
    int32_t cursor;        // the caller's
};

class KV_Q7RMCCTL_EXPORT CZuvFileOperate {
public:
    CZuvFileOperate(CWnd* owner, int noCatalog);
    virtual ~CZuvFileOperate();
    CZuvFileOperate(const CZuvFileOperate&) = delete;
    CZuvFileOperate& operator=(const CZuvFileOperate&) = delete;

    // kind 1 deskew, 2 dust removal. 0 (count updated), -1 after a message; files processed before
    // a failure stay processed and keep their copies.
    short FileOperate(int kind, ZUV_FILEOPE_INFO* info);
    short UndoFileOperate(int kind, ZUV_FILEOPE_INFO* info);

    int ThumbSize() const { return m_thumbSize; }

protected:
    static void SeparateFile(const char* path, char* folder, char* name, char* extension);

private:
    int processFile(int kind, ZUV_FILEOPE_ENTRY& entry, CKvessaImageFile& lead, int stepMessage);
    int processKvpFile(int kind, ZUV_FILEOPE_ENTRY& entry, int stepMessage);

    CWnd* m_owner;
    int m_thumbSize = 100;
    int m_noCatalog;
};
