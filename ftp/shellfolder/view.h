#pragma once
// The folder view (CFtpShellView): the file list of one FTP folder inside its browser's window,
// with its menu, status text, toolbar band, keys, renaming, deletion and dragging out.
//
// The list control reports to the view window as a Windows list view does, with WM_NOTIFY from
// control 2000 carrying an FtpListNotify: the list sends its own clicks, keys, drags and label
// edits that way, and a browser (or a test host) may send them too.

#include "ftp/shellfolder/kvraftp.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr int kFtpListId = 2000;

// List-view notification codes.
inline constexpr int NM_RCLICK = -5;
inline constexpr int NM_SETFOCUS = -7;
inline constexpr int NM_KILLFOCUS = -8;
inline constexpr int LVN_BEGINLABELEDIT = -105;
inline constexpr int LVN_ENDLABELEDIT = -106;
inline constexpr int LVN_COLUMNCLICK = -108;
inline constexpr int LVN_BEGINDRAG = -109;
inline constexpr int LVN_ITEMACTIVATE = -114;
inline constexpr int LVN_KEYDOWN = -155;
inline constexpr int HDN_ITEMCHANGED = -320;

struct FtpListNotify {
    int code = 0;
    int item = -1;        // row
    int column = -1;      // column clicked
    UINT key = 0;         // LVN_KEYDOWN: the virtual key
    const char* text = nullptr;   // LVN_ENDLABELEDIT: the new text, null when cancelled
};

namespace kvraftp {

// The per-user display settings of the view: four column widths, a kept value, the toolbar flag.
struct DisplaySettings {
    std::array<int32_t, 4> widths{150, 150, 150, 150};
    int32_t kept = 1;
    int32_t toolbar = 0;
};
DisplaySettings& displaySettings();
void ReadDisplaySettings();
void WriteDisplaySettings();

// A new view of the folder with the caller's single reference, or null.
IShellView* newShellView(IShellFolder* folder, LPCITEMIDLIST list);

// The list's rows as shown, one text per column separated by tabs (tests and the host's grab).
std::string viewRowsText(IShellView* view);
// Selects rows by index (the others are cleared), as the user's clicks do.
void selectViewRows(IShellView* view, const std::vector<int>& rows);

// The cell texts of a file row: size and the date moved by the host's time difference.
std::string sizeCellText(const std::string& name, uint64_t size);

} // namespace kvraftp
