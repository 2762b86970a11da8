// Scanning through SANE's test backend (SANE_CONFIG_DIR names only it), and the options dialog
// under the offscreen platform.

#include "platform/scan/defaultscanner.h"
#include "platform/scan/scan.h"
#include "platform/scan/scandialog.h"
#include "platform/registry/registry.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kv::scan;

namespace {

TEST(Scan, DevicesAreTheTestBackendsOnly)
{
    std::vector<Device> list;
    ASSERT_EQ(devices(list), Status::Good);
    ASSERT_FALSE(list.empty());
    for (const Device& d : list)
        EXPECT_EQ(d.name.rfind("test:", 0), 0u) << d.name;
    // The refused open must leave the session usable, as the same object opens a device next.
    // open() without a name takes the first device of the list, which the name check below holds
    // it to.
    Session s;
    EXPECT_EQ(s.open("nosuch:0"), Status::NoDevice);
    EXPECT_EQ(scanCode(Status::NoDevice), -36);
    ASSERT_EQ(s.open(), Status::Good);
    EXPECT_EQ(s.deviceName(), list.front().name);
    const Capabilities caps = s.capabilities();
    EXPECT_EQ(caps.modes, (std::vector<Mode>{Mode::LineArt, Mode::Grey, Mode::Colour}));
    ASSERT_EQ(caps.sources.size(), 2u);
    EXPECT_FALSE(caps.feeder(caps.sources[0]));
    EXPECT_TRUE(caps.feeder(caps.sources[1]));
    EXPECT_GT(caps.bedWidth, 100);
}

TEST(Scan, FlatbedGivesOnePageTheFeederTenAndStops)
{
    struct Case {
        const char* source;
        Mode mode;
        // The sizes follow from millimetres and resolution: 91 mm at 400 dpi is 91 / 25.4 * 400 =
        // 1433 pixels, and 55 mm gives 866 rows. The checks allow 2 pixels either way for
        // rounding. bits covers a whole pixel, so colour has 24.
        int pages, bits, width;
    } const cases[] = {
        {"Flatbed", Mode::LineArt, 1, 1, 1433},
        {"Flatbed", Mode::Grey, 1, 8, 1433},
        {"Flatbed", Mode::Colour, 1, 24, 1433},
        {"Automatic Document Feeder", Mode::LineArt, 10, 1, 1433},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The test backend's feeder holds ten sheets per opening of the device.
        Session s;
        ASSERT_EQ(s.open(), Status::Good);
        Options o;
        o.source = c.source;
        o.mode = c.mode;
        o.dpi = 400;
        o.width = 91;
        o.height = 55;
        ASSERT_EQ(s.apply(o), Status::Good);
        int pages = 0;
        // A feeder that runs empty after its ten sheets ends the scan with Good, not with NoDocs.
        EXPECT_EQ(s.scan([&](Page&& p) {
            ++pages;
            EXPECT_EQ(p.bits, c.bits);
            EXPECT_NEAR(p.width, c.width, 2);
            EXPECT_NEAR(p.height, 866, 2);
            // Rows are padded to a multiple of four bytes: a grey row of 1433 pixels needs at
            // least 1436.
            EXPECT_EQ(p.stride % 4, 0u);
            return true;
        }),
                  Status::Good);
        EXPECT_EQ(pages, c.pages);
    }
    // An area beyond the bed is refused before any scan.
    Session s;
    ASSERT_EQ(s.open(), Status::Good);
    // Options read back by name as their text forms; inactive and unknown ones are refused.
    std::string value;
    struct Read {
        const char* name;
        const char* set;   // null: as the device has it
        Status status;
        const char* value;
    } const reads[] = {
        {"hand-scanner", nullptr, Status::Good, "no"},
        {"hand-scanner", "yes", Status::Good, "yes"},
        {"mode", "Gray", Status::Good, "Gray"},
        {"depth", "8", Status::Good, "8"},
        {"bool-soft-detect", nullptr, Status::Invalid, ""}, // inactive until the test options are on
        {"no-such-option", nullptr, Status::Invalid, ""},
    };
    // The rows share one open session, so a value set by one row stays set for the next: the plain
    // read of hand-scanner has to come before the row that sets it to yes.
    for (const Read& r : reads) {
        if (r.set) {
            ASSERT_EQ(s.setOption(r.name, r.set), Status::Good) << r.name;
        }
        // A refused read is expected to leave the text empty. Without the clear, the 8 read for
        // depth could still stand there when bool-soft-detect is compared.
        value.clear();
        EXPECT_EQ(s.readOption(r.name, value), r.status) << r.name;
        EXPECT_EQ(value, r.value) << r.name;
    }
    // The other fields keep their defaults, so the 500 mm width is what apply() refuses.
    Options wide;
    wide.width = 500;
    EXPECT_EQ(s.apply(wide), Status::Invalid);
}

TEST(Scan, InjectedReadFailuresGiveTheirCodes)
{
    struct Case {
        const char* injected;
        Status status;
        // The failures have negative codes; a cancelled scan is told apart by its positive 1.
        int code;
    } const cases[] = {
        {"SANE_STATUS_JAMMED", Status::Jammed, -34},
        {"SANE_STATUS_NO_DOCS", Status::NoDocs, -35},
        {"SANE_STATUS_DEVICE_BUSY", Status::Busy, -32},
        {"SANE_STATUS_IO_ERROR", Status::IoError, -37},
        {"SANE_STATUS_NO_MEM", Status::NoMemory, -31},
        {"SANE_STATUS_CANCELLED", Status::Cancelled, 1},
    };
    // A session of its own for each case keeps the status injected for one from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injected);
        Session s;
        ASSERT_EQ(s.open(), Status::Good);
        Options o;
        o.source = "Flatbed";
        o.dpi = 100;
        o.width = 20;
        o.height = 20;
        ASSERT_EQ(s.apply(o), Status::Good);
        // Set after apply(), so the settings are already accepted when the reads begin to fail
        // with the named status.
        ASSERT_EQ(s.setOption("read-return-value", c.injected), Status::Good);
        int pages = 0;
        // The comma expression counts the page, then yields true. The count has to stay 0: a pass
        // whose read fails hands over no partial page.
        const Status r = s.scan([&](Page&&) { return ++pages, true; });
        EXPECT_EQ(r, c.status);
        EXPECT_EQ(scanCode(r), c.code);
        EXPECT_EQ(pages, 0);
    }
}

TEST(DefaultScanner, FollowsTheChoiceAcrossReplugging)
{
    // The choice lives in the registry store: a home of the test's own.
    char pattern[] = "/tmp/scan_test.XXXXXX";
    // mkdtemp writes the unique letters into the pattern itself, so it has to be a writable array
    // and not a literal.
    const std::filesystem::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);

    // The two test devices share vendor and model and differ in name, so choosing test:1 must be
    // settled by the name: a match by vendor and model would stop at test:0. The Acme device
    // covers the opposite case, where the name has changed and vendor and model still fit.
    const std::vector<Device> offered = {{"acme:libusb:001:007", "Acme", "S-10", "flatbed scanner"},
                                         {"test:0", "Noname", "frontend-tester", "virtual device"},
                                         {"test:1", "Noname", "frontend-tester", "virtual device"}};
    struct Case {
        const char* what;
        Device chosen; // name empty: nothing chosen
        std::vector<Device> offered;
        Status status;
        const char* opened;
    } const cases[] = {
        {"nothing chosen takes the first", {}, offered, Status::Good, "acme:libusb:001:007"},
        {"the chosen name", {"test:1", "Noname", "frontend-tester", ""}, offered, Status::Good, "test:1"},
        {"plugged in again on another port", {"acme:libusb:003:002", "Acme", "S-10", ""}, offered, Status::Good,
         "acme:libusb:001:007"},
        {"a scanner that is gone", {"other:0", "Other", "X", ""}, offered, Status::NoDevice, ""},
        {"no scanners at all", {}, {}, Status::NoDevice, ""},
    };
    // Each row starts without a stored choice, or the one of the row before would answer for it.
    // The delete's result is dropped because there may be no key yet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)kv::registry::deleteKey(kv::registry::Hive::CurrentUser, kScannerKey);
        if (!c.chosen.name.empty()) {
            ASSERT_TRUE(setDefaultScanner(c.chosen));
        }
        EXPECT_EQ(defaultScanner().name, c.chosen.name);
        Device d;
        // A chosen scanner that matches none of those offered gives NoDevice; falling back to the
        // first in the list is kept for the case of no choice.
        EXPECT_EQ(resolveDefault(c.offered, d), c.status);
        if (c.status == Status::Good) {
            EXPECT_EQ(d.name, c.opened);
        }
    }

    // Against SANE's own list: the second test device, chosen, is the one opened.
    std::vector<Device> list;
    ASSERT_EQ(devices(list), Status::Good);
    ASSERT_GE(list.size(), 2u);
    // Choosing the first device would prove nothing, since that is also what is opened when no
    // choice is stored.
    ASSERT_TRUE(setDefaultScanner(list[1]));
    Session s;
    ASSERT_EQ(openDefault(s), Status::Good);
    EXPECT_EQ(s.deviceName(), list[1].name);
    std::filesystem::remove_all(home);
}

TEST(ScanDialog, OkTakesTheChoicesCancelKeepsThem)
{
    // QApplication refers to argc and argv as long as it lives, so both are declared before it.
    int argc = 1;
    char name[] = "scan_test";
    char* argv[] = {name};
    QApplication app(argc, argv);
    kv::ui::testing::Driver driver;
    Capabilities caps;
    caps.sources = {"Flatbed", "Automatic Document Feeder"};
    caps.modes = {Mode::LineArt, Mode::Grey, Mode::Colour};
    caps.minDpi = 50;
    caps.maxDpi = 600;
    caps.bedWidth = 200;
    caps.bedHeight = 200;
    Options o;
    o.source = "Flatbed";
    // The handler has to be in place before showScanOptions(), which returns only after OK or
    // Cancel. Index 1 picks the second entry of sources and of modes, the feeder and grey; the
    // numbers lie within the limits set above.
    driver.onModal(kScanOptionsFormName, [&](kv::ui::forms::Form& f) {
        using namespace kv::ui::forms;
        f.get<ComboBox>("cmbSource").setListIndex(1);
        f.get<ComboBox>("cmbMode").setListIndex(1);
        f.get<TextBox>("txtDpi").setText("300");
        f.get<TextBox>("txtWidth").setText("91");
        f.get<TextBox>("txtHeight").setText("55");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    ASSERT_TRUE(showScanOptions(caps, o));
    EXPECT_EQ(o.source, "Automatic Document Feeder");
    EXPECT_EQ(o.mode, Mode::Grey);
    EXPECT_EQ(o.dpi, 300);
    EXPECT_DOUBLE_EQ(o.width, 91);
    EXPECT_DOUBLE_EQ(o.height, 55);
    // The second round starts from the accepted options: 150 is typed and then cancelled, so dpi
    // has to stay at 300.
    const Options before = o;
    driver.onModal(kScanOptionsFormName, [&](kv::ui::forms::Form& f) {
        using namespace kv::ui::forms;
        f.get<TextBox>("txtDpi").setText("150");
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    EXPECT_FALSE(showScanOptions(caps, o));
    EXPECT_EQ(o.dpi, before.dpi);
}

} // namespace
