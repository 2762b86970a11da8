#pragma once
// The launcher's scanner buttons, by polling: the button checker Drvcheck (command 0 opens a
// check and names the model, 1 reads the buttons, 255 ends the check and gives the next interval,
// 144 at the end of the session) asked on the bar's timer, and the launches the buttons make.
// Logic only: the bar, the sound and the launches are behind ButtonHost.

#include <cstdint>
#include <string>

namespace klaunchz {

// Condition_Check of the loaded checker; null when none is loaded.
using ConditionCheck = uint8_t (*)(int32_t command, uint8_t* record);

inline constexpr int kCheckRecordSize = 40;
inline constexpr int kDefaultPollMs = 1000;

class ButtonHost {
public:
    virtual ~ButtonHost() = default;
    // Makes the bar visible and arranges it without resetting its pictures.
    virtual void raiseBar() = 0;
    // Shows the application window and brings it to the foreground.
    virtual void bringToFront() = 0;
    // Plays S_WAV synchronously.
    virtual void playSound() = 0;
    virtual void launchScanApp() = 0;
    virtual void launchApp(int32_t code, uint32_t flags) = 0;
};

struct PollState {
    bool checkOpen = false;
    bool modelMark = false;   // the last command 0 named the model "QT-WNRZZT"
    bool raised = false;      // the menu button raised the bar and was not released since
    int nextInterval = 0;     // from the last command 255; 0 until one gave it
};

// PollScannerButtons: one check, then the buttons' actions in their order.
void pollScannerButtons(ConditionCheck check, PollState& state, ButtonHost& host);
// EndButtonCheck: command 255 with a record of its own; the interval from it, else 1000.
void endButtonCheck(ConditionCheck check, PollState& state);
// The timer tick of the polling phase: the interval to start the timer with afterwards.
int pollTick(ConditionCheck check, PollState& state, ButtonHost& host);
// The end of the session: command 144 when the model mark is set.
void endSessionCheck(ConditionCheck check, const PollState& state);

// Message 1126 from the notifying model's driver: asks the scanner-select library (loaded by file
// name for this event only) which source is selected; the notifying model starts the scan
// application (launchScanApp answers whether one was chosen, which goes back to the driver as 1,
// else 0); any other source, or no library, shows its message and answers 0.
inline constexpr const char* kNotifyingModel = "Vorex VD-KX410";
struct ScannerEventHost {
    virtual ~ScannerEventHost() = default;
    virtual void showInfo(const std::string& text) = 0;
    virtual bool launchScanApp() = 0;
    virtual void scanMsg(int32_t value) = 0;
};
void onScannerEvent(ScannerEventHost& host, const char* selectLibrary = "Q7RMSCF.DLL");

} // namespace klaunchz
