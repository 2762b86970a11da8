#pragma once
// Q7RMVSCN, the family's scanning library (stand-in): scans every page the default scanner gives
// into image files, one file per page side, and keeps the scan settings that its settings dialog
// CVessaScanEnv (vessascanenv.h) edits. The family binds the scan by ordinal (101 VsScanPages);
// programs of this tree link it by name.
//
// The scan:
// - The device is the suite's default scanner (platform/scan/defaultscanner.h; chosen with
//   Q7RMTTWN), else the first SANE offers when none was chosen.
// - Mode, resolution, source, area and file format come from the settings below. When the
//   viewer's DSPMODE is set (exists and is not 0) the suite's scanner options dialog comes first,
//   filled from those settings and the device's capabilities; its choices hold for this scan,
//   and Cancel ends it with no file made.
// - Files are made exclusively in the private temporary folder, named "~VSC" + six characters +
//   the format's extension (".TIF", ".BMP", ".JPG", ".PNG"); the caller owns them. Line art is
//   written as 1 bit per pixel (TIFF, BMP or PNG; a JPEG choice writes TIFF for line art).
// - At most kVsMaxFiles files: the scan stops at that many sides.
// - Duplex sources give front, back, front, back... . With the viewer's FACESORT other than 1
//   (also when missing: the viewer's menu shows the check mark then) the files are listed by face,
//   all fronts in order, then all backs; with FACESORT 1 in the order scanned.
// - A failure after some pages keeps the pages scanned: they are listed and counted, and the
//   failure is shown in a message box. A failure before the first page lists nothing, and the
//   result is negative: the scan codes of kv::scan::scanCode (-31 to -37), or kVsWriteFailed when
//   a file cannot be written.
//
// Settings (HKEY_CURRENT_USER kVsSettingsKey; a missing or unreadable value takes its default):
//   "Mode" DWORD        0 line art (default), 1 grey, 2 colour
//   "Resolution" DWORD  dots per inch, 50 to 1200; default 200
//   "Source" SZ         the SANE source name; empty (default): the device's first source
//   "Area" DWORD        0 the whole bed (default), 1 the rectangle below
//   "Left", "Top", "Width", "Height" DWORD   the rectangle in tenths of a millimetre
//   "FileFormat" DWORD  0 TIFF (default), 1 BMP, 2 JPEG, 3 PNG
// DSPMODE and FACESORT are DWORD values of the viewer's default settings key, kVsViewerKey.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

#define Q7RMVSCN_API __attribute__((visibility("default")))

inline constexpr const char* kVsSettingsKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\VessaScan";
inline constexpr const char* kVsViewerKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\KvView";

// The caller's buffer: kVsMaxFiles paths of kVsPathSize bytes each, zero-terminated.
inline constexpr int kVsMaxFiles = 1000;
inline constexpr std::size_t kVsPathSize = 260;
inline constexpr int kVsWriteFailed = -15;
inline constexpr int kVsBadArgument = -16;

extern "C" {
// Ordinal 101: scans into files and writes their paths into buffer (kVsMaxFiles * kVsPathSize
// bytes, zeroed by the caller) in the order above. The number of files made, 0 when cancelled,
// negative on failure. The frame is the owner of the windows shown.
Q7RMVSCN_API int VsScanPages(HWND frame, char* buffer);
}

namespace vscn {

enum class FileFormat { Tiff = 0, Bmp = 1, Jpeg = 2, Png = 3 };

struct ScanEnv {
    int mode = 0;          // 0 line art, 1 grey, 2 colour
    int resolution = 200;
    std::string source;
    bool area = false;     // false: the whole bed
    int left = 0, top = 0, width = 0, height = 0; // tenths of a millimetre
    FileFormat format = FileFormat::Tiff;
    bool operator==(const ScanEnv&) const = default;
};

inline constexpr int kMinResolution = 50;
inline constexpr int kMaxResolution = 1200;

Q7RMVSCN_API ScanEnv loadScanEnv();
// False when the store cannot be written.
Q7RMVSCN_API bool saveScanEnv(const ScanEnv& env);

} // namespace vscn
