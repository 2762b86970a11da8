// The scanning library against SANE's test backend (SANE_CONFIG_DIR names only it): pages into
// files by the stored settings, the options dialog under DSPMODE, the listing of duplex sides,
// and the settings dialog, under the offscreen platform.

#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "companions/Q7RMVSCN/vessascanenv.h"
#include "companions/Q7RMVSCN/vscn_p.h"

#include "platform/com/module.h"
#include "platform/imagekit/imagekit.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/scan/defaultscanner.h"
#include "platform/scan/scandialog.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;
using namespace vscn;

// SetUp clears both registry keys and removes leftover scan files, so each test starts from the
// default settings and can count the files it makes itself.
class Vscn : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/q7rmvscn_test.XXXXXX";
        s_home = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", s_home.c_str(), 1);
        // Static because QApplication keeps references to argc and argv, and the application lives
        // on after this function until TearDownTestSuite deletes it.
        static int argc = 1;
        static char name[] = "q7rmvscn_test";
        static char* argv[] = {name};
        s_app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        fs::remove_all(s_home);
    }
    void SetUp() override
    {
        (void)kv::registry::deleteKey(Hive::CurrentUser, kVsSettingsKey);
        (void)kv::registry::deleteKey(Hive::CurrentUser, kVsViewerKey);
        // scanFiles returns a finished list, so the folder is not being iterated while its files
        // are removed.
        for (const std::string& f : scanFiles())
            fs::remove(f);
    }
    // A small area at a low resolution keeps each page quick.
    static ScanEnv smallEnv(const char* source, int mode, FileFormat format)
    {
        // Left and top keep their 0, so the rectangle starts at the corner of the bed; 200 by 300
        // tenths are 20 by 30 mm.
        ScanEnv e;
        e.source = source;
        e.mode = mode;
        e.resolution = 100;
        e.area = true;
        e.width = 200;
        e.height = 300;
        e.format = format;
        return e;
    }
    // The scan files in the private temporary folder (this test's own home).
    static std::vector<std::string> scanFiles()
    {
        std::vector<std::string> out;
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test.
        for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
            if (e.path().filename().string().rfind("~VSC", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }
    static std::vector<std::string> listed(const std::vector<char>& buffer, int count)
    {
        std::vector<std::string> out;
        // The paths lie in slots of fixed size: path 2 starts at byte 2 * 260 = 520 and is read up
        // to its terminating zero.
        for (int i = 0; i < count; ++i)
            out.emplace_back(buffer.data() + std::size_t(i) * kVsPathSize);
        return out;
    }
    static inline fs::path s_home;
    static inline QApplication* s_app = nullptr;
};

TEST_F(Vscn, DuplexSidesAreListedByFaceUnlessFaceSortIsOne)
{
    // The expected order holds indexes in scan order. In duplex the even ones are fronts and the
    // odd ones backs, so five sides sorted by face give 0, 2, 4 and then 1, 3. Without duplex the
    // face sort changes nothing.
    struct Case {
        int count;
        bool duplex, faceSort;
        std::vector<int> order;
    } const cases[] = {
        {4, true, true, {0, 2, 1, 3}},
        {5, true, true, {0, 2, 4, 1, 3}}, // the last sheet's back never came
        {4, true, false, {0, 1, 2, 3}},
        {3, false, true, {0, 1, 2}},
        {0, true, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sideOrder(c.count, c.duplex, c.faceSort), c.order)
            << c.count << " sides, duplex " << c.duplex << ", face sort " << c.faceSort;
}

TEST_F(Vscn, EveryPageBecomesAFileOfTheChosenFormat)
{
    // The bits follow the mode: line art 1, grey 8, colour 24. A flatbed gives one page per scan,
    // while the feeder of the test backend gives ten pages before it runs empty, which covers a
    // scan of several files.
    struct Case {
        ScanEnv env;
        int files;
        const char* extension;
        int kitFormat, bits;
    } const cases[] = {
        {smallEnv("Flatbed", 0, FileFormat::Tiff), 1, ".TIF", kv::imagekit::kFormatTiff, 1},
        {smallEnv("Automatic Document Feeder", 1, FileFormat::Bmp), 10, ".BMP", kv::imagekit::kFormatBmp, 8},
        {smallEnv("Flatbed", 2, FileFormat::Jpeg), 1, ".JPG", kv::imagekit::kFormatJfif, 24},
        {smallEnv("Flatbed", 2, FileFormat::Png), 1, ".PNG", kv::imagekit::kFormatPng, 24},
        // JPEG has no line art: TIFF instead.
        {smallEnv("Flatbed", 0, FileFormat::Jpeg), 1, ".TIF", kv::imagekit::kFormatTiff, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env.source) + " " + c.extension);
        ASSERT_TRUE(saveScanEnv(c.env));
        // Comparing the settings read back before scanning tells a storage fault from a scanning
        // fault.
        ASSERT_EQ(loadScanEnv(), c.env);
        std::vector<char> buffer(kVsMaxFiles * kVsPathSize, '\0');
        const int n = VsScanPages(0, buffer.data());
        ASSERT_EQ(n, c.files);
        const auto files = listed(buffer, n);
        // Slot n is the first unused one and must still hold the zero the buffer was filled with.
        // At most ten files are expected here, so the index stays far inside the 1000 slots.
        EXPECT_EQ(buffer[std::size_t(n) * kVsPathSize], '\0') << "nothing listed after the last file";
        for (const std::string& f : files) {
            EXPECT_EQ(fs::path(f).parent_path(), kv::paths::tempDir());
            EXPECT_EQ(fs::path(f).extension(), c.extension);
            const auto info = kv::imagekit::fileInfo(f);
            ASSERT_TRUE(info) << f;
            EXPECT_EQ(info->format, c.kitFormat);
            EXPECT_EQ(info->bits, c.bits);
            // 20 / 25.4 * 100 is 78.7 pixels and 30 / 25.4 * 100 is 118.1; the tolerance of 2
            // leaves room for rounding of the area.
            EXPECT_NEAR(info->width, 79, 2);  // 20 mm at 100 dpi
            EXPECT_NEAR(info->height, 118, 2); // 30 mm
            // PNG is left out of the exact comparison: the format records whole pixels per metre,
            // so 100 dpi becomes 3937, which is about 99.9998 dpi.
            if (c.kitFormat != kv::imagekit::kFormatPng) {
                EXPECT_EQ(info->xDpi, 100);
            }
        }
        EXPECT_EQ(scanFiles().size(), files.size());
        // Removed so that the count of scan files in the next case covers only its own.
        for (const std::string& f : files)
            fs::remove(f);
    }
}

TEST_F(Vscn, TheLimitStopsTheFeederAndAFailedFirstPageLeavesNoFile)
{
    kv::scan::Session s;
    ASSERT_EQ(s.open(), kv::scan::Status::Good);
    const kv::scan::Capabilities caps = s.capabilities();
    ASSERT_EQ(s.apply(optionsOf(smallEnv("Automatic Document Feeder", 0, FileFormat::Tiff), caps)),
              kv::scan::Status::Good);
    // The feeder has ten pages, so it is the limit of 3 that ends this scan, and reaching the
    // limit counts as Good and not as a failure.
    ScanResult r = scanToFiles(s, 100, false, FileFormat::Tiff, true, 3);
    EXPECT_EQ(r.status, kv::scan::Status::Good);
    EXPECT_EQ(r.files.size(), 3u);
    EXPECT_EQ(scanFiles().size(), 3u);

    // This option of the test backend makes reading return the given status, so the very first
    // page of the next scan fails. The three files of the first scan are still in the folder, and
    // an unchanged count of 3 shows that the failed page left none.
    ASSERT_EQ(s.setOption("read-return-value", "SANE_STATUS_JAMMED"), kv::scan::Status::Good);
    r = scanToFiles(s, 100, false, FileFormat::Tiff, true, kVsMaxFiles);
    EXPECT_EQ(r.status, kv::scan::Status::Jammed);
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(scanFiles().size(), 3u) << "no file of the failed page";

    // A source the device does not have falls back to its first; the stored area is kept.
    const kv::scan::Options o = optionsOf(smallEnv("Transparency Unit", 1, FileFormat::Tiff), caps);
    EXPECT_EQ(o.source, caps.sources.front());
    // The settings hold tenths of a millimetre and the scan options millimetres, so the stored
    // width of 200 becomes 20.
    EXPECT_DOUBLE_EQ(o.width, 20);
    EXPECT_EQ(o.mode, kv::scan::Mode::Grey);
}

TEST_F(Vscn, DspModeShowsTheOptionsFirst)
{
    ASSERT_TRUE(saveScanEnv(smallEnv("Flatbed", 0, FileFormat::Bmp)));
    // dspMode tells a missing value (nullopt) from a stored 0; both skip the dialog. A case with
    // no files leaves fileDpi unused, because the loop over the listed files does not run.
    struct Case {
        const char* what;
        std::optional<uint32_t> dspMode;
        bool shown;
        const char* dpi; // typed into the dialog; null cancels it
        int files;
        int fileDpi;
    } const cases[] = {
        {"missing: straight to the scan", std::nullopt, false, nullptr, 1, 100},
        {"0: straight to the scan", 0u, false, nullptr, 1, 100},
        {"1, Cancel: nothing scanned", 1u, true, nullptr, 0, 0},
        {"1, OK: the dialog's resolution for this scan", 1u, true, "150", 1, 150},
        {"2 counts as set", 2u, true, "150", 1, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The value is written or deleted in every case, so none inherits the setting of the case
        // before it.
        if (c.dspMode) {
            ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kVsViewerKey, "DSPMODE", *c.dspMode));
        } else {
            (void)kv::registry::deleteValue(Hive::CurrentUser, kVsViewerKey, "DSPMODE");
        }
        kv::ui::testing::Driver driver; // a script of its own per case
        bool shown = false;
        driver.onModal(kv::scan::kScanOptionsFormName, [&](kv::ui::forms::Form& f) {
            using namespace kv::ui::forms;
            shown = true;
            EXPECT_EQ(f.get<TextBox>("txtDpi").text(), "100") << "filled from the settings";
            if (!c.dpi) {
                f.get<CommandButton>("cmdCancel").fireClick();
                return;
            }
            f.get<TextBox>("txtDpi").setText(c.dpi);
            f.get<CommandButton>("cmdOK").fireClick();
        });
        std::vector<char> buffer(kVsMaxFiles * kVsPathSize, '\0');
        const int n = VsScanPages(0, buffer.data());
        EXPECT_EQ(shown, c.shown);
        ASSERT_EQ(n, c.files);
        EXPECT_EQ(int(scanFiles().size()), c.files);
        // Removing the files here lets the next case start its count from an empty folder.
        for (const std::string& f : listed(buffer, n)) {
            const auto info = kv::imagekit::fileInfo(f);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->xDpi, c.fileDpi);
            fs::remove(f);
        }
        EXPECT_EQ(loadScanEnv().resolution, 100) << "the dialog's choices hold for one scan";
    }
    HMODULE lib = GetModuleHandleA("libQ7RMVSCN.so");
    ASSERT_NE(lib, HMODULE(0));
    // MAKEINTRESOURCEA passes the number 101 itself in place of a name, so this looks the entry up
    // by its ordinal.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, MAKEINTRESOURCEA(101))),
              reinterpret_cast<void*>(&VsScanPages));
}

TEST_F(Vscn, SettingsDialogStoresCheckedChoices)
{
    kv::ui::mfc::testing::MfcDriver driver;
    // SetUp has deleted the settings key, so these are the defaults; the cases that store nothing
    // are compared with them.
    const ScanEnv before = loadScanEnv();
    struct Case {
        const char* what;
        std::function<void(kv::ui::mfc::Dialog&)> edit;
        bool stays;          // OK refused with a message
        std::optional<ScanEnv> stored; // nullopt: unchanged
    } const cases[] = {
        {"mode, resolution, source, area and format",
         [&](kv::ui::mfc::Dialog& d) {
             driver.choose(d, CVessaScanEnv::kMode, 2);
             driver.type(d, CVessaScanEnv::kResolution, "300");
             driver.choose(d, CVessaScanEnv::kSource, 1);
             driver.press(d, CVessaScanEnv::kAreaBox);
             driver.type(d, CVessaScanEnv::kLeft, "10");
             // A value with a decimal: 5.5 mm has to come back as 55 tenths, just as 10 mm comes
             // back as 100 and 91 mm as 910.
             driver.type(d, CVessaScanEnv::kTop, "5.5");
             driver.type(d, CVessaScanEnv::kWidth, "91");
             driver.type(d, CVessaScanEnv::kHeight, "55");
             driver.choose(d, CVessaScanEnv::kFormat, 2);
         },
         false, ScanEnv{2, 300, "Automatic Document Feeder", true, 100, 55, 910, 550, FileFormat::Jpeg}},
        {"a resolution below the device's",
         [&](kv::ui::mfc::Dialog& d) { driver.type(d, CVessaScanEnv::kResolution, "10"); }, true, std::nullopt},
        {"an area past the bed",
         [&](kv::ui::mfc::Dialog& d) {
             // 900 mm is below the 1000 mm that tenthsOf accepts, so this input gets past the
             // number check and has to be refused by the comparison with the bed.
             driver.press(d, CVessaScanEnv::kAreaBox);
             driver.type(d, CVessaScanEnv::kWidth, "900");
         },
         true, std::nullopt},
        {"an area that is not a number",
         [&](kv::ui::mfc::Dialog& d) {
             driver.press(d, CVessaScanEnv::kAreaBox);
             // std::stod throws on this text, which tenthsOf turns into -1.
             driver.type(d, CVessaScanEnv::kLeft, "ten");
         },
         true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)kv::registry::deleteKey(Hive::CurrentUser, kVsSettingsKey);
        // The driver collects messages over all cases, so each case compares with the count at its
        // own start.
        const std::size_t messages = driver.messages().shown.size();
        bool stayed = false;
        // The script is registered before DoModal, which does not return until the dialog has
        // ended.
        driver.onDialog(CVessaScanEnv::IDD, [&](kv::ui::mfc::Dialog& d) {
            EXPECT_EQ(d.GetCurSel(CVessaScanEnv::kMode), 0);
            EXPECT_EQ(d.GetDlgItemInt(CVessaScanEnv::kResolution), 200);
            c.edit(d);
            driver.press(d, IDOK);
            stayed = d.isRunning();
            // A refused OK leaves the dialog running; without this Cancel DoModal would not
            // return.
            if (stayed)
                driver.press(d, IDCANCEL);
        });
        CVessaScanEnv dialog;
        EXPECT_EQ(dialog.DoModal(), c.stays ? IDCANCEL : IDOK);
        EXPECT_EQ(stayed, c.stays);
        EXPECT_EQ(driver.messages().shown.size(), messages + (c.stays ? 1 : 0));
        EXPECT_EQ(loadScanEnv(), c.stored ? *c.stored : before);
    }
}

} // namespace
