// Printing files into images, against a fake virtual printer: a driver that reads the job keys
// from kviwrt.ini, writes page files and its Result as the back end does (or stalls, hangs, makes
// nothing, fails). Also the converter step with a fake LibreOffice, the busy refusals, the stored printer
// mode, and the thumbnail and document exports over the image-file service.
#include "platform/base/testing/files.h"
#include "imaging/thumbnails/tests/zuvservice.h"
#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvdriver.h"
#include "imaging/thumbnails/zuvmof.h"

#include "output/vprinter/q7kvchg.h"
#include "platform/base/testing/process.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"

#include "platform/ui/services.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;
using namespace kv::zuvdriver;

namespace {

// The fake printer: FAKE_MODE ok | noseq (serial numbering off) | none (Result 0) | stall (ends
// without a Result) | fail (exit status 1 without a Result) | hang; FAKE_PAGES pages, each a copy of FAKE_PAGE. Its arguments are
// appended to "<home>/fake-args".
constexpr const char* kFakeDriver = R"(#!/usr/bin/python3
import os, sys, shutil, time
home = os.environ['KELVARA_HOME']
ini = os.path.join(home, 'config', 'kviwrt.ini')
mode = os.environ.get('FAKE_MODE', 'ok')
with open(os.path.join(home, 'fake-args'), 'a') as f:
    f.write(' '.join(sys.argv[1:]) + '\n')
if mode == 'hang':
    time.sleep(60)
if mode == 'stall':
    sys.exit(0)
if mode == 'fail':
    sys.exit(1)
lines = open(ini, encoding='utf-8').read().splitlines()
keys, section = {}, None
for line in lines:
    if line.startswith('['):
        section = line.strip('[]')
    elif section == 'Direct' and '=' in line:
        k, v = line.split('=', 1)
        keys.setdefault(k.strip(), v.strip())
pages = int(os.environ.get('FAKE_PAGES', '3'))
result = 0 if mode == 'none' else pages
serial = keys['save_seq'] == '1' and mode != 'noseq'
for i in range(result):
    name = keys['OutName']
    if serial:
        name += '_' + str(int(keys['start_num']) + i).zfill(int(keys['keta']))
    shutil.copy(os.environ['FAKE_PAGE'], os.path.join(keys['OutFolder'], name + '.tif'))
out = []
for line in lines:
    out.append(line)
    if line.strip() == '[Direct]':
        out += ['Result=%d' % result, 'extstring=tif'] + (['save_seq=0'] if mode == 'noseq' else [])
open(ini + '.new', 'w', encoding='utf-8').write('\n'.join(out) + '\n')
os.replace(ini + '.new', ini)
)";

// A fake LibreOffice: writes "<outdir>/<stem>.pdf" and records its arguments.
constexpr const char* kFakeOffice = R"(#!/usr/bin/python3
import os, sys
args = sys.argv[1:]
with open(os.path.join(os.environ['KELVARA_HOME'], 'office-args'), 'w') as f:
    f.write('\n'.join(args) + '\n')
out = args[args.index('--outdir') + 1]
stem = os.path.splitext(os.path.basename(args[-1]))[0]
open(os.path.join(out, stem + '.pdf'), 'w').write('%PDF-1.4\n')
)";

// Stands in for the message box: it records every request and answers IDOK at once, so a notice
// never blocks a test and its text and caption can be checked afterwards.
struct Box : kv::ui::MessagePresenter {
    std::vector<kv::ui::MessageRequest> shown;
    int present(const kv::ui::MessageRequest& r) override
    {
        shown.push_back(r);
        return IDOK;
    }
};

// Writes the script and marks it executable, as the drivers are started as programs of their own.
// Missing parent folders are made first.
void script(const fs::path& file, const char* text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    ::chmod(file.c_str(), 0755);
}

// Each test starts with the fake printer registered, three pages per job, no LibreOffice on PATH
// and a recording message box. A test then changes just the part it is about, through the
// environment, the registry or the options.
class ZuvPrint : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "zuvprint_"; }
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // The old values are kept before the first setenv below. An unset variable is stored as
        // nullopt, so that TearDown can unset it again instead of leaving it empty.
        for (const char* v : {"FAKE_MODE", "FAKE_PAGES", "FAKE_PAGE", "PATH"})
            saved.emplace_back(v, std::getenv(v) ? std::optional<std::string>(std::getenv(v)) : std::nullopt);
        // The fake scripts write their argument records under KELVARA_HOME and the tests read them
        // from here, so both have to name the same folder.
        home = dir / "home";
        // Both scripts name their interpreter by its full path, so they still start when PATH is
        // cut down to an empty folder below.
        script(dir / "fake/kviwrt", kFakeDriver);
        script(dir / "office/soffice", kFakeOffice);
        ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine,
                                              std::string(kZuvSuiteKey) + "\\DovovIduvid", "ProgramPath",
                                              (dir / "fake/kviwrt").string()));
        ::setenv("FAKE_PAGE", makeTiff(dir / "page.tif", 1, 64, 48).c_str(), 1);
        ::setenv("FAKE_MODE", "ok", 1);
        ::setenv("FAKE_PAGES", "3", 1);
        // No LibreOffice unless a test puts the fake one on PATH.
        fs::create_directories(dir / "bin");
        ::setenv("PATH", (dir / "bin").c_str(), 1);
        box = std::make_shared<Box>();
        // The presenter is shared by the whole process; the one it replaces is kept and put back
        // in TearDown.
        previous = kv::ui::setMessagePresenter(box);
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "docs");
    }
    void TearDown() override
    {
        // Only the test of the real chain sets the helper's path. The helper is told to quit while
        // the test's environment and folders are still in place.
        if (!helper.empty())
            (void)kv::testing::runProgram({helper.string(), "--quit"});
        kv::ui::setMessagePresenter(previous);
        // Both branches are cast to void so that the conditional expression has one type; a
        // variable saved as nullopt is removed.
        for (const auto& [name, value] : saved)
            value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
        // The base class goes last, as the steps above still use what its SetUp prepared.
        ServiceFixture::TearDown();
    }

    // The contents are only a stub, which is enough because the fake printer never opens its
    // source. Calling it again with the same name writes the file anew, which brings back a source
    // that a test has had deleted.
    fs::path source(const std::string& name)
    {
        std::ofstream(dir / "docs" / name) << "%PDF-1.4 stand-in\n";
        return dir / "docs" / name;
    }

    // The request starts zeroed and each copy stops one byte short of its array, so both paths
    // stay terminated even when they are cut.
    ZUV_DRIVERREQ request(const fs::path& src, int formatId = 0)
    {
        ZUV_DRIVERREQ r{};
        std::strncpy(r.sourcePath, src.c_str(), sizeof r.sourcePath - 1);
        std::strncpy(r.outputFolder, (dir / "out").c_str(), sizeof r.outputFolder - 1);
        r.formatId = formatId;
        return r;
    }

    // Copies the names out of the request. It has to run before the caller frees r.files; with a
    // count of 0 the array is not touched, so a null one is fine.
    std::vector<std::string> files(const ZUV_DRIVERREQ& r)
    {
        std::vector<std::string> names;
        for (int i = 0; i < r.fileCount; ++i)
            names.push_back(r.files[i]);
        return names;
    }

    // Files in the private temporary folder left by a job (work folders of this library).
    std::vector<std::string> leftInTemp()
    {
        // rfind with position 0 can match only at the start of the name, so this is a prefix test.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
            if (e.path().filename().string().rfind("kvdrv-", 0) == 0 || e.path().filename().string().rfind("kvprint-", 0) == 0)
                left.push_back(e.path().string());
        return left;
    }

    fs::path home, helper;
    std::shared_ptr<Box> box;
    std::shared_ptr<kv::ui::MessagePresenter> previous;
    // Environment values from before the test; nullopt means the variable was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// One row for each way a driver run can end. Only a run that reports pages gives 0 and a file
// list; no pages, a time limit or a cancel give -9, and a failing exit status gives -1. The limits
// of 300 ms keep the rows that must run into them short, while 20000 ms is long enough that
// another cause has to end the wait.
TEST_F(ZuvPrint, JobsOnTheFakePrinter)
{
    struct Case {
        const char* mode;
        int waitMs;
        bool cancel;
        short result;
        std::vector<std::string> names; // under out/
    } cases[] = {
        {"ok", 20000, false, 0, {"Report.v1_0001.tif", "Report.v1_0002.tif", "Report.v1_0003.tif"}},
        {"noseq", 20000, false, 0, {"Report.v1.tif", "Report.v1.tif", "Report.v1.tif"}},
        {"none", 20000, false, -9, {}},
        {"stall", 300, false, -9, {}},  // the driver ended without a result: the limit ends the wait
        {"fail", 20000, false, -1, {}}, // the driver failed: no wait for a result
        {"hang", 300, false, -9, {}},   // the driver never ends
        {"hang", 20000, true, -9, {}},  // the caller's cancel test ends it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.cancel ? " cancelled" : ""));
        ::setenv("FAKE_MODE", c.mode, 1);
        // The name has two dots on purpose: only the last extension is dropped, so the pages are
        // called Report.v1_0001.tif and so on, not Report_0001.tif.
        ZUV_DRIVERREQ r = request(source("Report.v1.pdf"));
        Options o;
        o.waitMs = c.waitMs;
        // Counts the message steps of the wait. The cancel test turns true at the fourth step, so
        // the cancelled row also shows that the pump and the cancel test are called repeatedly
        // while the driver hangs.
        int pumped = 0;
        o.pump = [&] { ++pumped; };
        if (c.cancel)
            o.cancelled = [&] { return pumped > 3; };
        EXPECT_EQ(callImageDriver(&r, o), c.result);
        std::vector<std::string> expected;
        for (const auto& n : c.names)
            expected.push_back((dir / "out" / n).string());
        // With numbering off the fake copies all three pages onto one file, and the list still has
        // three entries, all with the same name: the count comes from Result, not from the files
        // found.
        EXPECT_EQ(files(r), expected);
        for (const auto& f : expected)
            EXPECT_TRUE(fs::is_regular_file(f)) << f;
        // The caller owns the name array. After a failed job it may be null, which delete[]
        // accepts.
        delete[] r.files;
        // The folder is emptied so that pages of one row cannot satisfy the file checks of the
        // next.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
    }
    // The job keys as the back end reads them, and nothing changed on the request lock's side.
    const fs::path ini = home / "config/kviwrt.ini";
    // These keys are those of the last row. That job was cancelled, and its settings still stand
    // in the file.
    EXPECT_EQ(kv::profile::readString(ini, "DlgFlag", "DlgFlag", ""), "1");
    EXPECT_EQ(kv::profile::readString(ini, "Direct", "OutFolder", ""), (dir / "out").string());
    EXPECT_EQ(kv::profile::readString(ini, "Direct", "QvgdTypeID", ""), "20");
    EXPECT_EQ(kv::profile::readString(ini, "Direct", "MOPgnID", ""), "0");
    EXPECT_EQ(kv::profile::readString(ini, "Direct", "TempFolder", ""), kv::paths::tempDir().string());
    // A negative token means the lock was not obtained, so a token here shows that each job gave
    // its lock back, the cancelled and timed-out ones included. It is released again at once.
    const int token = Kviwrt_LockRequest(home.string().append("/config").c_str(), 0);
    EXPECT_GE(token, 0) << "the lock was left held";
    Kviwrt_UnlockRequest(token);
    // Colour at 200 dpi without a stored printer mode; the PDF itself is printed.
    EXPECT_EQ(kv::testing::readFile(home / "fake-args").substr(0, 18), "-r 200 --colour " + dir.string().substr(0, 2));
    // None of the failures above shows a message; the notice belongs to the refusals before a job
    // starts.
    EXPECT_TRUE(box->shown.empty());
}

// A caller that brings no message step of its own keeps its windows alive through the waits:
// its events run (a timer here) under the wait cursor, which goes again at the end.
TEST_F(ZuvPrint, WaitsRunTheCallersEventsUnderTheWaitCursor)
{
    ::setenv("FAKE_MODE", "hang", 1);
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // and outlast it.
    static int argc = 1;
    static char name[] = "zuv_test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    int ticks = 0, busyTicks = 0;
    QTimer timer;
    timer.setInterval(20);
    // The timer can fire only while somebody runs the event loop, and in this test only the driver
    // call does. Each tick therefore falls inside the wait, which is why both counters must be
    // equal at the end.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (kv::ui::busyDepth() > 0) ++busyTicks;
    });
    timer.start();
    ZUV_DRIVERREQ r = request(source("Report.v1.pdf"));
    // No pump is set here, which is what makes the call run the events itself.
    Options o;
    o.waitMs = 600;
    EXPECT_EQ(callImageDriver(&r, o), -9);
    delete[] r.files;
    // With a tick every 20 ms, a wait of 600 ms has room for about 30; asking for 5 leaves slack
    // on a loaded machine.
    EXPECT_GE(ticks, 5) << "the events ran during the wait";
    EXPECT_EQ(busyTicks, ticks) << "under the wait cursor";
    // The depth is a nesting count, so 0 shows that each start of the wait cursor was matched by
    // an end, also on the way out through the time limit.
    EXPECT_EQ(kv::ui::busyDepth(), 0);
}

TEST_F(ZuvPrint, BusyOrMissingPrinterIsRefusedWithTheNotice)
{
    const fs::path src = source("a.pdf");
    // Checks one refusal completely: the code, an untouched file list, exactly one notice, and no
    // driver run. A failed ASSERT leaves only this lambda, so the refusals after it are still
    // tried.
    auto expectRefused = [&](const char* what) {
        SCOPED_TRACE(what);
        // Notices of the earlier refusals are dropped, so that the count of 1 below is this call's
        // own.
        box->shown.clear();
        ZUV_DRIVERREQ r = request(src);
        EXPECT_EQ(Zuv_CallImageDriver(&r), -9);
        EXPECT_EQ(r.fileCount, 0);
        EXPECT_EQ(r.files, nullptr);
        ASSERT_EQ(box->shown.size(), 1u);
        EXPECT_EQ(box->shown[0].text, kBusyText);
        EXPECT_EQ(box->shown[0].caption, kCaption);
        // No job in this test gets as far as the driver, so the record of arguments must not exist
        // at all.
        EXPECT_FALSE(fs::exists(home / "fake-args")) << "the printer was used";
    };
    {
        // The test itself plays the other requester and has to release the lock before the next
        // case, which would otherwise be refused for the wrong reason.
        const int token = Kviwrt_LockRequest((home / "config").c_str(), 0);
        ASSERT_GE(token, 0);
        expectRefused("another requester holds the lock");
        Kviwrt_UnlockRequest(token);
    }
    // A file with this name in the private temporary folder is enough to count as a waiting job.
    // It is removed again so that the last case is refused for its missing driver alone.
    std::ofstream(kv::paths::tempDir() / "kviwrt-job-42") << "spooled";
    expectRefused("the helper has a spooled job");
    fs::remove(kv::paths::tempDir() / "kviwrt-job-42");
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, std::string(kZuvSuiteKey) + "\\DovovIduvid",
                                          "ProgramPath", (dir / "nowhere/kviwrt").string()));
    expectRefused("no driver installed");
}

// First the decoding of stored mode bytes alone, then one stored mode followed through to the
// driver's command line.
TEST_F(ZuvPrint, StoredPrinterModeSetsResolutionAndColour)
{
    struct Case {
        int16_t quality, colour;
        int dpi;
        bool isColour;
    } cases[] = {{300, 1, 300, false}, {600, 2, 600, true}, {-3, 1, 200, false}, {0, 2, 200, true}};
    // Quality is a signed 16-bit number at bytes 58 and 59, low byte first, and colour starts at
    // byte 60. 600 is 0x0258, so byte 58 gets 0x58 and byte 59 gets 0x02. Zero and negative
    // qualities such as -3 are no resolution and give the default of 200 dpi, while the colour
    // setting is still taken.
    for (const auto& c : cases) {
        std::vector<uint8_t> mode(156, 0);
        mode[58] = uint8_t(c.quality);
        mode[59] = uint8_t(uint16_t(c.quality) >> 8);
        mode[60] = uint8_t(c.colour);
        const JobQuality q = jobQualityFrom(mode.data(), mode.size());
        EXPECT_EQ(q.dpi, c.dpi) << c.quality;
        EXPECT_EQ(q.colour, c.isColour) << c.quality;
    }
    // A missing mode is reported through `stored`, so that a caller can tell it from a mode that
    // happens to hold the default values.
    EXPECT_FALSE(jobQualityFrom(nullptr, 0).stored);
    EXPECT_FALSE(jobQualityFrom(std::vector<uint8_t>(40).data(), 40).stored); // too short for the fields

    // A monochrome 300 dpi mode stored by the user travels with the job.
    const std::string key = std::string(kZuvSuiteKey) + "\\Desk";
    std::vector<uint8_t> mode(156, 0);
    mode[58] = 300 & 0xff;
    mode[59] = 300 >> 8;
    mode[60] = 1;
    // Size and data are two separate values, and the size must give the length of the bytes
    // written next.
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "DEVMODESIZE", 156));
    ASSERT_TRUE(kv::registry::writeValue(kv::registry::Hive::CurrentUser, key, "DEVMODEDATA", kv::registry::Type::Binary,
                                         mode));
    ZUV_DRIVERREQ r = request(source("mono.pdf"));
    ASSERT_EQ(Zuv_CallImageDriver(&r), 0);
    delete[] r.files;
    // The whole file is compared, so this also shows that there was one job only and that a
    // monochrome mode passes no --colour.
    EXPECT_EQ(kv::testing::readFile(home / "fake-args"), "-r 300 " + (dir / "docs/mono.pdf").string() + "\n");
}

// The rows with photo.xyz have LibreOffice installed, so they are refused for the file type; the
// first Letter.odt row is refused only because the program is missing.
TEST_F(ZuvPrint, OfficeFilesGoThroughLibreOffice)
{
    std::ofstream(dir / "docs/Letter.odt") << "odt";
    std::ofstream(dir / "docs/photo.xyz") << "?";
    Options eleven;
    // Replaces the -1 otherwise returned for a file that no program prints, as the first two rows
    // show: the same file gives -1 without options and -11 with these.
    eleven.notPrintable = -11;
    eleven.waitMs = 20000;
    struct Case {
        const char* file;
        bool officeInstalled;
        const Options* options;
        short result;
    } cases[] = {
        {"photo.xyz", true, nullptr, -1},    // no program prints it
        {"photo.xyz", true, &eleven, -11},   // the document file I/O's answer for it
        {"Letter.odt", false, &eleven, -11}, // LibreOffice missing
        {"Letter.odt", true, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The fake office's folder is on PATH only when the row asks for it; the other folder is
        // empty, so a LibreOffice installed on the machine is never found.
        const std::string path = (c.officeInstalled ? (dir / "office").string() + ":" : "") + (dir / "bin").string();
        ::setenv("PATH", path.c_str(), 1);
        ZUV_DRIVERREQ r = request(dir / "docs" / c.file);
        EXPECT_EQ(c.options ? callImageDriver(&r, *c.options) : Zuv_CallImageDriver(&r), c.result);
        EXPECT_EQ(r.fileCount, c.result == 0 ? 3 : 0);
        delete[] r.files;
    }
    // The last row left the fake office on PATH. The two paths under /x do not exist: the answer
    // comes from the extension, in either letter case.
    EXPECT_EQ(printable((dir / "docs/Letter.odt").string()), true);
    EXPECT_EQ(printable("/x/Y.PDF"), true);
    EXPECT_EQ(printable("/x/y.xyz"), false);
    // A private profile and output folder in the private temporary folder, both gone afterwards;
    // the driver printed LibreOffice's PDF, named after the document.
    const std::string args = kv::testing::readFile(home / "office-args");
    // The fake office writes one argument per line, so the newline in each search text ends a
    // whole argument, and "--outdir" followed by the folder shows that the two are neighbours.
    const std::string temp = kv::paths::tempDir().string();
    EXPECT_NE(args.find("--headless\n"), std::string::npos);
    EXPECT_NE(args.find("-env:UserInstallation=file://" + temp + "/kvdrv-"), std::string::npos) << args;
    EXPECT_NE(args.find("--outdir\n" + temp + "/kvdrv-"), std::string::npos) << args;
    EXPECT_NE(kv::testing::readFile(home / "fake-args").find("/pdf/Letter.pdf"), std::string::npos);
    EXPECT_TRUE(leftInTemp().empty());
    // The document was only converted, so it has to survive the job that removes the work folders.
    EXPECT_TRUE(fs::exists(dir / "docs/Letter.odt"));
}

// The number is start plus index, padded with zeros to the digits: start 1 and index 2 give 0003.
// 9998 and index 3 give 10001, which has five digits and is kept whole. Zero digits mean no
// padding, a closing slash on the folder is not doubled, and without serial numbers the index has
// no effect.
TEST(ZuvPrintNames, PageFileNames)
{
    struct Case {
        const char* folder;
        bool serial;
        int start, digits, index;
        const char* name;
    } cases[] = {
        {"/tmp", true, 1, 4, 0, "/tmp/Report_0001.tif"},
        {"/tmp/", true, 1, 4, 2, "/tmp/Report_0003.tif"},
        {"/tmp", true, 9998, 4, 3, "/tmp/Report_10001.tif"}, // no padding once it has the digits
        {"/tmp", true, 1, 0, 0, "/tmp/Report_1.tif"},
        {"/tmp", false, 1, 4, 5, "/tmp/Report.tif"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pageFileName(c.folder, "Report", c.serial, c.start, c.digits, c.index, "tif"), c.name);
}

// The printed pages are a means only: neither the temporary folder nor the source's own folder may
// keep any, with or without the cache.
TEST_F(ZuvPrint, ThumbnailOfAPrintedFileLeavesNoPages)
{
    const fs::path src = source("Slides.pdf");
    ::setenv("FAKE_PAGES", "2", 1);
    // The run without the cache comes first, so the entry examined below was made by the second
    // run.
    for (int useCache : {0, 1}) {
        SCOPED_TRACE(useCache);
        CZuvImage image;
        ZUV_FILEINF info{};
        const fs::path root = dir / "thumbs";
        fs::create_directories(root);
        EXPECT_EQ(zuv_MkThumbFromOther(src.c_str(), 32, 32, &image, nullptr, &info, nullptr, useCache, root.c_str()), 0);
        EXPECT_EQ(info.totalPages, useCache ? 2 : 1); // the printed page's own count without the cache
        EXPECT_TRUE(leftInTemp().empty());
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(dir / "docs"))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"Slides.pdf"});
    }
    // The cache entry is the file's: its one section in index.inf carries the file's name, and
    // the cache alone gives the thumbnail back.
    std::vector<std::string> sections;
    // The number of subfolders is left open by searching recursively. Comparing the whole list of
    // section lines also shows that no printed page got an entry of its own; the name is stored in
    // capitals.
    for (const auto& e : fs::recursive_directory_iterator(dir / "thumbs"))
        if (e.path().filename() == "index.inf") {
            std::ifstream in(e.path());
            for (std::string line; std::getline(in, line);)
                if (!line.empty() && line[0] == '[') sections.push_back(line);
        }
    EXPECT_EQ(sections, std::vector<std::string>{"[SLIDES.PDF]"});
    {
        // Local copies, because data() on a non-const string gives the writable pointers that
        // these calls are handed.
        std::string root = (dir / "thumbs").string(), file = src.string();
        CZuvThumb thumb(nullptr, root.data(), ZUV_AREA{32, 32}, nullptr);
        CZuvImage cached;
        ZUV_FILEINF_KP kp{};
        EXPECT_EQ(thumb.zuv_THM_MkThumbData_Kp(file.data(), 1, &cached, &kp, 1, nullptr, nullptr), 0);
    }
    ::setenv("FAKE_MODE", "none", 1);
    // The printer's own code comes through unchanged, and the file information and cache folder
    // may be null here.
    CZuvImage image;
    EXPECT_EQ(zuv_MkThumbFromOther(src.c_str(), 32, 32, &image, nullptr, nullptr, nullptr, 0, nullptr), -9);
}

TEST_F(ZuvPrint, DocumentOfPrintedPages)
{
    const fs::path doc = dir / "out/Paper.htm";
    // A failed print makes nothing and keeps the source.
    ::setenv("FAKE_MODE", "none", 1);
    const fs::path src = source("Paper.pdf");
    // Deletion is asked for here, so the source stays because the print failed and not because it
    // was to be kept.
    EXPECT_EQ(Create_ImageHTMLW(doc.c_str(), src.c_str(), 1), -9);
    EXPECT_FALSE(fs::exists(doc));
    EXPECT_TRUE(fs::exists(src));
    ::setenv("FAKE_MODE", "ok", 1);
    // The order matters: the run that keeps the source comes first, as the second one deletes the
    // file both of them print.
    for (int deleteSource : {0, 1}) {
        SCOPED_TRACE(deleteSource);
        // The document of the run before has to go, because the maker does not replace an existing
        // one.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        EXPECT_EQ(Create_ImageHTMLW(doc.c_str(), src.c_str(), deleteSource), 0);
        EXPECT_EQ(GetFiles_MOFW(doc.c_str()), 3);
        EXPECT_EQ(fs::exists(src), deleteSource == 0);
        EXPECT_TRUE(leftInTemp().empty());
    }
    // The maker refuses an existing document: the source stays.
    source("Paper.pdf");
    // The document made by the last run is still there, while its source was deleted and has just
    // been written anew. Deletion is requested again and must not happen.
    EXPECT_LT(Create_ImageHTMLW(doc.c_str(), src.c_str(), 1), 0);
    EXPECT_TRUE(fs::exists(src));
}

// A two-page text document in the OpenDocument format, made by Python's zipfile: the page break
// is a paragraph style.
constexpr const char* kMakeOdt = R"(import sys, zipfile
content = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2">
<office:automatic-styles><style:style style:name="P1" style:family="paragraph">
<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text><text:p>First page</text:p><text:p text:style-name="P1">Second page</text:p>
</office:text></office:body></office:document-content>"""
manifest = """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>"""
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.text')
    z.writestr('META-INF/manifest.xml', manifest, zipfile.ZIP_DEFLATED)
    z.writestr('content.xml', content, zipfile.ZIP_DEFLATED)
)";

// A failing program gives an empty string, so the comparisons made with the result fail instead of
// working on half an output.
std::string capture(const std::vector<std::string>& argv)
{
    std::string out;
    return kv::testing::runProgram(argv, &out) == 0 ? out : std::string();
}

// The real chain: LibreOffice, the printer's driver with Ghostscript, the back end and its helper.
TEST_F(ZuvPrint, RealPrinterChain)
{
    // Asked for by full path, since the fixture has already cut PATH down and a search there would
    // find nothing.
    const std::string soffice = "/usr/bin/soffice";
    if (!fs::exists(soffice) || !fs::exists("/usr/bin/gs"))
        GTEST_SKIP() << "LibreOffice or Ghostscript missing";
    // KV_BINARY_DIR has to be set for the test run; it leads to the built driver and its helper.
    const fs::path bin = fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
    // Set before the driver can start the helper, so TearDown ends it even when an assertion
    // leaves the test early.
    helper = bin / "KviwrtK"; // the driver starts the printer's helper; it is ended after the test
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, std::string(kZuvSuiteKey) + "\\DovovIduvid",
                                          "ProgramPath", (bin / "kviwrt").string()));
    fs::create_symlink(soffice, dir / "bin/soffice");
    ::setenv("PATH", (dir / "bin").string().append(":/usr/bin:/bin").c_str(), 1);
    // 100 dpi monochrome keeps the pages small.
    std::vector<uint8_t> mode(156, 0);
    // 100 fits into the low byte, so byte 59 stays 0.
    mode[58] = 100;
    mode[60] = 1;
    const std::string key = std::string(kZuvSuiteKey) + "\\Desk";
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "DEVMODESIZE", 156));
    ASSERT_TRUE(kv::registry::writeValue(kv::registry::Hive::CurrentUser, key, "DEVMODEDATA", kv::registry::Type::Binary,
                                         mode));
    const fs::path odt = dir / "docs/Minutes.odt";
    ASSERT_EQ(kv::testing::runProgram({"/usr/bin/python3", "-c", kMakeOdt, odt.string()}), 0);
    // Three showpage operators make three pages, on a sheet of 595 by 842 points, which is A4.
    std::ofstream(dir / "docs/three.ps") << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                                            "/Helvetica findfont 28 scalefont setfont\n"
                                            "72 700 moveto (One) show showpage 72 700 moveto (Two) show showpage\n"
                                            "72 700 moveto (Three) show showpage\n";
    const fs::path pdf = dir / "docs/Three.pdf";
    // ps2pdf is looked up on PATH, so this has to come after /usr/bin was added to it.
    ASSERT_EQ(kv::testing::runProgram({"ps2pdf", (dir / "docs/three.ps").string(), pdf.string()}), 0);

    ZUV_DRIVERREQ r = request(odt);
    Options o;
    // Two minutes, because LibreOffice starts with a fresh profile and its first start can be
    // slow.
    o.waitMs = 120000;
    ASSERT_EQ(callImageDriver(&r, o), 0);
    // The names are copied here, before the array they come from is freed.
    const auto pages = files(r);
    delete[] r.files;
    // One page for each paragraph of the document, as the second one's style breaks the page
    // before it.
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& p : pages) {
        SCOPED_TRACE(p);
        EXPECT_EQ(fs::path(p).parent_path(), dir / "out");
        // A page of A4 at the job's resolution, read by ImageMagick.
        EXPECT_EQ(capture({"identify", "-format", "%w %x\n", p}).substr(0, 4), "827 ");
    }
    EXPECT_TRUE(leftInTemp().empty());

    const fs::path doc = dir / "out/Three.htm";
    // A PDF needs no converter, so this goes straight to the printer, with the same stored mode as
    // above.
    ASSERT_EQ(Create_ImageHTMLW(doc.c_str(), pdf.c_str(), 0), 0);
    const std::string info = capture({"pdfinfo", pdf.string()});
    // The source's own page count is checked as well, so that the 3 expected of the document is
    // known to be every page of it. The spaces follow the column layout of pdfinfo.
    EXPECT_NE(info.find("Pages:           3"), std::string::npos);
    EXPECT_EQ(GetFiles_MOFW(doc.c_str()), 3);
}

} // namespace
