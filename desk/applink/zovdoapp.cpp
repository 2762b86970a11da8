// Hand-overs to programs (ZovDoApp) and to the recognition programs (CZovOCR).
#include "desk/applink/q7rmmcon.h"
#include "desk/applink/zovdialoghost.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/V7idized/V7idized.h"
#include "desk/docfile/imfile.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kv::applink;

constexpr int kMsgNoMemory = 257;
constexpr int kMsgNotStarted = 259;
constexpr int kMsgNoProgram = 1281;

void (*g_pump)() = nullptr;
std::atomic<bool> g_waiting{false};

// One file handed to the program and where it came from.
struct Item {
    std::string handed;
    fs::file_time_type time;
    std::string document;
    int page = 0;
    int pageCount = 0;
};

std::string componentFolder()
{
    char key[260] = {};
    if (ZuvCom_GetRegKey(kZuvDesk, HKEY_LOCAL_MACHINE, key) != 0)
        return {};
    std::string parent = key;
    if (const auto cut = parent.rfind('\\'); cut != std::string::npos)
        parent.erase(cut);
    char folder[260] = {};
    ZUV_REGINF r{"Com_path", REG_SZ, folder, sizeof folder};
    if (ZuvCom_GetRegData(&r, parent.c_str(), HKEY_LOCAL_MACHINE) != 0)
        return {};
    return folder;
}

// The document editing library's page entries, bound once for the process.
struct Documents {
    MofGetMofInfProc info = nullptr;
    MofGetPageInfProc page = nullptr;
};
const Documents& documents()
{
    static Documents d;
    static std::once_flag once;
    std::call_once(once, [] {
        if (HMODULE ed = LoadLibraryA((fs::path(componentFolder()) / "Mofedlib.so").c_str())) {
            if (auto open = reinterpret_cast<OpenMofedlibProc>(GetProcAddress(ed, "OpenMofedlib")))
                open();
            d.info = reinterpret_cast<MofGetMofInfProc>(GetProcAddress(ed, "Mof_GetMofInf"));
            d.page = reinterpret_cast<MofGetPageInfProc>(GetProcAddress(ed, "Mof_GetPageInf"));
        }
    });
    return d;
}

bool pageFile(const std::string& document, int page, std::string& path)
{
    const Documents& d = documents();
    char name[260] = {};
    if (!d.page || d.page(document.c_str(), page, name, nullptr) < 0)
        return false;
    path = (fs::path(kv::docfile::companionFolder(document)) / name).string();
    return true;
}

// The document's pages were changed: its thumbnails are made anew, and the filing manager
// (when it runs) refreshes its panes. Posted: the manager's answer is not used, and a busy
// manager must not hold the caller.
void notifyDocument(const std::string& document)
{
    im_CheckFileThumb(document.c_str());
    if (const HWND manager = kv::ipc::findWindow(std::nullopt, std::string_view(CZuvCommon().GetWindowTitle(0))))
        (void)kv::ipc::postMessage(manager, kZuvMsgViewerWriteEnd, 0, 0);
}

fs::file_time_type timeOf(const std::string& path)
{
    std::error_code ec;
    return fs::last_write_time(path, ec);
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// App Paths of the registry store: the PATH value of the program's entry, put in front of the
// inherited PATH (a child that gets nothing but PATH loses HOME, the locale and the display).
kv::process::StartOptions startOptions(const std::string& program)
{
    kv::process::StartOptions options;
    namespace reg = kv::registry;
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" +
                            fs::path(program).filename().string();
    if (auto values = reg::values(reg::Hive::LocalMachine, key)) {
        for (const reg::NamedValue& v : *values) {
            if (!kv::text::equalsNoCase(v.name, "PATH"))
                continue;
            std::string path(v.value.data.begin(), v.value.data.end());
            if (const char* inherited = std::getenv("PATH"); inherited && *inherited)
                path += std::string(":") + inherited;
            options.env.emplace_back("PATH", path);
            break;
        }
    }
    return options;
}

int startMessage(int error)
{
    return error == ENOMEM || error == E2BIG ? kMsgNoMemory : kMsgNotStarted;
}

// A program nobody waits for is collected when it ends, not at the next start: else it stays a
// zombie as long as the caller runs.
void collectWhenEnded(kv::process::Process program)
{
    std::thread([p = std::move(program)]() mutable { (void)p.wait(-1); }).detach();
}

// Starts without waiting; on failure shows its message (when asked) and gives -1.
int startAlone(const std::vector<std::string>& argv, bool showFailure)
{
    auto started = kv::process::start(argv, startOptions(argv[0]));
    if (!started) {
        if (showFailure)
            zuvDspMessage(startMessage(started.error().code), 0, nullptr, 0);
        return started.error().code == ENOMEM ? -4 : -1;
    }
    collectWhenEnded(std::move(*started));
    return 0;
}

// Starts and waits, pumping the caller's messages. One wait at a time per process: a hand-over
// started from a message handled during the wait would otherwise share its state.
int startAndWait(const std::vector<std::string>& argv)
{
    bool expected = false;
    if (!g_waiting.compare_exchange_strong(expected, true))
        return -1;
    struct Release {
        ~Release() { g_waiting = false; }
    } release;
    auto started = kv::process::start(argv, startOptions(argv[0]));
    if (!started) {
        zuvDspMessage(startMessage(started.error().code), 0, nullptr, 0);
        return -1;
    }
    started->wait(-1, [] {
        if (g_pump)
            g_pump();
    });
    return 0;
}

// A program's edited file back into page `page` of its document.
bool replacePage(CImFile& im, const std::string& handed, const std::string& document, int page, int format)
{
    std::string target;
    if (!pageFile(document, page, target))
        return false;
    if (format >= 2 && format <= 4) {
        // Single-page TIFF: taken as it is, copied beside the page file and renamed over it.
        auto temp = kv::fileops::createTempFile(".~KP", ".tif", fs::path(target).parent_path());
        std::error_code ec;
        if (!temp || !fs::copy_file(handed, *temp, fs::copy_options::overwrite_existing, ec) ||
            ::rename(temp->c_str(), target.c_str()) != 0) {
            if (temp)
                fs::remove(*temp, ec);
            return false;
        }
        fs::remove(handed, ec);
        return true;
    }
    std::string source = handed, dest = target;
    return im.ImageLoadSave(source.data(), dest.data(), -1) == 0;
}

// A multi-page TIFF back into its document: page i of the file into page i of the document (the
// pages the program kept; pages it added are not taken).
bool replacePages(CImFile& im, const Item& item)
{
    auto folder = kv::fileops::createTempFolder("~KPpages");
    if (!folder)
        return false;
    std::string source = item.handed, target = folder->string();
    FILE_PATH* pages = nullptr;
    uint32_t count = 0;
    bool ok = im.ImageCnvTiff(source.data(), target.data(), &pages, &count) == 0;
    std::unique_ptr<FILE_PATH[]> owned(pages);
    for (uint32_t i = 0; ok && i < count && int(i) < item.pageCount; ++i)
        ok = replacePage(im, pages[i].path, item.document, int(i) + 1, -1);
    (void)kv::fileops::removeTree(*folder);
    return ok;
}

} // namespace

void kv::applink::setWaitPump(void (*pump)())
{
    g_pump = pump;
}

extern "C" int ZovDoApp(CWnd* owner, char* program, CON_FILE* docs, int count, int format, int, int reflect,
                        int convert)
{
    if (!program || !*program || count < 0 || (count > 0 && !docs))
        return -1;
    const std::string prog = program;
    CImFile im(owner);
    im.m_convMode = 2;
    const bool viewer = isProgram(prog, "KvView") && !convert;

    if (isProgram(prog, "KvImage") && !convert) {
        std::vector<std::string> argv{prog};
        for (int i = 0; i < count; ++i)
            argv.emplace_back(kv::text::untilNul({docs[i].path, sizeof docs[i].path}));
        startAlone(argv, false);
        return 0;
    }
    if (!exists(prog)) {
        zuvDspMessage(kMsgNoProgram, 0, nullptr, 0);
        return -1;
    }
    char ext[4];
    const char type = static_cast<char>(zovCheckFileType(ext, format));
    if (count == 0)
        return startAlone({prog}, true) == 0 ? 0 : -1;

    std::string output = kv::paths::tempDir().string();
    std::vector<Item> items;
    for (int i = 0; i < count; ++i) {
        const std::string document(kv::text::untilNul({docs[i].path, sizeof docs[i].path}));
        if (viewer) {
            for (int p = 1; p <= docs[i].pageCount; ++p) {
                std::string page;
                if (!pageFile(document, p, page))
                    return -1;
                if (const short rc = im.Fax2Normal(page.data()); rc != 0)
                    return rc;
                items.push_back({page, {}, document, p, docs[i].pageCount});
            }
            continue;
        }
        MOF_INF info{};
        const Documents& d = documents();
        if (!d.info || d.info(document.c_str(), &info) < 0)
            return -1;
        MOF_PATH mof{};
        std::memcpy(mof.path, document.c_str(), std::min(document.size(), sizeof mof.path - 1));
        mof.pageCount = static_cast<int32_t>(info.pageCount);
        mof.currentPage = std::clamp<int32_t>(docs[i].currentPage, 1, std::max<int32_t>(1, mof.pageCount));
        FILE_PATH* files = nullptr;
        uint32_t made = 0;
        const short rc = im.Out_Mof2Image(&mof, output.data(), convert ? 1 : 0, convert ? type : 0, &files, &made);
        std::unique_ptr<FILE_PATH[]> owned(files);
        if (rc != 0)
            return rc;
        if (made == 0)
            return -1;
        // A multi-page file (no conversion, or a multi-page TIFF format) holds every page of the
        // document; any other format the current page.
        const bool everyPage = !convert || (format >= 10 && format <= 12);
        items.push_back({files[0].path, {}, document, everyPage ? 1 : mof.currentPage, everyPage ? mof.pageCount : 1});
    }
    std::vector<std::string> argv{prog};
    for (Item& item : items) {
        item.time = timeOf(item.handed);
        argv.push_back(item.handed);
    }
    if (!reflect && convert)
        return startAlone(argv, false);
    if (startAndWait(argv) != 0)
        return -1;
    for (const Item& item : items) {
        if (!exists(item.handed) || timeOf(item.handed) == item.time)
            continue;
        bool written;
        if (viewer)
            written = true; // the viewer saved the page file itself
        else if (!convert || (format >= 10 && format <= 12))
            written = replacePages(im, item);
        else
            written = replacePage(im, item.handed, item.document, item.page, format);
        if (written)
            notifyDocument(item.document);
    }
    return 0;
}

int ZovDoApp(CWnd* owner, const char* program, const char* imageFile, int, int, int32_t format, int, int reflect,
             int convert)
{
    if (!program || !*program || !imageFile || !*imageFile)
        return -1;
    const std::string prog = program, file = imageFile;
    if (!exists(prog)) {
        zuvDspMessage(kMsgNoProgram, 0, nullptr, 0);
        return -1;
    }
    std::vector<std::string> argv{prog, file};
    // The file can come back when the program edits it in its own form (no conversion) or the
    // entry asks for its pages back.
    if (!reflect && convert)
        return startAlone(argv, true) == 0 ? 0 : -1;
    (void)owner;
    (void)format;
    const auto before = timeOf(file);
    if (startAndWait(argv) != 0)
        return -1;
    return exists(file) && timeOf(file) != before ? 1 : 0;
}

CZovOCR::CZovOCR() : m_engine(nullptr) {}

CZovOCR::~CZovOCR() = default;

int32_t CZovOCR::DoRec(CWnd* owner, int32_t kind, const char* document, int pageCount, int, uint32_t flags)
{
    const int app = kind == ZOV_KIND_OCR ? kZuvAppOcr : kind == ZOV_KIND_HAGAKI ? kZuvAppHagaki : kZuvAppCard;
    char path[260] = {};
    if (ZuvCom_GetAppPath(app, path) != 0 || !exists(path))
        return -1;
    std::vector<std::string> argv{path};
    if (document && *document) {
        if (flags > 1)
            return -1;
        char temp[260];
        if (zovGetTempName(temp, sizeof temp, "~KP", "TIF") != 0)
            return -1;
        CImFile im(owner);
        im.m_convMode = 1;
        std::string produced;
        auto folder = kv::fileops::createTempFolder("~KPrec");
        if (!folder) {
            fs::remove(temp);
            return -1;
        }
        std::string out = folder->string();
        FILE_PATH* files = nullptr;
        uint32_t count = 0;
        short rc;
        if (flags == 0) {
            MOF_PATH mof{};
            std::strncpy(mof.path, document, sizeof mof.path - 1);
            mof.currentPage = 1;
            mof.pageCount = pageCount;
            rc = im.Out_Mof2Image(&mof, out.data(), 0, 0, &files, &count);
        } else {
            // The viewer's form: an image file of its own (a KVP container or a BMP file) becomes
            // the same multi-page TIFF the document form hands over.
            std::string source = document;
            rc = im.ImageCnvTiff(source.data(), out.data(), &files, &count);
            if (rc == 0 && count > 0) {
                std::string joined = (*folder / "~KPjoined.tif").string();
                rc = im.STiff2MTiff(files, int(count), joined.data());
                delete[] files;
                files = new FILE_PATH[1];
                std::strcpy(files[0].path, joined.c_str());
                count = 1;
            }
        }
        std::unique_ptr<FILE_PATH[]> owned(files);
        const bool ok = rc == 0 && count > 0 && ::rename(files[0].path, temp) == 0;
        (void)kv::fileops::removeTree(*folder);
        if (!ok) {
            fs::remove(temp);
            return -1;
        }
        argv.emplace_back("-d");
        argv.emplace_back(temp);
    }
    auto started = kv::process::start(argv);
    if (!started) {
        zuvDspMessage(startMessage(started.error().code), 0, nullptr, 0);
        return -1;
    }
    collectWhenEnded(std::move(*started));
    return 0;
}

int32_t CZovOCR::Load()
{
    if (m_engine)
        return 0;
    const fs::path library = fs::path(componentFolder()) / "Q7RMREXM.so";
    const HMODULE module = LoadLibraryA(library.c_str());
    if (!module)
        return -2;
    m_engine = reinterpret_cast<void*>(static_cast<uintptr_t>(module));
    return 0;
}

void CZovOCR::Term()
{
    if (m_engine)
        FreeLibrary(static_cast<HMODULE>(reinterpret_cast<uintptr_t>(m_engine)));
    m_engine = nullptr;
}
