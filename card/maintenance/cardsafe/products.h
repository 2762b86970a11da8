#pragma once
// The card products Cardsafe works on: the product table (settings file, release precondition,
// the card program's window), the settings file path of a product, the running-program check
// and the texts shown in the product list.

#include "card/imfbb/imfbb.h"

#include <filesystem>
#include <optional>
#include <string>

namespace cardsafe {

inline constexpr const char* kAppTitle = "名刺の退避 / 復元";
inline constexpr const char* kMainWindowClass = "CardsafeMain";
inline constexpr const char* kInstanceName = "Cardsafe_MAP";

// Operation numbers of internal-error reports.
inline constexpr int kOpBackup = 5002;
inline constexpr int kOpRestore = 5001;

inline uint32_t releaseOf(const InstallInfo& r) { return r.version >> 16; }
inline bool subEdition(const InstallInfo& r) { return (r.version & 0xF) != 0; }

struct ProductWindow {
    std::string className;
    std::string title;
};
// The main window by which a running card program of the product is found; nullopt when the
// product's release is not supported.
std::optional<ProductWindow> productWindow(const InstallInfo& record);
// The name the product goes by in messages.
std::string messageName(const InstallInfo& record);

// The product's settings file. False (after an internal-error report with `location`) when the
// release precondition of the product's settings file fails.
bool GetProductIniPath(const InstallInfo& record, std::filesystem::path& path, int location);

// The list's copy of a record: the name and label the list shows.
void adjustDisplay(InstallInfo& record);

// Names of products whose card program runs, and of unsupported products.
struct RunningCheck {
    std::string runningNames;
    std::string unsupportedNames;
    bool running = false;
    bool unsupported = false;
};
// True when the product is usable; otherwise its name is added to one of the lists.
bool CheckProductNotRunning(const InstallInfo& record, RunningCheck& check);

// "Cardsafe.ini": [EVACUATION] PATH, the folder of the last backup.
std::filesystem::path cardsafeIni();

} // namespace cardsafe
