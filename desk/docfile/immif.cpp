// CImMif: the folder layout file Kvra.MIF.
#include "desk/docfile/imfile.h"
#include "desk/docfile/mifentry.h"

#include "platform/profile/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
namespace prof = kv::profile;
using namespace kv::docfile;

namespace {

constexpr const char* kMif = "MIF";
// Documents get a numbered section apiece, while the fixed objects share this one section as
// numbered keys. Removing a document therefore moves whole sections, but removing an object can
// drop this section and write it again.
constexpr const char* kObjects = "FIXOBJLIST";

// Cuts the text at 259 bytes so that the terminator still fits the 260-byte name and path buffers;
// a shorter buffer must hold the text plus one byte.
void copyName(char* out, const std::string& text)
{
    const std::size_t n = std::min<std::size_t>(text.size(), 259);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Lengths are compared first, so the loop can index both strings by the same count. The casts keep
// bytes above 127 from reaching tolower as negative values, which it does not accept.
bool sameName(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

// Narrows to the 32-bit time field by saturating instead of wrapping: 2147483648 becomes
// 2147483647, not a negative time.
int32_t clampTime(int64_t t)
{
    return int32_t(std::clamp<int64_t>(t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::string sectionOf(int n)
{
    return "FILE" + std::to_string(n);
}

void writeEntry(const fs::path& file, const std::string& section, const MIF_INFO& info)
{
    (void)prof::writeString(file, section, "NAME", std::string(info.name, strnlen(info.name, sizeof info.name)));
    (void)prof::writeString(file, section, "LEFT", std::to_string(info.left));
    (void)prof::writeString(file, section, "TOP", std::to_string(info.top));
    (void)prof::writeString(file, section, "RIGHT", std::to_string(info.right));
    (void)prof::writeString(file, section, "BOTTOM", std::to_string(info.bottom));
    (void)prof::writeString(file, section, "DATETIME", std::to_string(info.datetime));
}

// NAME decides whether an entry exists: without it the result is false and info stays untouched.
// Other missing keys read as 0.
bool readEntry(const fs::path& file, const std::string& section, MIF_INFO& info)
{
    const std::string name = prof::readString(file, section, "NAME", "", 259);
    if (name.empty())
        return false;
    copyName(info.name, name);
    info.left = prof::readInt(file, section, "LEFT", 0);
    info.top = prof::readInt(file, section, "TOP", 0);
    info.right = prof::readInt(file, section, "RIGHT", 0);
    info.bottom = prof::readInt(file, section, "BOTTOM", 0);
    info.datetime = prof::readInt(file, section, "DATETIME", 0);
    return true;
}

} // namespace

CImMif::CImMif(const char* folder)
{
    use(folder);
}

CImMif::~CImMif()
{
    obj_FreeAllMem();
}

void CImMif::use(const char* folder)
{
    // Null keeps the file chosen earlier, which is what lets the public operations leave out their
    // folder argument.
    if (!folder)
        return;
    copyName(m_path, joinPath(folder, "Kvra.MIF"));
}

short CImMif::mif_GetFileNum(int* count)
{
    // A negative FILENUM, or an object with no folder chosen yet, counts as 0, so loops and
    // allocations can use the number directly.
    if (count)
        *count = m_path[0] ? std::max(0, prof::readInt(m_path, kMif, "FILENUM", 0)) : 0;
    return 0;
}

short CImMif::mif_MakeFileSecName(int n, char* section)
{
    if (section)
        copyName(section, sectionOf(n));
    return 0;
}

// Searches FILE1 to FILEn in order, so the lowest-numbered entry wins when a name is listed twice.
// The section buffer may be null when the caller just wants to know whether the name is listed.
short CImMif::mif_GetSecName(const char* name, char* section)
{
    if (!name || !m_path[0])
        return -1;
    int n = 0;
    mif_GetFileNum(&n);
    for (int i = 1; i <= n; ++i) {
        const std::string s = sectionOf(i);
        const std::string found = prof::readString(m_path, s, "NAME", "", 259);
        if (!found.empty() && sameName(found, name)) {
            if (section)
                copyName(section, s);
            return 0;
        }
    }
    return -1;
}

short CImMif::mif_GetFileName(const char* section, char* name)
{
    if (section && name)
        copyName(name, prof::readString(m_path, section, "NAME", "", 259));
    return 0;
}

short CImMif::mif_GetFileInfo(MIF_INFO* info, const char* section)
{
    if (!info || !section || !m_path[0])
        return -1;
    // Reads into a local copy so that a missing entry leaves the caller's record as it was.
    MIF_INFO read{};
    if (!readEntry(m_path, section, read))
        return -1;
    *info = read;
    return 0;
}

// Adds an entry and raises FILENUM by one, whatever section is given. The section must therefore
// be the next free number: with FILENUM 2, write FILE3 and the count becomes 3. To rewrite an
// existing section use mif_UpdateFileInfo, which leaves the count alone.
short CImMif::mif_WriteFileInfo(MIF_INFO* info, const char* section, const char* file)
{
    const fs::path target = file ? file : m_path;
    if (!info || !section || target.empty())
        return -1;
    const int n = std::max(0, prof::readInt(target, kMif, "FILENUM", 0));
    writeEntry(target, section, *info);
    (void)prof::writeString(target, kMif, "FILENUM", std::to_string(n + 1));
    return 0;
}

short CImMif::mif_UpdateFileInfo(MIF_INFO* info, const char* section, const char* file)
{
    const fs::path target = file ? file : m_path;
    if (!info || !section || target.empty())
        return -1;
    writeEntry(target, section, *info);
    return 0;
}

// Appends without searching for the name; changing a listed document is the job of UpdateFileInfo.
short CImMif::SetFileInfo(MIF_INFO* info, const char* folder)
{
    use(folder);
    int n = 0;
    mif_GetFileNum(&n);
    return mif_WriteFileInfo(info, sectionOf(n + 1).c_str()) == 0 ? 0 : 0;
}

// A name that is not listed is left out rather than added, and the result is still 0.
short CImMif::UpdateFileInfo(MIF_INFO* info, const char* folder)
{
    use(folder);
    char section[260] = {};
    if (info && mif_GetSecName(info->name, section) == 0)
        mif_UpdateFileInfo(info, section);
    return 0;
}

// The name in info is the search key on entry; on success the whole record is replaced, including
// the name in its stored spelling.
short CImMif::GetFileInfo(MIF_INFO* info, const char* folder)
{
    use(folder);
    char section[260] = {};
    if (!info || mif_GetSecName(info->name, section) != 0)
        return -1;
    return mif_GetFileInfo(info, section);
}

// Lookups walk FILE1 to FILEn, so a removal closes the gap by renumbering. With three entries and
// FILE2 removed, FILE1 stays, FILE3 becomes FILE2 and FILENUM becomes 2. A name that is not listed
// gives 0 and no write.
short CImMif::DelFileInfo(const char* name, const char* folder)
{
    use(folder);
    char removed[260] = {};
    if (!name || mif_GetSecName(name, removed) != 0)
        return 0;
    int n = 0;
    mif_GetFileNum(&n);
    // The renumbered file is made beside the layout file and renamed over it: a failure keeps the
    // old file whole.
    const fs::path file = m_path;
    // The temporary file sits in the same folder because rename can replace a file in one step
    // only within one file system.
    std::string temp = (file.parent_path() / ".Kvra.MIF.XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return -1;
    ::close(fd);
    std::error_code ec;
    // mkstemp has already created an empty file under this name, so the copy must be allowed to
    // overwrite it. Copying the whole file also carries over the fixed objects.
    if (!fs::copy_file(file, temp, fs::copy_options::overwrite_existing, ec)) {
        ::unlink(temp.c_str());
        return -1;
    }
    bool ok = true;
    {
        prof::WriteScope scope(temp);
        int out = 0;
        for (int i = 1; i <= n; ++i) {
            const std::string s = sectionOf(i);
            MIF_INFO entry{};
            // Entries are read from the untouched original, since the copy's sections are being
            // deleted and rewritten as the loop goes.
            const bool present = readEntry(file, s, entry);
            // Deleting section i before writing section out is safe for earlier output because out
            // never exceeds i: a section already rewritten is not deleted later.
            ok = ok && bool(prof::deleteSection(temp, s));
            if (s == removed)
                continue;
            // Counts an entry without a NAME too, so it keeps its place as a gap and the final
            // count of n - 1 still matches the numbering.
            ++out;
            if (present)
                writeEntry(temp, sectionOf(out), entry);
        }
        ok = ok && bool(prof::writeString(temp, kMif, "FILENUM", std::to_string(n - 1)));
        // close() stands first so that it runs even after an earlier failure; its result must be
        // known before the rename.
        ok = bool(scope.close()) && ok;
    }
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    (void)prof::flush(file);
    return 0;
}

// Just selects the folder's file. Document entries are not kept in this object, so there is
// nothing to reload.
short CImMif::RefreshMIF(const char* folder)
{
    use(folder);
    return 0;
}

// Returns the number of entries, -1 for a null out, or -4 without memory. The array passes to the
// caller, who releases it with delete[], also when the count is 0.
int32_t CImMif::GetAllFileInfo(MIF_INFO** out, const char* folder)
{
    use(folder);
    if (!out)
        return -1;
    int n = 0;
    mif_GetFileNum(&n);
    // Zero-filled, so a section without a NAME leaves an empty record and list[i] still
    // corresponds to FILE(i + 1).
    auto* list = new (std::nothrow) MIF_INFO[std::size_t(n)]();
    if (!list && n > 0)
        return -4;
    for (int i = 0; i < n; ++i)
        readEntry(m_path, sectionOf(i + 1), list[i]);
    *out = list;
    return n;
}

short CImMif::UpdateRectInfo(const char* name, const RECT* rect, const char* folder)
{
    use(folder);
    char section[260] = {};
    // Accepts a full path, as entries are listed by bare file name. The stored name and time are
    // not changed.
    if (!name || !rect || mif_GetSecName(fileNameOf(name).c_str(), section) != 0)
        return 0;
    (void)prof::writeString(m_path, section, "LEFT", std::to_string(rect->left));
    (void)prof::writeString(m_path, section, "TOP", std::to_string(rect->top));
    (void)prof::writeString(m_path, section, "RIGHT", std::to_string(rect->right));
    (void)prof::writeString(m_path, section, "BOTTOM", std::to_string(rect->bottom));
    return 0;
}

int CImMif::IsFixedMof(const char* name, const char* folder)
{
    use(folder);
    return name && mif_GetSecName(name, nullptr) == 0 ? 1 : 0;
}

int CImMif::obj_GetObjNum()
{
    return m_path[0] ? std::max(0, prof::readInt(m_path, kObjects, "OBJNUM", 0)) : 0;
}

short CImMif::obj_MakeObjKeyName(int n, char* key)
{
    if (key)
        copyName(key, "OBJ" + std::to_string(n));
    return 0;
}

short CImMif::obj_GetObjInfo(OBJ_INFO* info, const char* key)
{
    if (!info || !key || !m_path[0])
        return -1;
    const ObjEntry e = readObjValue(prof::readString(m_path, kObjects, key, "", 259));
    *info = {};
    copyName(info->name, e.name);
    info->time = clampTime(e.time);
    return 0;
}

// Like mif_WriteFileInfo, this raises the count by one each time, so the key must be the next free
// number.
short CImMif::obj_WriteObjInfo(OBJ_INFO* info, const char* key, const char* file)
{
    const fs::path target = file ? file : m_path;
    if (!info || !key || target.empty())
        return -1;
    const int m = std::max(0, prof::readInt(target, kObjects, "OBJNUM", 0));
    (void)prof::writeString(target, kObjects, key,
                            writeObjValue(std::string(info->name, strnlen(info->name, sizeof info->name)), info->time));
    (void)prof::writeString(target, kObjects, "OBJNUM", std::to_string(m + 1));
    return 0;
}

short CImMif::obj_DelObjSection()
{
    if (m_path[0])
        (void)prof::deleteSection(m_path, kObjects);
    return 0;
}

// Replaces the in-memory list with a fresh reading of the file. An empty list is a success with a
// null pointer and count 0; the count is set only after the allocation succeeds, so the two
// members always agree.
short CImMif::obj_GetAllMem()
{
    obj_FreeAllMem();
    const int m = obj_GetObjNum();
    if (m == 0)
        return 0;
    m_objects = new (std::nothrow) OBJ_INFO[std::size_t(m)]();
    if (!m_objects)
        return -4;
    m_objCount = m;
    for (int i = 0; i < m; ++i)
        obj_GetObjInfo(&m_objects[i], ("OBJ" + std::to_string(i + 1)).c_str());
    return 0;
}

void CImMif::obj_FreeAllMem()
{
    delete[] m_objects;
    m_objects = nullptr;
    m_objCount = 0;
}

short CImMif::SetObjInfo(OBJ_INFO* info)
{
    if (!info)
        return 0;
    obj_WriteObjInfo(info, ("OBJ" + std::to_string(obj_GetObjNum() + 1)).c_str());
    return 0;
}

// Removes all entries with this name and numbers the rest from 1: of OBJ1 to OBJ3 without OBJ2,
// the last becomes OBJ2 and OBJNUM 2. The time in info plays no part.
short CImMif::DelObjInfo(OBJ_INFO* info)
{
    if (!info || obj_GetAllMem() != 0)
        return 0;
    const bool listed = std::any_of(m_objects, m_objects + m_objCount,
                                    [&](const OBJ_INFO& o) { return sameName(o.name, info->name); });
    if (!listed)
        return 0;
    prof::WriteScope scope(m_path);
    // The list must already be in memory here, because this drops the stored objects together with
    // OBJNUM.
    obj_DelObjSection();
    int written = 0;
    for (int i = 0; i < m_objCount; ++i) {
        if (sameName(m_objects[i].name, info->name))
            continue;
        ++written;
        (void)prof::writeString(m_path, kObjects, "OBJ" + std::to_string(written),
                                writeObjValue(m_objects[i].name, m_objects[i].time));
    }
    (void)prof::writeString(m_path, kObjects, "OBJNUM", std::to_string(written));
    (void)scope.close();
    return 0;
}

// Gives 2 when the path is listed with the same time, 1 when it is listed with another time, and 0
// when it is not listed or the list could not be loaded. With 100 stored, asking with 100 gives 2
// and with 101 gives 1.
short CImMif::IsFixedAndSameObj(OBJ_INFO* info)
{
    if (!info || obj_GetAllMem() != 0)
        return 0;
    for (int i = 0; i < m_objCount; ++i)
        if (sameName(m_objects[i].name, info->name))
            return m_objects[i].time == info->time ? 2 : 1;
    return 0;
}

int CImMif::IsFixedObj(OBJ_INFO* info)
{
    return IsFixedAndSameObj(info) != 0 ? 1 : 0;
}

// A result of 0 does not tell a changed time from an unlisted object; IsFixedAndSameObj does.
int CImMif::IsSameTimeObj(OBJ_INFO* info)
{
    return IsFixedAndSameObj(info) == 2 ? 1 : 0;
}
