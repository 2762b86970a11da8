#pragma once
// The group object's row routines and page saves, shared with its other page operations (not
// exported).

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
// Saves page `page` of a file the service reads as a one-page file `target` of format id
// `formatId` with the three compression codes (TIFF and PDF take all three, other formats the
// first): the service's answer, 1 on success.
int SaveServicePage(CKvessaImageFile* service, const char* source, int page, const char* target, int formatId,
                    const int codes[3]);

} // namespace zuvctl
