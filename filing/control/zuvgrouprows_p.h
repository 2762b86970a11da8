#pragma once
// The group object's row routines, shared with its other page operations (not exported).

#include "filing/control/zuvgroup.h"

namespace zuvctl {

// Reads one page's rows into the page record: 0, or the failing catalog code (a page without rows
// gives plain values and 0).
short ReadGroupPageRows(CZuvCatalog& catalog, ZUV_DATAINF& info, ZUV_GROUP_PAGE& page, bool withKeywords);
// Writes one page's rows with its keywords: 0, or -1 after a message; keywordsKept is cleared
// when the keywords could not be written.
int WriteGroupPageRows(CZuvCatalog& catalog, ZUV_DATAINF& info, ZUV_GROUP_PAGE& page, bool& keywordsKept,
                       const char* failContext);
// Opens the keyword list beside the image catalog: 0, or -1 after the message.
int OpenGroupKeywordList(CZuvCatalog& catalog, const char* folder);

} // namespace zuvctl
