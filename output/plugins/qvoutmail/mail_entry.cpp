// The mail output plug-in's entry: open, close, the file list and the parameters (commands 10-90).
#include "output/plugins/qvoutmail/mail_p.h"

#include "platform/paths/paths.h"

#include <cstring>

namespace kv::qvoutmail {

using kv::outplug::report;

namespace {

// Routes the numbered commands of the one exported function to the mail session they concern.
// Opening builds a session, copies its head into the caller's record and stores it in a numbered
// slot; other known commands work on the current session. The list commands fill or empty the
// files that the dialog and execute later use. The parameter pair reads and writes the settings
// store instead of the session, so a change outlives a close. The static object registers the
// plug-in's name and message function at load time, before a command can arrive.
struct Init {
    Init()
    {
        kv::outplug::configure({"qvoutmail", kErrCommand, &message});
    }
} g_init;

// The session stays in a local pointer until the end, so an early return destroys it and leaves
// the caller's record unwritten.
int openSession(OUT_OPENPARAM* rec)
{
    kv::outplug::OpeningScope opening(rec->owner);
    // A name that fills the whole array without a terminator gives a length equal to the array
    // size and is refused like an empty one, so the copy made below is terminated.
    const std::size_t nameLength = strnlen(rec->caller, sizeof rec->caller);
    if (nameLength == 0 || nameLength >= sizeof rec->caller)
        return report("mailOpenFile", "Point01", kErrAppName);
    if (rec->errorDisplay != 0 && rec->errorDisplay != 1)
        return report("mailOpenFile", "Point02", kErrErrorDisplay);
    const int slot = kv::outplug::findFreeSlot();
    if (slot == 0) // every slot is taken: the session memory cannot be had
        return report("mailOpenFile", "Point03", kErrMemory);

    auto s = std::make_unique<MailSession>();
    OUT_OPENPARAM& head = s->head;
    kv::outplug::setRecordText(head.caller, sizeof head.caller, "qvoutmail");
    head.errorDisplay = 1;
    head.usable = 1;
    head.info.kind = OUT_KIND_MAIL;
    kv::outplug::setRecordText(head.info.name, sizeof head.info.name, "メール送信");
    head.owner = rec->owner;
    // Replaces the plug-in's own name and display flag, set above as defaults, with the caller's
    // values.
    std::memcpy(head.caller, rec->caller, sizeof head.caller);
    head.errorDisplay = rec->errorDisplay;
    head.handle = slot;

    // The function's own address tells which module's version is wanted. Results 1 and 2 stop the
    // opening; other results let it go on.
    const int version = kv::outplug::moduleVersion(reinterpret_cast<const void*>(&openSession), head.mailVersion);
    if (version == 1)
        return report("FtpGetVersion", "Point01", kErrFolderPath);
    if (version == 2)
        return report("FtpGetVersion", "Point02", kErrFolderPath);

    switch (s->zuv.load(reinterpret_cast<const void*>(&openSession))) {
    case kv::outplug::SettingsLibrary::Load::Ok:
        break;
    case kv::outplug::SettingsLibrary::Load::NoLibrary:
        return report("mailOpenFile", "Point04", kErrSettingsLib);
    // The opening still succeeds here; the caller learns of the lack from usable being 0 in its
    // record.
    case kv::outplug::SettingsLibrary::Load::MissingFunction:
        head.usable = 0;
        break;
    }
    // Copied while s still owns the session, because head is a reference into it and the next line
    // gives it away.
    std::memcpy(rec, &head, sizeof *rec);
    kv::outplug::placeSession(slot, std::move(s));
    removeStaleWorkFolders(kv::paths::tempDir(), today());
    return 1;
}

int closeSession(int handle)
{
    auto s = kv::outplug::takeSession(handle); // the list, the settings library and the slot go with it
    return 1;
}

// Meant to be called twice: a null items asks for the count, then an array with room for at least
// one item gets filled.
int getParameters(MailSession& s, OutFuncInfo* info)
{
    if (!info->items) {
        info->paramCount = 1;
        return 1;
    }
    const auto key = s.zuv.key(kKeySuffix);
    if (!key)
        return report("mailGetParam", "Point01", kErrRegRead);
    // Missing values fall back to 1, empty and 0, so without stored settings the item is enabled
    // and checked.
    const uint32_t standard = s.zuv.readDword(*key, "CHKDFMAIL").value_or(1);
    const std::string program = s.zuv.readString(*key, "ExePath").value_or("");
    const uint32_t noDsp = s.zuv.readDword(*key, "NoDsp").value_or(0);
    OUT_PARAMITEM& item = info->items[0];
    std::memset(&item, 0, sizeof item);
    item.kind = 0;
    if (standard == 0 && program.empty()) {
        // Without a mail program the dialog is the only way to choose one: it always shows.
        item.enabled = 0;
        item.checked = 1;
    } else {
        item.enabled = 1;
        // The stored value means the opposite of the box: NoDsp 1 shows it unchecked, 0 or another
        // number checked.
        item.checked = noDsp != 1 ? 1 : 0;
    }
    kv::outplug::setRecordText(item.label, sizeof item.label, kParamLabel);
    info->paramCount = 1;
    return 1;
}

int setParameters(MailSession& s, OutFuncInfo* info)
{
    if (!info->items || info->paramCount < 1)
        return report("mailSetParam", "Point01", kErrBadValue);
    const auto key = s.zuv.key(kKeySuffix);
    if (!key)
        return report("mailSetParam", "Point02", kErrRegRead);
    // Stores the inverse that getParameters expects: a checked box writes 0, an unchecked one 1.
    if (!s.zuv.writeDword(*key, "NoDsp", info->items[0].checked ? 0 : 1))
        return report("mailSetParam", "Point03", kErrRegWrite);
    return 1;
}

int addFile(MailSession& s, const char* path)
{
    const std::string p = kv::outplug::recordPath(path, 260);
    s.files.push_back({p, fs::path(p).filename().string()});
    return 1;
}

int run(int handle, int command, void* param)
{
    // Handled before the session is fetched, since the opening is what creates it.
    if (command == OUT_CMD_OPEN)
        return openSession(static_cast<OUT_OPENPARAM*>(param));
    auto& s = *kv::outplug::current<MailSession>();
    switch (command) {
    // Gets the handle instead of s, because the session is taken out of its slot and destroyed; s
    // must not be used after this call.
    case OUT_CMD_CLOSE:
        return closeSession(handle);
    case OUT_CMD_EXECUTE:
        return execute(s, static_cast<const OUT_DIALOGPARAM*>(param));
    case OUT_CMD_GETLASTERROR:
        *static_cast<int32_t*>(param) = kv::outplug::lastError(handle);
        return 1;
    case OUT_CMD_CLEARLIST:
        s.files.clear();
        return 1;
    case OUT_CMD_ADDFILE:
        return addFile(s, static_cast<const char*>(param));
    case OUT_CMD_DIALOG: {
        const auto* d = static_cast<const OUT_DIALOGPARAM*>(param);
        // A null record or a null owner in it falls back to the window given at opening; the count
        // falls back to the list's size only for a null record.
        const HWND owner = d && d->owner ? d->owner : s.head.owner;
        return showDialog(s, d ? d->count : int(s.files.size()), owner);
    }
    case OUT_CMD_GETPARAM:
    case OUT_CMD_SETPARAM:
        if (!param)
            return report(command == OUT_CMD_GETPARAM ? "mailGetParam" : "mailSetParam", "Point01", kErrBadValue);
        return command == OUT_CMD_GETPARAM ? getParameters(s, static_cast<OutFuncInfo*>(param))
                                           : setParameters(s, static_cast<OutFuncInfo*>(param));
    default:
        return -1;
    }
}

} // namespace

} // namespace kv::qvoutmail

extern "C" __attribute__((visibility("default"))) int OstrelOutputFunction(int command, int handle, void* param)
{
    // The lambda carries the handle along, as the callback itself receives just the command and
    // its parameter.
    return kv::outplug::dispatch(command, handle, param,
                                 [handle](int c, void* p) { return kv::qvoutmail::run(handle, c, p); });
}
