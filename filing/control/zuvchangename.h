#pragma once
// CZuvChangeName: keeps the catalog rows with a file or folder the user renamed. Made with the old
// path before the shell renames; ChangeName(newPath) afterwards. A file keeps its thumbnail,
// features and keywords under its new name; a folder's catalog takes the folder's new path.
// 0 done or nothing to do (skip set, a catalog of another layout), -1 failure (message shown;
// the next refresh finds the rows by their attributes).

#include "filing/control/zuvctl.h"

class CZuvManage;
class CZuvCatalog;

class KV_Q7RMCCTL_EXPORT CZuvChangeName {
public:
    CZuvChangeName(long kind, const char* oldPath, CZuvManage* manage, int skip);
    ~CZuvChangeName();
    CZuvChangeName(const CZuvChangeName&) = delete;
    CZuvChangeName& operator=(const CZuvChangeName&) = delete;

    long Start() { return 0; }
    long End() { return 0; }
    long Start_Ftp()
    {
        m_sameFolder = 0;
        return 0;
    }
    long ChangeName(const char* newPath);

private:
    int32_t m_kind;  // 0 a file, 1 a folder
    char m_oldPath[260];
    CZuvManage* m_manage;
    CZuvCatalog* m_catalog;
    int32_t m_opened;
    int32_t m_sameFolder;
    int32_t m_skip;
    int32_t m_version;
    bool m_ownCatalog = false;
};
