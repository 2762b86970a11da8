// Printing files into images: the job itself, thumbnails of any printable file, and documents
// made of a file's printed pages.
#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvdriver.h"

#include "imaging/family/Mofmklib/mofmklib.h"
#include "platform/com/module.h"
#include "platform/paths/paths.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPrintEntry = 520, kPrintPath = 260;

// The make-from-images entry of the document maker (ordinal 9: document, list of 520-byte
// entries, count, source or null), or its plain make (ordinal 1) when it has none.
using MakeFromImagesProc = int (*)(const char* document, const char* list, int count, const char* source);
struct PrintMaker {
    MakeFromImagesProc fromImages = nullptr;
    CreateMofProc create = nullptr;
};

const PrintMaker& printMaker()
{
    static PrintMaker m;
    static std::once_flag once;
    std::call_once(once, [] {
        static const int anchor = 0;
        const fs::path path = kv::paths::moduleDir(&anchor) / "Mofmklib.so";
        HMODULE module = ::access(path.c_str(), F_OK) == 0 ? LoadLibraryA(path.c_str()) : 0;
        if (!module)
            return;
        m.fromImages = reinterpret_cast<MakeFromImagesProc>(GetProcAddress(module, MAKEINTRESOURCEA(9)));
        m.create = reinterpret_cast<CreateMofProc>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
    });
    return m;
}

// A private folder for one job's pages, removed with whatever is left in it.
struct PrintFolder {
    std::string path;
    bool make()
    {
        const fs::path temp = kv::paths::tempDir();
        if (temp.empty())
            return false;
        std::string pattern = (temp / "kvprint-XXXXXX").string();
        if (!::mkdtemp(pattern.data()) || pattern.size() >= kPrintPath)
            return false;
        path = pattern;
        return true;
    }
    ~PrintFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// The job's page files, released with delete[] as the routine allocated them.
struct PrintedPages {
    ZUV_DRIVERREQ request{};
    ~PrintedPages() { delete[] request.files; }
};

short printInto(PrintedPages& pages, const char* source, const std::string& folder)
{
    std::strncpy(pages.request.sourcePath, source, sizeof pages.request.sourcePath - 1);
    std::memcpy(pages.request.outputFolder, folder.c_str(), folder.size() + 1);
    return kv::zuvdriver::callImageDriver(&pages.request);
}

} // namespace

extern "C" short Zuv_CallImageDriver(ZUV_DRIVERREQ* request)
{
    return kv::zuvdriver::callImageDriver(request);
}

extern "C" short zuv_MkThumbFromOther(const char* path, int boxWidth, int boxHeight, CZuvImage* out, CWnd* owner,
                                      ZUV_FILEINF* info, void* lead, int useCache, const char* thumbRoot)
{
    if (!path || !*path || !out || std::strlen(path) >= kPrintPath)
        return -1;
    // The pages go to a private folder in every case: printed next to the source they could
    // overwrite a user's file of the same name.
    PrintFolder folder;
    if (!folder.make())
        return -1;
    PrintedPages pages;
    const short printed = printInto(pages, path, folder.path);
    if (printed != 0)
        return printed == -9 ? -9 : -1;
    if (pages.request.fileCount < 1)
        return -1;
    char* first = pages.request.files[0];
    short made = 0;
    if (useCache) {
        // The first page carries the source's time, so the cache entry is dated like the source.
        struct stat st{};
        if (::stat(path, &st) == 0) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, first, times, 0);
        }
        char root[kPrintPath] = {};
        if (thumbRoot)
            std::strncpy(root, thumbRoot, sizeof root - 1);
        CZuvThumb thumb(reinterpret_cast<CKvessaFrame*>(owner), root,
                        ZUV_AREA{uint32_t(boxWidth), uint32_t(boxHeight)}, lead);
        ZUV_FILEINF_KP kp{};
        char name[kPrintPath] = {};
        std::strncpy(name, path, sizeof name - 1);
        made = thumb.zuv_THM_MkThumbData_Kp(first, 1, out, &kp, 0, name, nullptr);
        if (made == 0 && info) {
            info->totalPages = uint16_t(pages.request.fileCount);
            info->colourBits = kp.colour;
        }
    } else {
        made = short(zuv_THM_MkThumbData2(first, 1, boxWidth, 0, out, owner, info, lead, 0));
    }
    return made;
}

extern "C" int Create_ImageHTMLW(const char* documentPath, const char* sourcePath, int deleteSource)
{
    if (!documentPath || !*documentPath || !sourcePath || !*sourcePath || std::strlen(sourcePath) >= kPrintPath)
        return -1;
    const PrintMaker& maker = printMaker();
    if (!maker.fromImages && !maker.create)
        return -1;
    PrintFolder folder;
    if (!folder.make())
        return -1;
    PrintedPages pages;
    const short printed = printInto(pages, sourcePath, folder.path);
    if (printed != 0)
        return printed == -9 ? -9 : -1;
    const int count = pages.request.fileCount;
    std::vector<char> list(std::size_t(count) * kPrintEntry, '\0');
    for (int i = 0; i < count; ++i)
        std::memcpy(list.data() + std::size_t(i) * kPrintEntry, pages.request.files[i], kPrintPath);
    const int result = maker.fromImages
                           ? maker.fromImages(documentPath, list.data(), count, deleteSource == 1 ? sourcePath : nullptr)
                           : maker.create(documentPath, list.data(), count);
    // The source goes only once the document stands; the page files go with the private folder.
    std::error_code ec;
    if (result == 0 && deleteSource == 1 && fs::is_regular_file(documentPath, ec))
        fs::remove(sourcePath, ec);
    return result;
}
