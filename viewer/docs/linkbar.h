#pragma once
// The linked-application bar apart from its windows: which output functions of the application
// link get a button (and with what), where the buttons lie, which pop-up menu items are greyed,
// and the hand-over of the page shown to a button's function (CKvViewOutputs::BarHandOver).

#include "platform/base/wintypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvview {

// Kind codes of the output functions.
inline constexpr int32_t kBarPrint = 256, kBarOcr = 512, kBarFax = 1024, kBarMail = 2048, kBarProgram = 4096,
                         kBarScrap = 8192, kBarCard = 0x8000;

// One button: the entry as the application link gives it; kind 0 is a blank button (a kind the
// bar does not know).
struct BarEntry {
    int32_t kind = 0;
    int32_t format = 0;
    std::string path, name;
    uint32_t icon = 0;       // the application link's icon handle (0 none): program entries, or
                             // the program path's icon of a FAX or mail entry
    int iconResource = 0;    // the program's own icon (143 print, 142 OCR, ...) when icon is 0
    int reflect = 0, convert = 0;
};

// The application link's output-function list, handed in.
struct BarSource {
    std::function<short()> count;                         // -1: no valid list
    std::function<void()> restoreDefaults;                // writes the default list
    std::function<bool(short index, BarEntry& entry)> read; // false when the entry cannot be read
    std::function<bool(const std::string& path)> fileExists;
    std::function<uint32_t(const std::string& path)> programIcon; // the file's first icon, 0 none
};

// The main window's output checks (CMainFrame::OnCreate).
struct OutputFlags {
    bool fax = false, mail = false, ocr = false, card = false;
};

// CKvessaAppChildView::BuildEntries: the buttons in list order, or nothing when the list holds no
// entry (the bar stays empty and keeps its layout). Without a valid list the default list is
// written and five entries are read. An entry that cannot be read gets no button.
std::optional<std::vector<BarEntry>> buildBarEntries(const BarSource& source, const OutputFlags& flags);

// CKvessaAppChildView::LayoutEntries: button i of the list in a client area `width` wide, scrolled
// down by scrollY; and the scroll height of `count` buttons.
inline constexpr int kBarButtonSize = 40, kBarPitch = 44, kBarTop = 4;
RECT barButtonRect(int index, int width, int scrollY);
inline int barScrollHeight(int count) { return kBarPitch * count + kBarTop; }

// The pop-up menu's grey mask for a button (bit 1 add, 2 remove, 4 change, 8 settings); -1 when a
// button of its kind has no menu. The bar's background uses 6.
int barGreyMask(int32_t kind);
// The button's tool tip.
std::string barToolTip(const BarEntry& entry);
// AppIndexOf: among the buttons up to and including `index`, the number of program buttons less
// one; -1 for an index outside the list.
int barProgramIndex(const std::vector<BarEntry>& entries, int index);

} // namespace kvview
