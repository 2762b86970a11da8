// The document maker's entries over the files of a document.
#include "imaging/family/Mofmklib/mofmklib.h"

#include "imaging/family/Mofmklib/mofdoc.h"
#include "imaging/family/Mofmklib/mofmklib_p.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Hosts may bind by these numbers, so an entry must keep its own; 3, 9 and 11 are not assigned
// here.
KV_EXPORT_ORDINALS({1, "Create_MOF"}, {2, "Check_MOF"}, {4, "GetFiles_MOF"}, {5, "GetFilesName_MOF"},
                   {6, "ReName_MOF"}, {7, "FileReName_MOF"}, {8, "FilesDelete_MOF"}, {10, "CheckImage_MOF"},
                   {12, "GetFileList_MOF"}, {13, "PickUp_MOF"}, {14, "AddFile_MOF"}, {15, "CopyFix_MOF"});

namespace {

// An entry is two fields of 260 bytes. A field includes its terminating zero, so the longest path
// is 259 bytes, hence the ">= kPath" tests below.
constexpr std::size_t kEntry = 520, kPath = 260;
constexpr std::uintmax_t kMaxDocumentBytes = 64u << 20;

// Only the last extension is dropped: "a/x.y.htm" gives "a/x.y.files". Documents that differ only
// in extension, such as "x.htm" and "x.html", therefore map to the same folder.
fs::path folderOf(const fs::path& doc) { return doc.parent_path() / (doc.stem().string() + ".files"); }

// The length limit keeps a field without a terminating zero from running into the next one.
std::string fieldText(const char* p) { return std::string(p, strnlen(p, kPath)); }

// Returns 0 or a negative MOF_ERR code, which the entries pass straight on. Every parse error
// becomes MOF_ERR_FORMAT.
int readDocument(const fs::path& doc, kv::mof::Document& out)
{
    std::error_code ec;
    const auto size = fs::file_size(doc, ec);
    if (ec)
        return MOF_ERR_IO;
    // Checked before loading, so a file above 64 MiB is refused without being read into memory.
    if (size > kMaxDocumentBytes)
        return MOF_ERR_FORMAT;
    std::ifstream in(doc, std::ios::binary);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets the fail flag without the end-of-file flag and is caught here.
    if (!in.good() && !in.eof())
        return MOF_ERR_IO;
    return kv::mof::parseDocument(html, out) == kv::mof::ParseError::None ? 0 : MOF_ERR_FORMAT;
}

// The title and the folder name in the image links come from the path being written, not from the
// Document. Writing the same Document under another name therefore redirects its links, which
// ReName_MOF and CopyFix_MOF rely on.
int writeDocument(const fs::path& doc, const kv::mof::Document& d)
{
    const std::string html = kv::mof::formatDocument(d, doc.stem().string(), folderOf(doc).filename().string());
    return kv::fileops::writeFileAtomic(doc, html) ? 0 : MOF_ERR_IO;
}

// A free member name for `source` in the folder being filled.
std::string memberName(const fs::path& source, std::set<std::string>& used)
{
    // With "a.tif" taken, the next candidates are "a_2.tif" and "a_3.tif". A source path without a
    // usable file name falls back to "page". The chosen name is added to the set, so repeated
    // calls with one set give distinct names.
    std::string name = source.filename().string();
    if (!kv::mof::isPlainName(name))
        name = "page";
    const std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
    for (int n = 2; used.count(name); ++n)
        name = stem + "_" + std::to_string(n) + ext;
    used.insert(name);
    return name;
}

// The member a caller names: its plain name, or its full path inside the companion folder.
// members.size() when it is not a page of the document.
std::size_t memberIndex(const kv::mof::Document& d, const fs::path& folder, const std::string& named)
{
    std::string name = named;
    const fs::path given(named);
    if (given.has_parent_path()) {
        // Compares text only, without touching the disk: "d/./x.files/p.tif" matches the folder
        // "d/x.files", but an absolute path does not match a relative one.
        if (given.parent_path().lexically_normal() != folder.lexically_normal())
            return d.members.size();
        name = given.filename().string();
    }
    for (std::size_t i = 0; i < d.members.size(); ++i)
        if (d.members[i].file == name)
            return i;
    return d.members.size();
}

// The path must be non-empty and end within 260 bytes; the scan reads no further than that.
bool validDocumentPath(const char* documentPath)
{
    return documentPath && *documentPath && strnlen(documentPath, kPath) < kPath;
}

} // namespace

// Builds the folder first and the document last, so the document file appears only once its pages
// are copied.
extern "C" int Create_MOF(const char* documentPath, const char* list, int count)
{
    if (!documentPath || !*documentPath || !list || count < 1 || std::size_t(count) > kv::mof::kMaxMembers)
        return MOF_ERR_PARAM;
    if (strnlen(documentPath, kPath) >= kPath)
        return MOF_ERR_LONGPATH;
    const fs::path doc(documentPath);
    const fs::path folder = folderOf(doc);
    std::error_code ec;
    if (fs::exists(doc, ec) || fs::exists(folder, ec))
        return MOF_ERR_EXISTS;
    // False also when the folder appeared since the check above. Returning before Undo exists
    // leaves that folder alone. Just one level is created, so the parent directory must exist.
    if (!fs::create_directory(folder, ec))
        return MOF_ERR_IO;
    // Only what this call made is removed on failure.
    struct Undo {
        fs::path folder;
        bool keep = false;
        ~Undo()
        {
            std::error_code e;
            if (!keep)
                fs::remove_all(folder, e);
        }
    } undo{folder};

    kv::mof::Document d;
    std::set<std::string> used;
    for (int i = 0; i < count; ++i) {
        // Entry i starts at byte i * 520, so the third one is at 1040. Only its first field is
        // read here.
        const fs::path source = fieldText(list + std::size_t(i) * kEntry);
        if (source.empty())
            return MOF_ERR_PARAM;
        // Sources "a/x.tif" and "b/x.tif" become members "x.tif" and "x_2.tif", while both keep
        // "x.tif" as their source name.
        kv::mof::Member m{memberName(source, used), source.filename().string()};
        if ((folder / m.file).string().size() >= kPath)
            return MOF_ERR_LONGPATH;
        if (!fs::copy_file(source, folder / m.file, fs::copy_options::none, ec))
            return MOF_ERR_IO;
        d.members.push_back(std::move(m));
    }
    d.current = 1;
    if (const int rc = writeDocument(doc, d))
        return rc;
    // Set only after the document is written; each earlier return lets the destructor remove the
    // folder and the copies in it.
    undo.keep = true;
    return 0;
}

extern "C" int GetFiles_MOF(IMG_MOFCONTENTS* record)
{
    if (!record || !record->path[0])
        return MOF_ERR_PARAM;
    kv::mof::Document d;
    if (const int rc = readDocument(fieldText(record->path), d))
        return rc;
    // parseDocument caps the members at kMaxMembers, so the count fits int and cannot be mistaken
    // for a negative error code.
    return int(d.members.size());
}

extern "C" int GetFilesName_MOF(IMG_MOFCONTENTS* record, char* list, int count)
{
    if (!record || !record->path[0] || !list || count < 0)
        return MOF_ERR_PARAM;
    const fs::path doc = fieldText(record->path);
    kv::mof::Document d;
    if (const int rc = readDocument(doc, d))
        return rc;
    const fs::path folder = folderOf(doc);
    for (int i = 0; i < count; ++i) {
        char* entry = list + std::size_t(i) * kEntry;
        // Clearing the whole entry supplies the terminating zeros for both copies below and leaves
        // entries past the last page empty.
        std::memset(entry, 0, kEntry);
        if (std::size_t(i) >= d.members.size())
            continue;
        const std::string path = (folder / d.members[std::size_t(i)].file).string();
        // Entries before this one are already filled when this fails, so the list is usable only
        // on 0.
        if (path.size() >= kPath)
            return MOF_ERR_LONGPATH;
        std::memcpy(entry, path.data(), path.size());
        const std::string& source = d.members[std::size_t(i)].source;
        // A long source name is cut to 259 bytes, unlike the path, because it is a label and not
        // something to open.
        std::memcpy(entry + kPath, source.data(), std::min(source.size(), kPath - 1));
    }
    return 0;
}

extern "C" int ReName_MOF(const char* documentPath, const char* newFileName)
{
    if (!documentPath || !*documentPath || !newFileName || !kv::mof::isPlainName(newFileName))
        return MOF_ERR_PARAM;
    const fs::path oldDoc(documentPath);
    const fs::path newDoc = oldDoc.parent_path() / newFileName;
    if (newDoc.string().size() >= kPath)
        return MOF_ERR_LONGPATH;
    std::error_code ec;
    kv::mof::Document d;
    // True when the caller has already moved the document, or when both names are equal; the file
    // is then read at the new path and not renamed.
    const bool moved = !fs::exists(oldDoc, ec) || oldDoc == newDoc;
    // Reading comes before the renames, so a file that is not a document is refused with nothing
    // changed.
    if (const int rc = readDocument(moved ? newDoc : oldDoc, d))
        return rc;
    const fs::path oldFolder = folderOf(oldDoc), newFolder = folderOf(newDoc);
    // A change of extension alone keeps the folder name, and a folder no longer at the old name is
    // not renamed; both cases go on to the rewrite.
    if (oldFolder != newFolder && fs::exists(oldFolder, ec)) {
        if (fs::exists(newFolder, ec))
            return MOF_ERR_EXISTS;
        fs::rename(oldFolder, newFolder, ec);
        if (ec)
            return MOF_ERR_IO;
    }
    if (!moved) {
        if (fs::exists(newDoc, ec))
            return MOF_ERR_EXISTS;
        fs::rename(oldDoc, newDoc, ec);
        if (ec)
            return MOF_ERR_IO;
    }
    // Needed even after plain renames, since the page text still holds the old title and folder
    // name.
    return writeDocument(newDoc, d);
}

// Any failure, including an unreadable file, gives 0. Only the block is examined; the member files
// are not looked for.
extern "C" int Check_MOF(const char* path)
{
    if (!validDocumentPath(path))
        return 0;
    kv::mof::Document d;
    return readDocument(path, d) == 0 ? 1 : 0;
}

extern "C" int FileReName_MOF(const char* documentPath, const char* pageFile, const char* newName)
{
    if (!validDocumentPath(documentPath) || !pageFile || !*pageFile || !newName || !kv::mof::isPlainName(newName))
        return MOF_ERR_PARAM;
    const fs::path doc(documentPath);
    kv::mof::Document d;
    if (const int rc = readDocument(doc, d))
        return rc;
    const fs::path folder = folderOf(doc);
    const std::size_t i = memberIndex(d, folder, pageFile);
    if (i == d.members.size())
        return MOF_ERR_PARAM;
    // Must come before the existence test, which would find the page's own file and report -5.
    if (d.members[i].file == newName)
        return 0;
    if ((folder / newName).string().size() >= kPath)
        return MOF_ERR_LONGPATH;
    std::error_code ec;
    // Rename replaces an existing target on POSIX systems, so a taken name has to be caught
    // beforehand.
    if (fs::exists(folder / newName, ec))
        return MOF_ERR_EXISTS;
    fs::rename(folder / d.members[i].file, folder / newName, ec);
    if (ec)
        return MOF_ERR_IO;
    // Keeps the old name so that the file can be renamed back if the document cannot be written.
    const std::string oldName = std::exchange(d.members[i].file, newName);
    if (const int rc = writeDocument(doc, d)) {
        fs::rename(folder / newName, folder / oldName, ec);
        return rc;
    }
    return 0;
}

extern "C" int FilesDelete_MOF(const char* documentPath, const char* list, int count)
{
    if (!validDocumentPath(documentPath) || !list || count < 1)
        return MOF_ERR_PARAM;
    const fs::path doc(documentPath);
    kv::mof::Document d;
    if (const int rc = readDocument(doc, d))
        return rc;
    const fs::path folder = folderOf(doc);
    // Marks pages by index, so a file listed twice counts once. All entries are resolved before
    // anything is written, which is what lets a bad one leave the document as it was.
    std::vector<bool> removed(d.members.size(), false);
    for (int k = 0; k < count; ++k) {
        const std::size_t i = memberIndex(d, folder, fieldText(list + std::size_t(k) * kEntry));
        if (i == d.members.size())
            return MOF_ERR_PARAM;
        removed[i] = true;
    }
    // Starting from a copy carries over the version, the image flag and the extra keys.
    kv::mof::Document kept = d;
    kept.members.clear();
    std::vector<std::string> gone;
    for (std::size_t i = 0; i < d.members.size(); ++i) {
        if (removed[i])
            gone.push_back(d.members[i].file);
        else
            kept.members.push_back(d.members[i]);
    }
    // The number is kept, not the page: with current 3 of 5, deleting page 1 leaves 3, which is
    // the former page 4. With current 5 of 5, deleting two pages gives 3. An empty document gets
    // 0.
    kept.current = kept.members.empty() ? 0 : std::clamp(d.current, 1, int(kept.members.size()));
    if (const int rc = writeDocument(doc, kept))
        return rc;
    std::error_code ec;
    // Results are ignored because the document no longer names these files. One left behind still
    // blocks its name in AddFile_MOF, which scans the folder.
    for (const std::string& file : gone)
        fs::remove(folder / file, ec);
    return 0;
}

extern "C" int AddFile_MOF(const char* documentPath, const char* file, int page)
{
    if (!validDocumentPath(documentPath) || !file || !*file)
        return MOF_ERR_PARAM;
    const fs::path doc(documentPath), source(file);
    kv::mof::Document d;
    if (const int rc = readDocument(doc, d))
        return rc;
    if (d.members.size() >= kv::mof::kMaxMembers)
        return MOF_ERR_PARAM;
    const fs::path folder = folderOf(doc);
    std::set<std::string> used;
    std::error_code ec;
    // Takes names from both the document and the folder: a member may lack its file, and the
    // folder may hold files that are not pages.
    for (const auto& m : d.members)
        used.insert(m.file);
    for (const auto& entry : fs::directory_iterator(folder, ec))
        used.insert(entry.path().filename().string());
    kv::mof::Member m{memberName(source, used), source.filename().string()};
    if ((folder / m.file).string().size() >= kPath)
        return MOF_ERR_LONGPATH;
    if (!fs::copy_file(source, folder / m.file, fs::copy_options::none, ec))
        return MOF_ERR_IO;
    // With three pages, page 2 gives index 1 and pushes the old page 2 back; page 0 or 4 gives
    // index 3, the end.
    const std::size_t at = page >= 1 && std::size_t(page) <= d.members.size() ? std::size_t(page - 1) : d.members.size();
    // The member is copied in, not moved, because the undo step below still needs its file name.
    d.members.insert(d.members.begin() + std::ptrdiff_t(at), m);
    // Applies to a document that had no pages. Otherwise the number stays, even if the insertion
    // shifts another page into it.
    if (d.current < 1)
        d.current = 1;
    if (const int rc = writeDocument(doc, d)) {
        fs::remove(folder / m.file, ec);
        return rc;
    }
    return 0;
}

extern "C" int CheckImage_MOF(const char* path)
{
    if (!validDocumentPath(path))
        return 0;
    kv::mof::Document d;
    if (readDocument(path, d) != 0 || !d.imageDocument || d.members.empty())
        return 0;
    static const char* const kImageExtensions[] = {".tif", ".tiff", ".jpg", ".jpeg", ".jpe", ".bmp", ".png",
                                                   ".pcx", ".gif", ".kvp", ".pdf"};
    // Goes by the extension in lower case, so "A.TIF" passes and a name without an extension
    // fails. The files themselves are not opened.
    for (const auto& m : d.members) {
        std::string ext = fs::path(m.file).extension().string();
        // The cast is required because tolower is undefined for negative char values.
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (std::find_if(std::begin(kImageExtensions), std::end(kImageExtensions),
                         [&](const char* e) { return ext == e; }) == std::end(kImageExtensions))
            return 0;
    }
    return 1;
}

// Both outputs are cleared once the arguments pass and are set again only when the block is
// complete, so a later failure leaves a zero count and a null list.
extern "C" int GetFileList_MOF(const char* documentPath, int /*flag*/, int* count, char** list)
{
    if (!validDocumentPath(documentPath) || !count || !list)
        return MOF_ERR_PARAM;
    *count = 0;
    *list = nullptr;
    const fs::path doc(documentPath);
    kv::mof::Document d;
    if (const int rc = readDocument(doc, d))
        return rc;
    const std::string folder = folderOf(doc).string();
    if (folder.size() >= kPath)
        return MOF_ERR_LONGPATH;
    if (d.members.empty())
        return 0;
    // calloc zero-fills, which terminates both fields of each entry, and its block can be released
    // with free() as the caller expects.
    char* block = static_cast<char*>(std::calloc(d.members.size(), kEntry));
    if (!block)
        return MOF_ERR_IO;
    for (std::size_t i = 0; i < d.members.size(); ++i) {
        char* entry = block + i * kEntry;
        std::memcpy(entry, folder.data(), folder.size());
        const std::string& name = d.members[i].file;
        // Parsed names are at most 255 bytes, so this is a second bound that protects the copy
        // into the field; the block is freed because the caller has not received it.
        if (name.size() >= kPath) {
            std::free(block);
            return MOF_ERR_LONGPATH;
        }
        std::memcpy(entry + kPath, name.data(), name.size());
    }
    *count = int(d.members.size());
    *list = block;
    return 0;
}

// Reading and writing back is the whole repair: the members stay the same, and writeDocument takes
// the title and links from the present file name.
extern "C" int CopyFix_MOF(const char* documentPath)
{
    if (!validDocumentPath(documentPath))
        return MOF_ERR_PARAM;
    const fs::path doc(documentPath);
    kv::mof::Document d;
    if (const int rc = readDocument(doc, d))
        return rc;
    std::error_code ec;
    if (!fs::is_directory(folderOf(doc), ec))
        return MOF_ERR_IO;
    return writeDocument(doc, d);
}

// The helpers above have internal linkage; these wrappers give other source files the same folder
// rule, size limit and error codes.
std::filesystem::path mofFolderOf(const std::filesystem::path& doc) { return folderOf(doc); }
int mofReadDocument(const std::filesystem::path& doc, kv::mof::Document& out) { return readDocument(doc, out); }
int mofWriteDocument(const std::filesystem::path& doc, const kv::mof::Document& d) { return writeDocument(doc, d); }
