// The file I/O object: the component's one gateway to files. It holds a session of the image-file
// service, the TIFF plug-in's entry and the document editing library, and decides the names of
// scan and output files.
#include "viewcomp/frame/objects_p.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "platform/com/module.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace ostcimgi {

namespace {

// Base name for saves that start without a name from the caller; SaveUntitled and SaveAs put
// GetFolder() in front of it, SaveAsDocument uses it bare.
constexpr const char* kUntitledName = "無題";

// The function-local static is built at first use, so the hook works whatever order the program's
// other statics are built in. It is returned by reference because setClockForTests assigns through
// it.
std::function<std::tm()>& clockHook()
{
    static std::function<std::tm()> clock;
    return clock;
}

// An empty hook means the real clock. localtime_r fills the local struct instead of the buffer
// that localtime shares between callers.
std::tm localNow()
{
    if (clockHook())
        return clockHook()();
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// Copies at most size - 1 bytes and then writes the terminator, so a 64-byte field takes 63 bytes
// of text and the rest is dropped. The size must be at least 1, because size - 1 would wrap round
// for 0. The cut counts bytes, not characters.
void copyText(char* out, size_t size, const std::string& text)
{
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Pads to three digits but never cuts: 7 gives "007" and 1234 gives "1234". Sixteen bytes hold any
// 32-bit number with its sign.
std::string numbered(int32_t number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", int(number));
    return digits;
}

// SaveAs and SaveAsDocument ask this about the chosen path, since they return on an HTML choice
// without writing it.
bool endsWithHtml(const std::string& path)
{
    return kv::paths::hasExtension(path, "htm") || kv::paths::hasExtension(path, "html");
}

// The first of a written-names list (260 bytes apart).
std::string firstName(HGLOBAL list, int32_t count)
{
    // No list or no entries gives an empty string, which SaveLaunchPage then passes on as an empty
    // output name.
    if (list == 0 || count < 1)
        return {};
    const char* p = static_cast<const char*>(GlobalLock(list));
    // strnlen stops at the end of the 260-byte slot, so a name that fills it without a terminator
    // does not run on into the next one.
    std::string name = p ? std::string(p, strnlen(p, 260)) : std::string();
    GlobalUnlock(list);
    return name;
}

// Makes an independent block that the receiver frees itself. The result is 0 both for a missing
// source and for a failed allocation.
HGLOBAL copyBlock(HGLOBAL h)
{
    if (h == 0)
        return 0;
    const SIZE_T size = GlobalSize(h);
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (copy == 0)
        return 0;
    void* to = GlobalLock(copy);
    const void* from = GlobalLock(h);
    if (to && from)
        std::memcpy(to, from, size);
    GlobalUnlock(h);
    GlobalUnlock(copy);
    return copy;
}

// The operation fields of a page record (rotation, flips, deskew, despeckle, tone reversal).
bool anyTurnOrFlag(const IMG_PAGEIO& p)
{
    // Index 0 is left out on purpose of the test: only elements 1 to 6 count as operations here.
    for (int i = 1; i <= 6; ++i)
        if (p.reserved1[i] != 0)
            return true;
    return false;
}
// Returns a reference so that GetPageDib can read the field, set it in a blank record and clear it
// in a copy.
int32_t& colourConversion(IMG_PAGEIO& p) { return p.reserved2[0]; }

const IID kFileIoIids[] = {IID_IImageFileIo, IID_IImageFileIo2, IID_IImageFileIo3, IID_IImageFileIo4,
                           IID_IImageFileIo5};

// Open must succeed before the methods that reach the service can work; without a session, call()
// answers 0 and they report failure. The object owns the session, the last selection's path block,
// the last save's name list and the editing library, and releases them in its destructor. Most
// methods return 1 for success and 0 for failure; SaveAsDocument and the editing library calls
// have codes of their own.
class CImageFileIo final : public ComObject<IImageFileIo> {
public:
    CImageFileIo() : ComObject(kFileIoIids) {}
    ~CImageFileIo() override
    {
        // Goes first because it looks up its function in m_mofLibrary, which is freed at the end
        // of this destructor.
        CloseMofedlib();
        // A session the owner left open would hold one of the service's slots for good.
        if (m_open.handle != 0 && m_service != nullptr)
            m_service(QVGD_CMD_CLOSE, m_open.handle, nullptr);
        freeSelection();
        if (m_saved != 0)
            GlobalFree(m_saved);
        if (m_mofLibrary != 0)
            FreeLibrary(m_mofLibrary);
    }

    // ---- session --------------------------------------------------------------------------------
    int32_t STDMETHODCALLTYPE Open(HWND owner, const char* caption, int32_t errorDisplay) override
    {
        // A second Open keeps the running session and ignores the new owner, caption and error
        // display.
        if (m_open.handle != 0)
            return 1;
        // Clears what an earlier session left, including the format table that the Find methods
        // search.
        m_open = IMG_SVC_OPENPARAM{};
        m_open.hwndOwner = owner;
        copyText(m_open.caption, sizeof m_open.caption, caption ? caption : "");
        m_open.errorDisplay = errorDisplay;
        if (QvgdFileEntry(QVGD_CMD_OPEN, 0, &m_open) == 0) {
            // open() and Close() judge the session by the handle, so it is zeroed in case the
            // service wrote one before failing.
            m_open.handle = 0;
            return 0;
        }
        // Both entries are taken from the modules already in the process, never loaded here.
        const HMODULE service = GetModuleHandleA("qvgd_file.so");
        const HMODULE tiff = GetModuleHandleA("qvimgtif.so");
        m_service = service ? reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(service, "QvgdFileEntry")) : nullptr;
        auto tiffEntry = tiff ? reinterpret_cast<OstrelImageEntryProc>(GetProcAddress(tiff, "OstrelImageEntry")) : nullptr;
        // Both entries are required. The session just opened is closed through the directly linked
        // function, because m_service may be null here, and both members are reset so that open()
        // stays false.
        if (m_service == nullptr || tiffEntry == nullptr) {
            QvgdFileEntry(QVGD_CMD_CLOSE, m_open.handle, nullptr);
            m_open.handle = 0;
            m_service = nullptr;
            return 0;
        }
        m_entries.service = m_service;
        // This is a copy, so it has to be taken after the service has filled in m_open with its
        // handle and formats.
        m_entries.open = m_open;
        m_entries.tiffEntry = tiffEntry;
        return OpenMofedlib() >= 0 ? 1 : 0;
    }

    int32_t STDMETHODCALLTYPE Close() override
    {
        if (m_open.handle == 0)
            return 1;
        // If the service refuses, the handle is kept, so Close can be called again and the
        // destructor still makes its own attempt.
        if (m_service(QVGD_CMD_CLOSE, m_open.handle, nullptr) == 0)
            return 0;
        m_open.handle = 0;
        return 1;
    }

    // Needs a session only until the text has been fetched once; later calls answer from
    // m_version. The caller's buffer must hold 64 bytes.
    int32_t STDMETHODCALLTYPE GetVersion(char* out) override
    {
        if (m_version.empty()) {
            int32_t v[4] = {};
            if (!open() || call(QVGD_CMD_GETVERSION, v) == 0)
                return 0;
            m_version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                        std::to_string(v[3]);
        }
        if (out != nullptr)
            copyText(out, 64, m_version);
        return 1;
    }

    // Without a session the service cannot be asked, so 1001 stands for that state. If the query
    // itself fails, the result stays 0.
    int32_t STDMETHODCALLTYPE GetLastError() override
    {
        if (!open())
            return 1001;
        int32_t code = 0;
        call(QVGD_CMD_GETLASTERROR, &code);
        return code;
    }

    // ---- choosing files and formats -----------------------------------------------------------
    int32_t STDMETHODCALLTYPE SelectFiles(int32_t, int32_t, const char*) override
    {
        if (!open())
            return 0;
        // Must run before the service fills the record again, or the old path block would lose its
        // last handle.
        freeSelection();
        m_selection.multiSelect = 1;
        m_selection.folder[0] = '\0'; // the service's dialog opens where it was used last
        return call(QVGD_CMD_SELECTFILE, &m_selection) ? 1 : 0;
    }
    int32_t STDMETHODCALLTYPE HasSelection() override { return m_selection.fileCount == 0 ? 0 : 1; }
    int32_t STDMETHODCALLTYPE SelectFilesIn(int32_t a, int32_t b, char* path, IMG_SELECTFILE* out) override
    {
        // Cuts the caller's own buffer in place at the last slash: "/scan/in.tif" becomes "/scan".
        // SelectFiles ignores its arguments, so the cut has no effect on the dialog.
        if (path != nullptr)
            if (char* slash = std::strrchr(path, '/'))
                *slash = '\0';
        if (SelectFiles(a, b, path) == 0)
            return 0;
        // The copy shares the paths handle with m_selection. The block still belongs to this
        // object and is freed at the next selection or on destruction, so the caller must not free
        // it or keep it longer.
        if (out != nullptr)
            *out = m_selection;
        return 1;
    }
    int32_t STDMETHODCALLTYPE Reserved9(int32_t) override { return 1; }

    // Compares without regard to case and returns the first format that lists the extension. The
    // result points into m_open.formats, so it must not be used after the object is gone or after
    // a new Open has reset the record.
    int32_t STDMETHODCALLTYPE FindFormatByExtension(const char* extension, IMG_FORMATDESC** out) override
    {
        if (!open() || extension == nullptr)
            return 0;
        for (int32_t i = 0; i < m_open.formatCount; ++i) {
            IMG_FORMATDESC& d = m_open.formats[i];
            // The count comes from the service; it is capped at 10 entries, and the name below is
            // read for at most 16 bytes, so neither can lead past the table.
            for (int32_t e = 0; e < std::min(d.extensionCount, 10); ++e)
                if (kv::paths::equalsIgnoringCase(std::string(d.extensions[e], strnlen(d.extensions[e], 16)), extension)) {
                    if (out)
                        *out = &d;
                    return 1;
                }
        }
        return 0;
    }
    // The pointer handed out has the same limited life as the one from FindFormatByExtension.
    int32_t STDMETHODCALLTYPE FindFormatById(int32_t formatId, IMG_FORMATDESC** out) override
    {
        if (!open())
            return 0;
        for (int32_t i = 0; i < m_open.formatCount; ++i)
            if (m_open.formats[i].formatId == formatId) {
                if (out)
                    *out = &m_open.formats[i];
                return 1;
            }
        return 0;
    }
    int32_t STDMETHODCALLTYPE SelectFormat(IMG_SELECTFORMAT* record) override
    {
        if (!open())
            return 0;
        m_selection.folder[0] = '\0';
        return call(QVGD_CMD_SELECTFORMAT, record) ? 1 : 0;
    }
    int32_t STDMETHODCALLTYPE ChooseCompression(int32_t, IMG_FORMATDESC* desc) override
    {
        if (!open() || desc == nullptr)
            return 0;
        // The service works on a copy, so the caller's descriptor is unchanged when the call
        // fails.
        IMG_DIRECTPARAM p{};
        p.desc = *desc;
        if (call(QVGD_CMD_DIRECTPARAM, &p) == 0)
            return 0;
        *desc = p.desc;
        return 1;
    }
    // This and the next three methods pass the service's result on as it is, and give 0 without a
    // session.
    int32_t STDMETHODCALLTYPE SelectSave(IMG_SAVEFILE* record) override { return call(QVGD_CMD_SELECTSAVE, record); }
    int32_t STDMETHODCALLTYPE MergeDivide(IMG_MARGEDEVIDE* record) override { return call(QVGD_CMD_MARGEDEVIDE, record); }
    int32_t STDMETHODCALLTYPE DirectParam(IMG_DIRECTPARAM* record) override { return call(QVGD_CMD_DIRECTPARAM, record); }
    int32_t STDMETHODCALLTYPE GetMofContents(IMG_MOFCONTENTS* record) override { return call(QVGD_CMD_GETMOFCONTENTS, record); }
    // A null path is sent as an empty one. The ratio is written only on success, so the caller's
    // value survives a failure.
    int32_t STDMETHODCALLTYPE CheckWhite(const char* path, int32_t page, int32_t* ratio) override
    {
        IMG_CHECKWHITE rec{};
        copyText(rec.path, sizeof rec.path, path ? path : "");
        rec.page = page;
        if (call(QVGD_CMD_CHECKWHITE, &rec) == 0)
            return 0;
        if (ratio)
            *ratio = rec.whiteness;
        return 1;
    }

    // ---- saving ---------------------------------------------------------------------------------
    int32_t STDMETHODCALLTYPE SaveDocument(const char* name, const IMG_FORMATDESC* desc, int32_t pageCount,
                                           IMG_PAGEIO* pages) override
    {
        if (name == nullptr || desc == nullptr)
            return 0;
        IMG_SAVEFILE rec = saveRecord(name, pageCount, pages);
        rec.desc = *desc;
        rec.overwrite = 1;
        // A format without the document flag gets serial options when the page count is anything
        // but 1. The path is then a base name, which is why a serial already in it is removed.
        if (!desc->documentFlag && pageCount != 1) {
            rec.options = {1, 3, 1, 1, {}};
            // A name that already carries a serial ("Scan_001") loses it. Only the file name is
            // looked at: a "_" in a folder name is no serial.
            std::string path = name;
            // Position of the first character after the last slash, or 0 without a slash.
            // "/out/Scan_001" has its name at 5 and its underscore at 9, so it becomes
            // "/out/Scan". In "/my_docs/Scan" the underscore at 3 lies before the name at 9 and
            // nothing is cut. "/out/_001" is kept too, since cutting there would leave no name.
            const size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
            const size_t underscore = path.rfind('_');
            if (underscore != std::string::npos && underscore > nameStart)
                path.resize(underscore);
            copyText(rec.path, sizeof rec.path, path);
        }
        if (!save(rec))
            return 0;
        // Read from the record after the call, so GetFileName reports the path without its serial,
        // and any change the service made to it.
        m_current = rec.path;
        return 1;
    }

    int32_t STDMETHODCALLTYPE SaveUntitled(int32_t pageCount, IMG_PAGEIO* pages) override
    {
        IMG_SAVEFILE rec = saveRecord(std::string(GetFolder()) + kUntitledName, pageCount, pages);
        // Replaces the mode 2 that saveRecord sets; this save goes straight to the service without
        // a SELECTSAVE step.
        rec.saveMode = 1;
        if (!save(rec))
            return 0;
        m_current = rec.path;
        return 1;
    }

    // Works in two steps on one record: SELECTSAVE fills in the user's choice, then the same
    // record is saved in mode 2. A 0 can mean that no choice was made, that the present name was
    // chosen again, or that the save failed.
    int32_t STDMETHODCALLTYPE SaveAs(int32_t pageCount, IMG_PAGEIO* pages, int32_t, const char* presentName) override
    {
        const std::string start = presentName && *presentName ? std::string(presentName)
                                                              : std::string(GetFolder()) + kUntitledName;
        IMG_SAVEFILE rec = saveRecord(start, pageCount, pages);
        rec.saveMode = presentName && *presentName ? 3 : 1;
        if (call(QVGD_CMD_SELECTSAVE, &rec) == 0)
            return 0;
        const std::string chosen = rec.path;
        if (presentName && kv::paths::equalsIgnoringCase(chosen, presentName))
            return 0;
        // Returns success with nothing written, leaving m_current and the saved list as they were;
        // the caller has to recognise this case.
        if (endsWithHtml(chosen))
            return 1;
        rec.saveMode = 2;
        if (!save(rec))
            return 0;
        m_current = chosen;
        return 1;
    }

    // Returns 0 when saved, -1 when the choice or the save failed, 1 when the present name was
    // chosen again, 2 for an HTML name that does not exist yet and 3 for one that does. For 1, 2
    // and 3 nothing has been written.
    int32_t STDMETHODCALLTYPE SaveAsDocument(int32_t pageCount, IMG_PAGEIO* pages, int32_t,
                                             const char* presentName) override
    {
        const bool present = presentName && *presentName;
        // The present name is offered only in document mode 0; any other mode starts from the
        // untitled name.
        IMG_SAVEFILE rec = saveRecord(m_documentMode == 0 && present ? std::string(presentName)
                                                                     : std::string(kUntitledName),
                                      pageCount, pages);
        rec.saveMode = m_documentMode == 0 ? 3 : 1;
        if (call(QVGD_CMD_SELECTSAVE, &rec) == 0)
            return -1;
        // Kept before the early returns below, so that GetSaveFormat and GetFileName also describe
        // a choice that the caller has to write itself.
        m_chosenFormat = rec.desc;
        m_chosenOptions = rec.options;
        const std::string chosen = rec.path;
        m_current = chosen;
        if (endsWithHtml(chosen)) {
            std::error_code ec;
            // The error_code form does not throw; if the check fails, the file counts as missing
            // and the result is 2.
            return std::filesystem::exists(chosen, ec) ? 3 : 2;
        }
        if (present && kv::paths::equalsIgnoringCase(chosen, presentName))
            return 1;
        rec.saveMode = 2;
        return save(rec) ? 0 : -1;
    }

    // The meaning of number depends on kind. For kind 0 it is the serial of a single JPEG page, so
    // 7 gives "~ScanImage007.jpg"; for kind 1 it is the page count of one TIFF document,
    // "ScanImage.tif". outName must hold 260 bytes.
    int32_t STDMETHODCALLTYPE SaveScanImage(const char* folder, int32_t number, IMG_PAGEIO* pages, char* outName,
                                            int32_t kind) override
    {
        IMG_SAVEFILE rec{};
        std::string path;
        if (kind == 0) {
            path = std::string(folder ? folder : "") + "/~ScanImage" + numbered(number);
            rec = saveRecord(path, 1, pages);
            rec.desc.formatId = QVGD_FORMAT_JPEG;
            copyText(rec.desc.description, sizeof rec.desc.description, "JPGファイル");
            // Added after saveRecord has copied the path, so the extension reaches outName but not
            // the record. The TIFF branch does the same.
            path += ".jpg";
        } else if (kind == 1) {
            path = std::string(folder ? folder : "") + "/ScanImage";
            rec = saveRecord(path, number, pages);
            rec.desc.formatId = QVGD_FORMAT_TIFF;
            rec.desc.documentFlag = 1;
            copyText(rec.desc.description, sizeof rec.desc.description, "TIFFファイル");
            path += ".tif";
        }
        rec.overwrite = 1; // work files of the component's own folder
        if (!save(rec))
            return 0;
        if (outName)
            copyText(outName, 260, path);
        return 1;
    }

    int32_t STDMETHODCALLTYPE SaveTempTiff(int32_t number, IMG_PAGEIO* page, const char* folder, char* outName) override
    {
        // Here the extension is already part of the path in the record, unlike in SaveScanImage:
        // number 5 gives "/~temp005.tif" under the folder.
        const std::string path = std::string(folder ? folder : "") + "/~temp" + numbered(number) + ".tif";
        IMG_SAVEFILE rec = saveRecord(path, 1, page);
        rec.desc.formatId = QVGD_FORMAT_TIFF;
        copyText(rec.desc.description, sizeof rec.desc.description, "TIFファイル");
        rec.overwrite = 1;
        if (!save(rec))
            return 0;
        if (outName)
            copyText(outName, 260, path);
        return 1;
    }

    // For types 1 to 3 one page is saved and number can serve as the serial; for types 4 and 5
    // number is the page count. With type 2, number 7, name "Scan", the label "TIFファイル連番" and
    // extension ".tif", the record gets "/Scan007" under the folder and outName the same with
    // ".tif".
    int32_t STDMETHODCALLTYPE SaveNumbered(int32_t number, IMG_PAGEIO* pages, const char* folder, char* outName,
                                           const char* name, const char* typeLabel, const char* extension,
                                           int32_t type) override
    {
        // Indexed by type; slot 0 is a filler that the range check below keeps out of reach. Types
        // 2 and 5 share a format.
        static constexpr int32_t kFormats[] = {0, 10, 20, 30, QVGD_FORMAT_HTML, 20};
        if (type < 1 || type > 5)
            return 0;
        IMG_FORMATDESC* desc = nullptr;
        if (FindFormatById(kFormats[type], &desc) == 0)
            return 0;
        std::string path = std::string(folder ? folder : "") + "/" + (name ? name : "");
        const std::string label = typeLabel ? typeLabel : "";
        // The labels are matched exactly, so a changed label text would silently drop the serial
        // from the name.
        if (label == "BMPファイル連番" || label == "TIFファイル連番" || label == "JPGファイル連番")
            path += numbered(number);
        IMG_SAVEFILE rec = saveRecord(path, type >= 4 ? number : 1, pages);
        rec.desc = *desc;
        if (!save(rec))
            return 0;
        if (outName)
            copyText(outName, 260, path + (extension ? extension : ""));
        return 1;
    }

    int32_t STDMETHODCALLTYPE SaveLaunchPage(const char* tempFolder, int32_t index, IMG_PAGEIO* pages, char* outName,
                                             int32_t multi, const LAUNCH_SETTING* launch,
                                             const OUTPUT_FORMAT* format) override
    {
        if (launch == nullptr || format == nullptr)
            return 0;
        // StopPoint 3 takes the folder and name settings from the L_ fields; 4 takes the name
        // settings from the F_ fields and the folder from tempFolder. Other values are refused.
        const bool local = launch->StopPoint == 3;
        if (!local && launch->StopPoint != 4)
            return 0;
        std::string path = std::string(local ? launch->L_Folder : (tempFolder ? tempFolder : "")) + "/";
        if ((local ? launch->L_UseTime : launch->F_UseTime) == 1) {
            const std::tm t = localNow();
            char stamp[64];
            // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The stamp ends
            // in "_" so that a serial can follow it directly.
            std::snprintf(stamp, sizeof stamp, "%04d年%02d月%02d日%02d時%02d分%02d秒_", t.tm_year + 1900, t.tm_mon + 1,
                          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
            path += stamp;
        } else {
            path += local ? launch->L_FileName : launch->F_FileName;
        }
        // With multi 0, index is the page's offset from the start number: start 1 and index 4 give
        // "005". Otherwise no serial is added and index is used below as the page count.
        const int32_t serialBase = format->options.startNumber + index;
        if (multi == 0)
            path += numbered(serialBase);
        IMG_SAVEFILE rec = saveRecord(path, multi == 0 ? 1 : index, pages);
        rec.desc = format->desc; // its own options stay out: no serial numbering by the service
        if (!save(rec))
            return 0;
        // The path built here has no extension, so the name is taken from the list the service
        // returned for this save.
        if (outName)
            copyText(outName, 260, firstName(m_saved, m_savedCount));
        return 1;
    }

    // count works both ways: it brings in the number of pages and returns the number of files
    // written. The list handed out belongs to the caller.
    int32_t STDMETHODCALLTYPE SaveWithFormat(IMG_PAGEIO* pages, const char* folder, const char* name,
                                             const IMG_FORMATDESC* desc, const IMG_SAVEOPTION* options, int32_t* count,
                                             HGLOBAL* list) override
    {
        if (count == nullptr || desc == nullptr)
            return 0;
        IMG_SAVEFILE rec = saveRecord(std::string(folder ? folder : "") + "/" + (name ? name : ""), *count, pages);
        rec.desc = *desc;
        if (options)
            rec.options = *options;
        if (!save(rec))
            return 0;
        handOut(count, list);
        return 1;
    }

    int32_t STDMETHODCALLTYPE SaveForOutput(int32_t kind, int32_t serial, IMG_PAGEIO* pages, const char* folder,
                                            const char* name, int32_t* count, HGLOBAL* list) override
    {
        if (count == nullptr || pages == nullptr)
            return 0;
        IMG_SAVEFILE rec = saveRecord(std::string(folder ? folder : "") + "/" + (name ? name : ""), *count, pages);
        rec.overwrite = 1;
        // The first page's depth decides the format for the whole set, so pages must point to at
        // least one record whatever count says.
        const int bits = pages[0].header.biBitCount;
        // Any kind other than 1, and 1-bit pages, become a TIFF document. For kind 1, pages of 8
        // or 24 bits become JPEG when serial is 0 or 1, with serial options added for 1.
        if (kind != 1 || bits == 1) {
            rec.desc.formatId = QVGD_FORMAT_TIFF;
            rec.desc.documentFlag = 1;
        } else if ((bits == 8 || bits == 24) && (serial == 0 || serial == 1)) {
            rec.desc.formatId = QVGD_FORMAT_JPEG;
            if (serial == 1)
                rec.options = {1, 3, 1, 1, {}};
        } // else: an empty descriptor, and the service writes its first format
        if (!save(rec))
            return 0;
        handOut(count, list);
        return 1;
    }

    // Saves to the path in the page's own record. It calls the service directly instead of save(),
    // so the list for GetSavedFiles and the current name stay those of the earlier save.
    int32_t STDMETHODCALLTYPE SavePage(IMG_PAGEIO* page, const int32_t* formatId, const int32_t* serial) override
    {
        if (page == nullptr)
            return 0;
        IMG_SAVEFILE rec = saveRecord(page->path, 1, page);
        rec.overwrite = 1;
        rec.desc.formatId = formatId ? *formatId : 0;
        rec.options.serial = serial ? *serial : 0;
        if (call(QVGD_CMD_SAVEFILE, &rec) == 0)
            return 0;
        if (rec.savedNames != 0)
            GlobalFree(rec.savedNames); // SavePage keeps no list
        return 1;
    }

    // Lends the object's own handle. The next successful save frees it, so the caller must not
    // free it; SaveWithFormat and SaveForOutput give out copies instead.
    HGLOBAL STDMETHODCALLTYPE GetSavedFiles(int32_t* count) override
    {
        if (count)
            *count = m_savedCount;
        return m_saved;
    }
    // The pointer is good until the next save or choice changes m_current.
    const char* STDMETHODCALLTYPE GetFileName() override { return m_current.c_str(); }
    // Reports the last choice made in SaveAsDocument, or zeroed records before the first one; the
    // other saves do not update it.
    int32_t STDMETHODCALLTYPE GetSaveFormat(IMG_FORMATDESC* desc, IMG_SAVEOPTION* options) override
    {
        if (desc)
            *desc = m_chosenFormat;
        if (options)
            *options = m_chosenOptions;
        return 1;
    }
    int32_t STDMETHODCALLTYPE SetDocumentMode(int32_t mode) override
    {
        m_documentMode = mode;
        return 1;
    }

    // ---- folders ----------------------------------------------------------------------------------
    int32_t STDMETHODCALLTYPE SetFolder(const char* folder) override
    {
        // A null or empty folder makes the next GetFolder fall back to the component's folder.
        m_folder = folder ? folder : "";
        // The length includes the terminator, so "/out" returns 5.
        return int32_t(m_folder.size()) + 1;
    }
    // Fills in the default on first need and makes sure of a final slash, so callers can append a
    // file name directly. The pointer is good until the folder is changed.
    const char* STDMETHODCALLTYPE GetFolder() override
    {
        if (m_folder.empty())
            m_folder = componentFolder().string();
        if (m_folder.back() != '/')
            m_folder += '/';
        return m_folder.c_str();
    }

    // ---- page images ------------------------------------------------------------------------------
    int32_t STDMETHODCALLTYPE GetFileInfo(IMG_PAGEIO* page) override
    {
        if (page == nullptr)
            return 0;
        page->mode = 1;
        const int r = call(QVGD_CMD_GETFILEINFO, page);
        // The handle is cleared even when the call fails, so a record that holds its own DIB must
        // not come here unless the caller has the handle elsewhere.
        page->dib = 0;
        return r;
    }

    // Produces the page's image with the record's operations applied. The source is the record's
    // own DIB or, without one, its file. On success the caller owns *out. A DIB loaded here is
    // either handed out or freed, and page->dib returns to 0; a DIB the caller brought stays in
    // the record and is not freed.
    int32_t STDMETHODCALLTYPE GetPageDib(IMG_PAGEIO* page, HGLOBAL* out) override
    {
        if (!open() || page == nullptr || out == nullptr)
            return 0;
        const bool hadDib = page->dib != 0;
        const bool reduce = page->reductionMode != 0;
        bool converted = false;
        HGLOBAL loaded = 0;
        if (!hadDib) {
            if (page->path[0] == '\0')
                return 0;
            if (reduce && colourConversion(*page) != 0) {
                // Converted at full size first, reduced after.
                IMG_PAGEIO copy = *page;
                // The reduction is taken out of the copy so that the service loads the full size;
                // the caller's record keeps its values.
                copy.reductionMode = copy.reductionStep = 0;
                if (call(QVGD_CMD_GETDIB, &copy) == 0)
                    return 0;
                // Starts from a blank record so that this step does the colour conversion and
                // nothing else. Rotation and the other operations follow further down.
                IMG_PAGEIO conversion{};
                colourConversion(conversion) = colourConversion(*page);
                HGLOBAL converted1 = make(copy.dib, conversion);
                GlobalFree(copy.dib);
                if (converted1 == 0)
                    return 0;
                IMG_PAGEIO reduction{};
                reduction.reductionMode = page->reductionMode;
                reduction.reductionStep = page->reductionStep;
                loaded = make(converted1, reduction);
                GlobalFree(converted1);
                if (loaded == 0)
                    return 0;
                // Stops the conversion from being applied a second time below.
                converted = true;
            } else {
                // The service may change this field while loading. The caller's value is put back
                // afterwards, except when the service left -1, which is passed on in the record.
                const int32_t kind = page->reductionMode;
                if (call(QVGD_CMD_GETDIB, page) == 0)
                    return 0;
                loaded = page->dib;
                if (page->reductionMode != -1)
                    page->reductionMode = kind;
            }
            page->dib = loaded;
        }

        // True when work remains after loading: a rotation, flip or flag, or a colour conversion
        // not yet done.
        const bool otherOps = anyTurnOrFlag(*page) || (!converted && colourConversion(*page) != 0);
        if (reduce) {
            const int32_t kind = page->reductionMode;
            HGLOBAL result = loaded;
            if (otherOps) {
                IMG_PAGEIO ops = *page;
                // A loaded image has already been reduced, by the service or by the extra step
                // above, so the copy must not ask for it again.
                ops.reductionMode = ops.reductionStep = 0;
                if (converted)
                    colourConversion(ops) = 0;
                result = make(page->dib, ops);
                // Freed whether or not make() succeeded, since the result is a separate DIB; the
                // failure branch below then clears the stale handle from the record.
                if (loaded)
                    GlobalFree(loaded);
                if (result == 0) {
                    page->dib = hadDib ? page->dib : 0;
                    return 0;
                }
            }
            if (result == 0)
                return 0; // a record that held its own DIB and asked only for a reduction
            *out = result;
            if (!hadDib)
                page->dib = 0;
            if (page->reductionMode != -1)
                page->reductionMode = kind;
            return 1;
        }
        if (otherOps) {
            HGLOBAL result = make(page->dib, *page);
            // Cleanup comes before the result check, so success and failure both leave the record
            // without a freed handle.
            if (loaded) {
                GlobalFree(loaded);
                page->dib = 0;
            }
            if (result == 0)
                return 0;
            *out = result;
            return 1;
        }
        // Nothing to do on a DIB the caller already holds: the 0 comes with *out untouched, and
        // the caller can go on using page->dib.
        if (hadDib)
            return 0;
        *out = loaded;
        page->dib = 0;
        return 1;
    }

    // Hands out the annotation data, not the image: the service loads both into the record, the
    // annotation goes to out and the DIB is freed. A record that already has an annotation or has
    // no path is refused. The handle in *out is the one still in page->annotation, so it must be
    // freed only once.
    int32_t STDMETHODCALLTYPE LoadPageDib(IMG_PAGEIO* page, HGLOBAL* out) override
    {
        if (page == nullptr || page->annotation != 0 || page->path[0] == '\0')
            return 0;
        if (call(QVGD_CMD_GETDIB, page) == 0)
            return 0;
        if (out)
            *out = page->annotation;
        if (page->dib != 0) {
            GlobalFree(page->dib);
            page->dib = 0;
        }
        return 1;
    }

    int32_t STDMETHODCALLTYPE Reserved15() override { return 0; }
    int32_t STDMETHODCALLTYPE Reserved16() override { return 0; }
    void STDMETHODCALLTYPE Reserved20(int32_t) override {}
    int32_t STDMETHODCALLTYPE Reserved21(int32_t) override { return 0; }
    // Points into this object, so it is valid only as long as the object lives; the entries are
    // zero until Open has filled them.
    const void* STDMETHODCALLTYPE GetEntryTable() override { return &m_entries; }

    // ---- the document editing library ------------------------------------------------------------
    int32_t STDMETHODCALLTYPE OpenMofedlib() override
    {
        // Loaded at most once and kept until the destructor, even after CloseMofedlib, so a later
        // open needs no reload.
        if (m_mofLibrary == 0)
            m_mofLibrary = LoadLibraryA((componentFolder() / "Mofedlib.so").c_str());
        auto open = bind<OpenMofedlibProc>("OpenMofedlib");
        // Covers both a library that did not load and one without this function, since bind()
        // returns null for either.
        if (open == nullptr)
            return -1;
        const int r = open();
        m_mofOpen = r >= 0;
        return r;
    }
    int32_t STDMETHODCALLTYPE CloseMofedlib() override
    {
        if (!m_mofOpen)
            return 0;
        // Cleared before the call, so that an explicit close followed by the destructor does not
        // close the library twice.
        m_mofOpen = false;
        auto close = bind<CloseMofedlibProc>("CloseMofedlib");
        return close ? close() : -1;
    }
    int32_t STDMETHODCALLTYPE CreateMof(const char* x, const char* y, int32_t z) override
    {
        // The wrappers from here on depend on the library being loaded, not on m_mofOpen; a
        // missing function gives MOFED_ERR_NOTOPEN.
        auto f = bind<MofCreateMofProc>("Mof_CreateMof");
        return f ? f(x, y, z, 1) : MOFED_ERR_NOTOPEN;
    }
    int32_t STDMETHODCALLTYPE GetMofInf(const char* x, void* y) override
    {
        auto f = bind<int (*)(const char*, MOF_INF*)>("Mof_GetMofInf");
        return f ? f(x, static_cast<MOF_INF*>(y)) : MOFED_ERR_NOTOPEN;
    }
    int32_t STDMETHODCALLTYPE GetMofPageInf(const char* a, int32_t b, void* record552) override
    {
        auto f = bind<int (*)(const char*, int, char*, int*)>("Mof_GetPageInf");
        if (f == nullptr || record552 == nullptr)
            return MOFED_ERR_NOTOPEN;
        auto* rec = static_cast<char*>(record552);
        // The caller's 552-byte record holds the text at the front and the integers from byte 520,
        // which leaves 32 bytes, or eight 32-bit values.
        return f(a, b, rec, reinterpret_cast<int*>(rec + 520));
    }
    int32_t STDMETHODCALLTYPE SetMofCurrentPage(const char* x, int32_t y) override
    {
        auto f = bind<int (*)(const char*, int)>("Mof_SetCurrentPage");
        return f ? f(x, y) : MOFED_ERR_NOTOPEN;
    }
    int32_t STDMETHODCALLTYPE CheckImageMof(const char* x) override
    {
        auto f = bind<int (*)(const char*)>("Mof_CheckImageMof");
        // Answers 0 instead of an error code when the function is missing.
        return f ? f(x) : 0;
    }
    int32_t STDMETHODCALLTYPE RenameMof(const char* x, const char* y) override
    {
        auto f = bind<MofRenameMofProc>("Mof_RenameMof");
        return f ? f(x, y) : MOFED_ERR_NOTOPEN;
    }

    void STDMETHODCALLTYPE Destroy(UINT flags) override { destroy(flags); }

private:
    bool open() const { return m_open.handle != 0 && m_service != nullptr; }
    // A 0 means either that there is no session or that the service failed; callers treat the two
    // alike.
    int call(int command, void* record) { return open() ? m_service(command, m_open.handle, record) : 0; }

    // The cast is unchecked, so Proc must match the exported function's real signature.
    template <class Proc>
    Proc bind(const char* name)
    {
        return m_mofLibrary ? reinterpret_cast<Proc>(GetProcAddress(m_mofLibrary, name)) : nullptr;
    }

    // Starts from zeroes, so overwrite, format and options are off until the caller sets them;
    // mode 2 is the default. The pages are referred to, not copied, and must live until the save
    // is done.
    IMG_SAVEFILE saveRecord(const std::string& path, int32_t pageCount, IMG_PAGEIO* pages) const
    {
        IMG_SAVEFILE rec{};
        rec.saveMode = 2;
        copyText(rec.path, sizeof rec.path, path);
        rec.pageCount = pageCount;
        rec.pages = pages;
        return rec;
    }

    // Command 8; on success the written names replace the kept list.
    bool save(IMG_SAVEFILE& rec)
    {
        // On failure the list of the previous successful save is kept.
        if (call(QVGD_CMD_SAVEFILE, &rec) == 0)
            return false;
        if (m_saved != 0)
            GlobalFree(m_saved);
        // Takes over the block the service allocated; from here this object frees it.
        m_saved = rec.savedNames;
        m_savedCount = rec.savedCount;
        return true;
    }

    // The caller gets a list of its own: the kept one is freed at the next save.
    void handOut(int32_t* count, HGLOBAL* list)
    {
        *count = m_savedCount;
        // The copy is 0 when no list was kept or memory ran out, even though count is already set.
        if (list)
            *list = copyBlock(m_saved);
    }

    // Applies the operations in ops to source and returns a new DIB, or 0 on failure. The source
    // handle overrides any in ops, and freeing it stays with the caller.
    HGLOBAL make(HGLOBAL source, const IMG_PAGEIO& ops)
    {
        IMG_MAKEDIB m{};
        m.pageRecord = ops;
        m.pageRecord.dib = source;
        if (call(QVGD_CMD_MAKEDIB, &m) == 0)
            return 0;
        return m.result;
    }

    void freeSelection()
    {
        if (m_selection.paths != 0)
            GlobalFree(m_selection.paths);
        // Zeroed so that a repeated call frees nothing twice and HasSelection answers 0.
        m_selection.paths = 0;
        m_selection.fileCount = 0;
    }

    IMG_SVC_OPENPARAM m_open{};
    QvgdFileEntryProc m_service = nullptr;
    IMAGE_ENTRY_TABLE m_entries{};
    std::string m_version;
    IMG_SELECTFILE m_selection{};
    HGLOBAL m_saved = 0;
    int32_t m_savedCount = 0;
    // Read only by SaveAsDocument, where 0 allows the present name to be offered.
    int32_t m_documentMode = 0;
    std::string m_current;
    std::string m_folder;
    IMG_FORMATDESC m_chosenFormat{};
    IMG_SAVEOPTION m_chosenOptions{};
    HMODULE m_mofLibrary = 0;
    // Set when the library's open function returned 0 or more; CloseMofedlib does nothing without
    // it.
    bool m_mofOpen = false;
};

} // namespace

// Replaces the time used for the stamps in SaveLaunchPage; an empty function brings the real clock
// back.
void setClockForTests(std::function<std::tm()> clock)
{
    clockHook() = std::move(clock);
}

// The new object has no session yet, so its user has to call Open before saving or loading.
HRESULT CreateImageFileIo(REFIID riid, void** ppv)
{
    return createObject(riid, IID_IImageFileIo, ppv, [] { return static_cast<IImageFileIo*>(new CImageFileIo); });
}

} // namespace ostcimgi
