#pragma once
// The launcher's process start: the other resident launcher of the family, the single instance
// (mutex "KLAUNCHZM"; a second copy posts 1125 to the window titled "KLAUNCHZ1" and ends), and the
// open environment tool (a window titled env_caption), in that order.

#include "launcher/settings.h"
#include "platform/ipc/ipc.h"

#include <optional>
#include <string>

namespace klaunchz {

inline constexpr const char* kMutexName = "KLAUNCHZM";
inline constexpr const char* kBarTitle = "KLAUNCHZ1";
inline constexpr unsigned kMsgRunTool = 1124;
inline constexpr unsigned kMsgShowBar = 1125;
inline constexpr unsigned kMsgScannerEvent = 1126;

enum class StartOutcome {
    Run,           // this copy runs and holds the mutex
    OtherLauncher, // the family's other resident launcher runs: message, end
    SecondCopy,    // a launcher runs already: 1125 was posted to it, end silently
    NoMutex,       // the mutex could not be made: end silently
    ToolOpen,      // the environment tool is open: message, end
};

struct StartCheck {
    StartOutcome outcome = StartOutcome::Run;
    std::string message;                      // shown with the caption launch_caption (empty: none)
    std::optional<kv::ipc::NamedMutex> mutex; // held while this copy runs
};

StartCheck checkStart(const LaunchIni& ini);

} // namespace klaunchz
