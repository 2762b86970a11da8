#pragma once
// Internals of the print output plug-in qvoutprt.

#include "imaging/service/qvgdfile.h"
#include "output/plugins/common/outcore.h"
#include "output/plugins/qvoutprt/qvoutprt.h"
#include "platform/print/print.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::qvoutprt {

inline constexpr int32_t kErrNoFile = 0x20010000;
inline constexpr int32_t kErrCancel = 0x20010001;
inline constexpr int32_t kErrPrinterDc = 0x20010002;
inline constexpr int32_t kErrPrinterOpen = 0x20010003;
inline constexpr int32_t kErrPrinterSize = 0x20010004;
inline constexpr int32_t kErrMemory = 0x20010005;
inline constexpr int32_t kErrStartDoc = 0x20010006;
inline constexpr int32_t kErrStartPage = 0x20010008;
inline constexpr int32_t kErrPrint = 0x2001000A;
inline constexpr int32_t kErrEndDoc = 0x2001000B;
inline constexpr int32_t kErrDeleteDc = 0x2001000C;
inline constexpr int32_t kErrNoPrinter = 0x2001000E;
inline constexpr int32_t kErrFileInfo = 0x20010011;
inline constexpr int32_t kErrRead = 0x20010013;
inline constexpr int32_t kErrRotate = 0x20010019;
inline constexpr int32_t kErrErrorDisplay = 0x2001001B;
inline constexpr int32_t kErrAppName = 0x2001001C;
inline constexpr int32_t kErrLock = 0x2001001D;
inline constexpr int32_t kErrCommand = 0x2001001E;
inline constexpr int32_t kErrModulePath = 0x2001001F;
inline constexpr int32_t kErrVersion = 0x20010020;
inline constexpr int32_t kErrFolder = 0x20010021;
inline constexpr int32_t kErrServiceLoad = 0x20010022;
inline constexpr int32_t kErrServiceOpen = 0x20010023;
inline constexpr int32_t kErrBadValue = 0x20011000;
inline constexpr int32_t kErrNoPages = 0x2001100D;
inline constexpr int32_t kErrSettingsLib = 0x20012000;
inline constexpr int32_t kErrRegKey = 0x20012001;
inline constexpr int32_t kErrRegWrite = 0x20012002;

std::optional<std::string_view> message(int32_t code);

struct PrintEntry {
    HGLOBAL bitmap = 0;
    std::string path;
    int page = 0;
    int rotation = 0;
    int invert = 0;
};

struct PrtSession : kv::outplug::SessionBase {
    PRT_SETTING setting{};
    PRT_MODE mode{};
    std::vector<PrintEntry> files;
    int serviceHandle = 0;
    std::optional<kv::print::PrintDialogResult> dialogResult; // of command 70
    bool optionsDone = false;
    bool cancel = false;
    // Pages of the list. Kept per session: one total shared by every session would let one host's
    // clear list empty another host's print.
    int totalPages = 0;
    kv::outplug::SettingsLibrary zuv;
};

inline constexpr const char* kKeySuffix = "\\output\\qvoutprt";

// The per plug-in state.
struct Shared {
    HMODULE service = 0;
    QvgdFileEntryProc entry = nullptr;
    uint8_t threshold = 210;
};
Shared& shared();

// The modeless progress window, dialog 103 "印刷経過", over the session's owner; its Cancel sets
// the session's cancel flag. Nothing is shown without a display.
class PrintProgress {
public:
    explicit PrintProgress(PrtSession& s);
    ~PrintProgress();
    PrintProgress(const PrintProgress&) = delete;
    PrintProgress& operator=(const PrintProgress&) = delete;
    void page(int counter); // "%dページ目を印刷中"
private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
// Handles the window messages waiting now (the progress window's Cancel).
void pumpMessages();

int execute(PrtSession& s);
int options(PrtSession& s, const OUT_DIALOGPARAM* p);
// Dialog 102 over owner; its check boxes start from and go back to the session's setting.
int settingsDialog(PrtSession& s, HWND owner);

// ---- page placement (prt_layout.cpp) -----------------------------------------------------------------
// Fax widths (and heights) and the columns (rows) they lose.
int faxTrim(int size);

struct Placement {
    bool empty = true;
    int srcX = 0, srcY = 0, srcW = 0, srcH = 0; // in the bitmap, rows from the top
    int dstX = 0, dstY = 0, dstW = 0, dstH = 0; // device dots from the printable corner
};
struct PageGeometry {
    kv::print::Device device;
    int width = 0, height = 0;   // of the bitmap
    int resolution = 200;        // of the bitmap, dpi
    int marginTopMm = 0, marginLeftMm = 0;
    bool fit = false;
};
Placement place(const PageGeometry& g);
// Bands of StretchDIBits: ceil(height / 1000), the last taking the rows the division leaves.
struct Band {
    int srcY, srcH, dstY, dstH;
};
std::vector<Band> bands(const Placement& p);
// Pixels of a 24-bit DIB whose three colour bytes all reach the threshold become white; other
// depths are left alone. False when the DIB is not whole.
bool removeNoise(uint8_t* packed, std::size_t size, uint8_t threshold);

} // namespace kv::qvoutprt
