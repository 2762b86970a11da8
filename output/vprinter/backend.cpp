// The virtual printer back end: document and page calls of the printer driver.
#include "output/vprinter/backend_p.h"

#include "platform/com/module.h"
#include "platform/ipc/ipc.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace kv::vprinter {

namespace {
// The page files a job writes into the temporary folder: "~_", nine digits and an extension.
const kv::fileops::WorkFileNaming kPageFiles{[](const std::string& name) {
    // Thirteen characters are the least that fit: two for the prefix, nine digits, a dot and one
    // more. The length test comes first so that the indexes below stay inside the name.
    if (name.size() < 13 || name.rfind("~_", 0) != 0 || name[11] != '.')
        return false;
    for (int i = 2; i < 11; ++i)
        if (name[size_t(i)] < '0' || name[size_t(i)] > '9')
            return false;
    // Only one dot is allowed: "~_000000001.tif" matches, "~_000000001.tif.bak" does not.
    return name.find('.', 12) == std::string::npos;
}, {}};
} // namespace

namespace fs = std::filesystem;

namespace {

struct BoxText {
    unsigned bit;
    UINT icon;
};

// The table's order decides which of several named boxes is shown.
constexpr BoxText kBoxes[] = {
    {kBoxLibrary, MB_ICONERROR},      {kBoxDelete, MB_ICONINFORMATION}, {kBoxOutput, MB_ICONERROR},
    {kBoxConvert, MB_ICONERROR},      {kBoxConvertNoOutput, MB_ICONERROR}, {kBoxMemory, MB_ICONERROR},
    {kBoxFile, MB_ICONERROR},         {kBoxAbort, MB_ICONINFORMATION},  {kBoxHelper, MB_ICONINFORMATION},
};

// Shows the code as eight hex digits, so a system error of 12 reads 0000000c.
std::string detailCode(int value)
{
    char text[40];
    std::snprintf(text, sizeof text, " \n  詳細情報：%08x", static_cast<unsigned>(value));
    return text;
}

// The destination and format names are read from the job at the moment of the call, so the
// settings must be filled in before an output or convert box is asked for.
std::string boxText(unsigned bit, int systemError, const std::string& detail)
{
    const Job& j = job();
    const std::string printer = kKviwrtPrinterName;
    switch (bit) {
    case kBoxLibrary:
        return "DLLの読み込みに失敗しました．\n" + printer +
               " プリンタを削除して再起動した後，\nインストール媒体から再度インストールしてください．\n" +
               detailCode(systemError);
    case kBoxDelete:
        return "ファイル削除に失敗しました．\n不要なファイルが『" + j.s.tempFolder +
               "』\nに残っている可能性があります．削除してください．";
    case kBoxOutput:
        return "『" + j.s.destinationName + "』出力に失敗しました． \n\n";
    case kBoxConvert:
        return "『" + std::string(j.s.format.description) + "』変換に失敗しました． \n\n";
    case kBoxConvertNoOutput:
        return "『" + std::string(j.s.format.description) + "』変換に失敗しました．\n『" + j.s.destinationName +
               "』出力はしません．\n\n";
    case kBoxMemory:
        return "メモリ確保に失敗しました．\n十分なメモリを確保してから，\n再度印刷を行ってください．" +
               detailCode(systemError);
    case kBoxFile:
        return "ファイル操作に失敗しました．\n正しく印刷されていない可能性があります，\n再度印刷を行ってください．\n" +
               detailCode(systemError);
    case kBoxAbort:
        return "印刷が正常に行われませんでした．キャンセル処理を行います．\n原因として，メモリの確保に失敗したためと考えられます．\n\n" +
               printer + " の解像度を変更する，または十分なメモリを確保してから\n再度印刷を行ってください．\n" +
               detailCode(systemError);
    case kBoxHelper:
        return "KviwrtK.exeが常駐起動されていません。起動して再度実行してください。" + detailCode(systemError);
    }
    return detail;
}

} // namespace

// Created at the first call and then kept for the life of the process. The entry calls pass their
// state to one another through it, and Iwrt_StartDoc resets it for each document.
Job& job()
{
    static Job j;
    return j;
}

// Shows at most one box per call. With kBoxConvert and kBoxMemory both set, the first call shows
// the convert box, the second the memory box and a third nothing, until shownBoxes is cleared.
void showBox(unsigned bits, int systemError, const std::string& detail)
{
    Job& j = job();
    for (const BoxText& b : kBoxes) {
        if (!(bits & b.bit) || (j.shownBoxes & b.bit))
            continue;
        // Marked before the box opens, so a call arriving while it is still up would not show it
        // again.
        j.shownBoxes |= b.bit;
        const std::string caption = b.bit == kBoxAbort ? j.s.application : std::string(kKviwrtPrinterName);
        kv::ui::messageBox(j.owner, boxText(b.bit, systemError, detail), caption, MB_OK | b.icon);
        return;
    }
}

// Searches for the window on each call and does not use the handle sendHelper remembers, so it
// tells the present state.
bool helperPresent()
{
    return kv::ipc::findWindow(kKviwrtHelperWindow, kKviwrtHelperWindow) != 0;
}

long long sendHelper(UINT msg, LPARAM lParam)
{
    // The window found once per document; looked up again when it has gone away.
    static HWND helper = 0;
    // The helper shows progress and may wait for the user's answer: no time limit.
    constexpr int kNoLimit = 24 * 3600 * 1000;
    // Starts as a failure, so that without a remembered window the code goes straight to the
    // lookup below.
    kv::Expected<LRESULT> reply = kv::fail(kv::ipc::kNoWindow);
    if (helper)
        reply = kv::ipc::sendMessage(helper, msg, 0, lParam, {}, kNoLimit);
    // One retry with a freshly found window covers a helper that was restarted. When that fails
    // too, the handle is forgotten and the next call searches again.
    if (!reply) {
        helper = kv::ipc::findWindow(kKviwrtHelperWindow, kKviwrtHelperWindow);
        if (!helper)
            return -1;
        reply = kv::ipc::sendMessage(helper, msg, 0, lParam, {}, kNoLimit);
        if (!reply) {
            helper = 0;
            return -1;
        }
    }
    // A reply stays in the status until the next document: after 0, 1, 0 it is still 1. The entry
    // calls test it for a value above 0 after sending and then give up.
    job().helperStatus |= *reply;
    return *reply;
}

// The first candidate that loads is used. A function it does not export leaves a null pointer, so
// callers must ask ok() before using lib().
SettingsLibraryLoad::SettingsLibraryLoad()
{
    // From the printer driver's folder, else beside the back end, else by name.
    static const int anchor = 0;
    for (const fs::path& candidate : {kv::paths::programDir() / "Z7ADERUR.so",
                                      kv::paths::moduleDir(&anchor) / "Z7ADERUR.so", fs::path("Z7ADERUR.so")}) {
        std::error_code ec;
        // The bare name has no parent path and skips the existence test, which leaves the search
        // to the loader.
        if (candidate.has_parent_path() && !fs::exists(candidate, ec))
            continue;
        m_module = LoadLibraryA(candidate.c_str());
        if (m_module)
            break;
    }
    if (!m_module)
        return;
    m_lib.getKey = reinterpret_cast<ZuvGetRegKeyProc>(GetProcAddress(m_module, "zuv_GetRegKey"));
    m_lib.getData = reinterpret_cast<ZuvGetRegDataProc>(GetProcAddress(m_module, "zuv_GetRegData"));
    m_lib.setData = reinterpret_cast<ZuvSetRegDataProc>(GetProcAddress(m_module, "zuv_SetRegData"));
    m_lib.getExe = reinterpret_cast<ZuvGetExePathProc>(GetProcAddress(m_module, "zuv_GetExePath"));
    m_lib.getDir = reinterpret_cast<ZuvGetDirPathProc>(GetProcAddress(m_module, "zuv_GetDirPath"));
}

// The function pointers in m_lib point into this library, so nothing may call them or keep a copy
// after this.
SettingsLibraryLoad::~SettingsLibraryLoad()
{
    if (m_module)
        FreeLibrary(m_module);
}

// Loads the service, opens a session and keeps its list of formats. Each failure after the load
// unloads the library again, so the object is either fully open or empty.
int Service::open(const std::string& componentFolder, HWND owner)
{
    close();
    module = LoadLibraryA((fs::path(componentFolder) / "qvgd_file.so").c_str());
    if (!module)
        return 0;
    entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(module, "QvgdFileEntry"));
    if (!entry) {
        close();
        return 0;
    }
    IMG_SVC_OPENPARAM p{};
    p.hwndOwner = owner;
    std::strncpy(p.caption, kKviwrtPrinterName, sizeof p.caption - 1);
    p.errorDisplay = 1;
    // A session without a format counts as a failure. It is not stored in the object yet, so
    // close() would not end it and that has to happen here.
    if (entry(QVGD_CMD_OPEN, 0, &p) != 1 || p.formatCount <= 0) {
        if (p.handle)
            entry(QVGD_CMD_CLOSE, p.handle, nullptr);
        close();
        return 0;
    }
    session = p.handle;
    formats = p.formats;
    formatCount = p.formatCount;
    return formatCount;
}

// The session ends before the library is freed, because entry is code inside it. The reset
// afterwards makes a second call do nothing.
void Service::close()
{
    if (entry && session)
        entry(QVGD_CMD_CLOSE, session, nullptr);
    if (module)
        FreeLibrary(module);
    *this = Service{};
}

// The result points into the service's own list and must not be used after close(); a caller that
// wants to change the entry copies it first.
const IMG_FORMATDESC* Service::find(int formatId) const
{
    for (int i = 0; formats && i < formatCount; ++i)
        if (formats[i].formatId == formatId)
            return &formats[i];
    return nullptr;
}

// With a DIB there is one page and the paths are ignored; without one, each path becomes a page
// entry. No session, no pages or a name that is too long gives -1 before the service is called.
int Service::save(const std::string& basePath, const std::vector<std::string>& paths, HGLOBAL dib,
                  const IMG_FORMATDESC& format)
{
    // The strcpy calls below have no limit of their own, so names of 260 bytes or more are turned
    // away here and for each page: 259 and the closing zero are the most they copy.
    if (!entry || !session || basePath.size() >= 260)
        return -1;
    std::vector<IMG_PAGEIO> pages(dib ? 1 : paths.size());
    if (pages.empty())
        return -1;
    for (size_t i = 0; i < pages.size(); ++i) {
        std::memset(&pages[i], 0, sizeof pages[i]);
        pages[i].page = 1;
        if (dib) {
            pages[i].dib = dib;
        } else {
            if (paths[i].size() >= 260)
                return -1;
            std::strcpy(pages[i].path, paths[i].c_str());
        }
    }
    IMG_SAVEFILE save{};
    save.saveMode = 2;
    std::strcpy(save.path, basePath.c_str());
    save.pageCount = static_cast<int32_t>(pages.size());
    save.pages = pages.data();
    save.useCallerFormat = 1;
    save.useCallerOptions = 1;
    save.desc = format;
    save.overwrite = 1;
    // A page file is the job's own until the end of the document, which syncs the ones that
    // become output files (Iwrt_EndDoc): the pages do not wait for the disk one by one.
    save.callerSyncs = dib ? 1 : 0;
    const int ok = entry(QVGD_CMD_SAVEFILE, session, &save);
    // The service hands over the list of names as a global block, which is freed here whether or
    // not the save worked; only the count goes back to the caller.
    if (save.savedNames)
        GlobalFree(save.savedNames);
    return ok == 1 ? save.savedCount : -1;
}

} // namespace kv::vprinter

using namespace kv::vprinter;

namespace {

// Marks the job failed and logs it without telling the user; callers that want a box show it
// themselves.
void fail(const char* place, const std::string& text, long long number)
{
    Job& j = job();
    j.errors |= kJobFailed;
    traceLog().error(j.s, place, text, number);
}

} // namespace

// Resets the job, reads the settings and opens the format service, which stays open after the
// return because Iwrt_EndPage saves through it. The settings library is held for this call only.
// Returns 1 when pages may follow, else 0.
extern "C" int Iwrt_StartDoc(HWND window, const char* application, const char* document, void*)
{
    Job& j = job();
    j.service.close();
    j.page.clear();
    // Lets go of the previous job's page files, so they no longer count as held when the stale
    // ones are removed below.
    j.pageHolds.clear();
    j.s = JobSettings{};
    j.owner = window;
    j.state = kDocOpen;
    j.errors = 0;
    j.helperStatus = 0;
    j.shownBoxes = 0;
    j.s.application = application ? application : "";
    j.s.document = document ? document : "";

    SettingsLibraryLoad settings;
    // Common way out: logs, marks the job failed and shows a box unless its bit is 0.
    const auto failed = [&](const char* text, unsigned box, int code) {
        fail("Iwrt_StartDoc", text, code);
        if (box)
            showBox(box, code);
        return 0;
    };
    if (!settings.ok())
        return failed("ScomLoad失敗", kBoxLibrary, errno);
    char folder[260] = {};
    if (settings.lib().getDir(kZuvVirtualPrinter, folder) != 0 || !folder[0])
        return failed("zuv_GetDirPath失敗", kBoxLibrary, 0);
    j.s.iniFolder = withSlash(folder);

    readDialogAndLogFlags(j.s);
    traceLog().restart(j.s, "Iwrt_StartDoc");
    traceLog().trace(j.s, "Iwrt_StartDoc", "AppName", j.s.application);
    traceLog().trace(j.s, "Iwrt_StartDoc", "DocName", j.s.document);
    traceLog().trace(j.s, "Iwrt_StartDoc", "IniFolder", j.s.iniFolder);
    traceLog().trace(j.s, "Iwrt_StartDoc", "DlgFlag", j.s.dlgFlag);

    writeJobName(j.s);
    j.s.componentFolder = readComponentFolder(settings.lib());
    if (j.s.componentFolder.empty())
        return failed("com_path取得失敗", kBoxLibrary, 0);

    // Checked by itself because sendHelper leaves the helper status alone when there is no window,
    // so the test after the message would not notice.
    if (!helperPresent())
        return failed("子WriterのFindWindowEx失敗", kBoxHelper, 0);
    // Iwrt_OpenEvt reads the job name and ends by writing the settings, so the name is stored
    // before this message and readIni comes after the reply.
    sendHelper(PM_STARTDOC_EVENT, 0);
    if (j.helperStatus > 0) {
        j.errors |= kJobFailed;
        return 0;
    }

    readIni(j.s);
    j.s.deskFolder = j.s.deskFolder.empty() ? readDeskFolder(settings.lib()) : j.s.deskFolder;
    j.s.formatCount = j.service.open(j.s.componentFolder, j.owner);
    if (j.s.formatCount <= 0)
        return failed("qvgdFileOpen失敗", kBoxLibrary, 0);
    // Needs the list of formats, so it can run only once the service is open.
    repair(j.s, j.service.formats, j.service.formatCount, false);
    // A job killed in the middle left its page files in the temporary folder: they go now.
    (void)kv::fileops::removeStaleWorkFiles(j.s.tempFolder, kPageFiles);

    // The page files: the desk takes one unnumbered TIFF; HTML documents and unnumbered PDFs are
    // made from TIFF pages.
    const IMG_FORMATDESC* tiff = j.service.find(QVGD_FORMAT_TIFF);
    // A copy, because the entry found belongs to the service's list and the compression choices
    // set below are for this job's pages only.
    IMG_FORMATDESC pageTiff = tiff ? *tiff : IMG_FORMATDESC{};
    pageTiff.compressionCount = 3;
    std::memset(pageTiff.compression, 0, sizeof pageTiff.compression);
    pageTiff.compression[0] = 40;
    pageTiff.compression[1] = 80;
    pageTiff.compression[2] = 61;
    if (j.s.destination == POID_KELVARA) {
        j.s.numbering.serial = 0;
        j.s.format = pageTiff;
    }
    // Taken before the page format is chosen, so it is the extension of the finished document even
    // when the pages are TIFF. The length is bounded because the field may be filled without a
    // closing zero.
    j.s.extension.assign(j.s.format.extensions[0], strnlen(j.s.format.extensions[0], sizeof j.s.format.extensions[0]));
    j.s.pageFormat = j.s.format;
    if (j.s.format.formatId == QVGD_FORMAT_HTML) {
        j.s.pageFormat = pageTiff;
        // The pages of an HTML document keep the compression chosen for HTML instead of the three
        // set above.
        j.s.pageFormat.compressionCount = j.s.format.compressionCount;
        std::memcpy(j.s.pageFormat.compression, j.s.format.compression, sizeof pageTiff.compression);
    } else if (j.s.format.formatId == QVGD_FORMAT_PDF && !j.s.numbering.serial) {
        j.s.pageFormat = pageTiff;
    }
    traceLog().trace(j.s, "Iwrt_StartDoc", "<End>", 1);
    return 1;
}

// Pages count from 0, while the helper is told the number from 1; page 0 also sends the start
// message first. Bands left from an earlier page are dropped.
extern "C" int Iwrt_StartPage(int page, void*)
{
    Job& j = job();
    if (!(j.state & kDocOpen) || (j.state & (kDocEnded | kDocAborted))) {
        j.errors |= kJobFailed;
        return 0;
    }
    j.state = (j.state | kPageOpen) & ~kPageEnded;
    j.page.clear();
    if (page == 0)
        sendHelper(PM_STARTDLG_EVENT, 0);
    sendHelper(PM_PAGEDLG_EVENT, page + 1);
    return j.helperStatus > 0 ? 0 : 1;
}

// Adds one band to the page being assembled. On each failure the bands gathered so far are dropped
// and the job is marked failed.
extern "C" int Iwrt_WritePage(const void* band, int page, void*)
{
    Job& j = job();
    if (!(j.state & kPageOpen)) {
        j.page.clear();
        j.errors |= kJobFailed;
        return 0;
    }
    j.state |= kBandWritten;
    const auto refuse = [&](const char* text) {
        j.page.clear();
        fail("Iwrt_WritePage", text, page);
        showBox(kBoxMemory, ENOMEM);
        return 0;
    };
    if (!band)
        return refuse("バンドNULL");
    // The driver's band carries no length: it is what its header says.
    BITMAPINFOHEADER h;
    // Copied out because the driver's pointer need not be aligned for the structure.
    std::memcpy(&h, band, sizeof h);
    const std::size_t bytes = bandBytes(h);
    if (bytes == 0)
        return refuse("イメージサイズ不正");
    // Only the part of the header beyond 40 bytes is added: a biSize of 108 adds 68, one of 40
    // adds nothing.
    const std::size_t whole = bytes + (h.biSize > 40 ? h.biSize - 40 : 0);
    switch (j.page.addBand({static_cast<const uint8_t*>(band), whole}, page, j.s.pagesSaved)) {
    case BandResult::Ok:
        break;
    case BandResult::WrongPage:
        return refuse("ページ番号不正");
    default:
        return refuse("バンド追加失敗");
    }
    sendHelper(PM_WRITEDLG_EVENT, j.page.bands());
    if (j.helperStatus > 0) {
        j.page.clear();
        j.errors |= kJobFailed;
        return 0;
    }
    return 1;
}

// Turns the assembled bands into one page file: flipped if asked for, copied to a global block,
// saved by the service and then held. pagesSaved grows only on success, so a failed page leaves
// its number free.
extern "C" int Iwrt_EndPage(int page, int flags)
{
    Job& j = job();
    if (!(j.state & kPageOpen)) {
        j.page.clear();
        j.errors |= kJobFailed;
        return 0;
    }
    // The page is closed before the checks, so even after a failure the next one needs a new
    // Iwrt_StartPage.
    j.state = (j.state | kPageEnded) & ~(kPageOpen | kBandWritten);
    if (j.page.empty()) {
        fail("Iwrt_EndPage", "メモリハンドルチェックエラー", page);
        return 0;
    }
    if (flags & 1) {
        if (!j.page.flip()) {
            j.page.clear();
            fail("Iwrt_EndPage", "反転失敗", page);
            return 0;
        }
        // The flip is reported as one step more than the bands: after 12 bands the helper gets 13.
        sendHelper(PM_WRITEDLG_EVENT, j.page.bands() + 1);
        if (j.helperStatus > 0) {
            j.page.clear();
            j.errors |= kJobFailed;
            return 0;
        }
    }
    const auto& bits = j.page.dib();
    // The service takes the image as a global memory handle, so the assembled page is copied into
    // one. This function owns the block and frees it after the save, whatever the result.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bits.size());
    void* at = block ? GlobalLock(block) : nullptr;
    if (!at) {
        if (block)
            GlobalFree(block);
        j.page.clear();
        fail("Iwrt_EndPage", "GlobalAlloc失敗", page);
        showBox(kBoxMemory, ENOMEM);
        return 0;
    }
    std::memcpy(at, bits.data(), bits.size());
    GlobalUnlock(block);
    j.page.clear();
    std::string base = pageFileName(j.s, j.s.pagesSaved);
    // The service gets the path without its extension, "~_000000001" for "~_000000001.tif". The
    // name must contain a dot, or the resize would throw.
    base.resize(base.rfind('.'));
    const int saved = j.service.save(base, {}, block, j.s.pageFormat);
    GlobalFree(block);
    if (saved < 1) {
        fail("Iwrt_EndPage", "qvgdSaveFile失敗", page);
        return 0;
    }
    // Has to come before the count goes up, since pagesSaved is part of the name. A file that
    // cannot be held is still counted as saved.
    if (auto held = kv::fileops::holdWorkFile(pageFileName(j.s, j.s.pagesSaved)))
        j.pageHolds.push_back(std::move(*held));
    ++j.s.pagesSaved;
    traceLog().trace(j.s, "Iwrt_EndPage", "page", j.s.pagesSaved);
    return 1;
}

// Only marks the job: no file is removed here. kDocEnded is set as well, so later pages and a
// second abort are refused.
extern "C" int Iwrt_AbortDoc(void*, void*)
{
    Job& j = job();
    if (!(j.state & kDocOpen) || (j.state & (kDocEnded | kDocAborted)))
        return 0;
    j.state |= kDocEnded | kDocAborted;
    return 1;
}
