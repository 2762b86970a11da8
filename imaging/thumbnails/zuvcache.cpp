// The thumbnail cache: the root index, the sub-folder indexes, the JPEG per page and the
// refresh that keeps the root within its limit.

#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvmof.h"
#include "imaging/thumbnails/zuvthumb.h"
#include "imaging/thumbnails/zuvthumb_p.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace prof = kv::profile;

namespace {

constexpr const char* kRootIndex = "kvfolder.inf";
constexpr const char* kRootBackup = "kvfolder.bak";
constexpr const char* kFolderSection = "FOLDERINF";
// The limit includes the closing zero, so the longest path accepted has 259 characters.
constexpr size_t kMaxPath = 260;

// The folder of a path (without its trailing '/'); nullopt when the path names no folder.
std::optional<std::string> cacheFolderOf(const char* path)
{
    if (!path)
        return std::nullopt;
    const char* slash = std::strrchr(path, '/');
    if (!slash)
        return std::nullopt;
    // "/a/b/scan.tif" gives "/a/b". A file directly under the root gives an empty string, which
    // still counts as a folder, unlike a bare name without a slash.
    return std::string(path, size_t(slash - path));
}

std::string cacheFileNameOf(const char* path)
{
    // The path must not be null; callers test it first, mostly through cacheFolderOf.
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(slash + 1) : std::string(path);
}

// index.inf names a file's section by its name in upper case.
std::string cacheSectionOf(const char* path)
{
    std::string name = cacheFileNameOf(path);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return name;
}

fs::path cacheIndexOf(const char* subFolder) { return fs::path(subFolder) / "index.inf"; }

// The same text names an entry's section in the root index and its folder below the root, so the
// two must be renumbered together.
std::string entrySection(long n) { return "thum" + std::to_string(n); }

std::optional<int64_t> cacheParseInt(const std::string& text)
{
    int64_t v = 0;
    const char* b = text.data();
    // from_chars does not skip leading spaces, so this is done by hand. Text after the digits is
    // ignored: " 24x" gives 24. No digits, or a number too large for 64 bits, gives nullopt.
    while (b < text.data() + text.size() && *b == ' ')
        ++b;
    auto [end, ec] = std::from_chars(b, text.data() + text.size(), v);
    if (ec != std::errc() || end == b)
        return std::nullopt;
    return v;
}

std::optional<int64_t> modifiedSeconds(const char* path)
{
    auto st = kv::fileops::status(path);
    if (!st)
        return std::nullopt;
    // The index keeps times in whole seconds, so values compared with it have to be cut in the
    // same way.
    return std::chrono::duration_cast<std::chrono::seconds>(st->modified.time_since_epoch()).count();
}

int64_t toSeconds(kv::fileops::Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The date of the last use: year/month/day from the clock in UTC, without leading zeros.
std::string todayUtc()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return std::to_string(tm.tm_year + 1900) + "/" + std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday);
}

// These are the depths an index entry may record. 0 belongs to them because it is stored when the
// depth could not be found out; another number, such as 16, reads as no entry.
bool validColour(int64_t c) { return c == 0 || c == 1 || c == 4 || c == 8 || c == 24; }

// The thumbnail file of a page: "<page>$_<file name>.jpg" in the sub-folder; empty when the
// path names no folder or the name would be 260 characters or more.
std::string thumbFileOf(const char* subFolder, const char* path, short page)
{
    if (!cacheFolderOf(path))
        return {};
    // Page 2 of scan.tif becomes "2$_scan.tif.jpg". Keeping the old extension gives scan.tif and
    // scan.bmp separate thumbnails.
    std::string name = std::string(subFolder) + "/" + std::to_string(page) + "$_" + cacheFileNameOf(path) + ".jpg";
    return name.size() >= kMaxPath ? std::string() : name;
}

bool copyOut(const std::string& text, char* out)
{
    // The target must have room for 260 bytes. A text that does not fit is refused whole, so no
    // cut path is passed on.
    if (text.size() >= kMaxPath)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Deletes a sub-folder with everything in it; a file that cannot be deleted stops the deletion
// of the folder that holds it.
void removeSubFolder(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    (void)kv::fileops::removeTree(folder);
}

// The number of an entry's sub-folder ("<root>/thum<n>"), 0 when it is not one.
long entryNumberOf(const char* subFolder)
{
    const std::string name = cacheFileNameOf(subFolder);
    // At least one character must follow "thum". "thum12" gives 12, while "thum0" and "thumb" give
    // 0.
    if (name.size() < 5 || name.compare(0, 4, "thum") != 0)
        return 0;
    const auto n = cacheParseInt(name.substr(4));
    return n && *n > 0 ? long(*n) : 0;
}

}  // namespace

// ---- the object ---------------------------------------------------------------------------------

CZuvThumb::CZuvThumb(CKvessaFrame* owner, char* root, ZUV_AREA box, void* lead)
    : m_root{}, m_subFolder{}, m_lead(lead), m_ownsLead(0), m_box{}, m_owner(owner)
{
    // A handle passed in is borrowed; one made here belongs to the object and is marked for the
    // destructor. If none can be made, root and box stay empty and lookups under the object's own
    // root fail.
    if (!m_lead) {
        m_lead = zuv_NewLead(nullptr);
        if (!m_lead)
            return;
        m_ownsLead = 1;
    }
    m_box = box;
    // A null or overlong root leaves m_root empty, which zuv_GetThumbSubFolder refuses.
    if (root && std::strlen(root) < kMaxPath) {
        // Sub-folder paths are built from this text, so "/a//" is cut to "/a". The loop stops at
        // one character and so keeps a plain "/".
        std::strcpy(m_root, root);
        // One spelling of the root: without a trailing '/'.
        for (size_t n = std::strlen(m_root); n > 1 && m_root[n - 1] == '/'; --n)
            m_root[n - 1] = 0;
    }
}

// Without a root, zuv_THM_MkThumbData_Kp returns -1 until another object has been assigned to this
// one.
CZuvThumb::CZuvThumb() : m_root{}, m_subFolder{}, m_lead(nullptr), m_ownsLead(0), m_box{}, m_owner(nullptr) {}

CZuvThumb::~CZuvThumb()
{
    if (m_ownsLead)
        zuv_DeleteLead(m_lead);
}

CZuvThumb& CZuvThumb::operator=(const CZuvThumb& other)
{
    // Without this test an object that owns its handle would delete it and then go on using it.
    if (this == &other)
        return *this;
    if (m_ownsLead)
        zuv_DeleteLead(m_lead);
    std::memcpy(m_root, other.m_root, sizeof m_root);
    std::memcpy(m_subFolder, other.m_subFolder, sizeof m_subFolder);
    // The copy borrows the handle, so the object that owns it must live longer than the copy.
    m_lead = other.m_lead;
    m_ownsLead = 0;  // one owner per handle, or two destructors would delete it
    m_box = other.m_box;
    m_owner = other.m_owner;
    return *this;
}

// An object without an owner frame does not force a remake.
bool CZuvThumb::remakeAll() const { return m_owner && m_owner->RemakeFlag() == 1; }

// The sub-folder kept is used only while the root index still gives it to the file's folder and
// this box: a refresh may have renumbered the entries since it was looked up.
bool CZuvThumb::currentSubFolder(const char* path)
{
    if (m_subFolder[0]) {
        const long n = entryNumberOf(m_subFolder);
        const auto folder = cacheFolderOf(path);
        const fs::path index = fs::path(m_root) / kRootIndex;
        // Folder and box width must both still match. Only the width is recorded in the index, so
        // boxes that differ in height alone share a sub-folder.
        if (n > 0 && folder && prof::readString(index, entrySection(n), "Path") == *folder &&
            prof::readString(index, entrySection(n), "Size") == std::to_string(m_box.cx))
            return true;
        // Clearing the stale path forces a fresh search, and the path stays empty if that search
        // fails.
        m_subFolder[0] = 0;
    }
    return zuv_GetThumbSubFolder(const_cast<char*>(path), m_root, m_subFolder) == 0;
}

// Finds the sub-folder for an image folder and box width, or adds a new entry at the end of the
// root index. The target must hold 260 bytes. On success the folder exists and the entry carries
// today's date; -1 means unusable arguments or a folder that could not be made.
short CZuvThumb::zuv_GetThumbSubFolder(char* path, char* root, char* subFolder)
{
    const auto folder = cacheFolderOf(path);
    if (!folder || !root || !root[0] || !subFolder)
        return -1;
    const fs::path index = fs::path(root) / kRootIndex;
    const std::string size = std::to_string(m_box.cx);
    // Entries are numbered from 1 without gaps, which ZuvRefreshThumbFolder restores after
    // deleting some. The search can therefore go by number up to the count.
    const long total = prof::readInt(index, kFolderSection, "TotalNum", 0);
    for (long i = 1; i <= total; ++i) {
        const std::string section = entrySection(i);
        if (prof::readString(index, section, "Path") != *folder)
            continue;
        if (prof::readString(index, section, "Size", {}, 9) != size)
            continue;
        const fs::path sub = fs::path(root) / section;
        std::error_code ec;
        fs::create_directory(sub, ec);  // normally there; made again when a refresh was cut short
        if (!copyOut(sub.string(), subFolder))
            return -1;
        // The date of the last use; the file is written only when the date changes.
        const std::string today = todayUtc();
        if (prof::readString(index, section, "Time") != today)
            (void)prof::writeString(index, section, "Time", today);
        return 0;
    }
    // A negative count is treated like an empty index, so the first entry gets number 1.
    const long next = total < 0 ? 1 : total + 1;
    const std::string section = entrySection(next);
    const fs::path sub = fs::path(root) / section;
    std::error_code ec;
    // A folder that already exists is no error here, so one left over without an index entry is
    // taken into use.
    fs::create_directory(sub, ec);
    // Tested before the index is written, so no entry is recorded for a folder that could not be
    // made or whose path is too long.
    if (ec || !fs::is_directory(sub) || sub.string().size() >= kMaxPath)
        return -1;
    prof::WriteScope scope(index);
    (void)prof::writeString(index, kFolderSection, "TotalNum", std::to_string(next));
    (void)prof::writeString(index, section, "Path", *folder);
    (void)prof::writeString(index, section, "Size", size);
    (void)prof::writeString(index, section, "Time", todayUtc());
    (void)scope.close();
    // The length was tested above, so the copy cannot be refused here.
    copyOut(sub.string(), subFolder);
    return 0;
}

int CZuvThumb::zuv_CheckThumbFileExist(char* path, short page, int anyAge)
{
    const std::string thumb = thumbFileOf(m_subFolder, path, page);
    // The remake flag comes first and hides the cached file even from callers that accept one of
    // whatever age.
    if (thumb.empty() || !m_subFolder[0] || remakeAll())
        return 0;
    auto made = kv::fileops::status(thumb);
    if (!made)
        return 0;
    // Age and index entry do not matter to these callers; the file only has to exist.
    if (anyAge)
        return 1;
    auto source = kv::fileops::status(path);
    // The times must be equal, not merely in order. A source replaced by an older file therefore
    // also gets a new thumbnail.
    if (!source || source->modified != made->modified)
        return 0;
    // The file alone is not enough: the index must also know the page count and the colour of this
    // page.
    return imsf_CheckThumbInfo(m_subFolder, path, page);
}

short CZuvThumb::zuv_GetThumbDataFromThumbFile(char* path, short page, CZuvImage* out)
{
    const std::string thumb = thumbFileOf(m_subFolder, path, page);
    if (thumb.empty())
        return -1;
    // The cached JPEG is loaded like an ordinary image, as its page 1 and with the same box width.
    return short(zuv_THM_MkThumbData2(thumb.c_str(), 1, int(m_box.cx), 0, out, nullptr, nullptr, m_lead, 0));
}

// Stores a finished thumbnail under its cache name; both blocks must be filled. The picture stays
// the caller's, whether or not saving works.
short CZuvThumb::zuv_MkThumbFile(char* path, short page, CZuvImage* thumb)
{
    const std::string name = thumbFileOf(m_subFolder, path, page);
    if (name.empty() || !thumb)
        return -1;
    IMVESSA_ERR e{};
    unsigned long size = 0;
    auto* header = static_cast<BITMAPINFO*>(thumb->GetAddress(CZuvImage::kHeaderBlock, size, e));
    auto* bits = static_cast<BYTE*>(thumb->GetAddress(CZuvImage::kPixelBlock, size, e));
    if (!header || !bits)
        return -1;
    // The save methods take a writable char pointer, so the name is copied and stays intact for
    // setting the time below.
    std::string target = name;
    // Type 8 leads to zuv_SaveImlib. If the time cannot be set afterwards, saving still counts as
    // done; the times then differ and the page is made again on its next use.
    const short saved = zuv_SaveFile_Kp(target.data(), header, bits, 8);
    // The thumbnail carries its source's modification time: the two must match for it to be used.
    if (saved == 0)
        if (auto source = kv::fileops::status(path))
            (void)kv::fileops::setModificationTime(name, source->modified);
    return saved;
}

short CZuvThumb::zuv_SaveFile_Kp(char* path, BITMAPINFO* info, BYTE* bits, short type)
{
    // Type 0 writes a plain BMP by hand and the four others go through the image library.
    // zuv_SaveImlib takes the type but does not use it.
    switch (type) {
    case 0: return zuv_SaveBmp(path, info, bits);
    case 1: case 2: case 3: case 8: return zuv_SaveImlib(path, info, bits, type);
    default: return -1;
    }
}

namespace {

unsigned cacheColoursOf(const BITMAPINFOHEADER& h)
{
    if (h.biClrUsed)
        return h.biClrUsed;
    return h.biBitCount == 1 ? 2 : h.biBitCount == 4 ? 16 : h.biBitCount == 8 ? 256 : 0;
}

// Rows are padded to 32 bits: 70 pixels at 4 bits are 280 bits, so a row takes 36 bytes.
size_t cacheRowBytes(const BITMAPINFOHEADER& h) { return (size_t(h.biBitCount) * size_t(h.biWidth) + 31) / 32 * 4; }

// The height is widened before the sign is turned, because the lowest 32-bit value has no positive
// counterpart of that size.
size_t cacheRows(const BITMAPINFOHEADER& h) { return size_t(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight); }

}  // namespace

short CZuvThumb::zuv_SaveBmp(char* path, BITMAPINFO* info, BYTE* bits)
{
    if (!path || !info || !bits || info->bmiHeader.biWidth <= 0)
        return -1;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const unsigned colours = cacheColoursOf(h);
    const size_t rowBytes = cacheRowBytes(h), imageBytes = rowBytes * cacheRows(h);
    // 14 bytes of file header and 40 of bitmap header, followed by the palette. The vector starts
    // zeroed, so the fields not set below, such as the compression, are written as 0.
    std::vector<uint8_t> out(54 + 4 * size_t(colours));
    // Fields such as the one at offset 2 are not aligned for their size, so the values are copied
    // bytewise and not stored through a pointer.
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, uint32_t(imageBytes + 4 * colours + 54));
    // The pixels start behind the palette: at 62 with two colours, at 1078 with 256.
    put32(10, uint32_t(4 * colours + 54));
    put32(14, 40);
    put32(18, uint32_t(h.biWidth));
    // The sign is kept, so rows stored from the top are still read that way.
    put32(22, uint32_t(h.biHeight));
    put16(26, 1);
    put16(28, h.biBitCount);
    // The source palette is found through biSize, whereas the written header is 40 bytes long.
    const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
    if (h.biBitCount == 1 && colours == 2 && zuv::isPlainTwoColour(palette)) {
        // Two entries, white then black when the first entry's blue is non-zero, else black then
        // white. Any other pair of colours is written as it stands: the pixels index into it.
        const bool white = zuv::whiteFirst(palette);
        const RGBQUAD black{0, 0, 0, 0}, whiteEntry{255, 255, 255, 0};
        std::memcpy(&out[54], white ? &whiteEntry : &black, 4);
        std::memcpy(&out[58], white ? &black : &whiteEntry, 4);
    } else if (colours) {
        std::memcpy(&out[54], palette, 4 * size_t(colours));
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return -1;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size() &&
              std::fwrite(bits, 1, imageBytes, f) == imageBytes;
    // errno is kept at the first failure, before fflush or fclose can replace it.
    int err = ok ? 0 : errno;
    // Small writes may only reach the disk at the flush or the close, so a full disk can show up
    // here although fwrite succeeded.
    if (std::fflush(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok)
        return 0;
    // A half-written file is removed. A full disk or an exhausted quota gives -3, other failures
    // -1.
    std::remove(path);
    return err == ENOSPC || err == EDQUOT ? -3 : -1;
}

short CZuvThumb::zuv_SaveImlib(char* path, BITMAPINFO* info, BYTE* bits, short)
{
    auto* lead = static_cast<CKvessaImageFile*>(m_lead);
    if (!lead || !path || !info || !bits)
        return -4;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const size_t headerBytes = 40 + 4 * size_t(cacheColoursOf(h)), imageBytes = cacheRowBytes(h) * cacheRows(h);
    // The library object may be shared with the frame or with other objects, so a page left in it
    // is dropped before and after the work.
    lead->ReleasePage();
    // Header, palette and rows go into one block in the packed form, with the rows directly behind
    // the colour table.
    const HGLOBAL packed = GlobalAlloc(GMEM_FIXED, headerBytes + imageBytes);
    auto* p = packed ? static_cast<uint8_t*>(GlobalLock(packed)) : nullptr;
    if (!p) {
        if (packed)
            GlobalFree(packed);
        return -4;
    }
    std::memcpy(p, info, headerBytes);
    reinterpret_cast<BITMAPINFOHEADER*>(p)->biSize = 40;
    std::memcpy(p + headerBytes, bits, imageBytes);
    GlobalUnlock(packed);
    const bool taken = lead->TakePage(packed) == 0;
    // The block is freed here whether or not the page was taken; the saving below works from the
    // library's page.
    GlobalFree(packed);
    const bool saved = taken && lead->SavePage(path, 10, false) == 0;
    lead->ReleasePage();
    if (saved)
        return 0;
    // A full disk is told apart from other failures, so that callers can say so: the JPEG would
    // have needed less room than the raw picture.
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has no parent path, so the current folder is asked instead. The free space
    // is compared with the raw size plus 65536 bytes.
    if (auto space = kv::fileops::diskSpace(folder.empty() ? fs::path(".") : folder);
        space && space->availableToUser < headerBytes + imageBytes + 65536)
        return -3;
    // Enough free space does not rule out a full disk for this user, so the folder probe has the
    // last word between -3 and -4.
    return zuv::zuv_ProbeFolder(path) == -3 ? -3 : -4;
}

// ---- index.inf ------------------------------------------------------------------------------------

short CZuvThumb::imsf_GetThumbTotalPage(char* subFolder, char* path)
{
    if (!subFolder || !cacheFolderOf(path))
        return -1;
    // A missing key gives the same -1 as unusable arguments.
    return short(prof::readInt(cacheIndexOf(subFolder), cacheSectionOf(path), "Total", -1));
}

short CZuvThumb::imsf_GetThumbCurPage(char* subFolder, char* path)
{
    if (!subFolder || !cacheFolderOf(path))
        return -1;
    return short(prof::readInt(cacheIndexOf(subFolder), cacheSectionOf(path), "Page", -1));
}

ZuvTime CZuvThumb::imsf_GetThumbTime(char* subFolder, char* path)
{
    if (!subFolder || !cacheFolderOf(path))
        return -1;
    const auto v = prof::find(cacheIndexOf(subFolder), cacheSectionOf(path), "Time");
    // A stored value that is not a number reads as -1, like a missing one, and zuv_SetThumbInfo
    // then treats the entry as out of date.
    const auto n = v ? cacheParseInt(*v) : std::nullopt;
    return n ? *n : -1;
}

short CZuvThumb::imsf_GetThumbColor(char* subFolder, char* path, short page)
{
    if (!subFolder || !cacheFolderOf(path))
        return -100;
    // The page number itself is the key, so "3" holds the colour depth of page 3.
    const auto v = prof::find(cacheIndexOf(subFolder), cacheSectionOf(path), std::to_string(page));
    const auto n = v ? cacheParseInt(*v) : std::nullopt;
    // -100 means unknown. 0 cannot serve for that because it is a value the index may hold.
    return n && validColour(*n) ? short(*n) : short(-100);
}

int CZuvThumb::imsf_CheckThumbInfo(char* subFolder, char* path, short page)
{
    return imsf_GetThumbTotalPage(subFolder, path) > 0 && imsf_GetThumbColor(subFolder, path, page) != -100;
}

int CZuvThumb::imsf_SetThumbTotalPage(char* subFolder, char* path, short total)
{
    // The setters answer 0 for unusable arguments and 1 otherwise. The outcome of the write is not
    // part of the answer.
    if (!subFolder || !cacheFolderOf(path))
        return 0;
    (void)prof::writeString(cacheIndexOf(subFolder), cacheSectionOf(path), "Total", std::to_string(total));
    return 1;
}

int CZuvThumb::imsf_SetThumbCurPage(char* subFolder, char* path, short page)
{
    if (!subFolder || !cacheFolderOf(path))
        return 0;
    (void)prof::writeString(cacheIndexOf(subFolder), cacheSectionOf(path), "Page", std::to_string(page));
    return 1;
}

int CZuvThumb::imsf_SetThumbColor(char* subFolder, char* path, short page, short colour)
{
    if (!subFolder || !cacheFolderOf(path))
        return 0;
    (void)prof::writeString(cacheIndexOf(subFolder), cacheSectionOf(path), std::to_string(page),
                            std::to_string(colour));
    return 1;
}

int CZuvThumb::imsf_SetThumbTime(char* subFolder, char* path, ZuvTime time)
{
    // The time is in whole seconds, the unit zuv_SetThumbInfo compares it with.
    if (!subFolder || !cacheFolderOf(path))
        return 0;
    (void)prof::writeString(cacheIndexOf(subFolder), cacheSectionOf(path), "Time", std::to_string(time));
    return 1;
}

// ---- thumbnails through the cache --------------------------------------------------------------

short CZuvThumb::zuv_THM_MkThumbData_Kp(char* path, short page, CZuvImage* out, ZUV_FILEINF_KP* info,
                                        int cachedOnly, char* cacheName, char* member)
{
    if (!path || !out)
        return -1;
    // The picture comes from path, but lookup, index entry and thumbnail file all go by this name.
    char* name = cacheName ? cacheName : path;
    if (!currentSubFolder(name))
        return -1;
    // cachedOnly is passed on as anyAge: a caller that will not have a thumbnail made also accepts
    // an outdated one.
    if (zuv_CheckThumbFileExist(name, page, cachedOnly)) {
        const short loaded = zuv_GetThumbDataFromThumbFile(name, page, out);
        if (info)
            info->colour = imsf_GetThumbColor(m_subFolder, name, page);
        return loaded;
    }
    // Nothing is cached and nothing may be made.
    if (cachedOnly)
        return -5;
    auto fail = [&](short code) {
        if (info)
            info->colour = 0;
        return code;
    };
    ZUV_FILEINF page_info{};
    int made = 0;
    // In such a document each page is a file of its own, so the page number selects a file from
    // the list, counted from 1.
    if (Check_MOFW(path)) {
        const int files = GetFiles_MOFW(path);
        if (files < 0)
            return -1;
        if (page < 1 || page > files)
            return fail(-5);
        std::vector<MOF_FilePathW> names(static_cast<size_t>(files));
        if (GetFilesName_MOFW(path, names.data(), files) != 0)
            return -1;
        const char* file = names[size_t(page - 1)].path;
        // The caller's buffer must have room for the whole path. It is filled before the image
        // test, so the name is known even when -5 follows.
        if (member)
            std::strcpy(member, file);
        if (!zuv_IsImageFile(file))
            return fail(-5);
        // The page file is asked for its own page 1, whatever its number in the document.
        made = zuv_THM_MkThumbData2(file, 1, int(m_box.cx), 0, out, nullptr, &page_info, m_lead, 0);
        // The document's own page count, not its page file's, as zuv_SetThumbInfo records it.
        page_info.totalPages = uint16_t(files);
    } else if (zuv_IsImageFile(path)) {
        made = zuv_THM_MkThumbData2(path, page, int(m_box.cx), 0, out, nullptr, &page_info, m_lead, 0);
    } else {
        return fail(-5);
    }
    if (made != 0)
        return fail(short(made));
    {
        // The entry is the file's the cache is asked for (cacheName: a printed page stands in for
        // a file without pictures of its own), under its name, not the page's.
        const fs::path index = cacheIndexOf(m_subFolder);
        const std::string section = cacheSectionOf(name);
        // The entry is written before the thumbnail. If saving then fails, the entry does no harm
        // by itself, because zuv_CheckThumbFileExist looks for the file first.
        prof::WriteScope scope(index);
        (void)prof::writeString(index, section, "Total", std::to_string(page_info.totalPages));
        (void)prof::writeString(index, section, "Page", std::to_string(page));
        (void)prof::writeString(index, section, std::to_string(page), std::to_string(page_info.colourBits));
        if (const auto t = modifiedSeconds(name))
            (void)prof::writeString(index, section, "Time", std::to_string(*t));
        (void)scope.close();
    }
    if (info)
        info->colour = page_info.colourBits;
    const short written = zuv_MkThumbFile(name, page, out);
    if (written != 0) {
        // When the thumbnail cannot be stored the finished picture is released too, so a failure
        // code comes with an empty image.
        out->FreeMemory(3);
        return written;
    }
    return 0;
}

short CZuvThumb::zuv_GetFileInf_Kp(char* path, short page, ZUV_FILEINF_KP* info, char* root)
{
    if (!path || !path[0] || !info)
        return -1;
    auto st = kv::fileops::status(path);
    if (!st)
        return -1;
    info->created = toSeconds(st->created);
    info->modified = toSeconds(st->modified);
    info->accessed = toSeconds(st->accessed);
    // The field has 32 bits, so larger files are reported as 2147483647 bytes and not as a
    // negative size.
    info->size = int32_t(std::min<uint64_t>(st->size, INT32_MAX));
    info->page = page;
    char sub[kMaxPath] = {};
    // With a root given, this lookup can itself add an entry and a sub-folder for the file's
    // folder.
    const bool known = root && root[0] && zuv_GetThumbSubFolder(path, root, sub) == 0;
    if (!known || zuv_SetThumbInfo(path, sub, info) == -1) {
        // Without a usable cache the file counts as a single page of unknown colour.
        info->totalPages = 1;
        info->page = 1;
        info->colour = 0;
    }
    return 0;
}

// Fills in page count, current page and colour from the sub-folder's index, asking the image
// library only for what is missing or out of date and storing the answers. It returns -1 when the
// file or an argument is missing, otherwise 0.
short CZuvThumb::zuv_SetThumbInfo(char* path, char* subFolder, ZUV_FILEINF_KP* info)
{
    const auto modified = path ? modifiedSeconds(path) : std::nullopt;
    if (!modified || !subFolder || !info)
        return -1;
    const char* dot = std::strrchr(path, '.');
    std::string ext = dot ? dot + 1 : "";
    // The extension is compared in lower case, so "HTM" counts as well.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool document = ext == "htm" || ext == "html";
    // A web page that is not such a document gives 0 and leaves count, page and colour as the
    // caller set them.
    if (document && !Check_MOFW(path))
        return 0;
    if (!document && !zuv_IsImageFile(path)) {
        info->totalPages = 1;
        info->page = 1;
        info->colour = 0;
        return 0;
    }
    auto* lead = static_cast<CKvessaImageFile*>(m_lead);
    // Page count and colour of page `p` as the service or the document gives them.
    auto ask = [&](int p, short& total, short& colour) {
        if (document) {
            const int files = GetFiles_MOFW(path);
            // An unreadable document counts as one page; the false returned at the end tells the
            // caller that this is a fallback.
            total = short(files < 0 ? 1 : files);
            colour = 0;
            // The page number is tested before it indexes the list. Without a usable page file the
            // colour stays 0, yet the page count still stands.
            if (files > 0 && p >= 1 && p <= files && lead) {
                std::vector<MOF_FilePathW> names(static_cast<size_t>(files));
                if (GetFilesName_MOFW(path, names.data(), files) == 0 &&
                    lead->FileInfo(names[size_t(p - 1)].path, 1) == 0)
                    colour = short(lead->BitsPerPixel());
            }
            return files >= 0;
        }
        if (lead && lead->FileInfo(path, p) == 0) {
            total = short(lead->TotalPages());
            colour = short(lead->BitsPerPixel());
            return true;
        }
        total = 1;
        colour = 0;
        return false;
    };
    const fs::path index = cacheIndexOf(subFolder);
    const std::string section = cacheSectionOf(path);
    prof::WriteScope scope(index);
    short total = 1, page = 1, colour = 0;
    // A file without an entry reads as -1 and takes this way too. A changed file may have other
    // pages, so the current page goes back to 1 and count and colour are asked anew.
    if (imsf_GetThumbTime(subFolder, path) != *modified) {
        (void)prof::writeString(index, section, "Time", std::to_string(*modified));
        ask(1, total, colour);
        page = 1;
        (void)prof::writeString(index, section, "Total", std::to_string(total));
        (void)prof::writeString(index, section, "Page", "1");
        (void)prof::writeString(index, section, "1", std::to_string(colour));
    } else {
        // The file is unchanged, so stored values are kept and only missing or impossible ones are
        // replaced.
        total = imsf_GetThumbTotalPage(subFolder, path);
        if (total < 1) {
            short ignored = 0;
            if (!ask(1, total, ignored))
                total = 1;
            (void)prof::writeString(index, section, "Total", std::to_string(total));
        }
        page = imsf_GetThumbCurPage(subFolder, path);
        // Depends on the count settled just above: a stored page 5 of a file with 3 pages goes
        // back to 1.
        if (page < 1 || page > total) {
            page = 1;
            (void)prof::writeString(index, section, "Page", "1");
        }
        colour = imsf_GetThumbColor(subFolder, path, page);
        // Only the current page's colour is looked up; the other pages get theirs when they are
        // used.
        if (colour == -100) {
            short ignored = 0;
            if (!ask(page, ignored, colour))
                colour = 0;
            (void)prof::writeString(index, section, std::to_string(page), std::to_string(colour));
        }
    }
    (void)scope.close();
    info->totalPages = total;
    info->page = page;
    info->colour = colour;
    return 0;
}

// ---- refresh --------------------------------------------------------------------------------------

extern "C" short ZuvRefreshThumbFolder(const char* root)
{
    if (!root || !root[0])
        return -1;
    std::error_code ec;
    const fs::path folder = root;
    if (!fs::is_directory(folder, ec))
        return -1;
    // "ThumbFolderLimit" of the filing settings (the desk's per-user key), 100 when unset.
    long limit = 100;
    char key[260] = {};
    uint32_t value = 0;
    ZUV_REGINF request{"ThumbFolderLimit", 4, &value, sizeof value};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) == 0 &&
        kv::zuvreg::getRegData(&request, key, HKEY_CURRENT_USER) == 0)
        limit = long(value);
    const fs::path index = folder / kRootIndex;
    auto entryFolder = [&](long n) { return folder / entrySection(n); };
    auto present = [&](const fs::path& file, long n) { return prof::find(file, entrySection(n), "Path").has_value(); };
    auto dropEntry = [&](long n) {
        (void)prof::deleteSection(index, entrySection(n));
        removeSubFolder(entryFolder(n));
        // The count is read again for each drop, so this relies on reads seeing writes made
        // earlier in the open scope. It is not allowed below 0.
        const long total = prof::readInt(index, kFolderSection, "TotalNum", 0);
        (void)prof::writeString(index, kFolderSection, "TotalNum", std::to_string(std::max(0L, total - 1)));
    };
    // Kept as the highest number in use. The loops below run to n and not to the current count,
    // because deletions lower the count while the numbers keep their gaps.
    const long n = prof::readInt(index, kFolderSection, "TotalNum", 0);
    bool removed = false;
    // The index is written once after both passes: an entry whose section outlives its deleted
    // sub-folder (a crash in between) gets the folder made again at its next use.
    prof::WriteScope passes(index);
    // First pass: entries whose image folder is gone.
    for (long i = 1; i <= n; ++i) {
        const auto path = prof::find(index, entrySection(i), "Path");
        // An entry with an empty path is left alone here, since there is no folder to test.
        if (path && !path->empty() && !fs::is_directory(*path, ec)) {
            dropEntry(i);
            removed = true;
        }
    }
    // Second pass: above the limit, the oldest entries (the lowest numbers still present) go
    // until half the limit is left.
    const long t = prof::readInt(index, kFolderSection, "TotalNum", 0);
    if (t > limit) {
        // With a limit of 100 and 120 entries the excess is 120 - 50 = 70, which leaves 50.
        // Exactly 100 entries are still left alone. Going down to half keeps the next few new
        // folders from starting another clean-up.
        long excess = t - limit / 2;
        for (long i = 1; i <= n && excess > 0; ++i)
            if (present(index, i)) {
                (void)prof::deleteSection(index, entrySection(i));
                removeSubFolder(entryFolder(i));
                --excess;
            }
        (void)prof::writeString(index, kFolderSection, "TotalNum", std::to_string(limit / 2));
        removed = true;
    }
    (void)passes.close();
    if (!removed)
        return 0;
    // Renumbering: the entries left become 1..k in their old order, their sub-folders renamed
    // with them; at most the "TotalNum" now recorded are kept.
    const long keep = prof::readInt(index, kFolderSection, "TotalNum", 0);
    const fs::path backup = folder / kRootBackup;
    (void)prof::flush(index);
    // The old index becomes the backup that is read from, so the new one starts empty and holds no
    // leftover sections.
    fs::rename(index, backup, ec);
    // If the rename fails, the index stays in place with its gaps and the call still reports
    // success.
    if (ec)
        return 0;
    long k = 0;
    {
        prof::WriteScope scope(index);
        (void)prof::writeString(index, kFolderSection, "TotalNum", "0");
        for (long i = 1; i <= n; ++i) {
            // Folders without an entry, and those beyond the count to keep, are removed and not
            // renamed.
            if (!present(backup, i) || k >= keep) {
                removeSubFolder(entryFolder(i));
                continue;
            }
            const long next = k + 1;
            // If only 2 and 5 are left, thum2 becomes thum1 and then thum5 becomes thum2. The new
            // number is at most the old one, so going upwards does not overwrite a folder still
            // waiting for its turn.
            if (next != i) {
                removeSubFolder(entryFolder(next));  // a remnant that could not be deleted before
                fs::rename(entryFolder(i), entryFolder(next), ec);
                if (ec) {
                    // A folder that cannot be renamed is given up with its entry. k has not moved
                    // yet, so the next entry takes the number and no gap appears.
                    removeSubFolder(entryFolder(i));
                    continue;
                }
            }
            // The count is written after each entry with this number, so it matches the sections
            // copied so far.
            k = next;
            const std::string from = entrySection(i), to = entrySection(k);
            for (const char* field : {"Path", "Size", "Time"})
                (void)prof::writeString(index, to, field, prof::readString(backup, from, field));
            (void)prof::writeString(index, kFolderSection, "TotalNum", std::to_string(k));
        }
        (void)scope.close();
    }
    (void)prof::flush(backup);
    // The backup goes last, once the new index has been closed.
    fs::remove(backup, ec);
    return 0;
}
