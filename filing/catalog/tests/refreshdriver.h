#pragma once
// A refresh cycle over a folder of `files` made-up files, as the filing control runs it: files
// whose number ends in the generation's last digit changed since the last generation.

#include <string>

#include "filing/catalog/zuvcatalog.h"

namespace kvcattest {

inline constexpr int64_t kCycleBase = 1'000'000'000;

inline int64_t modifiedIn(int file, int generation) { return kCycleBase + (file % 10 == generation % 10 ? generation : 0); }

// 0 when the cycle ran to its end; otherwise the first code that stopped it.
inline int refreshCycle(const std::string& folder, int files, int generation)
{
    CZuvCatalog cat;
    int mode = 0;
    short r = cat.GetMode(folder.c_str(), 0, &mode, 0, 1, 0);
    if (r != 0 && r != 2) return r;
    if ((r = cat.OpenDatabase(folder.c_str(), 0, 0, 1))) return r;
    long version = 0;
    r = cat.CheckInit(folder.c_str(), &mode, 0, 0, &version);
    if (r != 0 && r != 4097) return r;
    if ((r = cat.CheckClear(cat.RefreshMark() == 0 ? -1 : 0))) return r;
    for (int i = 0; i < files; ++i) {
        ZUV_DATAINF rec {};
        std::snprintf(rec.path, sizeof rec.path, "%s/f%05d.tif", folder.c_str(), i);
        rec.page = 1;
        rec.totalPages = 1;
        rec.created = kCycleBase;
        rec.modified = modifiedIn(i, generation);
        r = cat.CheckCatalog(&rec, 1);
        if (r == 0) continue;
        if (r == 4098) {
            if ((r = cat.DeleteCatalog(rec.path, 0))) return r;
        } else if (r != 4101) {
            return r;
        }
        if ((r = cat.WriteCatalog2(&rec, nullptr))) return r;
        if ((r = cat.WriteCatalogEnd(&rec))) return r;
    }
    return cat.CheckEnd();
}

} // namespace kvcattest
