#pragma once
// The client's start-up and shutdown spine: its INI settings, the per-process work folder, the
// start state with its batch run, and what the close writes (settings, error log, result file).
//
// Files that belong in the program's folder (the INI, the host list, the error log, the result
// file of a rejected start, bare local names) are in the per-user config folder; the INI holds
// the last host's password scrambled, or only a mark when the desktop's secret store keeps it,
// and is kept at mode 0600.

#include "ftp/client/batch.h"
#include "ftp/client/cmdfile.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvftp {

struct HostSlot {
    std::string name, address, folder, user, password, port = "21", download, httpd;
    int number = 0;
    int timeIndex = 23;
};

struct ClientSettings {
    int top = 80, left = 80, width = 620, height = 420, split = 170, vsplit = 55, view = 0;
    int nameWidth = 130, sizeWidth = 60, typeWidth = 105, dateWidth = 120;
    int tavrin = 1, autoConnect = 0, trans = 0, timeDiff = 23, logDsp = 0;
    std::string email;
    int position = 1, msgDLoad = 1, msgULoad = 1, timeOut = 1, timer = 300;
    std::string asciiSend = kDefaultAsciiPatterns;
    int memDialog = 1;
    // 1: uploads take the active-mode component (the server connects back to us); 0, the
    // default: they go passive on the interactive connection, which works behind NAT.
    int activeUpload = 0;
    // Whether the file held a window place ([Pos] Top): a first start has none and opens at a
    // size of its own, centred on the screen.
    bool placeSaved = true;
    HostSlot hst;    // [Hst] with [Usr] Name/Pass
    HostSlot image;  // [Image] iTitle/iPath/iNum
    HostSlot mail;   // [Mail] mTitle/mPath/mNum
    // The folders the person last chose in the save and open dialogs, kept in the environment,
    // not in the INI file; empty while none was chosen (the dialogs then start in the host's
    // download folder).
    std::string downPath, upPath;

    void read(const std::filesystem::path& ini);
    // Writes every key; with `position` 0 the window geometry, splitters and column widths are
    // left as the file holds them.
    bool write(const std::filesystem::path& ini) const;
};

// The two remembered dialog folders, HKCU "Software\Ostrel\TavrinFTP\env" DownPath/UpPath; a
// missing key or value reads as the process's current folder, and is written back so at the end.
// That folder is only where the program was started from: DWORD DownPathChosen/UpPathChosen = 1
// marks a value the person chose in a dialog, which is the only one the dialogs start in.
struct Environment {
    std::string downPath, upPath;
    bool downChosen = false, upChosen = false;
    void read();
    void write() const;
};

// The work folder "~Qv_Ftp<n>" in the private temp folder, held by a lock for the process's life.
class WorkFolder {
public:
    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Removes the work folders that no live instance holds, then takes the first free number.
    bool create(const std::filesystem::path& temp, bool cleanUp);
    // Deletes the folder with its contents and lets the lock go.
    void remove();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    int m_lock = -1;
};

// Runs the client without its main window: the start arguments' checks, the batch of "/c" and
// "/c+" and the close. Returns the exit code: 1 when the result file says "NG", else 0.
// `mainWindow`, when given, runs the main window of an interactive start (no arguments) and of
// the registration starts ("/d", "/d+", "/dm") on the settings read, before they are written
// back; the window records the outcome of a registration start. A `secondInstance` leaves the
// work folders of earlier runs alone.
using MainWindowRun = std::function<void(ClientSettings&, const std::filesystem::path& workFolder,
                                         StartArguments& arguments, BatchOutcome& outcome)>;
int runHeadless(const std::vector<std::string>& args, const std::filesystem::path& home,
                const std::filesystem::path& programFile, const BatchSettings& base,
                const MainWindowRun& mainWindow = {}, bool secondInstance = false);

} // namespace qvftp
