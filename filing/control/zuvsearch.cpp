// The search hand-over: the search engine made for the folder shown, then the search dialog, or
// the condition dialog and the similar-image search for a sample.
#include "filing/control/zuvctl_p.h"

#include "filing/Q7RMKFET/q7rmkfet.h"
#include "filing/Q7rmcfnd/q7rmcfnd.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "filing/dialogs/q7rmsdlg.h"
#include "imaging/thumbnails/zuvimage.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace zuvctl;

namespace zuvsearch {

constexpr int kMsgNotCatalogued = 5396;

// The search object lives for one call as the control's search member.
class SearchMember {
public:
    // Takes ownership of made, which may be null when the allocation failed, and stores it through
    // the reference, so the control's m_find points to it until this guard leaves scope.
    SearchMember(CZuvFind*& member, CZuvFind* made) : m_member(member) { m_member = made; }
    ~SearchMember()
    {
        // Deleting null is harmless, so a failed allocation needs no case of its own. The member
        // is cleared afterwards so that the control keeps no dangling pointer once the call has
        // returned.
        delete m_member;
        m_member = nullptr;
    }
    // A copy would delete the same search object a second time.
    SearchMember(const SearchMember&) = delete;
    SearchMember& operator=(const SearchMember&) = delete;

private:
    CZuvFind*& m_member;
};

// The sample's catalog thumbnail as a packed DIB, or the kind and code of the failure: 1 the
// folder of the path, 2 opening the catalog, 3 reading the row (with the catalog's code).
struct SampleBitmap {
    // The header bytes with the pixel bits directly after them, with no file header in front.
    std::vector<uint8_t> dib;
    int width = 0, height = 0;
    // 0 means success; only then are dib, width and height filled.
    int kind = 0;
    int code = 0;
};

// Reads through the control's own catalog when the sample lies in the folder shown, else through a
// local one. A catalog that was already open stays open; one opened here is closed again before
// the result is looked at.
SampleBitmap readSample(CZuvCtrl& ctrl, const char* path, unsigned long page)
{
    SampleBitmap s;
    const std::string p = path ? path : "";
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        s.kind = 1;
        return s;
    }
    // "/docs/a.tif" gives "/docs"; for "/a.tif" the slash is at 0, where the cut would leave an
    // empty name, so the root is named outright.
    const std::string folder = slash == 0 ? std::string("/") : p.substr(0, slash);
    CZuvCatalog own;
    CZuvCatalog* cat = &own;
    int32_t openFlag = 0;
    int32_t* flag = &openFlag;
    const bool shown = ctrl.m_catalog && folder == ctrl.m_folder;
    if (shown) {
        cat = ctrl.m_catalog;
        // The control's own open flag goes along with its catalog, so opening and closing here
        // work on the same state as the rest of the control.
        flag = &ctrl.m_catalogOpen;
    }
    const bool wasOpen = *flag != 0;
    if (!wasOpen) {
        int mode = 0;
        const int trash = shown ? ctrl.m_trash : 0;
        // A folder without a catalog is caught before the open and reported as kind 3, so Find2
        // tells the user that the sample is not catalogued instead of naming a failed open.
        if (!shown && cat->GetMode(folder.c_str(), 0, &mode, 0, 0, 0) == ZUV_CAT_NOT_EXIST) {
            s.kind = 3;
            s.code = ZUV_CAT_NOT_FOUND;
            return s;
        }
        if (OpenCatalog(cat, folder.c_str(), 0, &mode, trash, 0, 0, flag, 0, ctrl.m_noProbe) < 0) {
            s.kind = 2;
            return s;
        }
    }
    ZUV_DATAINF record{};
    std::strncpy(record.path, p.c_str(), sizeof record.path - 1);
    // Catalog pages count from 1; a page of 0 is taken as the first.
    record.page = uint32_t(page ? page : 1);
    CZuvImage image;
    const short r = cat->GetThumbCatalog(&record, &image);
    if (!wasOpen)
        CloseCatalog(cat, 0, flag, 0);
    if (r != 0) {
        s.kind = 3;
        s.code = r;
        return s;
    }
    const ZUV_IMAGE* z = static_cast<ZUV_IMAGE*>(image);
    // 40 bytes is the size of a BITMAPINFOHEADER, whose width at offset 4 and height at offset 8
    // are read below.
    if (!z || !z->header || z->headerSize < 40 || !z->bits) {
        s.kind = 3;
        s.code = ZUV_CAT_READ_ERR;
        return s;
    }
    const auto* h = static_cast<const uint8_t*>(z->header);
    s.dib.assign(h, h + z->headerSize);
    const auto* b = static_cast<const uint8_t*>(z->bits);
    s.dib.insert(s.dib.end(), b, b + z->bitsSize);
    int32_t w = 0, hh = 0;
    std::memcpy(&w, h + 4, 4);
    std::memcpy(&hh, h + 8, 4);
    s.width = w;
    s.height = hh;
    return s;
}

std::string bareName(const char* path)
{
    const std::string p = path ? path : "";
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The value is 12 bytes: the flag in byte 0, bytes 1 to 3 unused, the count in 4 to 7 and the
// reserved word in 8 to 11, both low byte first. A count of 10 is 0A 00 00 00. If the key or the
// value can't be read, flag 1 and count 10 apply.
ISENV readEnv()
{
    ISENV env{};
    char key[260] = {};
    uint8_t bytes[12] = {};
    ZUV_REGINF req{"Image Search Result Count", 3, bytes, sizeof bytes};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) >= 0 &&
        kv::zuvreg::getRegData(&req, key, HKEY_CURRENT_USER) == 0) {
        env.flag = bytes[0];
        env.count = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
        env.reserved = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 | uint32_t(bytes[11]) << 24;
        return env;
    }
    env.flag = 1;
    env.count = 10;
    return env;
}

// Must keep the layout readEnv expects: a count of 300 (0x12C) goes out as 2C 01 00 00 from byte
// 4. Without a key nothing is stored.
void writeEnv(const ISENV& env)
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) < 0)
        return;
    uint8_t bytes[12] = {};
    bytes[0] = env.flag;
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = uint8_t(env.count >> (8 * i));
        bytes[8 + i] = uint8_t(env.reserved >> (8 * i));
    }
    ZUV_REGINF req{"Image Search Result Count", 3, bytes, sizeof bytes};
    kv::zuvreg::setRegData(&req, key, HKEY_CURRENT_USER);
}

} // namespace zuvsearch

// Passes no cache folder, so Find3 leaves the control's cache folder and box size as they were.
long CZuvCtrl::Find(CWnd* parent, void* shellFolder, IKvessaView* view, int arg, void* idList, unsigned long mode)
{
    return Find3(parent, shellFolder, view, arg, idList, mode, nullptr, 0);
}

long CZuvCtrl::Find3(CWnd* parent, void*, IKvessaView* view, int arg, void* idList, unsigned long mode,
                     char* cacheFolder, unsigned long boxSize)
{
    if (cacheFolder) {
        m_cacheBox = uint32_t(boxSize);
        std::strncpy(m_cacheFolder, cacheFolder, sizeof m_cacheFolder - 1);
    }
    const int fileKind = readSettingInt("DSPFILEKIND", 0, false);
    const int trashShown = m_manage ? m_manage->TrashShown() : m_trash;
    // The nothrow form gives null instead of throwing, hence the tests of the pointer further
    // down.
    CZuvFind* made = new (std::nothrow)
        CZuvFind(this, view, m_manage ? m_manage->MainWindow() : m_window, m_folder, trashShown, m_catalog,
                 m_openMode, m_manage ? m_manage->GetDispSupportExtendion() : "", arg, idList, fileKind, mode);
    // Declared before the dialog runs and destroyed on return, so the search object lasts exactly
    // as long as this call.
    zuvsearch::SearchMember member(m_find, made);
    if (made && cacheFolder)
        made->UseThumbnailCache(1);
    // Open mode 2 alone rules out keywords, while any nonzero mode or a shown trash rules out
    // subfolders: mode 1 without trash gives 0 and 1.
    const int keywordUnavailable = m_openMode == 2 ? 1 : 0;
    const int subfolderUnavailable = trashShown || m_openMode != 0 ? 1 : 0;
    return zuv_DspFindDlg(m_manage, m_find, parent, keywordUnavailable, subfolderUnavailable, int(mode));
}

// Reads the sample's thumbnail from the catalog, shows it in the condition dialog, stores the
// settings chosen there and runs the search with them. Returns -1 after a message when the
// thumbnail can't be had, 0 when the dialog gives 2, else the dialog's result.
long CZuvCtrl::Find2(CWnd*, void*, IKvessaView* view, int arg, void* idList, char* samplePath,
                     unsigned long samplePage, CZuvDisp* sampleDisplay)
{
    const int fileKind = readSettingInt("DSPFILEKIND", 0, false);
    const int trashShown = m_manage ? m_manage->TrashShown() : m_trash;
    CZuvFind* made = new (std::nothrow)
        CZuvFind(this, view, m_manage ? m_manage->MainWindow() : m_window, m_folder, trashShown, m_catalog,
                 m_openMode, m_manage ? m_manage->GetDispSupportExtendion() : "", arg, idList, fileKind, 1);
    zuvsearch::SearchMember member(m_find, made);

    const zuvsearch::SampleBitmap sample = zuvsearch::readSample(*this, samplePath, samplePage);
    if (sample.kind != 0) {
        switch (sample.kind) {
        case 1:
            message(kMsgStepFailed, 0, "CopyFolderName");
            break;
        case 2:
            message(kMsgStepFailed, 0, "OpenDatabase");
            break;
        case 3:
            // These codes are told to the user as a sample that is not catalogued, by its bare
            // file name; other codes are reported as a failed step or a want of memory.
            if (sample.code == 3 || sample.code == 4 || sample.code == ZUV_CAT_NOT_FOUND ||
                sample.code == ZUV_CAT_VANISHED)
                message(zuvsearch::kMsgNotCatalogued, 0, zuvsearch::bareName(samplePath).c_str());
            else if (sample.code == -4)
                message(kMsgNoMemory);
            else
                message(kMsgStepFailed, 0, "GetBitmap2");
            break;
        case 4:
            message(kMsgNoMemory);
            break;
        default:
            message(kMsgStepFailed, 0, "GetBitmap2");
            break;
        }
        return -1;
    }

    ISCOND cond{};
    ISENV env = zuvsearch::readEnv();
    const int readOnly = m_openMode != 0 || trashShown ? 1 : 0;
    const int result = gazou_kensaku_jouken_settei(0, sample.dib.data(), sample.width, sample.height, &cond, &env,
                                                   readOnly);
    // Leaves before writeEnv, so the stored settings stay unchanged and no search runs.
    if (result == 2)
        return 0;
    if (result == -1)
        message(kMsgNoMemory);
    zuvsearch::writeEnv(env);
    // The adjustment is made on a copy after the settings are stored: flag 1 with count 0 stays so
    // in the registry, while the search gets flag 0.
    ISENV passed = env;
    if (passed.flag && passed.count == 0)
        passed.flag = 0;
    // Without a display for the sample, its page total is given as 1.
    if (m_find)
        m_find->Execute2(samplePath, samplePage, sampleDisplay ? sampleDisplay->GetTotalPage() : 1, &cond, &passed);
    return result;
}

long CZuvCtrl::OCR(char*) { return 0; }
