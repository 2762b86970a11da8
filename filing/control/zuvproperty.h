#pragma once
// CZuvProperty: the keywords (up to 30 category/keyword pairs) of filed files, for the property
// pages of the folder view: one file, several files of one folder, files of several folders. Each
// call opens the catalogs it needs and closes them before it returns; while a refresh cycle holds
// the shown folder's catalog open the calls fail with -1. Results 0 / -1.

#include "filing/control/zuvctl.h"
#include "filing/catalog/zuvcatalog.h"

class CZuvManage;

class KV_Q7RMCCTL_EXPORT CZuvProperty {
public:
    CZuvProperty(CZuvManage* manage, const char* path);
    CZuvProperty(const CZuvProperty& other) = default;
    CZuvProperty& operator=(const CZuvProperty& other) = default;

    long SetKeyword(unsigned long page, unsigned long count, CZuvKeyword* keywords);
    long GetKeyword(unsigned long page, unsigned long* count, CZuvKeyword* keywords);
    long GetMaxKeyNum(ZUV_GDATA* files, unsigned long n, unsigned long* max, CZuvKeyword* unused);
    long GetMaxKeyNum2(ZUV_GDATA* files, unsigned long n, unsigned long* max, CZuvKeyword* unused);
    long SetKeywordToMultiFiles(ZUV_GDATA* files, unsigned n, unsigned long count, CZuvKeyword* keywords);
    long SetKeywordToMultiFiles2(ZUV_GDATA* files, unsigned n, unsigned long count, CZuvKeyword* keywords);

protected:
    long SetCatalogFolderName(const char* folder, CZuvCatalog* catalog);

private:
    char m_path[260];
    CZuvManage* m_manage;
};
