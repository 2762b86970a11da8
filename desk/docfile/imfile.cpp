// CImFile: its binding of the image-file service and the TIFF page library, and the conversion of
// files into documents.
#include "desk/docfile/imfile.h"
#include "desk/docfile/improgress_p.h"

#include "companions/DvqpTiff/dvqptiff.h"
#include "imaging/family/Mofedlib/mofedlib.h"
#include "imaging/family/Mofmklib/mofmklib.h"
#include "desk/Q7rmmuty/q7rmmuty.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "imaging/thumbnails/zuvdriver.h"
#include "platform/base/log.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "companions/V7idized/V7idized.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kv::docfile;

namespace {

constexpr const char* kLog = "Q7rmmfio";
constexpr const char* kCaption = "Kelvara Pro Veduriz";
// Size of the path buffers here, terminator included, so the longest path that fits has 259
// characters.
constexpr std::size_t kPath = 260;

using GetFilesMofProc = int (*)(IMG_MOFCONTENTS* record);
using GetFilesNameMofProc = int (*)(IMG_MOFCONTENTS* record, char* list, int count);

// The TIFF page library's entries, bound once for the process.
struct TiffEntries {
    DvqpStartImageProc start = nullptr;
    DvqpEndImageProc end = nullptr;
    DvqpInsertPageProc insert = nullptr;
    DvqpCopyPageAutoProc copyPage = nullptr;
};
// Shared by all CImFile objects, while the context passed to these entries belongs to one object.
// QvgdInit writes the table under the mutex, and then only with all four entries found.
TiffEntries g_tiff;
std::mutex g_tiffMutex;

// The document libraries, loaded from the component folder once for the process.
struct DocumentLibraries {
    OpenMofedlibProc open = nullptr;
    CloseMofedlibProc close = nullptr;
    MofCreateMofProc create = nullptr;
    MofSetPageLinkProc setLink = nullptr;
    CheckMofProc isDocument = nullptr;
    MofGetPageInfProc pageInfo = nullptr;
    MofCheckImageMofProc isImageDocument = nullptr;
    MofCopyMofProc copy = nullptr;
    MofRenameMofProc rename = nullptr;
    MofEditGroupProc group = nullptr;
    GetFilesMofProc memberCount = nullptr;
    GetFilesNameMofProc members = nullptr;
};

// Com_path is stored one level above the desk's own key, so the last key component is cut:
// "Software\A\B" becomes "Software\A". Returns an empty string when either registry read fails.
std::string componentFolder()
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_LOCAL_MACHINE, key) != 0)
        return {};
    std::string parent = key;
    const auto cut = parent.rfind('\\');
    if (cut != std::string::npos)
        parent.erase(cut);
    char folder[260] = {};
    ZUV_REGINF r{"Com_path", 1, folder, sizeof folder};
    if (kv::zuvreg::getRegData(&r, parent.c_str(), HKEY_LOCAL_MACHINE) != 0)
        return {};
    return folder;
}

// Loads both libraries on the first call. A library or entry that is not found leaves null
// pointers for the life of the process, since call_once does not try again, so test an entry
// before calling it. The modules are never freed here, which keeps the pointers valid.
const DocumentLibraries& documents()
{
    static DocumentLibraries d;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = componentFolder();
        if (HMODULE ed = LoadLibraryA(joinPath(folder, "Mofedlib.so").c_str())) {
            d.open = reinterpret_cast<OpenMofedlibProc>(GetProcAddress(ed, "OpenMofedlib"));
            d.close = reinterpret_cast<CloseMofedlibProc>(GetProcAddress(ed, "CloseMofedlib"));
            d.create = reinterpret_cast<MofCreateMofProc>(GetProcAddress(ed, "Mof_CreateMof"));
            d.setLink = reinterpret_cast<MofSetPageLinkProc>(GetProcAddress(ed, "Mof_SetPageLink"));
            d.pageInfo = reinterpret_cast<MofGetPageInfProc>(GetProcAddress(ed, "Mof_GetPageInf"));
            d.isImageDocument = reinterpret_cast<MofCheckImageMofProc>(GetProcAddress(ed, "Mof_CheckImageMof"));
            d.copy = reinterpret_cast<MofCopyMofProc>(GetProcAddress(ed, "Mof_CopyMof"));
            d.rename = reinterpret_cast<MofRenameMofProc>(GetProcAddress(ed, "Mof_RenameMof"));
            d.group = reinterpret_cast<MofEditGroupProc>(GetProcAddress(ed, "Mof_EditGroup"));
        }
        if (HMODULE mk = LoadLibraryA(joinPath(folder, "Mofmklib.so").c_str())) {
            // These three are bound by ordinal, not by name: 2, 4 and 5 have to match the
            // library's export numbers, and a wrong number would bind another function without an
            // error.
            d.isDocument = reinterpret_cast<CheckMofProc>(GetProcAddress(mk, MAKEINTRESOURCEA(2)));
            d.memberCount = reinterpret_cast<GetFilesMofProc>(GetProcAddress(mk, MAKEINTRESOURCEA(4)));
            d.members = reinterpret_cast<GetFilesNameMofProc>(GetProcAddress(mk, MAKEINTRESOURCEA(5)));
        }
    });
    return d;
}

// Reads a 4-byte value of registry type 4 (REG_DWORD) from the current user's key of the
// component. The result is false when the key or the value cannot be read.
bool readDword(int component, const char* name, uint32_t& value)
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(component, HKEY_CURRENT_USER, key) != 0)
        return false;
    ZUV_REGINF r{name, 4, &value, 4};
    return kv::zuvreg::getRegData(&r, key, HKEY_CURRENT_USER) == 0;
}

// A desk setting of the current user; the fallback applies when the value cannot be read, not when
// it is zero.
int setting(const char* name, int fallback)
{
    uint32_t v = 0;
    return readDword(kZuvDesk, name, v) ? int(v) : fallback;
}

// Copies into a buffer of kPath bytes. Text of 260 characters or more, or a null buffer, is
// refused and the buffer is left untouched. Callers that ignore the result therefore pass zeroed
// buffers or have checked the length beforehand.
bool copyOut(const std::string& text, char* out)
{
    if (!out || text.size() >= kPath)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The text after the last dot of the file name, without the dot and in its original case. A dot in
// a folder name does not count, because the folder is stripped first.
std::string extensionOf(const std::string& path)
{
    const std::string name = fileNameOf(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool sameText(const std::string& a, const char* b)
{
    // The lengths are compared first, so std::equal cannot read past the end of b.
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// Compares what the paths lead to, not their spelling, so a folder reached through a link equals
// its real path. An error, such as a missing folder, counts as different.
bool sameFolder(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

void clearReadOnly(const std::string& path)
{
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

// Deletes the files in order, stopping at the first that cannot be deleted.
void deleteFiles(const std::vector<std::string>& files)
{
    // A file that is already gone (ENOENT) does not stop the run; any other failure does.
    for (const auto& f : files)
        if (::unlink(f.c_str()) != 0 && errno != ENOENT)
            break;
}

// A sibling of `path` for writing before the rename over it.
std::string siblingOf(const std::string& path)
{
    // The name stays in the same folder so that the later rename does not cross file systems. For
    // "/d/a.tif" the pattern is "/d/.a.tif.XXXXXX". mkstemp creates the file empty, which reserves
    // the name, so the caller has to rename or remove it. Returns an empty string on failure.
    const fs::path p(path);
    std::string name = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return name;
}

// The data is flushed before the rename, so that after a crash the final name does not stand for
// contents that were never written. On failure `from` is deleted and `to` is untouched, which
// means callers lose the temporary file either way.
bool syncAndRename(const std::string& from, const std::string& to)
{
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || ::rename(from.c_str(), to.c_str()) != 0) {
        ::unlink(from.c_str());
        return false;
    }
    return true;
}

// A copy that replaces `to` whole (or leaves it as it was).
bool replaceByCopy(const std::string& from, const std::string& to)
{
    const std::string temp = siblingOf(to);
    std::error_code ec;
    // siblingOf has already created the temporary file, so the copy needs overwrite_existing to
    // succeed.
    if (temp.empty() || !fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec)) {
        if (!temp.empty())
            ::unlink(temp.c_str());
        return false;
    }
    return syncAndRename(temp, to);
}

// The TIFF Compression tag of the first page is LZW (5). Read from the file itself: the service
// reports compressions it does not write as "other".
bool lzwCompressed(const std::string& path)
{
    // libtiff's handlers are global to the process: from here on its messages stay silent for
    // other users of the library too.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif)
        return false;
    // A file without the Compression tag yields libtiff's default, no compression, and so is not
    // taken for LZW. A file that cannot be opened is not reported as LZW either.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tif);
    return compression == COMPRESSION_LZW;
}

// A private folder for the printer's pages, removed with what is left in it.
struct PrintFolder {
    std::string path;
    // The path is stored only after the folder exists. After a failed make() the path is empty and
    // the destructor removes nothing.
    bool make()
    {
        const fs::path temp = kv::paths::tempDir();
        std::string pattern = (temp / "kvmfio-XXXXXX").string();
        if (temp.empty() || !::mkdtemp(pattern.data()))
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

} // namespace

// ---- frame -------------------------------------------------------------------------------------

CImFile::CImFile(CWnd* owner) : m_owner(owner)
{
    (void)QvgdInit(owner);
    // A failed QvgdInit is not reported to the creator of the object: service calls then return 0
    // and the conversions fail with their own codes. The document library is opened per object and
    // closed again in the destructor.
    if (documents().open)
        documents().open();
}

CImFile::~CImFile()
{
    QvgdUnInit();
    if (documents().close)
        documents().close();
}

// Returns 0 even when the path does not fit; the caller's buffer is then unchanged, so QvgdInit
// hands in a zeroed one.
short CImFile::GetQvgdFilePath(char* path)
{
    copyOut(joinPath(componentFolder(), "qvgd_file.so"), path);
    return 0;
}

short CImFile::GetDocViewPath(char* path)
{
    copyOut(joinPath(componentFolder(), "DvqpTiff.so"), path);
    return 0;
}

// Brings up the image service first, then the TIFF page library, and returns -1 at the first step
// that fails. If only the TIFF part fails, the service session stays open and usable. Whatever was
// loaded by then is released by QvgdUnInit.
short CImFile::QvgdInit(CWnd* owner)
{
    m_owner = owner;
    char path[kPath] = {};
    GetQvgdFilePath(path);
    m_service = LoadLibraryA(path);
    if (!m_service)
        return -1;
    m_entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(m_service, "QvgdFileEntry"));
    if (!m_entry) {
        FreeLibrary(m_service);
        m_service = 0;
        return -1;
    }
    // Clearing the record drops any format list from an earlier session, so formatOf finds nothing
    // until the service has filled it again.
    m_open = {};
    std::strcpy(m_open.caption, "Kelvara");
    if (m_entry(QVGD_CMD_OPEN, 0, &m_open) != 1) {
        // A zero handle marks the session as not open; callService and QvgdUnInit both test it.
        m_open.handle = 0;
        return -1;
    }
    GetDocViewPath(path);
    m_tiffModule = LoadLibraryA(path);
    // The entries are gathered in a local table and published only when all four are found, so a
    // failed binding cannot overwrite a complete g_tiff with a partial one.
    TiffEntries e;
    if (m_tiffModule) {
        e.start = reinterpret_cast<DvqpStartImageProc>(GetProcAddress(m_tiffModule, "Dvqp_tif_StartImage"));
        e.end = reinterpret_cast<DvqpEndImageProc>(GetProcAddress(m_tiffModule, "Dvqp_tif_EndImage"));
        e.insert = reinterpret_cast<DvqpInsertPageProc>(GetProcAddress(m_tiffModule, "Dvqp_tif_InsertPage"));
        e.copyPage = reinterpret_cast<DvqpCopyPageAutoProc>(GetProcAddress(m_tiffModule, "Dvqp_tif_CopyPageAuto"));
    }
    if (!e.start || !e.end || !e.insert || !e.copyPage) {
        if (m_tiffModule)
            FreeLibrary(m_tiffModule);
        m_tiffModule = 0;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_tiffMutex);
        g_tiff = e;
    }
    // Remembers whether this object's context was started, because QvgdUnInit may end only a
    // started context and joinTiff refuses to work without one.
    m_tiffStarted = g_tiff.start(m_tiffContext) == 0;
    return 0;
}

// The session is closed before the service library is unloaded, and the TIFF context is ended
// before its module goes, since both calls run code inside those libraries. The fields are cleared
// on the way, so a second call does nothing.
short CImFile::QvgdUnInit()
{
    if (m_entry && m_open.handle && m_entry(QVGD_CMD_CLOSE, m_open.handle, nullptr) == 1)
        m_open.handle = 0;
    if (m_service)
        FreeLibrary(m_service);
    m_service = 0;
    m_entry = nullptr;
    if (m_tiffStarted && g_tiff.end)
        g_tiff.end(m_tiffContext);
    m_tiffStarted = false;
    if (m_tiffModule)
        FreeLibrary(m_tiffModule);
    m_tiffModule = 0;
    return 0;
}

// Without an open session the result is 0, which callers treat as failure because they compare
// with 1. This lets them call without checking the session themselves.
int CImFile::callService(int command, void* param)
{
    return m_entry && m_open.handle ? m_entry(command, m_open.handle, param) : 0;
}

// Looks a format up in the list the service supplied on opening. The pointer leads into that list
// and is null when the format is not there, so callers copy the description and set the id
// themselves.
const IMG_FORMATDESC* CImFile::formatOf(int formatId) const
{
    for (int i = 0; m_open.formats && i < m_open.formatCount; ++i)
        if (m_open.formats[i].formatId == formatId)
            return &m_open.formats[i];
    return nullptr;
}

// Mof_CreateMof with the page files taken over (deleted once the document holds them) when
// takeOver is 1; on failure every page file stays where it was.
short CImFile::createDocument(const std::string& document, const MOF_PAGEITEM* items, int count, int takeOver)
{
    // Returns -1 when the library is not loaded, there are no pages, or the library reports a
    // negative result.
    const DocumentLibraries& d = documents();
    if (!d.create || count < 1)
        return -1;
    if (d.create(document.c_str(), reinterpret_cast<const char*>(items), count, 1) < 0)
        return -1;
    std::error_code ec;
    // The page files are deleted only after both parts of the document, the HTML file and its
    // companion folder, are seen on disk. If either is absent the pages remain, although the call
    // still returns 0.
    if (takeOver == 1 && fs::is_regular_file(document, ec) && fs::is_directory(companionFolder(document), ec))
        for (int i = 0; i < count; ++i)
            ::unlink(items[i].file);
    return 0;
}

// ---- conversions -------------------------------------------------------------------------------

short CImFile::ImageCnvTiff(char* source, char* targetFolder, FILE_PATH** pages, uint32_t* count)
{
    // Turns a source into TIFF page files in the target folder and hands back their list. The flag
    // is reset first because ImageFileCnvImage reads it after this call, and a value from an
    // earlier file would change what gets deleted.
    m_inPlace = 0;
    if (!source || !*source || !targetFolder || !pages || !count)
        return -1;
    const std::string src = source;
    // The code for a file the service cannot read: -5 if its extension is on the displayable list,
    // otherwise -1.
    const short refused = im_CheckExt(source) == 1 ? -5 : -1;
    IMG_PAGEIO info{};
    if (!copyOut(src, info.path))
        return -1;
    info.page = 1;
    if (callService(QVGD_CMD_GETFILEINFO, &info) != 1)
        return refused;
    // A reported total of 0 is treated as one page.
    const int total = std::max(1, int(info.totalPages));
    const std::string base = joinPath(targetFolder, replaceExtension(fileNameOf(src), ".tif"));
    std::vector<std::string> names;
    // A single page takes the plain name, "scan.bmp" becoming "scan.tif"; several pages get
    // numbered names derived from it.
    for (int p = 1; p <= total; ++p)
        names.push_back(total > 1 ? numberedPageName(base, p) : base);
    // All names are checked before anything is written, so a name that is too long leaves no
    // partial set behind.
    for (const auto& n : names)
        if (n.size() >= kPath)
            return -9;
    std::vector<std::string> made;
    // Removes the pages finished so far and passes the error code through, for use as return
    // fail(code).
    auto fail = [&](short code) {
        deleteFiles(made);
        return code;
    };
    // The comparison is exact: "tif" is copied or split without the service, while "TIF" and
    // "tiff" are saved anew through it like any other format.
    if (extensionOf(src) != "tif") {
        // Every page saved through the service as TIFF, written beside its page file.
        IMG_FORMATDESC desc{};
        if (const IMG_FORMATDESC* tiff = formatOf(QVGD_FORMAT_TIFF))
            desc = *tiff;
        desc.formatId = QVGD_FORMAT_TIFF;
        desc.compressionCount = 3;
        desc.compression[0] = 40;
        desc.compression[1] = 80;
        desc.compression[2] = 61;
        for (int p = 1; p <= total; ++p) {
            // The service writes to this name with ".tif" added; the empty file made by siblingOf
            // only holds the name and is removed after the save. The finished page then replaces
            // the final name in one rename.
            const std::string temp = siblingOf(names[std::size_t(p - 1)]);
            if (temp.empty())
                return fail(-1);
            IMG_PAGEIO io{};
            copyOut(src, io.path);
            io.page = p;
            io.annotation = HGLOBAL(0xFFFFFFFFu);
            IMG_SAVEFILE save{};
            save.saveMode = 2;
            copyOut(temp + ".tif", save.path);
            save.pageCount = 1;
            save.pages = &io;
            save.desc = desc;
            save.overwrite = 1;
            const int saved = callService(QVGD_CMD_SAVEFILE, &save);
            // The service may leave a bitmap in the page record; it is freed here whether or not
            // the save succeeded.
            if (io.dib)
                GlobalFree(io.dib);
            ::unlink(temp.c_str());
            if (saved != 1 || !syncAndRename(temp + ".tif", names[std::size_t(p - 1)])) {
                ::unlink((temp + ".tif").c_str());
                return fail(refused);
            }
            made.push_back(names[std::size_t(p - 1)]);
        }
    } else {
        // Refused before any page is made, so there is nothing to clean up.
        if (lzwCompressed(src))
            return -5;
        for (int p = 1; p <= total; ++p) {
            const std::string& name = names[std::size_t(p - 1)];
            // The source already lies under the page's final name. It is not copied and not added
            // to `made`, so a later failure cannot delete the user's own file.
            if (name == src)
                continue;
            if (total == 1) {
                if (!replaceByCopy(src, name))
                    return fail(-1);
            } else {
                // Copies page p of the source into its own file. A library that was never bound
                // gives -2, which ends as -1 for the caller.
                const int rc = g_tiff.copyPage ? g_tiff.copyPage(m_tiffContext, source, name.c_str(), total, p, 1, 1) : -2;
                // The library's codes are translated: -1 becomes -4, -15 becomes -3, and anything
                // else becomes -1.
                if (rc != 0)
                    return fail(rc == -1 ? -4 : rc == -15 ? -3 : -1);
            }
            made.push_back(name);
        }
        // Tells ImageFileCnvImage that the page file may be the source itself, so it must not
        // delete the file when a later step fails.
        if (total == 1)
            m_inPlace = 1;
    }
    // The caller owns the list and frees it with delete[], as ImageFileCnvImage does through its
    // unique_ptr. If the allocation fails, the pages made are deleted again.
    auto* list = new (std::nothrow) FILE_PATH[std::size_t(total)];
    if (!list)
        return fail(-4);
    for (int p = 0; p < total; ++p) {
        std::memset(list[p].path, 0, kPath);
        copyOut(names[std::size_t(p)], list[p].path);
    }
    *pages = list;
    *count = uint32_t(total);
    return 0;
}

// Splits an image into TIFF pages with ImageCnvTiff and builds one document from them. The
// document's name comes from the source, "scan.bmp" giving "scan.htm", or a free variant of it if
// needed.
short CImFile::ImageFileCnvImage(char* source, char* targetFolder, char* documentOut)
{
    FILE_PATH* pages = nullptr;
    uint32_t count = 0;
    if (const short rc = ImageCnvTiff(source, targetFolder, &pages, &count))
        return rc;
    std::unique_ptr<FILE_PATH[]> owned(pages);
    std::vector<MOF_PAGEITEM> items(count);
    std::vector<std::string> files;
    for (uint32_t i = 0; i < count; ++i) {
        items[i] = {};
        std::memcpy(items[i].file, pages[i].path, kPath);
        clearReadOnly(pages[i].path);
        files.emplace_back(pages[i].path);
    }
    const std::string document =
        freeDocumentName(joinPath(targetFolder, replaceExtension(fileNameOf(source), ".htm")));
    if (document.empty() || document.size() >= kPath) {
        // Pages made by this conversion are removed on failure; a single .tif page is left alone,
        // since it may be the user's source file.
        if (!m_inPlace)
            deleteFiles(files);
        return -9;
    }
    // Pages made by the conversion are always handed over. A single .tif page is handed over only
    // while CurImgDelMode is 1, which is also the default when the setting is missing; with any
    // other value the file stays.
    const int takeOver = m_inPlace && setting("CurImgDelMode", 1) != 1 ? 0 : 1;
    short made;
    {
        ProgressWindow progress(kDlgMaking);
        progress.show();
        made = createDocument(document, items.data(), int(count), takeOver);
    }
    if (made != 0) {
        if (!m_inPlace)
            deleteFiles(files);
        return -1;
    }
    copyOut(document, documentOut);
    return 0;
}

// Prints the source through the image driver into a private folder and makes a document from the
// printed pages. On success it returns the driver's own result, which AllFileCnvImage then tests
// for 0.
short CImFile::FileCnvImage(char* source, char* targetFolder, char* documentOut)
{
    if (!source || !*source || !targetFolder)
        return -1;
    char driver[kPath] = {};
    if (kv::zuvreg::getExePath(kZuvVirtualPrinter, driver) != 0) {
        kv::ui::messageBox(
            "Kelvara Pro DovovIduvidがインストールされていないため、処理を行うことができません。", kCaption,
            MB_OK | MB_ICONWARNING);
        return -9;
    }
    // Held in an optional so that the window can be closed as soon as printing ends, before the
    // next progress window opens.
    std::optional<ProgressWindow> converting(std::in_place, kDlgConverting);
    const kv::zuvdriver::JobQuality quality = kv::zuvdriver::jobQuality();
    // The question appears only when a quality is stored and it is colour at exactly 600 dpi. Any
    // answer but yes ends the conversion with -9 before anything has been printed.
    if (quality.stored && quality.colour && quality.dpi == 600 &&
        kv::ui::messageBox("この処理(カラー600dpiでのイメージ変換)は、予想以上に時間がかかります。\n処理を続行しますか？",
                           kCaption, MB_YESNO | MB_ICONWARNING) != IDYES)
        return -9;
    if (quality.stored)
        converting->setQuality(quality.colour, quality.dpi);
    // The pages are printed into a private folder: printed into the target folder they could
    // overwrite a user's file of the same name.
    PrintFolder folder;
    // The folder object lives until the method returns, so each return below also clears away
    // pages that were not taken into a document.
    if (!folder.make())
        return -1;
    ZUV_DRIVERREQ request{};
    copyOut(source, request.sourcePath);
    copyOut(folder.path, request.outputFolder);
    kv::zuvdriver::Options options;
    // The same code AllFileCnvImage returns for a file that cannot be printed, so callers see one
    // value for both cases.
    options.notPrintable = -11;
    // The two callbacks below hold a reference to this window, so the options must not be used
    // after converting.reset().
    ProgressWindow& window = *converting;
    options.cancelled = [&window] { return window.cancelled(); };
    options.pump = [&window] { window.pump(); };
    window.show();
    const short printed = kv::zuvdriver::callImageDriver(&request, options);
    converting.reset();
    // Ownership is taken before the result is checked, so the list is freed on a failed print as
    // well.
    std::unique_ptr<char[][260]> files(request.files);
    if (printed < 0)
        return printed;
    std::vector<MOF_PAGEITEM> items(std::size_t(request.fileCount));
    for (int i = 0; i < request.fileCount; ++i) {
        items[std::size_t(i)] = {};
        std::memcpy(items[std::size_t(i)].file, request.files[i], kPath);
        // Each page item also records the file it was printed from.
        copyOut(source, items[std::size_t(i)].source);
        clearReadOnly(request.files[i]);
    }
    const std::string document =
        freeDocumentName(joinPath(targetFolder, replaceExtension(fileNameOf(source), ".htm")));
    if (document.empty() || document.size() >= kPath)
        return -9;
    short made;
    {
        ProgressWindow progress(kDlgMaking);
        progress.show();
        // The pages are always taken over: they are temporary files in the private folder.
        made = createDocument(document, items.data(), request.fileCount, 1);
    }
    if (made != 0)
        return -1;
    // Each page printed from the file stays linked to it, with the file's time as it was printed:
    // the desk opens the file from its page and offers a new document once the file changed.
    const DocumentLibraries& d = documents();
    // Linking is an extra: if the library lacks the entry or the source cannot be examined, the
    // document is still returned as made. Page numbers start at 1.
    struct stat st{};
    if (d.setLink && ::stat(source, &st) == 0)
        for (int i = 0; i < request.fileCount; ++i)
            d.setLink(document.c_str(), i + 1, source, uint32_t(st.st_mtime));
    copyOut(document, documentOut);
    return printed;
}

// documentPath goes both ways. If it holds a name, that name is wanted; if it is empty, the name
// comes from the first page file. On success it receives the name really used, which may differ,
// so it needs room for kPath bytes.
short CImFile::ManyTiffFileCnvImage(FILE_PATH* files, uint32_t count, char* targetFolder, char* documentPath,
                                    int takeOver)
{
    if (!files || count == 0 || !targetFolder || !documentPath)
        return -1;
    std::vector<MOF_PAGEITEM> items(count);
    for (uint32_t i = 0; i < count; ++i) {
        items[i] = {};
        std::memcpy(items[i].file, files[i].path, kPath);
        // The caller's path may fill its whole buffer without a terminator; this ends it before it
        // is used as a string.
        items[i].file[kPath - 1] = '\0';
        clearReadOnly(items[i].file);
    }
    const std::string wanted =
        documentPath[0] ? std::string(documentPath)
                        : joinPath(targetFolder, replaceExtension(fileNameOf(items[0].file), ".htm"));
    const std::string document = freeDocumentName(wanted);
    if (document.empty() || document.size() >= kPath)
        return -9;
    if (createDocument(document, items.data(), int(count), takeOver) != 0)
        return -1;
    copyOut(document, documentPath);
    return 0;
}

// Saves a fax image anew when its horizontal resolution is about twice the vertical one. An image
// with another ratio, or with no vertical resolution, returns 0 and is not touched.
short CImFile::Fax2Normal(char* path)
{
    if (!path || !*path)
        return -1;
    IMG_PAGEIO info{};
    if (!copyOut(path, info.path))
        return -1;
    info.page = 1;
    if (callService(QVGD_CMD_GETFILEINFO, &info) != 1)
        return -1;
    const long long x = info.header.biXPelsPerMeter, y = info.header.biYPelsPerMeter;
    if (y <= 0)
        return 0;
    // The ratio in percent, in long long so that the product cannot overflow. A fax at 8031 by
    // 3858 pixels per metre gives 208 and is saved anew; equal resolutions give 100 and are left
    // alone.
    const long long ratio = x * 100 / y;
    if (ratio < 190 || ratio > 210)
        return 0;
    // Re-saved beside the file and renamed over it: a failed save keeps the file as it was.
    const std::string temp = siblingOf(path);
    if (temp.empty())
        return -1;
    // The original extension is kept on the temporary name: "fax.tif" is written as
    // ".fax.tif.XXXXXX.tif", with the Xs replaced, and then renamed over the original.
    const std::string target = temp + "." + extensionOf(path);
    ::unlink(temp.c_str());
    IMG_PAGEIO page = info;
    page.reserved3 = 1;
    page.annotation = HGLOBAL(0xFFFFFFFFu);
    IMG_SAVEFILE save{};
    save.saveMode = 2;
    copyOut(target, save.path);
    save.pageCount = 1;
    save.pages = &page;
    if (const IMG_FORMATDESC* d = formatOf(info.formatId))
        save.desc = *d;
    // Set even when the service's list lacks the format, so the file is saved in the format it was
    // read in.
    save.desc.formatId = info.formatId;
    save.overwrite = 1;
    const int saved = callService(QVGD_CMD_SAVEFILE, &save);
    if (page.dib)
        GlobalFree(page.dib);
    if (saved != 1 || !syncAndRename(target, path)) {
        ::unlink(target.c_str());
        return -1;
    }
    return 0;
}

// Asks the user for a file and passes it to AllFileCnvImage. A cancelled dialog gives -9.
short CImFile::FileRead(char* targetFolder, char* documentOut)
{
    if (!targetFolder)
        return -1;
    char key[260] = {};
    const bool keyKnown = kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) == 0;
    char initDir[kPath] = {};
    ZUV_REGINF read{"OpenInitDir", 1, initDir, sizeof initDir};
    // The dialog starts in the stored folder; failing that in HOME, and without HOME in the root
    // folder.
    if (!keyKnown || kv::zuvreg::getRegData(&read, key, HKEY_CURRENT_USER) != 0 || !initDir[0]) {
        const char* home = std::getenv("HOME");
        copyOut(home ? home : "/", initDir);
    }
    kv::ui::FileDialogRequest request;
    request.mode = kv::ui::FileDialogRequest::Mode::Open;
    request.filter = "すべてのファイル (*.*)|*.*||";
    request.initDir = initDir;
    request.fileMustExist = true;
    const kv::ui::FileDialogResult chosen = kv::ui::showFileDialog(request);
    if (!chosen.accepted || chosen.path().empty())
        return -9;
    const std::string path = chosen.path();
    if (keyKnown) {
        std::string folder = fs::path(path).parent_path().string();
        ZUV_REGINF write{"OpenInitDir", 1, folder.data(), 4};
        kv::zuvreg::setRegData(&write, key, HKEY_CURRENT_USER);
    }
    // The longest names the conversion makes from this file must fit the target folder.
    std::string stem = fileNameOf(path);
    if (const auto dot = stem.rfind('.'); dot != std::string::npos)
        stem.erase(dot);
    const std::size_t n = stem.size();
    // Folder length plus a reserve for the name must stay below 256. A stem of 7 characters
    // reserves 32 and one of 8 reserves 34. A 40-character stem reserves 98, so a folder of 157
    // characters passes with 255 and one of 158 is refused with a message.
    if (std::strlen(targetFolder) + (n <= 7 ? n + 25 : 2 * n + 18) >= 256) {
        zuvDspMessage(4913, 0, nullptr, 0);
        return -9;
    }
    // A writable copy, because the conversion takes a non-const char pointer.
    std::string source = path;
    return AllFileCnvImage(source.data(), targetFolder, documentOut);
}

// Chooses the route for one file: the image service for images, the printer for other printable
// files, and separate handling for HTML. Before that it resolves a shortcut and may bring the
// source into the target folder; afterwards it deletes the original or records it in the folder's
// layout.
short CImFile::AllFileCnvImage(char* sourceIn, char* targetFolder, char* documentOut)
{
    if (!sourceIn || !*sourceIn || !targetFolder || !*targetFolder)
        return -1;
    std::string source = sourceIn;
    const std::string ext = extensionOf(source);
    if (sameText(ext, "url"))
        return -5;
    // A shortcut is a symbolic link: its target is converted.
    std::string shortcut;
    std::error_code ec;
    // From here on `source` is the file the link leads to, while `shortcut` keeps the link itself
    // for its removal at the end. If the target cannot be resolved, the link is treated as the
    // source.
    if (sameText(ext, "lnk") && fs::is_symlink(source, ec)) {
        const fs::path resolved = fs::canonical(source, ec);
        if (!ec) {
            shortcut = source;
            source = resolved.string();
        }
    }
    const bool image = im_CheckExt(source.c_str()) == 1;
    // Checked before anything is copied or moved. The code tells the caller whether the file
    // itself was unsuitable (-11) or the target of a shortcut (-9).
    if (!image && !Muty_IsPrintable(source.c_str()))
        return shortcut.empty() ? -11 : -9;

    const std::string sourceFolder = fs::path(source).parent_path().string();
    // Uses the folder of the resolved file: a link in the target folder to a file elsewhere counts
    // as coming from outside.
    const bool same = sameFolder(sourceFolder, targetFolder);
    std::string work = source;
    bool broughtIn = false;
    if (!same) {
        const int mode = setting("InputOrgMode", 0);
        const std::string inTarget = joinPath(targetFolder, fileNameOf(source));
        // Mode 1 copies the source into the target folder and mode 2 moves it there; otherwise it
        // is converted from where it lies. A name already taken gives -10 in both modes.
        if (mode == 1) {
            if (!fs::copy_file(source, inTarget, fs::copy_options::none, ec))
                return -10;
            work = inTarget;
            broughtIn = true;
        } else if (mode == 2) {
            // rename would silently replace an existing file, so the name has to be free.
            // symlink_status does not follow links, so a dangling link also counts as taken.
            if (fs::symlink_status(inTarget, ec).type() != fs::file_type::not_found)
                return -10;
            fs::rename(source, inTarget, ec);
            if (ec) {
                // Across file systems: a copy, then the original removed once the copy is whole.
                ec.clear();
                if (!fs::copy_file(source, inTarget, fs::copy_options::none, ec))
                    return -1;
                fs::remove(source, ec);
            }
            work = inTarget;
            broughtIn = true;
        }
    }
    // A writable buffer of full size: the converters take char pointers, and the whole kPath bytes
    // are copied into the layout record further down.
    std::vector<char> workPath(kPath, '\0');
    if (!copyOut(work, workPath.data()))
        return -9;
    short result;
    bool asImage = false;
    if (image && extensionOf(work) != "htm") {
        result = ImageFileCnvImage(workPath.data(), targetFolder, documentOut);
        asImage = true;
    } else if (image) {
        // An HTML file: a document made by the document maker is not converted again here; any
        // other HTML is printed unless its companion folder holds an .htm file.
        const DocumentLibraries& d = documents();
        const std::string companion = companionFolder(work);
        bool nested = false;
        // Without a companion folder the iterator reports an error, the loop does not run, and the
        // file counts as having no nested .htm file.
        for (fs::directory_iterator it(companion, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && sameText(extensionOf(it->path().string()), "htm"))
                nested = true;
        // Image documents are recognised first, because they can be copied whole;
        // htmlDocumentCnvImage rebuilds the others member by member.
        if (d.isImageDocument && d.isImageDocument(work.c_str()) == 1) {
            // An image document is copied into the target folder under a free name.
            const std::string copy = freeDocumentName(joinPath(targetFolder, fileNameOf(work)));
            result = !copy.empty() && copy.size() < kPath && d.copy && d.copy(work.c_str(), copy.c_str()) == 0 ? 0 : -1;
            if (result == 0)
                copyOut(copy, documentOut);
        } else if (d.isDocument && d.isDocument(work.c_str()) == 1) {
            result = htmlDocumentCnvImage(work, targetFolder, documentOut);
        } else if (nested || !Muty_IsPrintable(work.c_str())) {
            result = -5;
        } else {
            result = FileCnvImage(workPath.data(), targetFolder, documentOut);
        }
    } else {
        result = FileCnvImage(workPath.data(), targetFolder, documentOut);
    }
    if (result != 0)
        return result;
    // In its own folder an image is replaced by its document. The original is deleted only when
    // the caller asked for the document's name and a regular file is found under it, so an
    // unconfirmed result leaves the image in place.
    if (asImage && same && setting("CurImgDelMode", 1) == 1 && fs::exists(source, ec)) {
        std::error_code ignored;
        if (documentOut && fs::is_regular_file(documentOut, ignored))
            fs::remove(source, ignored);
        return 0;
    }
    // A file brought in, or converted in its own folder, is a fixed object of the folder: the desk
    // does not offer it for conversion again.
    if (broughtIn || same) {
        // The time stays zero if the file can no longer be examined; otherwise it is clamped to
        // the 32-bit range of the field instead of wrapping.
        OBJ_INFO object{};
        std::memcpy(object.name, workPath.data(), kPath);
        struct stat st{};
        if (::stat(work.c_str(), &st) == 0)
            object.time = int32_t(std::clamp<int64_t>(st.st_mtim.tv_sec, INT32_MIN, INT32_MAX));
        CImMif layout(targetFolder);
        layout.SetObjInfo(&object);
    }
    // The link is removed only if it lay in the target folder itself, and only after a successful
    // conversion; links elsewhere stay.
    if (!shortcut.empty() && sameFolder(fs::path(shortcut).parent_path().string(), targetFolder))
        fs::remove(shortcut, ec);
    return result;
}

// A document of the maker whose members are not all images (an album of printable files): every
// member becomes a document of its own in the target folder (images through the service, others
// through the printer), the later ones are joined into the first, and the result takes the HTML
// file's name. The documents made on the way are removed, and all of them when a step fails.
short CImFile::htmlDocumentCnvImage(const std::string& html, char* targetFolder, char* documentOut)
{
    // All four entries are needed before the first member is converted, so a missing one cannot
    // leave half the work done.
    const DocumentLibraries& d = documents();
    if (!d.memberCount || !d.members || !d.group || !d.rename)
        return -1;
    IMG_MOFCONTENTS record{};
    if (!copyOut(html, record.path))
        return -1;
    const int count = d.memberCount(&record);
    if (count < 1)
        return -1;
    std::vector<char> list;
    try {
        // Each member takes a slot of two path lengths, 520 bytes, so 3 members need 1560. An
        // allocation failure is turned into -4 here instead of leaving the method as an exception.
        list.assign(std::size_t(count) * 2 * kPath, '\0');
    } catch (const std::bad_alloc&) {
        return -4;
    }
    if (d.members(&record, list.data(), count) != 0)
        return -1;
    std::vector<std::string> made;
    // Removes each document made so far, companion folder first, and passes the code on.
    auto fail = [&](short code) {
        for (const auto& m : made) {
            std::error_code ec;
            fs::remove_all(companionFolder(m), ec);
            fs::remove(m, ec);
        }
        return code;
    };
    // A second object with its own service session and its own in-place flag, so converting
    // members does not disturb the state of this one.
    CImFile member(m_owner);
    for (int i = 0; i < count; ++i) {
        const char* entry = list.data() + std::size_t(i) * 2 * kPath;
        // The path is the first half of the slot; strnlen keeps the read inside it if no
        // terminator is there.
        std::string path(entry, strnlen(entry, kPath));
        char out[kPath] = {};
        short rc;
        // HTML members are kept from the image route although "htm" is on the displayable list;
        // they are printed if possible. A member that fits neither route is skipped without an
        // error.
        if (im_CheckExt(path.c_str()) == 1 && !sameText(extensionOf(path), "htm"))
            rc = member.ImageFileCnvImage(path.data(), targetFolder, out);
        else if (Muty_IsPrintable(path.c_str()))
            rc = member.FileCnvImage(path.data(), targetFolder, out);
        else
            continue;
        if (rc != 0)
            return fail(rc);
        made.emplace_back(out);
    }
    // No member was usable, so the code is the one for a file that cannot be printed.
    if (made.empty())
        return -11;
    if (made.size() > 1) {
        // The names are laid out in consecutive slots of kPath bytes: three documents made give
        // two slots, 520 bytes. The zero fill supplies the terminators, as only the characters are
        // copied.
        std::vector<char> others((made.size() - 1) * kPath, '\0');
        for (std::size_t i = 1; i < made.size(); ++i)
            std::memcpy(others.data() + (i - 1) * kPath, made[i].data(), made[i].size());
        if (d.group(made[0].c_str(), int(made.size() - 1), others.data()) < 0)
            return fail(-1);
        // The joined documents hold copies of those pages: the parts go.
        for (std::size_t i = 1; i < made.size(); ++i) {
            std::error_code ec;
            fs::remove_all(companionFolder(made[i]), ec);
            fs::remove(made[i], ec);
        }
        // Only the joined document is left for the clean-up, since the parts have just been
        // deleted.
        made.resize(1);
    }
    const std::string wanted = joinPath(targetFolder, fileNameOf(html));
    // If the first document already has the HTML file's name, it is kept as it is and the rename
    // below is skipped.
    const std::string document = made[0] == wanted ? wanted : freeDocumentName(wanted);
    if (document.empty() || document.size() >= kPath)
        return fail(-9);
    if (document != made[0] && d.rename(made[0].c_str(), document.c_str()) < 0)
        return fail(-1);
    copyOut(document, documentOut);
    return 0;
}

// ---- exports -----------------------------------------------------------------------------------

namespace {

constexpr int32_t kNoAnnotation = int32_t(0xFFFFFFFFu);

// Starts from the service's own TIFF description when there is one and then sets the format and
// compression fields. ImageCnvTiff sets the same values in place, so a change here belongs there
// too.
IMG_FORMATDESC fixedTiff(const IMG_FORMATDESC* service)
{
    IMG_FORMATDESC d{};
    if (service)
        d = *service;
    d.formatId = QVGD_FORMAT_TIFF;
    d.compressionCount = 3;
    d.compression[0] = 40;
    d.compression[1] = 80;
    d.compression[2] = 61;
    return d;
}

// The document's file name with its extension exchanged, so "a.htm" with ".pcx" gives "a.pcx" in
// the folder.
std::string outputName(const char* folder, const MOF_PATH& document, const char* extension)
{
    return joinPath(folder ? folder : "", replaceExtension(fileNameOf(document.path), extension));
}

// A list of one path for the export methods. The caller owns it and frees it with delete[]; null
// means the allocation failed.
FILE_PATH* handOut(const std::string& path)
{
    auto* list = new (std::nothrow) FILE_PATH[1];
    if (list) {
        std::memset(list[0].path, 0, kPath);
        copyOut(path, list[0].path);
    }
    return list;
}

} // namespace

// The library supplies the page's file name, which is joined to the document's companion folder.
// Pages count from 1, and `path` is unchanged on failure.
bool CImFile::pagePath(const MOF_PATH& document, int page, std::string& path)
{
    const DocumentLibraries& d = documents();
    char name[kPath] = {};
    if (!d.pageInfo || d.pageInfo(document.path, page, name, nullptr) < 0)
        return false;
    path = joinPath(companionFolder(document.path), name);
    return true;
}

bool CImFile::pageRecord(const std::string& file, IMG_PAGEIO& record)
{
    record = {};
    if (!copyOut(file, record.path))
        return false;
    record.page = 1;
    if (callService(QVGD_CMD_GETFILEINFO, &record) != 1)
        return false;
    // The query fills this same record, so the fields for the save are set only after it.
    record.page = 1;
    record.annotation = HGLOBAL(kNoAnnotation);
    record.reserved3 = 1;
    return true;
}

// One save through the service into a sibling of the output, renamed over it on success.
bool CImFile::saveReplacing(std::vector<IMG_PAGEIO>& pages, const std::string& output, const IMG_FORMATDESC& desc)
{
    // An empty page list is refused. On failure the old output file is left as it was.
    const std::string temp = siblingOf(output);
    if (temp.empty() || pages.empty())
        return false;
    // The extension goes at the end of the temporary name, so the service writes to a file with
    // the same extension as the output.
    const std::string target = temp + "." + extensionOf(output);
    ::unlink(temp.c_str());
    IMG_SAVEFILE save{};
    save.saveMode = 2;
    copyOut(target, save.path);
    save.pageCount = int32_t(pages.size());
    save.pages = pages.data();
    save.desc = desc;
    save.overwrite = 1;
    const int saved = callService(QVGD_CMD_SAVEFILE, &save);
    // Bitmaps the service left in the records are freed after success and failure alike, and the
    // field is cleared so that the caller cannot free them twice.
    for (auto& p : pages)
        if (p.dib) {
            GlobalFree(p.dib);
            p.dib = 0;
        }
    if (saved != 1 || !syncAndRename(target, output)) {
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

// The pages' files joined into one TIFF file: the first copied, the others appended with the
// TIFF page library, all in a sibling renamed over the output at the end.
bool CImFile::joinTiff(const std::vector<std::string>& pages, const std::string& output)
{
    // Needs this object's started context, not just bound entries. The first file is copied as it
    // is, so it should already be a TIFF.
    if (pages.empty() || !g_tiff.insert || !m_tiffStarted)
        return false;
    const std::string temp = siblingOf(output);
    std::error_code ec;
    if (temp.empty() || !fs::copy_file(pages[0], temp, fs::copy_options::overwrite_existing, ec)) {
        if (!temp.empty())
            ::unlink(temp.c_str());
        return false;
    }
    // `i` is the number of files already joined, passed as the insert position. One failed
    // insertion discards the whole sibling, and the existing output stays.
    for (std::size_t i = 1; i < pages.size(); ++i)
        if (g_tiff.insert(m_tiffContext, temp.c_str(), pages[i].c_str(), int(i), 0, 0, 1) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
    return syncAndRename(temp, output);
}

// 0 for `image` selects the TIFF export of the whole document and ignores `type`; any other value
// selects Mof2Image.
short CImFile::Out_Mof2Image(MOF_PATH* document, char* outputFolder, int image, char type, FILE_PATH** files,
                             uint32_t* count)
{
    return image == 0 ? Mof2Tiff(document, outputFolder, files, count, nullptr)
                      : Mof2Image(document, outputFolder, type, files, count);
}

// Exports all pages into one TIFF, either to targetFile or, without one, into the folder under a
// derived name. `files` and `count` are required and filled only in the second case.
short CImFile::Mof2Tiff(MOF_PATH* document, char* outputFolder, FILE_PATH** files, uint32_t* count, char* targetFile)
{
    const bool target = targetFile && *targetFile;
    if (!document || (!target && (!files || !count)))
        return -1;
    const int n = document->pageCount;
    if (n < 1)
        return -1;
    std::string output = target ? std::string(targetFile) : outputName(outputFolder, *document, ".tif");
    // All page paths are found before anything is written, so a missing page leaves an existing
    // output untouched.
    std::vector<std::string> pages;
    for (int p = 1; p <= n; ++p) {
        std::string path;
        if (!pagePath(*document, p, path))
            return -1;
        pages.push_back(path);
    }
    // Mode 0 copies or joins the page files without passing them through the service; the other
    // modes save them anew with the fixed TIFF description.
    if (m_convMode == 0) {
        if (n == 1) {
            // A single page exported without a target name keeps its own file name and extension,
            // not the document's.
            if (!target)
                output = joinPath(outputFolder ? outputFolder : "", fileNameOf(pages[0]));
            if (!replaceByCopy(pages[0], output))
                return -1;
        } else if (!joinTiff(pages, output)) {
            return -1;
        }
    } else {
        std::vector<IMG_PAGEIO> records(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (!pageRecord(pages[i], records[i]))
                return -1;
            if (m_convMode == 1)
                records[i].reserved2[0] = 2;
        }
        if (!saveReplacing(records, output, fixedTiff(formatOf(QVGD_FORMAT_TIFF))))
            return -1;
    }
    if (target)
        return 0;
    FILE_PATH* list = handOut(output);
    if (!list)
        return -4;
    *files = list;
    *count = 1;
    return 0;
}

// Exports a document in the format chosen by `type`. An empty document is not an error: the result
// is 0 with a count of 0, and `files` is not set.
short CImFile::Mof2Image(MOF_PATH* document, char* outputFolder, char type, FILE_PATH** files, uint32_t* count)
{
    if (!document || !files || !count)
        return -1;
    // The unsigned conversion keeps a negative char out of the low cases: -1 becomes 255 and
    // selects JPEG. 0 gives BMP, 1 to 6 TIFF, 7 PCX, and 8 or more JPEG.
    const unsigned t = static_cast<unsigned char>(type);
    const int formatId = t == 0 ? 10 : t <= 6 ? QVGD_FORMAT_TIFF : t == 7 ? QVGD_FORMAT_PCX : QVGD_FORMAT_JPEG;
    const char* extension = t == 0 ? ".bmp" : t <= 6 ? ".tif" : t == 7 ? ".pcx" : ".jpg";
    const int n = document->pageCount;
    *count = 0;
    if (n < 1)
        return 0;
    const std::string output = outputName(outputFolder, *document, extension);
    std::vector<int> wanted;
    // Types 4 to 6 put all pages into one file; the others export the current page, limited to the
    // valid range. In a document of 5 pages, current page 0 exports page 1 and 9 exports page 5.
    if (n > 1 && t >= 4 && t <= 6)
        for (int p = 1; p <= n; ++p)
            wanted.push_back(p);
    else
        wanted.push_back(n == 1 ? 1 : std::clamp(int(document->currentPage), 1, n));
    std::vector<IMG_PAGEIO> records(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        std::string path;
        if (!pagePath(*document, wanted[i], path) || !pageRecord(path, records[i]))
            return -1;
    }
    IMG_FORMATDESC desc{};
    // Several pages occur only with the TIFF types, so the fixed TIFF description suits them all;
    // a single page carries just its format id.
    if (wanted.size() > 1)
        desc = fixedTiff(formatOf(QVGD_FORMAT_TIFF));
    else
        desc.formatId = formatId;
    if (!saveReplacing(records, output, desc))
        return -1;
    FILE_PATH* list = handOut(output);
    if (!list)
        return -4;
    *files = list;
    *count = 1;
    return 0;
}

short CImFile::im_Mof2Tiff(MOF_PATH* document, char* targetFile)
{
    // Stands in for the output folder, which is not used when a target name is given. Without a
    // target name Mof2Tiff returns -1, because it then needs the two null pointers.
    char empty[1] = {};
    return Mof2Tiff(document, empty, nullptr, nullptr, targetFile);
}

// Joins the given files in their order; the first is copied whole and the rest are appended to the
// copy.
short CImFile::STiff2MTiff(FILE_PATH* files, int count, char* newFile)
{
    if (!files || count < 1 || !newFile || !*newFile)
        return -1;
    std::vector<std::string> pages;
    for (int i = 0; i < count; ++i)
        pages.emplace_back(files[i].path, strnlen(files[i].path, kPath));
    return joinTiff(pages, newFile) ? 0 : -1;
}

short CImFile::ImageLoadSave(char* source, char* target, int32_t type)
{
    if (!source || !target || !*source || !*target)
        return -1;
    // One record for page 1, so the target receives a single page.
    std::vector<IMG_PAGEIO> records(1);
    if (!pageRecord(source, records[0]))
        return -1;
    IMG_FORMATDESC desc{};
    // -1 asks for the fixed TIFF description. Otherwise 0 selects the format id Mof2Image uses for
    // .bmp, 8 selects JPEG, and any other value selects TIFF with the service's own description.
    if (type == -1) {
        desc = fixedTiff(formatOf(QVGD_FORMAT_TIFF));
    } else {
        const int id = type == 0 ? 10 : type == 8 ? QVGD_FORMAT_JPEG : QVGD_FORMAT_TIFF;
        if (const IMG_FORMATDESC* d = formatOf(id))
            desc = *d;
        desc.formatId = id;
    }
    return saveReplacing(records, target, desc) ? 0 : -1;
}

// ---- save as -----------------------------------------------------------------------------------

namespace {

bool isHtmlName(const std::string& path)
{
    // Exactly these four spellings, as the desk has always told documents by them.
    const std::string name = fileNameOf(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    // The dot stays in the text, unlike in extensionOf. "a.Htm" is not accepted, as mixed case is
    // not among the four.
    const std::string ext = name.substr(dot);
    return ext == ".htm" || ext == ".html" || ext == ".HTM" || ext == ".HTML";
}

// Looks at the name itself without following links, so a dangling link counts as present and is
// not overwritten unnoticed.
bool present(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// A hidden name beside `path` for a document on its way in or out.
std::string besideDocument(const std::string& path, const char* purpose)
{
    // For "/d/report.htm" and "kvsave" the wanted name is "/d/.report.kvsave.htm". It lies in the
    // same folder, so the later renames stay on one file system.
    const fs::path p(path);
    return freeDocumentName(
        joinPath(p.parent_path().string(), "." + p.stem().string() + "." + purpose + p.extension().string()));
}

// Moves the companion folder first and the HTML file second. A part that does not exist is
// skipped, so a plain file without a folder can be moved as well.
bool moveDocument(const std::string& from, const std::string& to)
{
    std::error_code ec;
    const std::string fromFolder = companionFolder(from), toFolder = companionFolder(to);
    if (present(fromFolder)) {
        fs::rename(fromFolder, toFolder, ec);
        if (ec)
            return false;
    }
    if (present(from)) {
        fs::rename(from, to, ec);
        if (ec) {
            // The file could not follow its folder, so the folder is moved back; otherwise the two
            // halves would end up under different names.
            std::error_code ignored;
            if (present(toFolder))
                fs::rename(toFolder, fromFolder, ignored);
            return false;
        }
    }
    return true;
}

void removeDocument(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(companionFolder(path), ec);
    fs::remove(path, ec);
}

} // namespace

// The pages as a new document named `chosen`. The document is made under a hidden name beside
// it first; an older file or document of that name moves aside only then and is removed once the
// new one has its name, so a failure at any step leaves the older one as it was.
short CImFile::saveAsDocument(const std::vector<std::string>& pages, const std::string& chosen, bool replace)
{
    // Nothing has been written when this check fails. The library's rename is required up front
    // because the finished document could not be given its name without it.
    const DocumentLibraries& d = documents();
    const std::string temp = besideDocument(chosen, "kvsave");
    if (!d.rename || temp.empty() || temp.size() >= kPath)
        return -1;
    std::vector<FILE_PATH> files(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::memset(files[i].path, 0, kPath);
        copyOut(pages[i], files[i].path);
    }
    // Passed as the wanted name and filled with the name really used, so the steps below work with
    // `made` and not with `temp`.
    char made[kPath] = {};
    copyOut(temp, made);
    std::string folder = fs::path(chosen).parent_path().string();
    // The pages are copied: they stay with the document they belong to.
    if (const short rc = ManyTiffFileCnvImage(files.data(), uint32_t(files.size()), folder.data(), made, 0))
        return rc;
    // Without permission to replace, a free variant of the chosen name is used, so a file that has
    // appeared since is not overwritten.
    const std::string target = replace ? chosen : freeDocumentName(chosen);
    std::string aside;
    // A companion folder left without its HTML file counts too, since it would stand in the way of
    // the new document's folder.
    if (replace && (present(chosen) || present(companionFolder(chosen)))) {
        aside = besideDocument(chosen, "kvold");
        if (aside.empty() || !moveDocument(chosen, aside)) {
            removeDocument(made);
            return -1;
        }
    }
    // When the rename fails, the new document is removed first and the older one is then moved
    // back to its name.
    if (target.empty() || target.size() >= kPath || d.rename(made, target.c_str()) < 0) {
        removeDocument(made);
        if (!aside.empty())
            moveDocument(aside, chosen);
        return -1;
    }
    if (!aside.empty())
        removeDocument(aside);
    return 0;
}

// Lets the user choose a name for each document in turn and saves it as a document or as an image
// file. A cancelled or failed image save ends the run; documents saved before it stay saved.
short CImFile::FileSave(MOF_PATH* documents, uint32_t count)
{
    if (!documents)
        return -1;
    short kept = 0;
    try {
        for (uint32_t i = 0; i < count; ++i) {
            // In this method `documents` is the parameter and hides the function that returns the
            // library table; pagePath and saveAsDocument reach the table themselves.
            const MOF_PATH& document = documents[i];
            const int n = document.pageCount;
            if (n < 1)
                return -1;
            std::vector<std::string> files;
            // Sized once before the loop and not resized, because the save record points straight
            // into this array.
            std::vector<IMG_PAGEIO> pages(static_cast<std::size_t>(n));
            for (int p = 1; p <= n; ++p) {
                std::string path;
                if (!pagePath(document, p, path))
                    return -1;
                IMG_PAGEIO& page = pages[std::size_t(p - 1)];
                page = {};
                copyOut(path, page.path);
                page.page = 1;
                page.annotation = HGLOBAL(kNoAnnotation);
                page.mode = IMG_MODE_IMAGE_ANNOTATION;
                files.push_back(path);
            }
            IMG_SAVEFILE save{};
            save.saveMode = 2;
            save.pageCount = n;
            save.pages = pages.data();
            save.overwrite = 1;
            if (callService(QVGD_CMD_SELECTSAVE, &save) != 1)
                return -9;
            // The record went through the service for the choice of name, so the pointer to the
            // pages is set again before the save.
            save.pages = pages.data();
            const std::string chosen(save.path, strnlen(save.path, sizeof save.path));
            // Serves twice: it triggers the question, and after a yes it tells saveAsDocument to
            // replace the existing file.
            const bool exists = present(chosen);
            if (exists && kv::ui::messageBox("指定されたファイルは既に存在します。\n上書きしますか？", kCaption,
                                             MB_YESNO | MB_ICONWARNING) != IDYES)
                return -9;
            // An HTML name means a new document, which is built here with the document library and
            // not by the service's save.
            if (isHtmlName(chosen)) {
                kept = saveAsDocument(files, chosen, exists);
                continue;
            }
            const int saved = callService(QVGD_CMD_SAVEFILE, &save);
            // Freed before the result is checked, so a failed save releases the bitmaps too.
            for (auto& p : pages)
                if (p.dib)
                    GlobalFree(p.dib);
            if (saved != 1) {
                int32_t error = 0;
                callService(QVGD_CMD_GETLASTERROR, &error);
                // Error 1527 is passed on as -9, the code this method also returns when the user
                // declines; other errors become -1.
                return error == 1527 ? -9 : -1;
            }
        }
    } catch (const std::bad_alloc&) {
        // Covers the vectors and strings of all steps above, so running out of memory reaches the
        // caller as a code and not as an exception.
        return -4;
    }
    return kept;
}
