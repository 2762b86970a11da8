#pragma once
// What the backup and the restore share: the progress window's interface, the destination
// checks, free space, the share-deny test of a database file, attribute resets and the copy
// error box.

#include <cstdint>
#include <filesystem>
#include <string>

namespace cardsafe {

namespace fs = std::filesystem;

// The modeless progress window of a run. The run moves the bar once per member file and asks
// for a cancel request at every file (which lets the window's events through).
class Progress {
public:
    virtual ~Progress() = default;
    // Shows the window with the caption over the owner, which is disabled meanwhile.
    virtual void open(const std::string& caption) = 0;
    virtual void setCaption(const std::string& caption) = 0;
    // Moves the bar to percent (0..100).
    virtual void advanceTo(int percent) = 0;
    virtual int percent() const = 0;
    // Processes pending events, then returns and clears the cancel request.
    virtual bool cancelRequested() = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Waits the given time with the window shown (the bar at 100 stays visible briefly).
    virtual void pause(int milliseconds) = 0;
    virtual void close() = 0;
};

// A progress that shows nothing (a run without windows).
class SilentProgress : public Progress {
public:
    void open(const std::string&) override {}
    void setCaption(const std::string&) override {}
    void advanceTo(int p) override { m_percent = p; }
    int percent() const override { return m_percent; }
    bool cancelRequested() override { return false; }
    void setEnabled(bool) override {}
    void pause(int) override {}
    void close() override {}

private:
    int m_percent = 0;
};

// The percentage text of the progress window: "%d%%", 100 as such, other values modulo 100.
std::string percentText(int value);

// Free space in KB of the file system that holds folder (the nearest existing folder above a
// missing one); 0 for a text that is not an absolute path or when the query fails.
uint64_t GetFreeSpaceKB(const std::string& folder);

// The destination checks; verb is "退避" or "復元". 0 usable, -1 refused (message shown, or the
// user declined to create the folder). acceptFile: an existing file passes too.
int CheckDestinationFolder(const std::string& folder, const char* verb, bool acceptFile);

// One trailing '/' removed (never from "/" itself).
std::string withoutTrailingSlash(std::string folder);
// Number of characters of a UTF-8 text.
std::size_t characterCount(const std::string& text);

// Opening a database file while denying others: the card programs keep their database open
// (shared), so a file somebody has open is "in use".
enum class ShareResult { Ok, InUse, Failed };
ShareResult testDenyRead(const fs::path& file, int& error);

// The database's read-only mark set for the run and reset afterwards.
void resetAttributes(const fs::path& file);

// The program's box for a failed copy (errno value).
void showCopyError(int error);
void showConversionError();

// Deletes every file of folder (read-only marks cleared first) and the folder.
void removeFolderWithFiles(const fs::path& folder);

} // namespace cardsafe
