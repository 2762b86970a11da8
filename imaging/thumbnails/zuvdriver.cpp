// One print job on the virtual printer, from the requester's side (see zuvdriver.h).
#include "imaging/thumbnails/zuvdriver.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "output/vprinter/q7kvchg.h"
#include "platform/base/log.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace kv::zuvdriver {

namespace {

// Turns one document into page image files: it claims the printer, writes the job's settings into
// the shared ini, runs the driver and collects the names of the pages made. A PDF goes to the
// driver as it is; an office document is first converted to PDF by LibreOffice in a private
// folder. The ini carries data both ways, since the settings go out through it and the page count
// comes back in its Result key, so the request lock is held from before the first key is written
// until the job returns. One deadline covers conversion, printing and the wait for the result.
constexpr const char* kLog = "zuvdriver";
constexpr int kPollMs = 100;
constexpr const char* kConverter = "soffice";

// Documents LibreOffice's writer and spreadsheet open (the packages the suite installs).
constexpr const char* kOfficeExtensions[] = {"doc", "docx", "docm", "dot", "dotx", "odt", "ott", "fodt", "rtf",
                                             "txt", "wpd", "wps", "sxw", "xls", "xlsx", "xlsm", "xlt", "xltx",
                                             "ods", "ots", "fods", "csv", "sxc"};

// Reads a fixed-size character field that may fill its whole array without a terminating null.
std::string field(const char* p, std::size_t size)
{
    return std::string(p, strnlen(p, size));
}

// The folder part is dropped first, so a dot in a folder name is never taken for an extension.
// "a.tar.gz" gives "gz"; a name without a dot, or ending in one, gives an empty string.
std::string lastExtension(const std::string& path)
{
    const std::string name = kv::paths::fileName(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Lengths are compared first, which keeps std::equal from reading past the end of b. The casts
// matter because tolower is undefined for negative char values, as UTF-8 bytes can be.
bool equalsIgnoringCase(const std::string& a, const char* b)
{
    return a.size() == std::strlen(b) &&
           std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

bool isPdf(const std::string& path)
{
    return equalsIgnoringCase(lastExtension(path), "pdf");
}

bool isOffice(const std::string& path)
{
    const std::string ext = lastExtension(path);
    for (const char* e : kOfficeExtensions)
        if (equalsIgnoringCase(ext, e))
            return true;
    return false;
}

// A registry value of a component's HKCU key through the settings store.
bool readValue(int component, const char* name, int32_t type, void* buffer, int32_t size)
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(component, HKEY_CURRENT_USER, key) != 0)
        return false;
    ZUV_REGINF r{name, type, buffer, size};
    return kv::zuvreg::getRegData(&r, key, HKEY_CURRENT_USER) == 0;
}

// Zero, a day or more, or an unreadable value falls back to the default. The upper bound also
// keeps the product within int: 86399 s gives 86,399,000 ms.
int waitSetting()
{
    uint32_t seconds = 0;
    if (readValue(kZuvVirtualPrinter, "DriverWaitSeconds", 4, &seconds, 4) && seconds > 0 && seconds < 86400)
        return int(seconds) * 1000;
    return kDefaultWaitSeconds * 1000;
}

// The virtual printer's driver: the installed program of component 6 ("kviwrt" beside the
// libraries, or the program an installer named).
std::string defaultDriver()
{
    char path[260] = {};
    return kv::zuvreg::getExePath(kZuvVirtualPrinter, path) == 0 ? std::string(path) : std::string();
}

std::string defaultIniFolder()
{
    char folder[260] = {};
    if (kv::zuvreg::getDirPath(kZuvVirtualPrinter, folder) != 0)
        return {};
    return folder;
}

// The printer's helper still has jobs that the printing system spooled to it.
bool helperHasJobs()
{
    std::error_code ec;
    const fs::path temp = kv::paths::tempDir();
    if (temp.empty())
        return false;
    // An error while listing ends the loop and counts as no jobs. The search with rfind at
    // position 0 is a prefix test on the file name.
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("kviwrt-job-", 0) == 0)
            return true;
    return false;
}

void busyNotice(const Options& o)
{
    if (o.showBusy)
        kv::ui::messageBox(kBusyText, kCaption, MB_OK | MB_ICONEXCLAMATION);
    kv::log::info(kLog, "virtual printer busy or missing");
}

// The request lock beside kviwrt.ini, released on every way out.
struct RequestLock {
    int token = -1;
    ~RequestLock() { Kviwrt_UnlockRequest(token); }
};

// A private work folder (LibreOffice's profile and its PDF), removed on every way out.
struct WorkFolder {
    fs::path path;
    // mkdtemp replaces the X characters in the pattern itself, so the string must be writable. The
    // member path is set only on success, so after a failure the destructor has nothing to remove.
    bool make()
    {
        const fs::path temp = kv::paths::tempDir();
        if (temp.empty())
            return false;
        std::string pattern = (temp / "kvdrv-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return false;
        path = pattern;
        return true;
    }
    ~WorkFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

enum class Wait { Ended, Cancelled, TimedOut };

// Waits for a program to end, pumping the caller's messages and asking its cancel test.
Wait waitFor(kv::process::Process& p, const Options& o, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (p.wait(kPollMs, o.pump, kPollMs))
            return Wait::Ended;
        if (o.cancelled && o.cancelled())
            return Wait::Cancelled;
        if (std::chrono::steady_clock::now() >= deadline)
            return Wait::TimedOut;
    }
}

bool writeKey(const fs::path& ini, const char* section, const char* key, const std::string& value)
{
    return bool(kv::profile::writeString(ini, section, key, value));
}

} // namespace

// Takes resolution and colour from the stored DEVMODE bytes, two little-endian 16-bit values at
// offsets 58 and 60, hence the minimum of 62 bytes. Bytes 58 02 give 0x0258 = 600 dpi; FC FF gives
// -4, which is out of range and leaves the default dpi. Only a colour value of 1 means monochrome,
// so 0 counts as colour.
JobQuality jobQualityFrom(const uint8_t* devmode, std::size_t size)
{
    JobQuality q;
    if (!devmode || size < 62)
        return q;
    const int quality = int16_t(devmode[58] | devmode[59] << 8);
    const int colour = int16_t(devmode[60] | devmode[61] << 8);
    // A negative print quality is a Windows draft/high keyword, not a resolution.
    if (quality >= 50 && quality <= 1200)
        q.dpi = quality;
    q.colour = colour != 1;
    q.stored = true;
    return q;
}

// The size is stored as a value of its own and read first to size the buffer. A missing, zero or
// over-large size, or unreadable data, yields the default quality.
JobQuality jobQuality()
{
    uint32_t size = 0;
    if (!readValue(kZuvDesk, "DEVMODESIZE", 4, &size, 4) || size == 0 || size > 65536)
        return {};
    std::vector<uint8_t> data(size);
    if (!readValue(kZuvDesk, "DEVMODEDATA", 3, data.data(), int32_t(size)))
        return {};
    return jobQualityFrom(data.data(), data.size());
}

// Judges by extension and by the converter being installed; it does not check that the file
// exists. callImageDriver applies the same test, so the two must change together.
bool printable(const std::string& path)
{
    if (isPdf(path))
        return true;
    return isOffice(path) && !kv::process::findProgram(kConverter).empty();
}

// Builds the full path of one page. Folder "/out", name "scan", start 1, digits 4, index 2 and
// extension "bmp" give "/out/scan_0003.bmp". Without serial the index is ignored and each page
// gets the same name.
std::string pageFileName(const std::string& folder, const std::string& name, bool serial, int start, int digits,
                         int index, const std::string& extension)
{
    std::string out = folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    if (serial) {
        // Added as long long so that a large start plus the index cannot overflow int.
        std::string number = std::to_string(static_cast<long long>(start) + index);
        // A negative digits value would become a huge width once converted to size_t. Numbers
        // longer than the width are kept whole, never cut.
        const std::size_t width = std::size_t(std::clamp(digits, 0, 32));
        if (number.size() < width)
            number.insert(0, width - number.size(), '0');
        out += '_' + number;
    }
    return out + '.' + extension;
}

// Returns 0 on success, -1 on failure, -4 when the page list is too large or cannot be allocated,
// -9 when busy, cancelled, timed out or without pages, and o.notPrintable for a document that
// cannot be converted. The request's files and fileCount are written only on success; the array
// comes from new[] and passes to the request's holder.
short callImageDriver(ZUV_DRIVERREQ* request, const Options& options)
{
    if (!request)
        return -1;
    // The caller's windows stay alive through the waits (seconds, a minute for an office file),
    // under the wait cursor, when it brings no message step of its own.
    Options o = options;
    if (!o.pump)
        o.pump = [] { kv::ui::pumpEvents(); };
    const std::string source = field(request->sourcePath, sizeof request->sourcePath);
    const std::string output = field(request->outputFolder, sizeof request->outputFolder);
    if (source.empty() || output.empty())
        return -1;
    const std::string driver = defaultDriver();
    const std::string iniFolder = defaultIniFolder();

    // Busy test: the driver missing, another requester's job, or spooled jobs at the helper.
    RequestLock lock;
    // The lock is tried only once folder and driver are known, and the helper's jobs are looked
    // for only while the lock is held.
    if (iniFolder.empty() || driver.empty() ||
        (lock.token = Kviwrt_LockRequest(iniFolder.c_str(), 0)) < 0 || helperHasJobs()) {
        busyNotice(o);
        return -9;
    }
    const kv::ui::BusyCursor busy;

    // What the driver prints: the PDF itself, or LibreOffice's PDF of the document.
    const bool pdf = isPdf(source);
    if (!pdf && (!isOffice(source) || kv::process::findProgram(kConverter).empty()))
        return o.notPrintable;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return -1;

    const JobQuality quality = jobQuality();
    const int formatId = request->formatId == 0 ? 20 : request->formatId;
    // Only the last extension goes: "report.v2.docx" becomes "report.v2". The stem names both the
    // output pages and the PDF expected from LibreOffice.
    std::string stem = kv::paths::fileName(source);
    if (const auto dot = stem.rfind('.'); dot != std::string::npos)
        stem.erase(dot);
    const fs::path ini = fs::path(iniFolder) / kKviwrtIniName;
    // Result is set to -9, the mark for "not finished", before the driver starts. Without it the
    // count left by an earlier job would be taken for this one's.
    const std::pair<const char*, std::string> keys[] = {
        {"increment", "1"},
        {"keta", "4"},
        {"OutFolder", output},
        {"overwrite", "1"},
        {"QvgdTypeID", std::to_string(formatId)},
        {"save_seq", "1"},
        {"start_num", "1"},
        {"OutName", stem},
        {"MOPgnID", "0"},
        {"TempFolder", kv::paths::tempDir().string()},
        {"Result", "-9"},
    };
    bool written = writeKey(ini, "DlgFlag", "DlgFlag", "1");
    for (const auto& [key, value] : keys)
        written = written && writeKey(ini, "Direct", key, value);
    if (!written) {
        kv::log::warning(kLog, "cannot write the job keys into " + ini.string());
        return -1;
    }

    // A waitMs of 0 is honoured as an immediate deadline; only a negative value asks for the
    // stored setting. The time is shared: with 60 s, a conversion of 40 s leaves 20 s for
    // printing.
    const int waitMs = o.waitMs >= 0 ? o.waitMs : waitSetting();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Declared at function level because the driver reads the converted PDF from this folder;
    // inside the block below it would be deleted before printing.
    WorkFolder work;
    std::string printed = source;
    if (!pdf) {
        if (!work.make())
            return -1;
        // With a profile of its own, the conversion does not get handed to a LibreOffice the user
        // already has open.
        const fs::path profileDir = work.path / "profile";
        const fs::path outDir = work.path / "pdf";
        fs::create_directories(outDir, ec);
        kv::process::StartOptions so;
        so.stdoutPath = "/dev/null";
        so.stderrPath = "/dev/null";
        auto started = kv::process::start({kConverter, "--headless", "--norestore", "--nolockcheck",
                                           "-env:UserInstallation=file://" + profileDir.string(), "--convert-to",
                                           "pdf", "--outdir", outDir.string(), source},
                                          so);
        if (!started)
            return o.notPrintable;
        const Wait w = waitFor(*started, o, deadline);
        if (w != Wait::Ended) {
            started->terminate(1000);
            kv::log::info(kLog, w == Wait::Cancelled ? "conversion cancelled" : "conversion timed out");
            return -9;
        }
        printed = (outDir / (stem + ".pdf")).string();
        // The exit status alone is not enough, since LibreOffice can end with 0 without having
        // written a PDF.
        if (started->exitCode() != 0 || !fs::is_regular_file(printed, ec)) {
            kv::log::warning(kLog, "LibreOffice made no PDF of " + source);
            return -1;
        }
    }

    std::vector<std::string> argv{driver, "-r", std::to_string(quality.dpi)};
    if (quality.colour)
        argv.push_back("--colour");
    argv.push_back(printed);
    auto job = kv::process::start(argv);
    if (!job)
        return -1;
    const Wait w = waitFor(*job, o, deadline);
    if (w != Wait::Ended) {
        job->terminate(1000);
        kv::log::info(kLog, w == Wait::Cancelled ? "print cancelled" : "print timed out");
        return -9;
    }
    // The back end writes Result at the end of the job; a result written after the driver ended
    // is still taken until the time limit. A driver that failed without a result (exit status
    // other than 0) has nothing more to come.
    int result = kv::profile::readInt(ini, "Direct", "Result", -9);
    if (result == -9 && job->exitCode() != 0) {
        kv::log::warning(kLog, "the printer's driver failed with status " + std::to_string(job->exitCode()));
        return -1;
    }
    while (result == -9) {
        if ((o.cancelled && o.cancelled()) || std::chrono::steady_clock::now() >= deadline)
            return -9;
        if (o.pump)
            o.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        result = kv::profile::readInt(ini, "Direct", "Result", -9);
    }
    // Zero pages or a negative result other than -9 ends up here too and is reported as -9.
    if (result <= 0)
        return -9;

    // Page names are rebuilt from what the ini holds after the job, not from the values written
    // above. With those unchanged, the first page of "report" is "report_0001". The extension was
    // not written here, so it falls back to "bmp" when the key is absent.
    const bool serial = kv::profile::readInt(ini, "Direct", "save_seq", 0) == 1;
    const int start = kv::profile::readInt(ini, "Direct", "start_num", 1);
    const int digits = kv::profile::readInt(ini, "Direct", "keta", 6);
    const std::string name = kv::profile::readString(ini, "Direct", "OutName", "out");
    const std::string extension = kv::profile::readString(ini, "Direct", "extstring", "bmp");
    // Bounds the allocation: 100000 entries of 260 bytes are about 26 MB.
    if (result > 100000)
        return -4;
    auto* files = new (std::nothrow) char[std::size_t(result)][260];
    if (!files)
        return -4;
    for (int i = 0; i < result; ++i) {
        const std::string path = pageFileName(output, name, serial, start, digits, i, extension);
        // The longest path that fits is 259 bytes, as the last byte holds the terminating null.
        // The request does not own the array yet, so it is freed here.
        if (path.size() >= 260) {
            delete[] files;
            return -1;
        }
        std::memset(files[i], 0, 260);
        std::memcpy(files[i], path.data(), path.size());
    }
    request->fileCount = result;
    request->files = files;
    return 0;
}

} // namespace kv::zuvdriver
