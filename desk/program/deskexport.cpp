/*
 * Writes the selected tiles' documents out as TIFF files in a fresh folder, or just lists the
 * documents' own paths. exportSelected gathers the tiles first, makes the folder, then cleans each
 * display name, finds a free path for it and lets CImFile write the pages there. A target joins
 * the result before its return code is checked, so one failure can clear away everything made so
 * far. After success the files and their folder stay on disk for the caller.
 */
#include "desk/program/deskexport.h"

#include "desk/docfile/imfile.h"
#include "desk/program/kvrashellutil.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace kvraman {

namespace fs = std::filesystem;

std::string exportBaseName(const std::string& displayName, const std::string& tempFolder)
{
    static constexpr const char kDropped[] = " \"*,./:;<>?\\|";
    static constexpr const char kIdeographicSpace[] = "\xE3\x80\x80";
    std::string out;
    for (std::size_t i = 0; i < displayName.size();) {
        // The three-byte UTF-8 space is tested before single bytes, since strchr below can match
        // only one byte at a time. "a.b c" comes out as "abc".
        if (displayName.compare(i, 3, kIdeographicSpace) == 0) {
            i += 3;
            continue;
        }
        // strchr also finds the terminating zero of kDropped; the second test keeps a zero byte
        // from counting as a listed character.
        if (!std::strchr(kDropped, displayName[i]) || displayName[i] == '\0') out += displayName[i];
        ++i;
    }
    if (!out.empty()) return out;
    // mkstemp fills in the X's in place and creates the file; only the name is wanted, so the file
    // is closed and unlinked at once.
    std::string temp = tempFolder + "/IMGXXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return "IMG01234";
    ::close(fd);
    ::unlink(temp.c_str());
    const std::string name = fs::path(temp).filename().string();
    return name.empty() ? "IMG98765" : name;
}

std::string uniqueExportPath(const std::string& folder, const std::string& base)
{
    std::string candidate = folder + "/" + base + ".TIF";
    for (int n = 1; CKvraShellUtil::Exists(candidate); ++n)
        candidate = folder + "/" + base + "_" + std::to_string(n) + ".TIF";
    return candidate;
}

std::vector<std::string> selectedDocumentPaths(DeskPaper& paper)
{
    std::vector<std::string> out;
    const CKvraDeskNameList& list = paper.list();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list.at(i).selected && list.tile(i).present()) out.push_back(paper.documentPath(list.tile(i)));
    return out;
}

ExportResult exportSelected(DeskPaper& paper, const std::string& tempBase)
{
    ExportResult result;
    std::vector<const DeskTile*> tiles;
    const CKvraDeskNameList& list = paper.list();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list.at(i).selected && list.tile(i).present()) tiles.push_back(&list.tile(i));
    // No selection returns error 0 with no files, so a caller has to look at both.
    if (tiles.empty()) return result;
    char folder[260] = {};
    const std::string base = tempBase + "/";
    if (base.size() >= sizeof folder) {
        result.error = kExportOther;
        return result;
    }
    std::memcpy(folder, base.c_str(), base.size() + 1);
    std::error_code ec;
    // The name is completed inside the buffer. create_directory also answers false for a folder
    // that already exists, so an export never shares one.
    if (CKvraShellUtil::MakeTempFolderName(folder) != 0 || !fs::create_directory(folder, ec)) {
        result.error = kExportFileError;
        return result;
    }
    auto fail = [&](int error) {
        // Files go before the folder because fs::remove takes only an empty directory.
        for (const std::string& f : result.files) fs::remove(f, ec);
        fs::remove(folder, ec);
        result.files.clear();
        result.error = error;
        return result;
    };
    for (const DeskTile* tile : tiles) {
        // The name is chosen after the previous document was written: "a b" and "a.b" both clean
        // to "ab" and become ab.TIF and ab_1.TIF.
        const std::string target = uniqueExportPath(folder, exportBaseName(tile->displayName, folder));
        MOF_PATH document{};
        const std::string path = paper.documentPath(*tile);
        char name[260] = {};
        if (path.size() >= sizeof document.path || target.size() >= sizeof name) return fail(kExportOther);
        std::memcpy(document.path, path.c_str(), path.size() + 1);
        std::memcpy(name, target.c_str(), target.size() + 1);
        document.currentPage = tile->currentPage;
        document.pageCount = tile->pageCount;
        short rc;
        {
            CImFile file(nullptr);
            // Pages are re-encoded through the file service: a document whose pages are not TIFF
            // (an imported BMP or JPEG) still leaves as a real multi-page TIFF.
            file.m_convMode = 2;
            rc = file.im_Mof2Tiff(&document, name);
        }
        result.files.push_back(target); // removed with the others should a later one fail
        if (rc != 0) return fail(rc == -4 ? kExportNoMemory : rc == -3 ? kExportFileError : kExportOther);
    }
    return result;
}

} // namespace kvraman
