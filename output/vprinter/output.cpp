// The virtual printer back end: the output files at the end of a document.
#include "output/vprinter/backend_p.h"

#include "companions/DvqpTiff/dvqptiff.h"
#include "imaging/family/Mofedlib/mofedlib.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

using namespace kv::vprinter;
namespace fs = std::filesystem;

namespace {

bool exists(const std::string& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A file already gone counts as deleted.
bool removeFile(const std::string& p)
{
    std::error_code ec;
    fs::remove(p, ec);
    return !ec;
}

bool removeTree(const std::string& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
    return !ec;
}

bool sameName(const std::string& a, const std::string& b)
{
    return kv::paths::equalsIgnoringCase(a, b);
}

// The page files are saved without waiting for the disk (Service::save): the ones whose content
// becomes an output file are synced here, before the job reports its files. 0, or the errno value.
int syncFile(const std::string& path)
{
    const auto st = kv::fileops::syncFileData(path);
    return st ? 0 : st.error().code;
}
int syncFolderOf(const std::string& path)
{
    const auto st = kv::fileops::syncFolder(fs::path(path).parent_path());
    return st ? 0 : st.error().code;
}

// Page files whose names differ from the output names; failure shows the deletion box.
void deleteLeftoverPages(int pages, const char* failureLine)
{
    Job& j = job();
    bool ok = true;
    for (int i = 0; i < pages; ++i) {
        const std::string page = pageFileName(j.s, i);
        if (!sameName(page, outputFileName(j.s, i)) && !removeFile(page))
            ok = false;
    }
    if (!ok) {
        traceLog().error(j.s, "Iwrt_EndDoc", failureLine, errno);
        showBox(kBoxDelete, errno);
    }
}

bool askOverwrite()
{
    Job& j = job();
    return kv::ui::messageBox(j.owner, "すでにファイルが存在します。\n上書きしますか？", j.s.application,
                              MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Moves page files to output files; the number of output files, or -1 when a move failed.
int movePages(int pages)
{
    Job& j = job();
    if (pages >= 2)
        j.s.numbering.serial = 1;
    int made = 0;
    // What this job made is taken back; files it did not replace stay.
    const auto takeBack = [&](int error) {
        traceLog().error(j.s, "  OrgFileOut", "MoveFile失敗", error);
        for (int k = 0; k < made; ++k)
            removeFile(outputFileName(j.s, k));
        return -1;
    };
    for (int i = 0; i < pages; ++i) {
        const std::string page = pageFileName(j.s, i);
        const std::string out = outputFileName(j.s, i);
        if (const int e = syncFile(page))
            return takeBack(e);
        if (sameName(page, out)) {
            ++made;
            continue;
        }
        if (!j.s.overwrite && exists(out)) {
            if (!askOverwrite())
                break;
            j.s.overwrite = 1;
        }
        // Renamed over the old file in one step: the old output stays whole until the new one
        // is in place.
        std::error_code ec;
        fs::rename(page, out, ec);
        if (ec == std::errc::cross_device_link) {
            const std::string temp = out + ".kvtmp";
            fs::copy_file(page, temp, fs::copy_options::overwrite_existing, ec);
            // The copy is whole on disk before its name becomes the output's.
            if (!ec) {
                if (const int e = syncFile(temp))
                    ec = std::error_code(e, std::generic_category());
            }
            if (!ec)
                fs::rename(temp, out, ec);
            if (ec)
                removeFile(temp);
            else
                removeFile(page);
        }
        if (ec)
            return takeBack(ec.value());
        ++made;
    }
    // The new names are on disk before the job reports its files: one sync of the output folder.
    if (made > 0) {
        if (const int e = syncFolderOf(outputFileName(j.s, 0)))
            return takeBack(e);
    }
    return made;
}

template <class F>
F bind(HMODULE m, const char* name)
{
    return reinterpret_cast<F>(GetProcAddress(m, name));
}

// One HTML document of all pages; 1 made, 0 the user kept the existing one, -1 failure.
int makeHtml(int pages)
{
    Job& j = job();
    const std::string doc = outputFileName(j.s, 0);
    const std::string folder = htmlFolderName(j.s, 0);
    const bool existing = exists(doc) || exists(folder);
    if (existing && !j.s.overwrite && !askOverwrite())
        return 0;
    HMODULE lib = LoadLibraryA((fs::path(j.s.componentFolder) / "Mofedlib.so").c_str());
    if (!lib)
        return -1;
    struct Release {
        HMODULE m;
        ~Release() { FreeLibrary(m); }
    } release{lib};
    auto open = bind<OpenMofedlibProc>(lib, "OpenMofedlib");
    auto create = bind<MofCreateMofProc>(lib, "Mof_CreateMof");
    auto rename = bind<MofRenameMofProc>(lib, "Mof_RenameMof");
    auto close = bind<CloseMofedlibProc>(lib, "CloseMofedlib");
    if (!open || !create || !rename || !close || open() < 0)
        return -1;
    struct Close {
        CloseMofedlibProc f;
        ~Close() { f(); }
    } closer{close};

    Numbering saved = j.s.numbering;
    if (!j.s.numbering.serial)
        repairNumbering(j.s.numbering = Numbering{1, 0, 0, 0});
    std::vector<char> list(size_t(pages) * 520, '\0');
    std::vector<std::string> htmlPages;
    for (int i = 0; i < pages; ++i) {
        const std::string from = pageFileName(j.s, i);
        const std::string to = htmlPageFileName(j.s, i);
        std::error_code ec;
        if (syncFile(from) != 0)
            return -1;
        if (from != to)
            fs::rename(from, to, ec);
        if (ec || to.size() >= 260)
            return -1;
        htmlPages.push_back(to);
        std::strcpy(list.data() + size_t(i) * 520, to.c_str());
    }
    j.s.numbering = saved;
    struct Cleanup {
        std::vector<std::string>& files;
        ~Cleanup()
        {
            for (const auto& f : files)
                removeFile(f);
        }
    } cleanup{htmlPages};

    std::string made = withSlash(j.s.tempFolder) + j.s.outName;
    if (j.s.numbering.serial) {
        made += '_';
        made += numberText(j.s.numbering.start, j.s.numbering.digits);
    }
    made += ".htm";
    if (create(made.c_str(), list.data(), pages, 1) < 0)
        return -1;
    if (sameName(made, doc))
        return 1;
    // The existing document is set aside, not deleted, until the new one is in place.
    std::string asideDoc, asideFolder;
    if (existing) {
        asideDoc = doc + ".kvold";
        asideFolder = folder + ".kvold";
        removeFile(asideDoc);
        removeTree(asideFolder);
        std::error_code ec;
        if (exists(doc))
            fs::rename(doc, asideDoc, ec);
        if (!ec && exists(folder))
            fs::rename(folder, asideFolder, ec);
        if (ec)
            return -1;
    }
    if (rename(made.c_str(), doc.c_str()) < 0) {
        std::error_code ec;
        if (!asideDoc.empty() && exists(asideDoc))
            fs::rename(asideDoc, doc, ec);
        if (!asideFolder.empty() && exists(asideFolder))
            fs::rename(asideFolder, folder, ec);
        removeFile(made);
        removeTree(kv::paths::changeExtension(made, ".files"));
        return -1;
    }
    if (existing) {
        removeFile(asideDoc);
        removeTree(asideFolder);
    }
    return 1;
}

// Page files 1..n-1 into page file 0.
bool mergeTiff(int pages)
{
    Job& j = job();
    HMODULE lib = LoadLibraryA((fs::path(j.s.componentFolder) / "DvqpTiff.so").c_str());
    if (!lib)
        return false;
    auto start = bind<DvqpStartImageProc>(lib, "Dvqp_tif_StartImage");
    auto end = bind<DvqpEndImageProc>(lib, "Dvqp_tif_EndImage");
    auto insert = bind<DvqpInsertPageProc>(lib, "Dvqp_tif_InsertPage");
    bool ok = start && end && insert;
    char state[kDvqpStateSize];
    if (ok)
        ok = start(state) == 0;
    if (ok) {
        const std::string first = pageFileName(j.s, 0);
        for (int i = 1; i < pages && ok; ++i) {
            const std::string page = pageFileName(j.s, i);
            ok = insert(state, first.c_str(), page.c_str(), i, 0, 0, 1) == 0;
            if (ok)
                removeFile(page);
        }
        end(state);
    }
    FreeLibrary(lib);
    return ok;
}

} // namespace

extern "C" int Iwrt_EndDoc(int pages, int ok)
{
    Job& j = job();
    if (!(j.state & kDocOpen) || (j.state & (kDocEnded | kDocAborted)))
        return 0;
    j.state |= kDocEnded;
    j.s.result = -1;
    // The page files are let go when the document ends, whatever became of them.
    struct LetGo {
        Job& j;
        ~LetGo() { j.pageHolds.clear(); }
    } letGo{j};
    traceLog().trace(j.s, "Iwrt_EndDoc", "<Start>", pages);

    sendHelper(PM_ENDDLG_EVENT, 0);
    // A failed step of the job makes it an aborted print.
    if (j.helperStatus > 0 || (j.errors & kJobFailed))
        ok = 0;
    if (!ok) {
        if (j.helperStatus == 1) {
            j.s.result = 0;
        } else {
            traceLog().error(j.s, "Iwrt_EndDoc", "ERR_ABORT", j.helperStatus);
            showBox(kBoxAbort, 0);
        }
    }
    // Pages that were saved are the ones to handle, whatever the driver counted.
    const int saved = j.s.pagesSaved;
    if (pages <= 0 || !ok) {
        bool deleted = true;
        for (int i = 0; i < saved; ++i)
            deleted = removeFile(pageFileName(j.s, i)) && deleted;
        if (!deleted)
            showBox(kBoxDelete, errno);
    } else {
        int count = std::min(pages, saved);
        bool toStep9 = false;
        if (j.s.destination == POID_KELVARA) {
            if (j.s.deskFolder.empty()) {
                showBox(kBoxOutput);
                toStep9 = true;
            }
            j.s.outFolder = j.s.deskFolder;
        } else if (j.s.destination > 0) {
            j.s.outFolder = j.s.tempFolder;
        }
        if (!toStep9 && j.s.format.formatId == QVGD_FORMAT_TIFF && count >= 2 && !j.s.numbering.serial) {
            if (!mergeTiff(count)) {
                traceLog().error(j.s, "Iwrt_EndDoc", "OrgMultiTiffOut失敗", 0);
                showBox(kBoxLibrary);
                toStep9 = true;
            } else {
                count = 1;
            }
        }
        if (!toStep9 && j.s.format.formatId == QVGD_FORMAT_PDF && !j.s.numbering.serial) {
            std::vector<std::string> files;
            for (int i = 0; i < count; ++i)
                files.push_back(pageFileName(j.s, i));
            const int written =
                j.service.save(withSlash(j.s.tempFolder) + "~_000000001", files, 0, j.s.format);
            if (written < 1) {
                traceLog().error(j.s, "Iwrt_EndDoc", "qvgdMultiPdfOutかSlctFileDelete失敗", 0);
                toStep9 = true;
            } else {
                const IMG_FORMATDESC tiffPages = j.s.pageFormat;
                j.s.pageFormat = j.s.format;
                // The TIFF pages are spent; the PDF is page file 0 now.
                bool deleted = true;
                JobSettings asTiff = j.s;
                asTiff.pageFormat = tiffPages;
                for (int i = 0; i < count; ++i)
                    deleted = removeFile(pageFileName(asTiff, i)) && deleted;
                if (!deleted)
                    showBox(kBoxDelete, errno);
                count = written;
            }
        }
        if (!toStep9) {
            const int made = j.s.format.formatId == QVGD_FORMAT_HTML ? makeHtml(count) : movePages(count);
            if (made >= 0) {
                j.s.result = made;
                j.s.outputFiles = made;
            } else {
                traceLog().error(j.s, "Iwrt_EndDoc", "OrgHtmOutかOrgFileOut失敗", 0);
                showBox(kBoxConvert);
            }
        }
        deleteLeftoverPages(count, "SlctFileDelete失敗");
    }

    long long reply = 1;
    if (!j.s.componentFolder.empty()) {
        writeIni(j.s);
        const long long r = sendHelper(PM_ENDDOC_EVENT, 0);
        if (r >= 0)
            reply = r;
        resetDialogFlag(j.s);
    }
    j.service.close();
    traceLog().trace(j.s, "Iwrt_EndDoc", "<End>", j.s.result);
    return static_cast<int>(reply);
}
