// Hand-overs through the output plug-in manager: mail (CZovMail::zov_SendDoc), server
// registration (CZovFTP::ZovDoFTP) and the plug-ins' icons (CZovFnc::LoadPluginIcon).
#include "desk/applink/q7rmmcon.h"
#include "desk/applink/zovdialoghost.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/kvmanout/outplugin.h"
#include "output/qvoutftp/qvoutftp.h"
#include "desk/docfile/imfile.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kv::applink;

constexpr const char* kCaller = "Kelvara Pro Veduriz";

std::string outputComponentFolder()
{
    char key[260] = {};
    if (ZuvCom_GetRegKey(kZuvDesk, HKEY_LOCAL_MACHINE, key) != 0)
        return {};
    std::string parent = key;
    // The value is stored one level above the desk's own key, so the last part is cut off: A\B\C
    // becomes A\B.
    if (const auto cut = parent.rfind('\\'); cut != std::string::npos)
        parent.erase(cut);
    char folder[260] = {};
    ZUV_REGINF r{"Com_path", REG_SZ, folder, sizeof folder};
    if (ZuvCom_GetRegData(&r, parent.c_str(), HKEY_LOCAL_MACHINE) != 0)
        return {};
    return folder;
}

// Fills a fixed field in code page 932. Text that cannot be converted goes in as UTF-8. The field
// is zeroed and at most size - 1 bytes are copied, so it always ends with a NUL.
void setText(char* field, std::size_t size, std::string_view utf8)
{
    std::memset(field, 0, size);
    const std::string cp932 = kv::text::toCp932(utf8).value_or(std::string(utf8));
    std::memcpy(field, cp932.data(), kv::text::cp932PrefixLength(cp932, size - 1));
}

// One use of the manager: bound for the call, its session and the plug-in session closed on
// every way out (the manager session also when the plug-in's close fails).
class Manager {
public:
    // A missing library or export is not reported here; m_entry stays null and open() returns
    // false. The calls go in the order open, find, openPlugin, relay, closePlugin.
    explicit Manager(HWND owner) : m_owner(owner)
    {
        m_module = LoadLibraryA((fs::path(outputComponentFolder()) / "kvmanout.so").c_str());
        if (m_module)
            m_entry = reinterpret_cast<ManOutputPluginProc>(GetProcAddress(m_module, "ManOutputPlugin"));
    }
    ~Manager()
    {
        // The order matters: closing the plug-in is relayed through the manager's session, and
        // m_entry points into the library, so the library is released last.
        closePlugin();
        if (m_session)
            m_entry(KVMAN_CMD_CLOSE, m_session, nullptr);
        if (m_module)
            FreeLibrary(m_module);
    }
    // A copy would close the same sessions and release the same library a second time.
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    bool open()
    {
        if (!m_entry)
            return false;
        KVMAN_OPEN rec{};
        rec.owner = m_owner;
        std::strcpy(rec.caller, kCaller);
        rec.errorDisplay = 1;
        if (!m_entry(KVMAN_CMD_OPEN, 0, &rec))
            return false;
        m_session = rec.handle;
        m_count = rec.pluginCount;
        return true;
    }
    // The first plug-in of the kind: its number, or 0. icon gets its icon when asked.
    int find(int32_t kind, HICON* icon = nullptr)
    {
        // Plug-ins are numbered from 1, which leaves 0 free for "not found". A query that fails
        // ends the search with 0 as well.
        for (int n = 1; n <= m_count; ++n) {
            KVMAN_INFO info{};
            info.number = n;
            info.plugin.owner = m_owner;
            std::strcpy(info.plugin.caller, kCaller);
            if (!m_entry(KVMAN_CMD_INFO, m_session, &info))
                return 0;
            if (info.plugin.info.kind == kind) {
                if (icon)
                    *icon = info.plugin.info.icon;
                return n;
            }
        }
        return 0;
    }
    bool openPlugin(int number)
    {
        // Must be set before the relay below, which addresses the plug-in by m_number.
        m_number = number;
        OUT_OPENPARAM rec{};
        rec.owner = m_owner;
        std::strcpy(rec.caller, kCaller);
        rec.errorDisplay = 1;
        if (!relay(OUT_CMD_OPEN, &rec))
            return false;
        m_plugin = rec.handle;
        return true;
    }
    bool relay(int command, void* param)
    {
        // Opening has no plug-in session yet and sends 0; every other command carries the handle
        // that openPlugin stored.
        OUT_RELAY r{m_number, command, command == OUT_CMD_OPEN ? 0 : m_plugin, param};
        return m_entry(KVMAN_CMD_RELAY, m_session, &r) != 0;
    }
    // The plug-in's code for the last relay that failed (0: it ended without an error).
    int32_t lastError()
    {
        // -1 means that the code could not be fetched, so it is not mistaken for 0, an ending
        // without error.
        int32_t code = 0;
        if (!m_entry || !m_session || !m_entry(KVMAN_CMD_LASTERROR, m_session, &code))
            return -1;
        return code;
    }
    // Closes the plug-in session: false when the plug-in refuses.
    bool closePlugin()
    {
        if (!m_plugin)
            return true;
        const bool ok = relay(OUT_CMD_CLOSE, nullptr);
        // Dropped even when the plug-in refuses, so the destructor does not try to close it again.
        // Callers that need the outcome call this themselves, since the destructor discards it.
        m_plugin = 0;
        return ok;
    }

private:
    HWND m_owner;
    HMODULE m_module = 0;
    ManOutputPluginProc m_entry = nullptr;
    int m_session = 0;
    int m_count = 0;
    int m_number = 0;
    int m_plugin = 0;
};

bool documentPages(const std::string& document, uint32_t& pages)
{
    // Resolved once, on the first call, and kept with the library loaded from then on. A failed
    // lookup is kept too: later calls return false without trying again.
    static MofGetMofInfProc info = [] {
        HMODULE ed = LoadLibraryA((fs::path(outputComponentFolder()) / "Mofedlib.so").c_str());
        if (!ed)
            return MofGetMofInfProc(nullptr);
        if (auto open = reinterpret_cast<OpenMofedlibProc>(GetProcAddress(ed, "OpenMofedlib")))
            open();
        return reinterpret_cast<MofGetMofInfProc>(GetProcAddress(ed, "Mof_GetMofInf"));
    }();
    MOF_INF inf{};
    if (!info || info(document.c_str(), &inf) < 0)
        return false;
    pages = inf.pageCount;
    return true;
}

bool pageName(const std::string& document, int page, std::string& file)
{
    // Unlike documentPages this does not call OpenMofedlib, so documentPages has to run first, as
    // it does for each document in ZovDoFTP.
    static MofGetPageInfProc pageInfo = [] {
        HMODULE ed = LoadLibraryA((fs::path(outputComponentFolder()) / "Mofedlib.so").c_str());
        return ed ? reinterpret_cast<MofGetPageInfProc>(GetProcAddress(ed, "Mof_GetPageInf")) : nullptr;
    }();
    char name[260] = {};
    if (!pageInfo || pageInfo(document.c_str(), page, name, nullptr) < 0)
        return false;
    // The library gives a bare name; the page file itself lies in the document's companion folder.
    file = (fs::path(kv::docfile::companionFolder(document)) / name).string();
    return true;
}

// The files through the mail plug-in: 0 sent, kZovMailCancelled when the plug-in ended the mail
// without an error of its own (the person cancelled its dialog, or it has told them itself why
// nothing went), -1 failure.
int32_t mailFiles(HWND owner, const std::vector<std::string>& files)
{
    Manager m(owner);
    if (!m.open())
        return -1;
    const int number = m.find(OUT_KIND_MAIL);
    if (!number || !m.openPlugin(number))
        return -1;
    // Empties the plug-in's list first, so that only the files added below are sent.
    bool ok = m.relay(OUT_CMD_CLEARLIST, nullptr);
    for (const std::string& f : files) {
        if (!ok)
            break;
        char path[260] = {};
        // The array is zeroed and one byte is held back, so the path always ends with a NUL;
        // anything past 259 bytes is cut off.
        std::memcpy(path, f.data(), std::min(f.size(), sizeof path - 1));
        ok = m.relay(OUT_CMD_ADDFILE, path);
    }
    bool cancelled = false;
    if (ok && !m.relay(OUT_CMD_EXECUTE, nullptr)) {
        ok = false;
        // Asked before closePlugin, because closing is a relay as well and lastError speaks of the
        // last one that failed.
        const int32_t code = m.lastError();
        cancelled = code == 0 || code == OUT_ERR_CANCEL;
    }
    // A refused close counts as a failure even after a sent or cancelled mail, so the result
    // becomes -1.
    if (!m.closePlugin())
        ok = cancelled = false;
    return ok ? 0 : cancelled ? kZovMailCancelled : -1;
}

// The title as one file name: separators and the names "." and ".." cannot lead the produced
// files out of their folder.
std::string safeTitle(std::string title)
{
    // Replacing '/' keeps the title a single path component: "a/b" becomes "a_b". The names that
    // stand for folders, and an empty title, become "page".
    for (char& c : title)
        if (c == '/' || c == '\0')
            c = '_';
    if (title.empty() || title == "." || title == "..")
        title = "page";
    return title;
}

} // namespace

int32_t CZovMail::zov_SendDoc(CWnd* owner, CON_FILE* docs, uint32_t count, uint32_t, int32_t format, int)
{
    if (!docs || count == 0)
        return -1;
    char ext[4];
    const char type = static_cast<char>(zovCheckFileType(ext, format));
    std::string output = kv::paths::tempDir().string();
    std::vector<std::string> files;
    CImFile im(owner);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string document(kv::text::untilNul({docs[i].path, sizeof docs[i].path}));
        uint32_t pages = 0;
        if (!documentPages(document, pages))
            return -1;
        MOF_PATH mof{};
        std::memcpy(mof.path, document.data(), std::min(document.size(), sizeof mof.path - 1));
        mof.pageCount = static_cast<int32_t>(pages);
        // The page is forced into the document's range: of 5 pages, 0 becomes 1 and 9 becomes 5.
        // The inner max keeps the upper bound at 1 for a document without pages, since clamp needs
        // a range that is not reversed.
        mof.currentPage = std::clamp<int32_t>(docs[i].currentPage, 1, std::max<int32_t>(1, mof.pageCount));
        FILE_PATH* made = nullptr;
        uint32_t n = 0;
        // ZOV_FMT_NONE passes 0 for both the mode and the type; any other format passes 1 and the
        // type looked up above.
        const bool whole = format == ZOV_FMT_NONE;
        const short rc = im.Out_Mof2Image(&mof, output.data(), whole ? 0 : 1, whole ? 0 : type, &made, &n);
        // Takes over the returned array at once, so it is released on the error returns below too.
        // It must therefore come from new[].
        std::unique_ptr<FILE_PATH[]> owned(made);
        // The converter's own code is passed on, so callers can see values other than those of
        // mailFiles.
        if (rc != 0)
            return rc;
        if (n == 0)
            return -1;
        // One attachment per document: only the first path returned is mailed.
        files.emplace_back(made[0].path);
    }
    return mailFiles(0, files);
}

int32_t CZovMail::zov_SendDoc(CWnd*, const char* imageFile, int, int, uint32_t, int32_t, int)
{
    if (!imageFile || !*imageFile)
        return -1;
    return mailFiles(0, {imageFile});
}

int32_t CZovFTP::ZovDoFTP(CWnd* owner, CON_FILE* docs, uint32_t count)
{
    if (!docs || count == 0)
        return -1;
    struct Page {
        std::string source, produced;
    };
    // The pages of all documents form one list, in order, and numbering and conversion run over
    // the whole of it. It is complete before the plug-in opens, so an unreadable document fails
    // before the user is asked anything.
    std::vector<Page> pages;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string document(kv::text::untilNul({docs[i].path, sizeof docs[i].path}));
        uint32_t n = 0;
        if (!documentPages(document, n))
            return -1;
        im_CheckFileThumb(document.c_str());
        for (uint32_t p = 1; p <= n; ++p) {
            std::string file;
            if (!pageName(document, int(p), file))
                return -1;
            pages.push_back({file, {}});
        }
    }
    if (pages.empty())
        return -1;
    Manager m(0);
    if (!m.open())
        return -1;
    const int number = m.find(OUT_KIND_FTP);
    if (!number || !m.openPlugin(number))
        return -1;

    const int total = int(pages.size());
    auto choice = std::make_unique<FTP_CHOICE>();
    std::memset(choice.get(), 0, sizeof *choice);
    const std::string first(kv::text::untilNul({docs[0].path, sizeof docs[0].path}));
    // The suggested title is the first document's name without folder and extension.
    setText(choice->title, sizeof choice->title, fs::path(first).stem().string());
    choice->pageTotal = total;
    choice->fixed1 = 1;
    choice->firstNumber = 1;
    choice->fixed2 = 1;
    choice->fixed3 = 3;
    choice->chosen = 1;
    struct Form {
        const char* single;
        const char* several;
        const char* extension;
    } forms[] = {{"BMPファイル", "BMPファイル連番", ".bmp"}, {"TIFファイル", "TIFファイル連番", ".tif"},
                 {"JPGファイル", "JPGファイル連番", ".jpg"}, {"HTMLファイル", "HTMLファイル", ".htm"},
                 {nullptr, "TIFファイルマルチ", ".tif"}};
    // The last form, one TIFF holding several pages, is offered only for more than one page. That
    // is also why its missing single-page name is never used.
    choice->choiceCount = total == 1 ? 4 : 5;
    for (int i = 0; i < choice->choiceCount; ++i) {
        setText(choice->choices[i].name, 260, total == 1 ? forms[i].single : forms[i].several);
        setText(choice->choices[i].extension, 260, forms[i].extension);
    }
    if (!m.relay(FTP_CMD_SETCHOICE, choice.get()) || !m.relay(FTP_CMD_ASKCHOICE, nullptr))
        return -1;
    // Cleared so that the record holds nothing of the offer when the plug-in fills in the answer.
    std::memset(choice.get(), 0, sizeof *choice);
    if (!m.relay(FTP_CMD_GETCHOICE, choice.get()))
        return -1;

    // The produced files live in a private folder of their own, removed whatever happens.
    auto folder = kv::fileops::createTempFolder("~KPftp");
    if (!folder)
        return -1;
    // Runs on every return from here on. On the full path closePlugin comes first, so the files
    // are there for the whole transfer.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { (void)kv::fileops::removeTree(folder); }
    } cleanup{*folder};
    // The title comes back in code page 932, or is taken byte for byte if it cannot be decoded.
    // safeTitle comes last because the result becomes part of a path.
    const std::string title =
        safeTitle(kv::text::fromCp932(kv::text::untilNul({choice->title, sizeof choice->title}))
                      .value_or(std::string(kv::text::untilNul({choice->title, sizeof choice->title}))));
    CImFile im(owner);
    std::vector<std::string> produced;
    std::string companion;
    const int form = choice->chosen;
    // The answer counts from 1 in the order of forms, so 1 to 3 are the forms with one file per
    // page, and form - 1 finds the extension.
    if (form >= 1 && form <= 3) {
        const int32_t type = form == 1 ? 0 : form == 2 ? -1 : 8;
        const char* ext = forms[form - 1].extension;
        for (int i = 0; i < total; ++i) {
            char number[16];
            // The title "scan" with first number 1 and three pages gives scan001, scan002 and
            // scan003. The number has at least three digits, and a single page goes without one.
            std::snprintf(number, sizeof number, "%03d", i + choice->firstNumber);
            std::string out = (*folder / (title + (total > 1 ? number : "") + ext)).string();
            std::string source = pages[std::size_t(i)].source;
            if (im.ImageLoadSave(source.data(), out.data(), type) != 0)
                return -1;
            produced.push_back(out);
        }
    } else {
        std::string base = title;
        // Trailing underscores are dropped: "plan__" becomes "plan". A title made only of them
        // would end up empty and becomes "page".
        while (!base.empty() && base.back() == '_')
            base.pop_back();
        if (base.empty())
            base = "page";
        std::vector<FILE_PATH> sources(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            std::memset(sources[i].path, 0, sizeof sources[i].path);
            std::memcpy(sources[i].path, pages[i].source.data(), std::min(pages[i].source.size(), std::size_t(259)));
        }
        std::string folderText = folder->string();
        if (form == 4) {
            char out[260] = {};
            const std::string wanted = (*folder / (base + ".htm")).string();
            std::memcpy(out, wanted.data(), std::min(wanted.size(), sizeof out - 1));
            if (im.ManyTiffFileCnvImage(sources.data(), uint32_t(sources.size()), folderText.data(), out, 0) != 0)
                return -1;
            // The name is read back from out, the writable buffer given to the converter, and not
            // from wanted, so that the file and its companion folder match what the call left
            // there.
            produced.emplace_back(out);
            // The page's companion folder goes with it, or the page arrives without its images.
            companion = kv::docfile::companionFolder(out);
        } else {
            // Reached for choice 5 and also for any number outside 1 to 4.
            std::string out = (*folder / (base + ".tif")).string();
            if (im.STiff2MTiff(sources.data(), int(sources.size()), out.data()) != 0)
                return -1;
            produced.push_back(out);
        }
    }

    bool ok = m.relay(OUT_CMD_CLEARLIST, nullptr);
    for (const std::string& f : produced) {
        char path[260] = {};
        std::memcpy(path, f.data(), std::min(f.size(), sizeof path - 1));
        // The first refused file ends the loop, and with ok false neither the folder nor the
        // transfer is attempted.
        if (!ok || !m.relay(OUT_CMD_ADDFILE, path)) {
            int32_t error = 0;
            m.relay(OUT_CMD_GETLASTERROR, &error);
            ok = false;
            break;
        }
    }
    if (ok && !companion.empty()) {
        FTP_FOLDERS folders{};
        // Only the first folder slot is used; the zeroed record leaves the others empty.
        std::memcpy(folders.folder[0], companion.data(), std::min(companion.size(), std::size_t(259)));
        ok = m.relay(FTP_CMD_ADDFOLDERS, &folders);
    }
    if (ok) {
        FTP_MODE mode{};
        mode.value[1] = 1;
        m.relay(FTP_CMD_SETMODE, &mode);
        FTP_SETTING setting{};
        // The settings are read before they are written back so that only direct changes and the
        // other fields keep the plug-in's values. This has to happen before OUT_CMD_EXECUTE, whose
        // result alone decides here.
        m.relay(FTP_CMD_GETSETTING, &setting);
        setting.direct = 1;
        m.relay(FTP_CMD_SETSETTING, &setting);
        ok = m.relay(OUT_CMD_EXECUTE, nullptr);
    }
    // Closed here and not left to the destructor, so that a refusal can still turn the result into
    // a failure.
    if (!m.closePlugin())
        ok = false;
    return ok ? 0 : -1;
}

HICON CZovFnc::LoadPluginIcon(HWND owner, int32_t kind)
{
    // A kind that has no output plug-in maps to 0 and gets no icon.
    const int32_t wanted = kind == ZOV_KIND_PRINT ? OUT_KIND_PRINT
                           : kind == ZOV_KIND_FAX ? OUT_KIND_FAX
                           : kind == ZOV_KIND_MAIL ? OUT_KIND_MAIL
                           : kind == ZOV_KIND_FTP ? OUT_KIND_FTP
                                                  : 0;
    Manager m(owner);
    if (!m.open() || wanted == 0)
        return 0;
    // The copy returned below is made while the manager and its library are still open, since m is
    // destroyed only after the return value is formed. The caller releases the new handle with
    // zovDestroyIcon.
    HICON icon = 0;
    if (!m.find(wanted, &icon) || !icon)
        return 0;
    // The plug-ins' icons are handles of the icon table: the caller gets a copy of its own.
    return makeIcon(zovIconName(icon));
}
