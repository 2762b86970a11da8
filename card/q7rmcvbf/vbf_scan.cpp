// vbfScanKvp2: the card program's scan, over platform/scan.

#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "card/q7rmcvbf/vbf_scanselect_p.h"

#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/tifcore.h"
#include "platform/memory/dib.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/scan/scan.h"
#include "platform/scan/scandialog.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

// Scans cards into a multi-page TIFF in the temporary folder and lets the user pick the scanner.
// The pick is kept in one string for the whole process, which the selection writes and the scan
// reads before it looks in the INI. A scan opens a session, settles and applies the options, then
// appends pages one by one as they arrive to a work file that gets its .TIF name only once the
// scan has succeeded. The C entry points are thin wrappers over the functions in namespace vbf.
constexpr int16_t kWriteFailed = -15;

// The scanner vbfScanSelect chose in this process.
std::string& chosenDevice()
{
    // A function-local static lives until the process ends, and the returned reference lets
    // scanSelect assign to it. Empty means that nothing has been chosen yet.
    static std::string name;
    return name;
}

// A page of the scan as the TIFF core's DIB: top-down rows as scanned.
kv::tif::DibPage dibOf(const kv::scan::Page& p)
{
    kv::tif::DibPage d;
    d.header.biSize = sizeof(BITMAPINFOHEADER);
    d.header.biWidth = p.width;
    // A negative height marks the DIB as top-down, so the scanned rows need no reversing.
    d.header.biHeight = -p.height;
    d.header.biPlanes = 1;
    d.header.biBitCount = WORD(p.bits);
    d.header.biSizeImage = DWORD(p.rows.size());
    d.header.biXPelsPerMeter = d.header.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(p.dpi > 0 ? p.dpi : 400);
    if (p.bits == 1) {
        // Index 0 is white and index 1 black, so a set bit is a dark dot.
        d.palette = {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}};
    } else if (p.bits == 8) {
        // Grey with 0 black: the grey ramp.
        for (int i = 0; i < 256; ++i)
            d.palette.push_back(RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0});
        d.header.biClrUsed = 256;
    }
    d.bits = p.rows;
    return d;
}

} // namespace

extern "C" int16_t vbfScanKvp2(int32_t, char* path, int16_t showScreen, const char*, const char* iniPath, int16_t,
                               const char*, int16_t, int16_t)
{
    return vbf::scanKvp(path, showScreen, iniPath, false);
}

namespace vbf {

// Returns the first source that counts as two-sided, or an empty string if none does. The names
// are put into a temporary Capabilities only to reuse its duplex() test.
std::string duplexSource(const std::vector<std::string>& sources)
{
    kv::scan::Capabilities caps;
    caps.sources = sources;
    for (const std::string& s : sources)
        if (caps.duplex(s))
            return s;
    return {};
}

int16_t scanKvp(char* path, int16_t showScreen, const char* iniPath, bool bothSides)
{
    if (!path)
        return -37;
    // Emptied first, so each failure after this point leaves the caller an empty string and not an
    // old path.
    path[0] = '\0';
    // The scanner chosen in this process comes first, then the one the program INI names.
    const std::string device = !chosenDevice().empty() ? chosenDevice()
                               : iniPath && *iniPath ? kv::profile::readString(iniPath, "SCANNER", "DEVICE", "")
                                                     : std::string();
    kv::scan::Session session;
    kv::scan::Status st = device.empty() ? kv::scan::Status::NoDevice : session.open(device);
    // A remembered scanner that cannot be opened is not fatal: the session is then opened without
    // a name.
    if (st != kv::scan::Status::Good)
        st = session.open();
    if (st != kv::scan::Status::Good)
        return int16_t(kv::scan::scanCode(st));
    const kv::scan::Capabilities caps = session.capabilities();
    kv::scan::Options options;
    // Two sides take the pages of a source that reads both faces of each sheet: a one-sided
    // source would give the next card's face as this card's back.
    options.source = bothSides ? duplexSource(caps.sources)
                               : caps.sources.empty() ? std::string() : caps.sources.front();
    if (bothSides && options.source.empty())
        return kScanNoDuplex;
    options.mode = kv::scan::Mode::LineArt;
    options.dpi = 400;
    if (showScreen && !kv::scan::showScanOptions(caps, options))
        return 1;
    // Tested again because the options screen is handed the options and may have changed the
    // source.
    if (bothSides && !caps.duplex(options.source))
        return kScanNoDuplex;
    if ((st = session.apply(options)) != kv::scan::Status::Good)
        return int16_t(kv::scan::scanCode(st));

    const std::filesystem::path folder = kv::paths::tempDir();
    if (folder.empty())
        return kWriteFailed;
    // The pages go to a uniquely created file without extension; the .TIF name appears only after
    // a complete scan.
    std::string work = (folder / "~KVSCANXXXXXX").string();
    const int fd = ::mkstemp(work.data());
    if (fd < 0)
        return kWriteFailed;
    ::close(fd);
    const std::string target = work + ".TIF";
    int pages = 0;
    bool writeFailed = false;
    // Runs for each page delivered. Page numbers start at 1, so with pages still 0 the first goes
    // in as page 1; the count rises only after a successful save. Returning false ends the scan.
    st = session.scan([&](kv::scan::Page&& page) {
        if (page.dpi == 0)
            page.dpi = options.dpi;
        // Only 1-bit pages get MMR, a bilevel coding; grey and colour pages are stored
        // uncompressed.
        const int choice = page.bits == 1 ? IMG_COMP_MMR : IMG_COMP_NONE;
        if (kv::tif::savePage(work, pages + 1, dibOf(page), choice, {})) {
            writeFailed = true;
            return false;
        }
        ++pages;
        return true;
    });
    std::error_code ec;
    if (writeFailed || st != kv::scan::Status::Good || pages == 0) {
        std::filesystem::remove(work, ec);
        // The write error is reported ahead of the scan status, which may merely reflect that the
        // callback stopped the scan.
        if (writeFailed)
            return kWriteFailed;
        // A scan that ended well but delivered no page has its own code, -35.
        return st == kv::scan::Status::Good ? -35 : int16_t(kv::scan::scanCode(st));
    }
    std::filesystem::rename(work, target, ec);
    // With the terminating zero the longest path accepted takes 262 bytes, so the caller's buffer
    // must have at least that many. Both names are removed because the file may be under either,
    // depending on whether the rename took place.
    if (ec || target.size() > 261) {
        std::filesystem::remove(work, ec);
        std::filesystem::remove(target, ec);
        return kWriteFailed;
    }
    std::memcpy(path, target.c_str(), target.size() + 1);
    return 0;
}

int16_t scanSelect(int32_t, const char* productTitle, const char* iniPath)
{
    std::vector<kv::scan::Device> found;
    const kv::scan::Status st = kv::scan::devices(found);
    if (st == kv::scan::Status::NoDevice || (st == kv::scan::Status::Good && found.empty()))
        return -7;
    if (st != kv::scan::Status::Good)
        return -1;
    std::string current = chosenDevice();
    if (current.empty() && iniPath && *iniPath)
        current = kv::profile::readString(iniPath, "SCANNER", "DEVICE", "");
    // Labels are in the same order as found, so the index the dialog gives back can be used
    // directly on found.
    std::vector<std::string> labels;
    // Stays 0, the first scanner, when the current one is not among those found.
    int selected = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const kv::scan::Device& d = found[i];
        labels.push_back(d.vendor + " " + d.model + " (" + d.name + ")");
        if (d.name == current)
            selected = int(i);
    }
    int chosen = selected;
    try {
        // Cancelling also returns 0 and leaves the earlier choice untouched.
        if (!chooseScanner(productTitle ? productTitle : "", labels, chosen))
            return 0;
    } catch (...) {
        return -8;
    }
    if (chosen < 0 || size_t(chosen) >= found.size())
        return 0;
    chosenDevice() = found[size_t(chosen)].name;
    // The result is ignored on purpose: the choice already holds for this process even if the INI
    // cannot be written.
    if (iniPath && *iniPath)
        (void)kv::profile::writeString(iniPath, "SCANNER", "DEVICE", chosenDevice());
    return 0;
}

} // namespace vbf

extern "C" int16_t vbfScanSelect(int32_t owner, const char* productTitle)
{
    try {
        // Without an INI path the choice is neither read from nor saved to a file and lasts only
        // as long as the process.
        return vbf::scanSelect(owner, productTitle, nullptr);
    } catch (...) {
        return -1;
    }
}
