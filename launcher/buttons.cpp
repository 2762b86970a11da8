/*
 * Polls the button checker once a tick and turns the bits it reports into calls on the host; the
 * driver's own event takes a separate path through the select library. pollTick runs
 * pollScannerButtons, which opens a check, reads it and ends it with endButtonCheck before acting
 * on the bits. PollState carries the raised mark, the model mark and the interval between these
 * calls, while the records themselves are local to a call.
 */
#include "launcher/buttons.h"

#include "launcher/launch.h"

#include "platform/com/module.h"

#include <array>
#include <cctype>
#include <cstring>

namespace klaunchz {

namespace {

bool sameIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

} // namespace

void endButtonCheck(ConditionCheck check, PollState& state)
{
    std::array<uint8_t, kCheckRecordSize> end{};
    check(255, end.data());
    // The interval is little-endian: bytes 0xF4 and 0x01 give 500, and 0 means the checker named
    // none.
    const int interval = end[35] | (end[36] << 8);
    state.nextInterval = interval != 0 ? interval : kDefaultPollMs;
    state.checkOpen = false;
}

void pollScannerButtons(ConditionCheck check, PollState& state, ButtonHost& host)
{
    if (!check)
        return;
    std::array<uint8_t, kCheckRecordSize> r{};
    if (check(0, r.data()) != 0)
        return; // no check was opened: no command 255
    state.checkOpen = true;
    // One byte more than the 32 copied keeps the name terminated even when the checker fills them
    // all.
    char model[33] = {};
    std::memcpy(model, r.data(), 32);
    state.modelMark = sameIgnoringCase(model, "QT-WNRZZT");
    // Command 1 reuses the record, so the bytes tested below are cleared of what command 0 left
    // there.
    r[32] = r[33] = r[34] = 0;
    if (check(1, r.data()) != 0) {
        endButtonCheck(check, state);
        return;
    }
    // Ended before the actions, so that a synchronous sound or a launch does not run with the
    // check still open.
    endButtonCheck(check, state);
    if ((r[32] & 0x0F) != 0 || (r[33] & 0x80) == 0)
        return;
    const uint8_t bits = r[34];
    if (bits & 0x01) {
        // A button held over several ticks raises the bar once; a tick with bit 0x01 clear arms it
        // again.
        if (!state.raised) {
            state.raised = true;
            host.raiseBar();
            host.playSound();
            host.bringToFront();
        }
    } else {
        state.raised = false;
    }
    if (bits & 0x10) {
        // Keeps bit 0x01, if still set at the next tick, from raising the bar that the launch has
        // just hidden.
        state.raised = true;
        host.launchScanApp();
    }
    if (bits & 0x20) {
        host.playSound();
        host.launchApp(16, kScanEventFlag);
    }
    if (bits & 0x40) {
        host.playSound();
        host.launchApp(8, kScanEventFlag);
    }
    if (bits & 0x08) {
        host.playSound();
        host.launchApp(1, kScanEventFlag);
    }
}

int pollTick(ConditionCheck check, PollState& state, ButtonHost& host)
{
    // A check that does not open leaves this at 0, so the default is returned and not the previous
    // tick's interval.
    state.nextInterval = 0;
    pollScannerButtons(check, state, host);
    return state.nextInterval != 0 ? state.nextInterval : kDefaultPollMs;
}

void endSessionCheck(ConditionCheck check, const PollState& state)
{
    if (!check || !state.modelMark)
        return;
    std::array<uint8_t, kCheckRecordSize> r{};
    check(144, r.data());
}

void onScannerEvent(ScannerEventHost& host, const char* selectLibrary)
{
    // The identity record of a scanner source: 156 bytes, the product family at byte 88.
    std::array<uint8_t, 156> identity{};
    bool asked = false;
    if (const HMODULE lib = LoadLibraryA(selectLibrary)) {
        using SelectProc = int32_t (*)(HWND, int32_t, const char*, void*);
        if (const auto select = reinterpret_cast<SelectProc>(GetProcAddress(lib, "CF_ScannerSelect"))) {
            select(0, 0, "KLAUNCHZ", identity.data());
            asked = true;
        }
        FreeLibrary(lib);
    }
    if (!asked) {
        host.showInfo("Q7RMSCF.DLLの初期化に失敗しました");
    } else {
        char family[35] = {};
        std::memcpy(family, identity.data() + 88, 34);
        if (std::strcmp(family, kNotifyingModel) == 0) {
            host.scanMsg(host.launchScanApp() ? 1 : 0);
            return;
        }
    }
    host.showInfo(std::string(kNotifyingModel) + "スキャナを選択してください。");
    host.scanMsg(0);
}

} // namespace klaunchz
