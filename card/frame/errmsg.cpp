/*
 * Turns a message number into a message box. ErrMsg_Lookup finds text, kind and help id in the
 * table, ErrMsg_Flags translates them into box flags, and ErrMsg_Show displays the result and
 * returns the answer. A number the table does not hold becomes a general message, and its error
 * number and procedure are first written to the INI file. ErrMsg_VbError and ErrMsg_VbfError map
 * error codes to message numbers and pass them on.
 */
#include "card/frame/errmsg.h"

#include "card/frame/kankyou.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

// Read at the moment of lookup, so a caller must set the text or the count before showing a
// message that starts with it.
std::string ErrMsgInsert;
int16_t ErrMsgCount = 0;

namespace {

enum class MsgPrefix { None, Insert, Count };

struct Entry {
    int16_t number;
    uint32_t helpId;
    MsgKind kind;
    MsgPrefix prefix;
    const char* text;
};

constexpr Entry kMessages[] = {
#include "card/frame/errmsg_table.inc"
};

constexpr const char* kGeneralText = "プログラムが誤動作しました。";
constexpr uint32_t kGeneralHelp = 11003;

// The error number as the INI record keeps it: a blank in front of a non-negative number.
std::string numberText(int16_t n)
{
    return n >= 0 ? " " + std::to_string(n) : std::to_string(n);
}

void recordFailure(int16_t number, int16_t errorNumber, const std::string& procName)
{
    // Error 53 is recorded as "VB 53" for kMsgUnexpected and as " 53" otherwise.
    std::string id = (number == kMsgUnexpected ? "VB" : "") + numberText(errorNumber);
    // The record is a trace for support; a failed write must not stop the report itself.
    (void)kv::profile::writeString(IniFilePath, "CARDSERVER", "ERRID", id);
    (void)kv::profile::writeString(IniFilePath, "CARDSERVER", "ERRFUNC", procName);
}

} // namespace

CardMessage ErrMsg_Lookup(int16_t number)
{
    CardMessage m;
    m.number = number;
    // The unexpected error goes straight to the general text without a look at the table.
    if (number != kMsgUnexpected) {
        for (const Entry& e : kMessages) {
            if (e.number != number)
                continue;
            m.helpId = e.helpId;
            m.kind = e.kind;
            switch (e.prefix) {
            case MsgPrefix::None: m.text = e.text; break;
            case MsgPrefix::Insert: m.text = ErrMsgInsert + e.text; break;
            case MsgPrefix::Count: m.text = std::to_string(ErrMsgCount) + e.text; break;
            }
            return m;
        }
    }
    m.helpId = kGeneralHelp;
    m.kind = MsgKind::Stop;
    m.text = kGeneralText;
    m.general = true;
    return m;
}

// An AskNo message with a help id gets Yes and No, the question icon, No as the default and a Help
// button.
uint32_t ErrMsg_Flags(const CardMessage& m)
{
    uint32_t buttons = 0;
    uint32_t icon = MB_ICONSTOP;
    bool second = false;
    switch (m.kind) {
    case MsgKind::Stop: break;
    case MsgKind::Ask: buttons = MB_YESNO; icon = MB_ICONQUESTION; break;
    case MsgKind::AskNo: buttons = MB_YESNO; icon = MB_ICONQUESTION; second = true; break;
    case MsgKind::Info: icon = MB_ICONINFORMATION; break;
    case MsgKind::Warn: icon = MB_ICONEXCLAMATION; break;
    }
    // Numbers in this range take the exclamation icon whatever their kind; the buttons stay as
    // chosen above.
    if (m.number >= 5100 && m.number <= 5199)
        icon = MB_ICONEXCLAMATION;
    uint32_t flags = buttons | icon;
    if (second)
        flags |= MB_DEFBUTTON2;
    if (m.helpId != 0)
        flags |= MB_HELP;
    return flags;
}

int16_t ErrMsg_Show(int16_t number, int16_t errorNumber, const std::string& procName)
{
    CardMessage m = ErrMsg_Lookup(number);
    if (m.general)
        recordFailure(number, errorNumber, procName);
    kv::ui::MessageRequest request;
    request.text = m.text;
    request.caption = AppTitle;
    request.flags = ErrMsg_Flags(m);
    request.helpFile = std::string(kv::text::trim(HelpFilePath));
    request.helpContext = m.helpId;
    return int16_t(kv::ui::messageBox(request));
}

int16_t ErrMsg_ShowVar(int16_t number, int16_t errorNumber, const std::string& procName)
{
    return ErrMsg_Show(number, errorNumber, procName);
}

// For the listed errors e is passed on as the error number. Any other r is passed on itself, since
// the general message does not tell which error it was.
void ErrMsg_VbError(int16_t r, const std::string& procName, int16_t e)
{
    switch (r) {
    case 7: ErrMsg_Show(1001, e, procName); break;
    case 48:
    case 49:
    case 53:
    case 453: ErrMsg_Show(1010, e, procName); break;
    case 322: ErrMsg_Show(1009, e, procName); break;
    default: ErrMsg_Show(kMsgGeneral, r, procName); break;
    }
}

int16_t ErrMsg_VbfError(int16_t c, int16_t s, const std::string& funcName, int16_t e)
{
    int16_t number = kMsgGeneral;
    switch (c) {
    case -1: number = 1001; break;
    case -2: number = 1207; break;
    case -3:
    case -4: number = 1216; break;
    case -5: number = 1210; break;
    case -6: number = 1208; break;
    case -7: number = 1211; break;
    case -9: number = 1209; break;
    case -11:
    case -12: number = 1004; break;
    case -13:
    case -31: number = 1214; break;
    case -15: number = 1009; break;
    // Only this code looks at s, which then selects the message.
    case -20:
        switch (s) {
        case -3: number = 1001; break;
        case -4: number = 1207; break;
        case -5:
        case -7: number = 1216; break;
        case -6: number = 1211; break;
        case -8: number = 1009; break;
        default: number = kMsgGeneral; break;
        }
        break;
    default: number = kMsgGeneral; break;
    }
    // If showing the message throws, the general one is tried once; an exception from that goes to
    // the caller.
    try {
        ErrMsg_Show(number, e, funcName);
    } catch (const std::exception&) {
        ErrMsg_Show(kMsgGeneral, e, funcName);
    }
    return 0;
}

// Shows three ranges of messages in order. A No answer ends the walk, so only a message with Yes
// and No buttons can stop it early.
void ErrMsg_ShowTest()
{
    const std::pair<int, int> ranges[] = {{7001, 7005}, {8001, 8023}, {8050, 8056}};
    for (auto [from, to] : ranges)
        for (int n = from; n <= to; ++n)
            if (ErrMsg_Show(int16_t(n), 0, "") == IDNO)
                return;
}
