// The output-function list in the settings store: CZovFnc and the availability checks.
#include "desk/applink/q7rmmcon.h"
#include "desk/applink/zovdialoghost.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/V7idized/V7idized.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using namespace kv::applink;

constexpr int kMsgNoEntry = 259;
constexpr int kMsgListFull = 1290;
// Limit for entries added by hand in AppAddChgDirect. zov_AddReg goes by ZOV_MAX_ENTRIES instead.
constexpr int kMaxListed = 20;

// Not owned here and never deleted. While it is null, the functions that need a dialog give -1.
kv::applink::DialogHost* g_host = nullptr;

// An empty result means that the key could not be found; each Store method tests for it before it
// uses the settings library.
std::string listKey()
{
    char key[260] = {};
    if (ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key) != 0)
        return {};
    return key;
}

// Values are numbered from zero without padding: index 0 is F0, index 12 is F12.
std::string valueName(int index)
{
    return "F" + std::to_string(index);
}

// Installed: the settings library names the program and the file opens for reading.
bool appPath(int index, std::string& path)
{
    // path receives the buffer whatever the call returned. defaultValue ignores the result, so a
    // program that is not found normally leaves an empty path field in its text.
    char buffer[260] = {};
    const short r = ZuvCom_GetAppPath(index, buffer);
    path = buffer;
    return r == 0 && !path.empty();
}

bool installed(int index)
{
    std::string path;
    if (!appPath(index, path))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool fileExists(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Builds the stored text of an entry, with fields separated by '|'. An unknown code gives an empty
// text, which zov_AddReg takes as nothing to add.
std::string defaultValue(int32_t code)
{
    std::string path;
    switch (code) {
    case ZOV_CODE_IMAGE:
        appPath(kZuvAppImage, path);
        return "APP|" + path + "|画像表示|127|0|0";
    case ZOV_CODE_RETOUCH:
        appPath(kZuvAppViewer, path);
        return "APP|" + path + "|画像処理|127|0|0";
    case ZOV_KIND_PRINT: return "PRINT";
    case ZOV_KIND_OCR: return "OCR||OCR";
    case ZOV_KIND_FAX: return "FAX";
    case ZOV_KIND_FTP: return "FTP";
    case ZOV_KIND_MAIL: return "MAIL|127|0|0";
    case ZOV_KIND_CARD: return "CARD|CARD";
    case ZOV_KIND_HAGAKI: return std::string("HAGAKI||") + kHagakiName;
    default: return {};
    }
}

// The 1 says that the program is installed, not that an entry was added: zov_AddReg's 0 for an
// entry already there or a full list is not passed on.
int checkAndAdd(int app, int32_t code)
{
    if (!installed(app))
        return 0;
    CZovFnc().zov_AddReg(code);
    return 1;
}

} // namespace

namespace kv::applink {

// Hands back the host it replaces, so that a caller can put it back afterwards.
DialogHost* setDialogHost(DialogHost* host)
{
    DialogHost* previous = g_host;
    g_host = host;
    return previous;
}

DialogHost* dialogHost()
{
    return g_host;
}

bool Store::read(int index, std::string& value)
{
    const std::string key = listKey();
    if (key.empty() || index < 0)
        return false;
    // value is replaced only after a successful read; on failure the caller's text stays.
    char buffer[1024] = {};
    const std::string name = valueName(index);
    ZUV_REGINF r{name.c_str(), REG_SZ, buffer, sizeof buffer};
    if (ZuvCom_GetRegData(&r, key.c_str(), HKEY_CURRENT_USER) != 0)
        return false;
    value = buffer;
    return true;
}

// Writes one value and leaves FUNCNUM alone. Whoever lengthens the list must also call setCount,
// because the searches stop at that count.
bool Store::write(int index, std::string_view value)
{
    const std::string key = listKey();
    if (key.empty() || index < 0)
        return false;
    const std::string name = valueName(index);
    std::string text(value);
    // The size given is the text length without the terminating NUL.
    ZUV_REGINF w{name.c_str(), REG_SZ, text.data(), static_cast<int32_t>(text.size())};
    return ZuvCom_SetRegData(&w, key.c_str(), HKEY_CURRENT_USER) == 0;
}

// -1 means that the count cannot be read, which callers must keep apart from 0, an empty list.
int Store::count()
{
    const std::string key = listKey();
    int32_t n = 0;
    ZUV_REGINF r{"FUNCNUM", REG_DWORD, &n, 4};
    if (key.empty() || ZuvCom_GetRegData(&r, key.c_str(), HKEY_CURRENT_USER) != 0)
        return -1;
    return n;
}

bool Store::setCount(int n)
{
    const std::string key = listKey();
    int32_t v = n;
    ZUV_REGINF w{"FUNCNUM", REG_DWORD, &v, 4};
    return !key.empty() && ZuvCom_SetRegData(&w, key.c_str(), HKEY_CURRENT_USER) == 0;
}

} // namespace kv::applink

// Unlike Store::count, this also turns a count outside 0 to ZOV_MAX_ENTRIES into -1, the sign of
// an invalid list on which AppAddChgDirect restores the defaults.
short CZovFnc::GetFncNum()
{
    const int n = Store::count();
    return (n < 0 || n > ZOV_MAX_ENTRIES) ? -1 : static_cast<short>(n);
}

int32_t CZovFnc::ReadIni(short index, FNCINF* entry)
{
    if (!entry)
        return -1;
    // Zeroed first, so a value that cannot be read leaves an empty entry and not the caller's old
    // contents.
    std::memset(entry, 0, sizeof *entry);
    std::string value;
    if (!Store::read(index, value))
        return -1;
    return parseEntry(value, *entry);
}

// Every output pointer may be null. reflect and convert are written only for mail and program
// entries and icon only for program entries, so the caller should preset them. When the entry
// cannot be read, nothing is written.
int32_t CZovFnc::GetInf(short index, int32_t* kind, char* path, int32_t* format, char* name, HICON* icon,
                        int* reflect, int* convert)
{
    FNCINF e;
    if (ReadIni(index, &e) != 0)
        return -1;
    if (kind)
        *kind = e.kind;
    // The whole field is copied, not just the text, so the caller's buffer must be as large as the
    // one in FNCINF; the same holds for name.
    if (path)
        std::memcpy(path, e.path, sizeof e.path);
    if (format)
        *format = e.format;
    if (name)
        std::memcpy(name, e.name, sizeof e.name);
    if (e.kind == ZOV_KIND_MAIL || e.kind == ZOV_KIND_APP) {
        if (reflect)
            *reflect = e.reflect;
        if (convert)
            *convert = e.convert;
    }
    // programIcon makes a new handle on each successful call. It stays in the icon table until
    // zovDestroyIcon is called for it.
    if (e.kind == ZOV_KIND_APP && icon)
        *icon = programIcon(e.path);
    return 0;
}

// Rewrites the list from F0 without gaps. With only the viewer and card programs installed, F0 to
// F2 are print, mail and fax, F3 is retouch, F4 is card and the count becomes 5. Values left from
// a longer list are not deleted; the new count merely puts them out of reach of the searches.
int32_t CZovFnc::RestoreDefaultRegValue()
{
    int n = 0;
    for (const char* v : {"PRINT", "MAIL|127|0|0", "FAX"})
        Store::write(n++, v);
    if (installed(kZuvAppViewer))
        Store::write(n++, defaultValue(ZOV_CODE_RETOUCH));
    if (installed(kZuvAppImage))
        Store::write(n++, defaultValue(ZOV_CODE_IMAGE));
    if (installed(kZuvAppCard))
        Store::write(n++, defaultValue(ZOV_KIND_CARD));
    if (installed(kZuvAppOcr))
        Store::write(n++, defaultValue(ZOV_KIND_OCR));
    Store::setCount(n);
    return 1;
}

int CZovFnc::zov_AddReg(int32_t code)
{
    if (zov_ExistReg(code))
        return 0;
    const std::string value = defaultValue(code);
    if (value.empty())
        return 0;
    // An unreadable count is taken as an empty list, so the first entry becomes F0.
    const int n = std::max(Store::count(), 0);
    // A 26th value would make the whole list invalid, and the desk would then restore the
    // defaults over the user's list: a full list takes no more.
    if (n >= ZOV_MAX_ENTRIES)
        return 0;
    // The value goes in before the count: if the second write fails, the old count still describes
    // a complete list.
    if (!Store::write(n, value) || !Store::setCount(n + 1))
        return 0;
    return 1;
}

int CZovFnc::zov_ExistReg(int32_t code)
{
    const int n = Store::count();
    for (int i = 0; i < n; ++i) {
        std::string value;
        // The search ends at the first unreadable or overlong value; entries behind it are not
        // looked at.
        if (!Store::read(i, value) || value.size() >= 260)
            break;
        if (zov_CompReg(code, value.c_str()))
            return 1;
    }
    return 0;
}

// Fixed kinds are recognised by how the text begins. The two program codes are recognised by the
// program file itself, so they also match an entry the user has renamed.
int CZovFnc::zov_CompReg(int32_t code, const char* value)
{
    if (!value)
        return 0;
    const std::string_view v(value);
    // substr stops at the end of the text, so a value shorter than the keyword simply fails to
    // match.
    const auto begins = [&](std::string_view p) { return v.substr(0, p.size()) == p ? 1 : 0; };
    switch (code) {
    case ZOV_KIND_PRINT: return begins("PRINT");
    case ZOV_KIND_OCR: return begins("OCR");
    case ZOV_KIND_FAX: return begins("FAX");
    case ZOV_KIND_FTP: return begins("FTP");
    case ZOV_KIND_MAIL: return begins("MAIL");
    case ZOV_KIND_CARD: return begins("CARD");
    case ZOV_KIND_HAGAKI: return begins("HAGAKI");
    case ZOV_CODE_IMAGE:
    case ZOV_CODE_RETOUCH: {
        // The path is the second field: "APP|/opt/k/KvView|x|127|0|0" gives "/opt/k/KvView". An
        // entry whose file is gone does not match, so the state checks may add a fresh one.
        const std::size_t first = v.find('|');
        if (first == std::string_view::npos)
            return 0;
        const std::size_t second = v.find('|', first + 1);
        if (second == std::string_view::npos)
            return 0;
        const std::string path(v.substr(first + 1, second - first - 1));
        if (!fileExists(path))
            return 0;
        return isProgram(path, code == ZOV_CODE_IMAGE ? "KvImage" : "KvView") ? 1 : 0;
    }
    default: return 0;
    }
}

// ordinal counts from 0 among the program entries only. For the list APP, PRINT, APP, MAIL,
// ordinal 1 of APP gives index 2. For other kinds the first match is returned and ordinal is
// ignored.
short CZovFnc::GetIDinIni(int32_t kind, short ordinal, int32_t)
{
    const short n = GetFncNum();
    if (n < 1 || kind == 0)
        return -1;
    short programs = 0;
    for (short i = 0; i < n; ++i) {
        FNCINF e;
        // An unreadable entry still takes up its index but gets kind 0, which matches nothing
        // because a search for kind 0 was refused above.
        if (ReadIni(i, &e) != 0)
            e.kind = 0;
        if (e.kind != kind)
            continue;
        if (kind != ZOV_KIND_APP)
            return i;
        if (programs == ordinal)
            return i;
        ++programs;
    }
    return -1;
}

int CZovFnc::AppAddDirect(CWnd* parent, int32_t unused, int32_t kind, short ordinal)
{
    return AppAddChgDirect(parent, unused, 1, kind, ordinal);
}

int CZovFnc::AppChgDirect(CWnd* parent, int32_t unused, int32_t kind, short ordinal)
{
    return AppAddChgDirect(parent, unused, 0, kind, ordinal);
}

int CZovFnc::AppAddChgDirect(CWnd* parent, int32_t unused, int add, int32_t kind, short ordinal)
{
    short n = GetFncNum();
    // Without a valid list the new index would be computed from -1 ("F-1"): the desk's own
    // remedy, the default list, comes first.
    if (add && n < 0) {
        RestoreDefaultRegValue();
        n = GetFncNum();
    }
    short idx = GetIDinIni(kind, ordinal, unused);
    if (idx < 0) {
        if (!add) {
            zuvDspMessage(kMsgNoEntry, 0, nullptr, 0);
            return 0;
        }
        // Without a matching entry the new one goes to the end: with 5 entries idx becomes 4 here
        // and 5 after the increment below. With a match at 2 it is inserted at 3.
        idx = static_cast<short>(n - 1);
    }
    FNCINF e;
    std::memset(&e, 0, sizeof e);
    DialogHost* host = dialogHost();
    int result;
    if (add) {
        if (n >= kMaxListed) {
            zuvDspMessage(kMsgListFull, 0, nullptr, 0);
            return 0;
        }
        result = host ? host->entryDialog(parent, e, 1) : -1;
        // Set after the dialog, so an added entry is a program whatever the dialog left in this
        // field.
        e.kind = ZOV_KIND_APP;
        ++idx;
    } else {
        if (ReadIni(idx, &e) != 0)
            return -1;
        if (e.kind == ZOV_KIND_MAIL || e.kind == ZOV_KIND_APP)
            result = host ? host->entryDialog(parent, e, 0) : -1;
        else
            result = host ? host->nameDialog(parent, e) : -1;
    }
    // Anything but 1 goes back to the caller as it is, and the entry is not written.
    if (result != 1)
        return result;
    const auto value = formatEntry(e);
    if (!value)
        return -1;
    if (add) {
        // Runs from the end downwards so that no value is overwritten before it has been moved.
        // Inserting at 3 into 5 entries copies F4 to F5, then F3 to F4, and F3 is free for the new
        // text.
        for (int j = n - 1; j >= idx; --j) {
            std::string moved;
            if (Store::read(j, moved))
                Store::write(j + 1, moved);
        }
    }
    Store::write(idx, *value);
    if (add)
        Store::setCount(n + 1);
    return 1;
}

void CZovFnc::AppDelDirect(CWnd*, int32_t unused, int32_t kind, short ordinal)
{
    const short idx = GetIDinIni(kind, ordinal, unused);
    if (idx < 0) {
        zuvDspMessage(kMsgNoEntry, 0, nullptr, 0);
        return;
    }
    // Only program entries can be deleted; other kinds are left in place without a message.
    if (kind != ZOV_KIND_APP)
        return;
    const short n = GetFncNum();
    // Runs upwards, since each value moves one place down. Deleting index 1 of 4 copies F2 to F1
    // and F3 to F2; the old F3 remains stored but lies beyond the new count of 3.
    for (int j = idx + 1; j < n; ++j) {
        std::string moved;
        if (Store::read(j, moved))
            Store::write(j - 1, moved);
    }
    Store::setCount(n - 1);
}

int CZovFnc::AppDlgDirect(CWnd* parent, int32_t unused, int32_t kind, short ordinal, IMFNCICON* icons,
                          short callerCount)
{
    const short idx = GetIDinIni(kind, ordinal, unused);
    // If no entry matches, the dialog opens with the first one selected.
    return SetFnc(parent, unused, icons, callerCount, idx < 0 ? 0 : idx);
}

int32_t CZovFnc::SetFnc(CWnd* parent, int32_t callerId, IMFNCICON* icons, short callerCount)
{
    return SetFnc(parent, callerId, icons, callerCount, 0);
}

int32_t CZovFnc::SetFnc(CWnd* parent, int32_t callerId, IMFNCICON* icons, short callerCount, short selection)
{
    DialogHost* host = dialogHost();
    return host ? host->settingsDialog(parent, callerId, icons, callerCount, selection) : -1;
}

int CZovFnc::zov_CheckImageState()
{
    return checkAndAdd(kZuvAppImage, ZOV_CODE_IMAGE);
}

int CZovFnc::zov_CheckRetouchState()
{
    return checkAndAdd(kZuvAppViewer, ZOV_CODE_RETOUCH);
}

int32_t CZovMail::zov_CheckMailState(int32_t)
{
    // Entries already present are skipped by zov_AddReg, so repeated calls add no duplicates. New
    // ones are appended in this order, and the result is 1 whether or not anything was added.
    CZovFnc f;
    f.zov_AddReg(ZOV_KIND_MAIL);
    f.zov_AddReg(ZOV_KIND_PRINT);
    f.zov_AddReg(ZOV_KIND_FAX);
    return 1;
}

int32_t CZovFTP::zov_CheckFTPState()
{
    return checkAndAdd(kZuvAppFtpClient, ZOV_KIND_FTP);
}

int32_t CZovCARD::zov_CheckCardState(int32_t)
{
    return checkAndAdd(kZuvAppCard, ZOV_KIND_CARD);
}

int32_t CZovOCR::zov_CheckOcrState(int32_t)
{
    return checkAndAdd(kZuvAppOcr, ZOV_KIND_OCR);
}

int32_t CZovOCR::zov_CheckHagakiState()
{
    return checkAndAdd(kZuvAppHagaki, ZOV_KIND_HAGAKI);
}
