// The internet FAX output plug-in's entry: sessions over the image-file service, the list, the
// address dialog, and the making and mailing of the FAX file.
#include "output/qvoutifax/ifax_p.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "imaging/plugins/imgentry.h"
#include "imaging/service/qvgdfile.h"
#include "platform/com/module.h"
#include "platform/mail/mail.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/dialog.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace kv::qvoutifax {

using kv::outplug::report;

namespace {

// Takes the output commands for a FAX that is sent as mail. Calls enter at OstrelOutputFunction,
// go through kv::outplug::dispatch and reach run(), which opens a session or works on the current
// one. A session collects file paths; on execute their pages are read through the image-file
// service, turned into FAX pages, saved as one file in a temporary folder and mailed to the stored
// address. That address lives in the registry and not in the session, so a usable one must be
// stored there, as the address dialog does, before an execute can succeed.
constexpr int32_t kErrCommand = 0x20010012;
constexpr int32_t kErrAppName = 0x20010010;
constexpr int32_t kErrErrorDisplay = 0x2001000F;
constexpr int32_t kErrMemory = 0x20010002;
constexpr int32_t kErrServiceLoad = 0x20010003;

constexpr int kDialogAddress = 101;
constexpr int kIdAddress = 1000;

std::optional<std::string_view> message(int32_t code)
{
    switch (code) {
    case IFAX_ERR_NOADDRESS: return "送信先のFAXアドレスが正しくありません。";
    case IFAX_ERR_PAGE: return "ページを読み込めませんでした。";
    case IFAX_ERR_WRITE: return "FAXファイルを作成できませんでした。";
    case IFAX_ERR_NORELAY: return "メールの送信サーバが設定されていません。";
    case IFAX_ERR_SEND: return "メールを送信できませんでした。";
    case IFAX_ERR_STORE: return "設定を保存できませんでした。";
    case OUT_ERR_NOFILE: return "送信するファイルがありません。";
    case OUT_ERR_BADVALUE: return "パラメータが不正です。";
    case kErrCommand: return "コマンドが不正です。";
    case kErrAppName: return "アプリケーション名が不正です。";
    case kErrErrorDisplay: return "エラー表示の指定が不正です。";
    case kErrMemory: return "メモリが不足しています。";
    case kErrServiceLoad: return "イメージファイルサービスを読み込めませんでした。";
    default: return std::nullopt;
    }
}

struct Init {
    // g_init is built when the library is loaded, so the module name, the code for a bad command
    // and the texts are in place before the first command arrives.
    Init() { kv::outplug::configure({"qvoutifax", kErrCommand, &message}); }
} g_init;

// One copy of the image-file service for the open sessions: openSession loads it on first need and
// counts each session in users, and closeService unloads it when the count is back at 0.
struct Service {
    HMODULE module = 0;
    QvgdFileEntryProc entry = nullptr;
    int users = 0;
} g_service;

std::string keyPath() { return std::string(kZuvSuiteKey) + kIfaxKeySuffix; }

std::string storedAddress()
{
    // Read from the registry at each use, so an address stored through one session holds for the
    // next send of another. A missing value becomes the empty text, which usableAddress refuses.
    return kv::registry::readString(kv::registry::Hive::CurrentUser, keyPath(), "Address").value_or("");
}

// A mail address the relay can take: one '@' with text on both sides, no blanks or line breaks
// (the address goes into the envelope and the header).
bool usableAddress(const std::string& a)
{
    const size_t at = a.find('@');
    // npos is tested first, as at + 1 would wrap round to 0. A three-character text with '@' in
    // the middle has at = 1 and passes 2 < 3; with nothing after the '@' it fails at 2 < 2. The
    // second find starts behind the first '@' and must come back without a hit.
    return at != std::string::npos && at > 0 && at + 1 < a.size() && a.find('@', at + 1) == std::string::npos &&
           a.find_first_of(" \t\r\n<>,;") == std::string::npos;
}

// Edits the caller's string through a reference, so that string must outlive the dialog. It is
// written only in OnOK; after Cancel it still holds the old address.
class AddressDialog : public kv::ui::mfc::Dialog {
public:
    AddressDialog(std::string& address, kv::ui::mfc::Wnd* owner)
        : Dialog(kv::ui::mfc::DlgTemplate(kDialogAddress, "インターネットFAX送信",
                                          {
                                              {-1, kv::ui::mfc::ItemKind::Static, "送信先FAXアドレス"},
                                              {kIdAddress, kv::ui::mfc::ItemKind::Edit, ""},
                                              {IDOK, kv::ui::mfc::ItemKind::DefPushButton, "OK"},
                                              {IDCANCEL, kv::ui::mfc::ItemKind::PushButton, "キャンセル"},
                                          }),
                 owner),
          m_address(address)
    {
    }
    BOOL OnInitDialog() override
    {
        LimitText(kIdAddress, 255);
        SetDlgItemText(kIdAddress, m_address);
        return TRUE;
    }
    void OnOK() override
    {
        m_address = GetDlgItemText(kIdAddress);
        EndDialog(IDOK);
    }

private:
    std::string& m_address;
};

int openSession(OUT_OPENPARAM* rec)
{
    kv::outplug::OpeningScope opening(rec->owner);
    // strnlen gives the full field size when there is no NUL in it, so a name that is not
    // terminated is refused like an empty one.
    const std::size_t nameLength = strnlen(rec->caller, sizeof rec->caller);
    if (nameLength == 0 || nameLength >= sizeof rec->caller)
        return report("ifaxOpen", "Point01", kErrAppName);
    if (rec->errorDisplay != 0 && rec->errorDisplay != 1)
        return report("ifaxOpen", "Point02", kErrErrorDisplay);
    const int slot = kv::outplug::findFreeSlot();
    if (slot == 0)
        return report("ifaxOpen", "Point03", kErrMemory);
    if (g_service.entry == nullptr) {
        // The address of a function in this module leads to the module's own path, so the service
        // is taken from the same folder and not from the library search path.
        const auto folder = kv::com::modulePathOf(reinterpret_cast<const void*>(&openSession)).parent_path();
        g_service.module = LoadLibraryA((folder / "qvgd_file.so").c_str());
        if (g_service.module)
            g_service.entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(g_service.module, "QvgdFileEntry"));
        // Reached when the load failed and also when the library lacks the entry. module and entry
        // are both null afterwards, so the next open tries again from the start.
        if (g_service.entry == nullptr) {
            if (g_service.module)
                FreeLibrary(g_service.module);
            g_service.module = 0;
            return report("ifaxOpen", "Point04", kErrServiceLoad);
        }
    }
    IMG_SVC_OPENPARAM service{};
    service.hwndOwner = rec->owner;
    std::memcpy(service.caption, rec->caller, sizeof service.caption);
    service.errorDisplay = rec->errorDisplay;
    if (g_service.entry(QVGD_CMD_OPEN, 0, &service) != 1)
        return report("ifaxOpen", "Point05", kErrServiceLoad);
    ++g_service.users;
    auto s = std::make_unique<IfaxSession>();
    s->serviceHandle = service.handle;
    OUT_OPENPARAM& head = s->head;
    head.owner = rec->owner;
    std::memcpy(head.caller, rec->caller, sizeof head.caller);
    head.errorDisplay = rec->errorDisplay;
    head.usable = 1;
    head.handle = slot;
    head.info.kind = OUT_KIND_FAX;
    kv::outplug::setRecordText(head.info.name, sizeof head.info.name, "インターネットFAX");
    kv::outplug::moduleVersion(reinterpret_cast<const void*>(&openSession), head.mailVersion);
    std::memcpy(rec, &head, sizeof *rec);
    kv::outplug::placeSession(slot, std::move(s));
    return 1;
}

void closeService(IfaxSession& s)
{
    if (g_service.entry)
        g_service.entry(QVGD_CMD_CLOSE, s.serviceHandle, nullptr);
    // With two sessions open, the first close brings users to 1 and the library stays; the second
    // brings it to 0 and unloads it. entry is cleared as well, since openSession takes a non-null
    // entry as loaded.
    if (--g_service.users == 0 && g_service.module) {
        FreeLibrary(g_service.module);
        g_service.module = 0;
        g_service.entry = nullptr;
    }
}

// Owned page images of the FAX file, freed however the making ends.
struct Pages {
    std::vector<IMG_PAGEIO> records;
    ~Pages()
    {
        for (IMG_PAGEIO& r : records)
            if (r.dib)
                GlobalFree(r.dib);
    }
};

// The pages of every listed file, one after another, as FAX pages in `path`.
int makeFaxFile(IfaxSession& s, const std::string& path)
{
    Pages pages;
    for (const std::string& file : s.files) {
        // total starts at 1 only to let the first pass run; the file's information then sets it. A
        // three-page file gives 3 at page 1, and the loop goes on to page 3. A reported 0 still
        // counts as one page.
        for (int32_t page = 1, total = 1; page <= total; ++page) {
            IMG_PAGEIO io{};
            std::snprintf(io.path, sizeof io.path, "%s", file.c_str());
            io.page = page;
            if (g_service.entry(QVGD_CMD_GETFILEINFO, s.serviceHandle, &io) != 1)
                return report("ifaxExecute", "Point02", IFAX_ERR_PAGE);
            total = std::max(1, io.totalPages);
            io.dib = 0;
            if (g_service.entry(QVGD_CMD_GETDIB, s.serviceHandle, &io) != 1 || io.dib == 0)
                return report("ifaxExecute", "Point03", IFAX_ERR_PAGE);
            std::vector<uint8_t> source(GlobalSize(io.dib));
            std::memcpy(source.data(), GlobalLock(io.dib), source.size());
            GlobalUnlock(io.dib);
            // This image is not in pages, so it is freed by hand as soon as its bytes are copied.
            GlobalFree(io.dib);
            const std::vector<uint8_t> fax = faxPage(source);
            if (fax.empty())
                return report("ifaxExecute", "Point04", IFAX_ERR_PAGE);
            IMG_PAGEIO out{};
            std::snprintf(out.path, sizeof out.path, "%s", path.c_str());
            out.page = 1;
            out.annotation = HGLOBAL(0xFFFFFFFFu);
            out.compression[0] = IMG_COMP_MH;
            out.dib = GlobalAlloc(GMEM_MOVEABLE, fax.size());
            if (out.dib == 0)
                return report("ifaxExecute", "Point05", kErrMemory);
            std::memcpy(GlobalLock(out.dib), fax.data(), fax.size());
            GlobalUnlock(out.dib);
            std::memcpy(&out.header, fax.data(), sizeof out.header);
            pages.records.push_back(out);
        }
    }
    IMG_SAVEFILE rec{};
    rec.saveMode = 2;
    std::snprintf(rec.path, sizeof rec.path, "%s", path.c_str());
    rec.pageCount = int32_t(pages.records.size());
    // Taken after the last push_back, because a growing vector moves its records.
    rec.pages = pages.records.data();
    rec.desc.formatId = 20;
    rec.desc.documentFlag = 1;
    // The caller's codes stand when it gives a count: 1-bit pages in one-dimensional T.4.
    rec.desc.compressionCount = 3;
    rec.desc.compression[0] = IMG_COMP_MH;
    rec.desc.compression[1] = IMG_COMP_NONE;
    rec.desc.compression[2] = IMG_COMP_JPEG_NORMAL;
    rec.overwrite = 1;
    // The result is held back so that savedNames is freed whether the save worked or not.
    const int saved = g_service.entry(QVGD_CMD_SAVEFILE, s.serviceHandle, &rec);
    if (rec.savedNames)
        GlobalFree(rec.savedNames);
    if (saved != 1)
        return report("ifaxExecute", "Point06", IFAX_ERR_WRITE);
    return 1;
}

int execute(IfaxSession& s)
{
    if (s.files.empty())
        return report("ifaxExecute", "Point01", OUT_ERR_NOFILE);
    const std::string address = storedAddress();
    if (!usableAddress(address))
        return report("ifaxExecute", "Point07", IFAX_ERR_NOADDRESS);
    kv::mail::Settings mail = kv::mail::readSettings();
    if (mail.transport != kv::mail::Transport::Smtp || mail.smtp.host.empty() || mail.smtp.sender.empty())
        return report("ifaxExecute", "Point08", IFAX_ERR_NORELAY);
    std::string folder = (kv::paths::tempDir() / "~IFXXXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        return report("ifaxExecute", "Point09", IFAX_ERR_WRITE);
    // Removes the folder with the FAX file on each return from here on, also after a failed make
    // or send. The error_code form is used because a destructor must not throw.
    struct Remove {
        std::string folder;
        ~Remove()
        {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{folder};
    const std::string file = folder + "/fax.tif";
    if (makeFaxFile(s, file) != 1)
        return 0;
    // mail is this call's own copy, so the recipient is not written to the stored mail settings.
    mail.smtp.recipient = address;
    if (kv::mail::sendSmtp(mail.smtp, {{file, "fax.tif"}}) != kv::mail::kSuccess)
        return report("ifaxExecute", "Point10", IFAX_ERR_SEND);
    return 1;
}

int askAddress(IfaxSession& s, const OUT_DIALOGPARAM* d)
{
    std::string address = storedAddress();
    const HWND owner = d && d->owner ? d->owner : s.head.owner;
    AddressDialog dialog(address, owner ? kv::ui::mfc::Wnd::FromHandle(owner) : nullptr);
    if (dialog.DoModal() != IDOK)
        return report("ifaxDialog", "Point01", OUT_ERR_CANCEL);
    // Checked before storing: a refused address leaves the stored one as it was.
    if (!usableAddress(address))
        return report("ifaxDialog", "Point02", IFAX_ERR_NOADDRESS);
    if (!kv::registry::writeString(kv::registry::Hive::CurrentUser, keyPath(), "Address", address))
        return report("ifaxDialog", "Point03", IFAX_ERR_STORE);
    return 1;
}

int run(int handle, int command, void* param)
{
    // Open is handled first because it has no session yet; the lines below rely on there being a
    // current one.
    if (command == OUT_CMD_OPEN)
        return param ? openSession(static_cast<OUT_OPENPARAM*>(param)) : report("ifaxOpen", "Point00", OUT_ERR_BADVALUE);
    auto& s = *kv::outplug::current<IfaxSession>();
    if ((command == OUT_CMD_GETLASTERROR || command == OUT_CMD_ADDFILE) && !param)
        return report("ifaxCommand", "Point01", OUT_ERR_BADVALUE);
    switch (command) {
    case OUT_CMD_CLOSE: {
        // s refers to the session that takeSession removes, so the service is closed first, while
        // its handle can still be read.
        closeService(s);
        kv::outplug::takeSession(handle);
        return 1;
    }
    case OUT_CMD_EXECUTE: return execute(s);
    case OUT_CMD_GETLASTERROR: *static_cast<int32_t*>(param) = kv::outplug::lastError(handle); return 1;
    case OUT_CMD_CLEARLIST: s.files.clear(); return 1;
    case OUT_CMD_ADDFILE: s.files.push_back(kv::outplug::recordPath(static_cast<const char*>(param), 260)); return 1;
    case OUT_CMD_DIALOG: return askAddress(s, static_cast<const OUT_DIALOGPARAM*>(param));
    default: return -1;
    }
}

} // namespace

} // namespace kv::qvoutifax

extern "C" __attribute__((visibility("default"))) int OstrelOutputFunction(int command, int handle, void* param)
{
    return kv::outplug::dispatch(command, handle, param,
                                 [handle](int c, void* p) { return kv::qvoutifax::run(handle, c, p); });
}
