#pragma once
// q7rmcvbf's window part: putting display bitmaps on the canvas picture box, the cut-out
// confirmation dialog of mode 2, and the scan entry (which shows the suite's scanner options
// dialog). Links the forms runtime; the rest of the library builds without Qt.

#include "card/q7rmcvbf/q7rmcvbf.h"

#include <string>
#include <vector>

namespace kv::ui::forms {
class PictureBox;
}

extern "C" {
// Puts the bitmap of the drawing record on the canvas whose control id the record's window
// field holds; non-zero when drawn.
int32_t PutBitmap(VbfDrawInfo* draw);

// Scans every sheet of the chosen source into a multi-page TIFF in the private temporary
// folder (G4 for line art, uncompressed otherwise) and writes its path, NUL-terminated, into
// path (room for 262 bytes). The device is the one named by [SCANNER] DEVICE of the program INI,
// else the first. With showScreen non-zero the scanner options dialog comes first. 0 scanned,
// 1 cancelled, the scan codes of kv::scan::scanCode otherwise (-15 when the file cannot be
// written).
int16_t vbfScanKvp2(int32_t owner, char* path, int16_t showScreen, const char* productTitle, const char* iniPath,
                    int16_t useTwain, const char* helpFile, int16_t reserved1, int16_t reserved2);
}

namespace vbf {

// vbfScanKvp2's scan; with bothSides the device's duplex source is taken (preselected in the
// options dialog), and kScanNoDuplex is the answer when the device has none or another source
// was chosen in the dialog.
inline constexpr int16_t kScanNoDuplex = -38;
int16_t scanKvp(char* path, int16_t showScreen, const char* iniPath, bool bothSides);
// The first of the sources that reads both sides of a sheet; empty when there is none.
std::string duplexSource(const std::vector<std::string>& sources);

// Control ids of canvases for the drawing record's window field.
int32_t registerCanvas(kv::ui::forms::PictureBox* canvas);
void unregisterCanvas(int32_t id);

// Installs the mode-2 confirmation dialog as the library's cut-out hook.
void installWindowPart();

inline constexpr const char* kCutFormName = "frmCutConfirm";

} // namespace vbf

extern "C" {
// The scanner choice: lists the scanners SANE offers in a modal dialog (the current choice
// selected) and keeps the chosen one for vbfScanKvp2 in this process. 0 chosen or left as it was
// (also after Cancel); -7 no scanner found; -8 the list could not be shown; -1 the scanner access
// failed.
int16_t vbfScanSelect(int32_t owner, const char* productTitle);
}

extern "C" {
// The user's character patterns. Mode 0 registers the character with the cut-out of the 1-bit
// image in the rectangle (image pixels; right and bottom exclusive) after the user confirmed the
// character in a modal dialog "frmUserDic" ("txtChar", "cmdOK", "cmdCancel"): 0 registered, 1
// cancelled, -13 the store could not be read or written (it is left as it was). Mode 1 lists the
// registered patterns ("lstPattern", "cmdDelete", "cmdClose") for deletion: 0, -13 a deletion
// could not be written, or -100 when none is registered. The store is the recognition engine's
// (q7rmcrec::userPatternPath()). -1 on a failure.
int32_t vbfUserDic(int16_t mode, int32_t owner, const VbfImageInfo* info, int32_t left, int32_t top, int32_t right,
                   int32_t bottom, const char* character, const char* caption, const char* helpFile);
}

namespace vbf {
// vbfScanSelect that also keeps the choice in [SCANNER] DEVICE of the program INI file, which
// vbfScanKvp2 reads when no choice was made in this process.
int16_t scanSelect(int32_t owner, const char* productTitle, const char* iniPath);
} // namespace vbf
