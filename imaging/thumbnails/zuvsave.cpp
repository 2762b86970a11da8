// Saving a DIB as an image file, and putting the pages of a multi-page file into a new order,
// through the image-file object (KVP containers through the container writer).

#include "imaging/container/outp/q7rmoutp.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvutil.h"

#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The image-file object given, or a temporary one deleted with this holder.
struct SaveLead {
    CKvessaImageFile* object = nullptr;
    std::unique_ptr<CKvessaImageFile> temporary;
    bool get(void* lead, CWnd* owner)
    {
        object = static_cast<CKvessaImageFile*>(lead);
        if (!object) {
            temporary.reset(static_cast<CKvessaImageFile*>(zuv_NewLead(owner)));
            object = temporary.get();
        }
        return object != nullptr;
    }
};

}  // namespace

int zuv::zuv_SaveFormatOfType(short type)
{
    switch (type) {
    case 1: case 4: return 3;
    case 2: case 5: return 27;
    case 3: case 6: return 29;
    case 7: return 1;
    case 8: return 98;
    default: return 6;
    }
}

extern "C" short zuv_SaveFile(CWnd* owner, char* path, HGLOBAL dib, short type, short page, void* lead)
{
    if (!path || !dib)
        return -1;
    if (type == 9) {
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        if (!header)
            return -1;
        const LONG r = zuv_kvpmk2(owner, header, path, page == 1 ? 1 : 2, WORD(page));
        GlobalUnlock(dib);
        return r == 0 ? 0 : r == -4 ? -4 : r == -3 ? -3 : -1;
    }
    SaveLead object;
    if (!object.get(lead, owner))
        return -4;
    if (object.object->TakePage(dib) != 0)
        return -1;
    const bool append = type >= 4 && type <= 6 && page > 1;
    const int saved = object.object->SavePage(path, zuv::zuv_SaveFormatOfType(type), append, -1);
    object.object->ReleasePage();
    return saved == 0 ? 0 : -3;
}

// The pages are written in their new order into a work file beside the file, which then replaces
// it in one step: a failure, or a type that is not a multi-page TIFF type, leaves the file as it
// was.
extern "C" short zuv_SortGeneFile(CWnd* owner, short type, char* path, int count, int* order, void* lead)
{
    if (!path || !order || count < 1 || type < 4 || type > 6)
        return -1;
    SaveLead object;
    if (!object.get(lead, owner))
        return -4;
    const fs::path file = path;
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    auto placeholder = kv::fileops::uniqueTempName(folder, "~so");
    if (!placeholder)
        return -3;
    const fs::path work = fs::path(*placeholder).replace_extension(file.extension());
    const int format = zuv::zuv_SaveFormatOfType(type);
    short result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        if (object.object->LoadPage(path, order[i] & 0xFFFF) != 0 ||
            object.object->SavePage(work.c_str(), format, i > 0, -1) != 0)
            result = -3;
    }
    object.object->ReleasePage();
    if (result == 0 && !kv::fileops::replaceFile(file, work))
        result = -3;
    std::error_code ec;
    fs::remove(work, ec);
    fs::remove(*placeholder, ec);
    return result;
}
