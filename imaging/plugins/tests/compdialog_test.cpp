// The compression dialog under the offscreen driver: presets, OK, Cancel, the keep flag, help.
#include "imaging/plugins/qvimgtif/compdialog.h"

#include "platform/ui/owner.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <QMainWindow>
#include <QWindow>
#include <gtest/gtest.h>

namespace compdialog_test {

namespace {

using namespace kv::ui::forms;

// Zeroes the whole request, then sets only what the dialog tests vary. The count stays 3 although
// four entries are written: the fourth is the keep flag, 0 or 1, and not a compression code.
IMG_COMPPARAM record(std::array<int, 4> codes, int dialogKind = 0)
{
    IMG_COMPPARAM p{};
    p.mode = 2;
    p.desc.compressionCount = 3;
    for (int i = 0; i < 4; ++i)
        p.desc.compression[i] = codes[size_t(i)];
    p.dialogKind = dialogKind;
    return p;
}

std::string listText(Form& f, const char* name) { return f.get<ComboBox>(name).text(); }

TEST(CompressionDialog, PresetsFollowTheCodes)
{
    struct Case {
        const char* name;
        std::array<int, 4> codes;
        // Expected texts of the three lists, compared exactly, full-width letters included. A code
        // that its own list lacks falls back to a default: 50 shows as MMR and 99 as the normal
        // JPEG. The 20 in the second row is valid for the first list but not for the colour list,
        // which then shows PackBits.
        const char *mono, *colour, *full;
    } cases[] = {
        {"valid codes", {20, 10, 61, 0}, "ＭＨ", "非圧縮", "ＪＰＥＧ(画質最優先)"},
        {"codes not in the lists", {50, 20, 99, 0}, "ＭＭＲ", "ＰＡＣＫＢＩＴＳ", "ＪＰＥＧ(普通)"},
        {"PackBits everywhere", {80, 80, 80, 0}, "ＰＡＣＫＢＩＴＳ", "ＰＡＣＫＢＩＴＳ", "ＰＡＣＫＢＩＴＳ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv::ui::testing::Driver driver;
        IMG_COMPPARAM p = record(c.codes);
        // The expectations sit inside the handler, so they would pass unnoticed if the dialog
        // never came up; this flag proves that the handler ran.
        bool ran = false;
        driver.onModal(kv::tif::kCompressionDialogName, [&](Form& f) {
            ran = true;
            EXPECT_EQ(f.caption(), "圧縮形式の指定");
            EXPECT_EQ(listText(f, "cmb1000"), c.mono);
            EXPECT_EQ(listText(f, "cmb1006"), c.colour);
            EXPECT_EQ(listText(f, "cmb1004"), c.full);
            EXPECT_FALSE(f.get<CheckBox>("chk1005").visible());
            // The handler has to close the form itself; the click on Cancel is what gives the run
            // its result of 0.
            f.get<CommandButton>("btn2").fireClick();
        });
        EXPECT_EQ(kv::tif::runCompressionDialog(p, 0, "/opt/x"), 0) << "Cancel ends with 0";
        EXPECT_TRUE(ran);
        EXPECT_EQ(p.desc.compression[0], c.codes[0]) << "Cancel leaves the codes";
    }
}

TEST(CompressionDialog, OkTakesTheListsUnlessTheSourceIsKept)
{
    kv::ui::testing::Driver driver;
    IMG_COMPPARAM p = record({40, 80, 63, 0});
    driver.onModal(kv::tif::kCompressionDialogName, [&](Form& f) {
        // List indexes count from 0 and are not the stored codes: index 2 here becomes 30, index 0
        // of the colour list becomes 10 and index 5 of the last list becomes 65.
        f.get<ComboBox>("cmb1000").setListIndex(2);  // MR
        f.get<ComboBox>("cmb1006").setListIndex(0);  // none
        f.get<ComboBox>("cmb1004").setListIndex(5);  // JPEG smallest
        f.get<CommandButton>("btn1").fireClick();
    });
    ASSERT_EQ(kv::tif::runCompressionDialog(p, 0, ""), 1);
    EXPECT_EQ(p.desc.compression[0], 30);
    EXPECT_EQ(p.desc.compression[1], 10);
    EXPECT_EQ(p.desc.compression[2], 65);

    // With the keep flag set the lists are disabled and OK leaves the codes as they were.
    IMG_COMPPARAM keep = record({20, 10, 61, 1});
    driver.onModal(kv::tif::kCompressionDialogName, [&](Form& f) {
        EXPECT_FALSE(f.get<ComboBox>("cmb1000").enabled());
        EXPECT_FALSE(f.get<ComboBox>("cmb1004").enabled());
        // Setting the index from code works on a disabled list too. Code 20 presets MH, so without
        // this move an OK that wrongly stored the lists would still give 20 and the check below
        // would prove nothing.
        f.get<ComboBox>("cmb1000").setListIndex(4);
        f.get<CommandButton>("btn1").fireClick();
    });
    ASSERT_EQ(kv::tif::runCompressionDialog(keep, 0, ""), 1);
    EXPECT_EQ(keep.desc.compression[0], 20);

    // Kind 3 has no 16/256-colour choice; Help opens the TIFF help file of the module folder.
    IMG_COMPPARAM kind3 = record({40, 80, 63, 0}, 3);
    driver.onModal(kv::tif::kCompressionDialogName, [&](Form& f) {
        EXPECT_FALSE(f.get<Panel3D>("grp1007").visible());
        EXPECT_FALSE(f.get<ComboBox>("cmb1006").enabled());
        // Help leaves the form open, so Cancel is still needed to end the run.
        f.get<CommandButton>("btn1001").fireClick();
        f.get<CommandButton>("btn2").fireClick();
    });
    EXPECT_EQ(kv::tif::runCompressionDialog(kind3, 0, "/opt/kelvara"), 0);
    // The driver is shared by all three runs of this test, so a count of 1 also shows that the
    // first two opened no help.
    ASSERT_EQ(driver.help().shown.size(), 1u);
    EXPECT_EQ(driver.help().shown[0].helpFile, "/opt/kelvara/qvimgtif.hlp");
}

// The dialog stands over the window the host named (the record's owner, else the session's).
TEST(CompressionDialog, StandsOverItsOwner)
{
    kv::ui::testing::Driver driver;
    QWidget host;
    // Showing the host creates its native window; until then windowHandle() is null and there is
    // nothing to be the dialog's parent.
    host.show();
    // 31 is an arbitrary number; registering it lets the plain handle passed to the dialog be
    // resolved to this widget.
    kv::ui::registerWindowHandle(31, &host);
    IMG_COMPPARAM p = record({50, 80, 63, 0});
    QWindow* transientParent = nullptr;
    driver.onModal(kv::tif::kCompressionDialogName, [&](Form& f) {
        // Read while the dialog is up and kept for after the run, where the pointer is only
        // compared.
        transientParent = f.window()->windowHandle() ? f.window()->windowHandle()->transientParent() : nullptr;
        f.get<CommandButton>("btn2").fireClick();
    });
    EXPECT_EQ(kv::tif::runCompressionDialog(p, 31, ""), 0);
    // Rules out a null host window first, since two null pointers would compare equal below.
    ASSERT_NE(host.windowHandle(), nullptr);
    EXPECT_EQ(transientParent, host.windowHandle());
    // The host is a local of this test, so the handle must not go on naming it after it is
    // destroyed.
    kv::ui::unregisterWindowHandle(31);
}

} // namespace

} // namespace compdialog_test

// The program's main, with its QApplication, is pdfdialog_test.cpp's.
