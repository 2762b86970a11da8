#pragma once
// Rows of pages whose image changed (rotation, halftone, page edits), shared by the files of the
// filing control library (not exported).

#include <cstdint>
#include <functional>

class CWnd;
class CZuvCatalog;

namespace zuvctl {

// Makes each page's thumbnail (160 x 160 box), attribute summary and feature blob (while
// "ImageFind" is 0) from the file as it is now and updates its row (key: path, page, pageCount;
// the file's times). Only pages whose flag is non-zero when flags is given. 0, or -1 after the
// message (thumbnail: 4353, 4356 or 4355 "MkThumbData"; else stepMessage with "UpdateCatalog").
// The rows of the file are written in one go (one write of the catalog, not one a page). `step`,
// when given, is told each page before its row is made (for a progress window). A TIFF with LZW
// pages has the one plain row the folder's refresh keeps for it: that row takes the file's times.
int RebuildPageRows(CZuvCatalog& catalog, const char* path, int pageCount, const int32_t* flags, void* lead,
                    CWnd* owner, int stepMessage, const std::function<void(int page)>& step = {});

// The folder's image catalog opened for a page operation (GetMode creating, OpenDatabase
// writable): 0, or -1 after message 4353, 4354, 5386 (kind 5) or stepMessage with stepContext.
int OpenPageCatalog(CZuvCatalog& catalog, const char* folder, int stepMessage, const char* stepContext);

} // namespace zuvctl
