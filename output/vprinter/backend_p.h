#pragma once
// The back end's one job: state shared by the page, output and delivery code. Private.

#include "platform/fileops/fileops.h"

#include <vector>
#include "output/vprinter/jobsettings.h"
#include "output/vprinter/pagebands.h"

#include <string>

namespace kv::vprinter {

// State flags of the job.
inline constexpr unsigned kDocOpen = 0x1, kDocEnded = 0x2, kDocAborted = 0x4, kPageOpen = 0x10,
                          kPageEnded = 0x20, kBandWritten = 0x40;
inline constexpr unsigned kJobFailed = 0x8;

// Error boxes, by their bit.
inline constexpr unsigned kBoxLibrary = 0x1, kBoxDelete = 0x2, kBoxOutput = 0x10, kBoxConvert = 0x20,
                          kBoxConvertNoOutput = 0x40, kBoxMemory = 0x100, kBoxFile = 0x8000, kBoxAbort = 0x200,
                          kBoxHelper = 0x1000;

// The settings library, loaded for one entry call and released when this goes.
class SettingsLibraryLoad {
public:
    SettingsLibraryLoad();
    ~SettingsLibraryLoad();
    SettingsLibraryLoad(const SettingsLibraryLoad&) = delete;
    SettingsLibraryLoad& operator=(const SettingsLibraryLoad&) = delete;
    bool ok() const { return m_lib.complete(); }
    const SettingsLibrary& lib() const { return m_lib; }

private:
    HMODULE m_module = 0;
    SettingsLibrary m_lib;
};

// The image-file service session.
struct Service {
    HMODULE module = 0;
    QvgdFileEntryProc entry = nullptr;
    int session = 0;
    const IMG_FORMATDESC* formats = nullptr;
    int formatCount = 0;
    // Opens from the component folder; the number of formats, or 0 on failure.
    int open(const std::string& componentFolder, HWND owner);
    void close();
    const IMG_FORMATDESC* find(int formatId) const;
    // Command 8 with page entries (path + page 1, or one in-memory DIB); files written, or -1.
    // A DIB is saved without waiting for the disk: the caller syncs the file before relying on it.
    int save(const std::string& basePath, const std::vector<std::string>& paths, HGLOBAL dib,
             const IMG_FORMATDESC& format);
};

struct Job {
    JobSettings s;
    HWND owner = 0;
    unsigned state = 0;
    unsigned errors = 0;
    long long helperStatus = 0;
    unsigned shownBoxes = 0;
    PageAssembly page;
    Service service;
    // The page files of the job, held while it runs: a job killed in the middle leaves them unheld
    // and the next job in that folder removes them.
    std::vector<kv::fileops::WorkFileLock> pageHolds;
};

Job& job();

// The first box of `bits`, in the table's order, not shown yet in this document.
void showBox(unsigned bits, int systemError = 0, const std::string& detail = {});
// The helper window's reply, ORed into the helper status; -1 (and nothing ORed) without a helper.
long long sendHelper(UINT msg, LPARAM lParam);
bool helperPresent();

} // namespace kv::vprinter
