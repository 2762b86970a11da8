// The FTP output plug-in's entry: sessions, the file list, the settings and form records, and the
// upload.
#include "output/qvoutftp/ftp_p.h"
#include "output/qvoutftp/ftpscramble.h"
#include "platform/ftp/trust.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace kv::qvoutftp {

using kv::outplug::report;

namespace {

// Serves the commands of the exported function at the end, each working on one session. Opening a
// session loads the stored settings into it; later commands fill its file and folder lists or swap
// records with it, and execute turns settings and lists into a single upload. Changes made through
// the records stay in the session, while the dialog also writes them to the store. A command
// returns 1 on success; failures go through report with a code, and the session must be open
// before any other command runs.
constexpr int32_t kErrCommand = 0x20010012;
constexpr int32_t kErrAppName = 0x20010010;
constexpr int32_t kErrErrorDisplay = 0x2001000F;
constexpr int32_t kErrMemory = 0x20010002;

// Handed to the shared core by g_init below. A code without a case gives nullopt; OUT_ERR_CANCEL
// is one that this plug-in reports without having a text for it here.
std::optional<std::string_view> message(int32_t code)
{
    switch (code) {
    case FTP_ERR_LOGIN: return "サーバにログインできませんでした。\nユーザ名とパスワードを確認してください。";
    case FTP_ERR_UNREACHABLE: return "サーバに接続できませんでした。\nサーバ名とポート番号を確認してください。";
    case FTP_ERR_TRANSFER: return "ファイルを転送できませんでした。";
    case FTP_ERR_NOSERVER: return "転送先のサーバが設定されていません。";
    case FTP_ERR_STORE: return "設定を保存できませんでした。";
    case OUT_ERR_NOFILE: return "転送するファイルがありません。";
    case OUT_ERR_BADVALUE: return "パラメータが不正です。";
    case kErrCommand: return "コマンドが不正です。";
    case kErrAppName: return "アプリケーション名が不正です。";
    case kErrErrorDisplay: return "エラー表示の指定が不正です。";
    case kErrMemory: return "メモリが不足しています。";
    default: return std::nullopt;
    }
}

// The constructor runs during static initialisation, so the core has the plug-in's name, its code
// for a bad command and its texts before the exported function can be called.
struct Init {
    Init() { kv::outplug::configure({"qvoutftp", kErrCommand, &message}); }
} g_init;

// Clears the whole field first, so no old bytes remain behind a shorter text. At most size - 1
// bytes are copied and the last one stays NUL: a 10-byte text in an 8-byte field leaves 7 bytes
// and the terminator. The size must be at least 1, as size - 1 would wrap round at 0.
void copyText(char* field, std::size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The record is both input and output: owner, caller and errorDisplay are read from it, and on
// success the session's whole head is copied back over it, the new handle included. A refused call
// leaves the record as it was.
int openSession(OUT_OPENPARAM* rec)
{
    kv::outplug::OpeningScope opening(rec->owner);
    // strnlen gives the field's full size when it finds no NUL, so the test below refuses an
    // unterminated name as well as an empty one.
    const std::size_t nameLength = strnlen(rec->caller, sizeof rec->caller);
    if (nameLength == 0 || nameLength >= sizeof rec->caller)
        return report("ftpOpen", "Point01", kErrAppName);
    if (rec->errorDisplay != 0 && rec->errorDisplay != 1)
        return report("ftpOpen", "Point02", kErrErrorDisplay);
    // Slot 0 means that none is free, so a handle given out is never 0.
    const int slot = kv::outplug::findFreeSlot();
    if (slot == 0)
        return report("ftpOpen", "Point03", kErrMemory);
    auto s = std::make_unique<FtpSession>();
    OUT_OPENPARAM& head = s->head;
    head.owner = rec->owner;
    std::memcpy(head.caller, rec->caller, sizeof head.caller);
    head.errorDisplay = rec->errorDisplay;
    head.usable = 1;
    head.handle = slot;
    head.info.kind = OUT_KIND_FTP;
    kv::outplug::setRecordText(head.info.name, sizeof head.info.name, "サーバ登録");
    kv::outplug::moduleVersion(reinterpret_cast<const void*>(&openSession), head.mailVersion);
    s->settings = loadSettings();
    // Must come before the move below: head refers into the session, which then belongs to the
    // core.
    std::memcpy(rec, &head, sizeof *rec);
    kv::outplug::placeSession(slot, std::move(s));
    return 1;
}

// Runs the upload to its end before returning. The lists are not emptied, so a second execute
// sends the same files again unless the list is cleared in between.
int execute(FtpSession& s)
{
    const std::string url = urlOf(s.settings);
    if (url.empty())
        return report("ftpExecute", "Point01", FTP_ERR_NOSERVER);
    // An empty remote name makes the upload use the last part of the local path. Files come before
    // folders, and the upload expands the folders itself.
    std::vector<kv::ftpupload::Item> items;
    for (const std::string& f : s.files)
        items.push_back({f, {}});
    for (const std::string& f : s.folders)
        items.push_back({f, {}});
    // The upload takes an empty list as a mere log-in check and answers Ok, so the case has to be
    // caught here.
    if (items.empty())
        return report("ftpExecute", "Point02", OUT_ERR_NOFILE);
    // The password itself exists only for the log-in, and is wiped after it.
    kv::ftpupload::Server server{url, s.settings.user, kv::ftpscramble::Scrambled(s.settings.password), 15, {}};
    // A certificate the authorities do not vouch for is put to the user once; the answer is kept
    // for the FTP programs too.
    // Without windows there is nobody to ask: only a kept answer counts, and nothing is kept.
    std::function<bool(const kv::ftp::CertificateQuestion&)> ask;
    // Stays an empty function when there is no display, which certificateTrust is then given as it
    // is.
    if (kv::ui::hasGui())
        ask = [](const kv::ftp::CertificateQuestion& q) {
        const std::string text = "サーバ「" + q.host + ":" + std::to_string(q.port) +
                                 "」の証明書は、信頼された発行元で確認できませんでした。\n理由: " + q.reason +
                                 "\n発行先: " + q.subject + "\nSHA-256 フィンガープリント:\n" + q.fingerprint +
                                 "\n\nこの証明書を信頼して接続しますか？";
        // The second button, No, is preselected, so pressing Enter at once refuses; only an
        // explicit Yes counts as trust.
        return kv::ui::messageBox(text, "セキュリティの警告", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
    };
    server.trustCertificate = kv::ftp::certificateTrust(ask);
    UploadProgress progress;
    // A false from update, after Cancel, travels through the upload's own callback to libcurl,
    // which aborts; it comes back here as Result::Cancelled.
    const auto onProgress = [&progress](uint64_t done, uint64_t total, const std::string& current) {
        return progress.update(done, total, current);
    };
    const kv::ftpupload::Result result = kv::ftpupload::upload(server, items, onProgress);
    std::fill(server.password.begin(), server.password.end(), '\0');
    // BadSettings shares the text for an unreachable server, since that text asks the user to
    // check server name and port. TransferFailed leaves the switch for the return below it.
    switch (result) {
    case kv::ftpupload::Result::Ok: return 1;
    case kv::ftpupload::Result::LoginRefused: return report("ftpExecute", "Point03", FTP_ERR_LOGIN);
    case kv::ftpupload::Result::Unreachable:
    case kv::ftpupload::Result::BadSettings: return report("ftpExecute", "Point04", FTP_ERR_UNREACHABLE);
    case kv::ftpupload::Result::Cancelled: return report("ftpExecute", "Point05", OUT_ERR_CANCEL);
    case kv::ftpupload::Result::TransferFailed: break;
    }
    return report("ftpExecute", "Point06", FTP_ERR_TRANSFER);
}

// Reads the session's copy, not the store. The password goes out in the scrambled form in which
// the session holds it.
int getSetting(const FtpSession& s, FTP_SETTING* rec)
{
    std::memset(rec, 0, sizeof *rec);
    copyText(rec->server, sizeof rec->server, s.settings.server);
    copyText(rec->folder, sizeof rec->folder, s.settings.folder);
    copyText(rec->user, sizeof rec->user, s.settings.user);
    copyText(rec->password, sizeof rec->password, s.settings.password);
    rec->port = s.settings.port;
    return 1;
}

// Changes this session only; nothing is stored. The password must arrive scrambled, because
// execute unscrambles it before the log-in.
int setSetting(FtpSession& s, const FTP_SETTING* rec)
{
    s.settings.server = kv::outplug::recordPath(rec->server, sizeof rec->server);
    s.settings.folder = kv::outplug::recordPath(rec->folder, sizeof rec->folder);
    s.settings.user = kv::outplug::recordPath(rec->user, sizeof rec->user);
    s.settings.password = kv::outplug::recordPath(rec->password, sizeof rec->password);
    // Taken as it is; urlOf adds a port to the URL only when the value is above 0.
    s.settings.port = rec->port;
    return 1;
}

int addFolders(FtpSession& s, const FTP_FOLDERS* rec)
{
    // The reference keeps f an array, so sizeof f is the full size of the field; a plain auto
    // would decay to a pointer. Unused, empty entries are skipped, and the rest join the folders
    // already listed.
    for (const auto& f : rec->folder) {
        const std::string path = kv::outplug::recordPath(f, sizeof f);
        if (!path.empty())
            s.folders.push_back(path);
    }
    return 1;
}

int run(int handle, int command, void* param)
{
    // Handled first because there is no session yet for the lookup below.
    if (command == OUT_CMD_OPEN)
        return param ? openSession(static_cast<OUT_OPENPARAM*>(param)) : report("ftpOpen", "Point00", OUT_ERR_BADVALUE);
    auto& s = *kv::outplug::current<FtpSession>();
    // The commands that read or write through param without testing it; a new one of that kind
    // belongs in this list. The dialog command is left out because it accepts a null record.
    const bool needsRecord = command == OUT_CMD_GETLASTERROR || command == OUT_CMD_ADDFILE ||
                             command == FTP_CMD_SETMODE || command == FTP_CMD_GETSETTING ||
                             command == FTP_CMD_SETSETTING || command == FTP_CMD_GETCHOICE ||
                             command == FTP_CMD_SETCHOICE || command == FTP_CMD_ADDFOLDERS;
    if (needsRecord && !param)
        return report("ftpCommand", "Point01", OUT_ERR_BADVALUE);
    switch (command) {
    case OUT_CMD_CLOSE:
        // The session leaves the core here, so s must not be used after this call.
        kv::outplug::takeSession(handle);
        return 1;
    case OUT_CMD_EXECUTE: return execute(s);
    case OUT_CMD_GETLASTERROR:
        *static_cast<int32_t*>(param) = kv::outplug::lastError(handle);
        return 1;
    case OUT_CMD_CLEARLIST:
        s.files.clear();
        s.folders.clear();
        return 1;
    case OUT_CMD_ADDFILE: s.files.push_back(kv::outplug::recordPath(static_cast<const char*>(param), 260)); return 1;
    case OUT_CMD_DIALOG: {
        const auto* d = static_cast<const OUT_DIALOGPARAM*>(param);
        // Edits a fresh copy from the store, so values set through FTP_CMD_SETSETTING are not
        // shown, and OK replaces them. Cancelling or a failed save leaves the session's settings
        // unchanged.
        Settings edited = loadSettings();
        // The record and its owner are both optional; the window given at opening stands in.
        if (!editSettings(edited, d && d->owner ? d->owner : s.head.owner))
            return report("ftpDialog", "Point01", OUT_ERR_CANCEL);
        if (!saveSettings(edited))
            return report("ftpDialog", "Point02", FTP_ERR_STORE);
        s.settings = edited;
        return 1;
    }
    case FTP_CMD_SETMODE: s.mode = *static_cast<const FTP_MODE*>(param); return 1;
    case FTP_CMD_GETSETTING: return getSetting(s, static_cast<FTP_SETTING*>(param));
    case FTP_CMD_SETSETTING: return setSetting(s, static_cast<const FTP_SETTING*>(param));
    case FTP_CMD_SETCHOICE: s.choice = *static_cast<const FTP_CHOICE*>(param); return 1;
    case FTP_CMD_GETCHOICE: *static_cast<FTP_CHOICE*>(param) = s.choice; return 1;
    case FTP_CMD_ASKCHOICE:
        return askChoice(s.choice, s.head.owner) ? 1 : report("ftpChoice", "Point01", OUT_ERR_CANCEL);
    case FTP_CMD_ADDFOLDERS: return addFolders(s, static_cast<const FTP_FOLDERS*>(param));
    default: return -1;
    }
}

} // namespace

} // namespace kv::qvoutftp

// The command comes first here and the handle second, the reverse of run. The callback passes only
// command and record, so the lambda captures the handle.
extern "C" __attribute__((visibility("default"))) int OstrelOutputFunction(int command, int handle, void* param)
{
    return kv::outplug::dispatch(command, handle, param,
                                 [handle](int c, void* p) { return kv::qvoutftp::run(handle, c, p); });
}
