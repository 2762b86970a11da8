/*
 * Scans pages to files and builds one document from them; it also hands the scanner choice and the
 * settings dialog on to the scanning companions and keeps the display mode in the registry.
 * ScanRead works in a fixed order: scan, find a free name, copy the paths, create the document,
 * delete the scans, and fill newPath only on success.
 */
#include "desk/Q7rmmscn/q7rmmscn.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/Q7RMTTWN/q7rmttwn.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "companions/Q7RMVSCN/vessascanenv.h"
#include "desk/docfile/imfile.h"
#include "platform/registry/registry.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDspMode = "DSPMODE";

// Keeps the document editing library open for one call.
struct MofedlibOpen {
    // Opens the library on construction; the destructor closes it only if that succeeded.
    bool ok = OpenMofedlib() >= 0;
    ~MofedlibOpen()
    {
        if (ok) CloseMofedlib();
    }
};

} // namespace

CImScan::CImScan(HWND frame) : m_frame(frame) {}

int CImScan::ScanRead(const char* folder, char* newPath)
{
    if (!folder || !*folder || !newPath) return -1;
    std::unique_ptr<char[]> files(new (std::nothrow) char[std::size_t(kVsMaxFiles) * kVsPathSize]());
    if (!files) return -4;
    const int count = VsScanPages(m_frame, files.get());
    auto removeScans = [&]() {
        std::error_code ec;
        for (int i = 0; i < std::max(count, 0); ++i) fs::remove(files.get() + std::size_t(i) * kVsPathSize, ec);
    };
    if (count < 0) return -1;
    if (count == 0) return -9;
    const std::string document = kv::docfile::freeDocumentName(std::string(folder) + "/scan.htm");
    if (document.empty() || document.size() >= 260) {
        removeScans();
        return -1;
    }
    // Each path gets a zero-filled slot of 520 bytes, so path i starts at i * 520, the third one
    // at 1040.
    std::vector<char> list(std::size_t(count) * 520, '\0');
    for (int i = 0; i < count; ++i)
        std::memcpy(list.data() + std::size_t(i) * 520, files.get() + std::size_t(i) * kVsPathSize, kVsPathSize);
    int rc;
    {
        // The inner block closes the library before the scan files are deleted.
        MofedlibOpen open;
        rc = open.ok ? Mof_CreateMof(document.c_str(), list.data(), count, 1) : -1;
    }
    removeScans();
    // Out of memory keeps its own code; other failures become -1.
    if (rc < 0) return rc == -4 ? -4 : -1;
    std::memcpy(newPath, document.c_str(), document.size() + 1);
    return 0;
}

int CImScan::DspSelect()
{
    return TwSelect(m_frame, kTwSelectChooseDefault, "Kelvaraデスクトップ", 0) == kTwSelectDone ? 0 : -1;
}

int CImScan::DspScanEnv()
{
    CVessaScanEnv dialog;
    const int result = dialog.DoModal();
    if (result == -1) return -1;
    return result == IDOK ? 1 : 0;
}

int CImScan::GetTwDspMode()
{
    auto value = kv::registry::readDword(kv::registry::Hive::CurrentUser, kVsViewerKey, kDspMode);
    // A missing value reads as 0, and any non-zero value as 1.
    return value && *value != 0 ? 1 : 0;
}

int CImScan::SetTwDspMode(int on)
{
    return kv::registry::writeDword(kv::registry::Hive::CurrentUser, kVsViewerKey, kDspMode, on ? 1u : 0u) ? 0 : -1;
}
