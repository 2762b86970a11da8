// Q7rmtkvp: the KVP reader over the container library's validation.
#include "imaging/family/Q7rmtkvp/q7rmtkvp.h"

#include "imaging/container/kvfile.h"
#include "platform/com/module.h"

KV_EXPORT_ORDINALS({13, "KvpGetFileInfo"});

extern "C" int KvpGetFileInfo(KVP_FILEINFO* info, const char* path, int)
{
    if (!info)
        return 0;
    if (!path || !path[0]) {
        info->error = -1;
        return 0;
    }
    WORD level = 0, total = 0, current = 0;
    const short r = CKvFile::CheckKvSupFile(path, &level, &total, &current);
    if (r == 0) {
        info->totalPages = int16_t(total);
        info->level = int16_t(level);
        info->currentPage = int16_t(current);
        return 1;
    }
    // A file shorter than the header, or whose page counts, level or block chain are wrong, is no
    // container this reader can read.
    info->error = r == -3 ? int16_t(-3) : (r == -1 || r == -2 || (r <= -11 && r >= -14)) ? int16_t(-4) : int16_t(r);
    return 0;
}
