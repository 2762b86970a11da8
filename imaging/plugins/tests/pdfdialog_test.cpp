// The PDF compression dialog under the offscreen driver: presets, OK, Cancel and help.
#include "imaging/plugins/qvimgpdf/pdfdialog.h"

#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>

namespace pdfdialog_test {

namespace {

using namespace kv::ui::forms;

// Three codes, one for each list, in the order mono, colour, full colour. Unlike the TIFF request
// there is no keep flag, so the fourth entry stays 0.
IMG_COMPPARAM record(std::array<int, 3> codes)
{
    IMG_COMPPARAM p{};
    p.mode = 2;
    p.desc.compressionCount = 3;
    for (int i = 0; i < 3; ++i)
        p.desc.compression[i] = codes[size_t(i)];
    return p;
}

TEST(PdfCompressionDialog, PresetsFollowTheCodes)
{
    struct Case {
        const char* name;
        std::array<int, 3> codes;
        const char *mono, *colour, *full;
    } cases[] = {
        {"valid codes", {20, 10, 61}, "ＭＨ", "非圧縮", "ＪＰＥＧ（画質最優先）"},
        {"codes not in the lists", {50, 63, 99}, "ＭＭＲ", "ＪＰＥＧ（普通）", "ＪＰＥＧ（普通）"},
        {"MR and the small JPEGs", {30, 64, 65}, "ＭＲ", "ＪＰＥＧ（サイズ優先）", "ＪＰＥＧ（サイズ最優先）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver for each case, so no handler carries over from the one before.
        kv::ui::testing::Driver driver;
        IMG_COMPPARAM p = record(c.codes);
        bool ran = false;
        driver.onModal(kv::pdf::kCompressionDialogName, [&](Form& f) {
            ran = true;
            EXPECT_EQ(f.caption(), "圧縮形式の指定");
            EXPECT_EQ(f.get<ComboBox>("cmb1000").text(), c.mono);
            EXPECT_EQ(f.get<ComboBox>("cmb1002").text(), c.colour);
            EXPECT_EQ(f.get<ComboBox>("cmb1003").text(), c.full);
            f.get<CommandButton>("btn2").fireClick();
        });
        EXPECT_EQ(kv::pdf::runCompressionDialog(p, 0, "/opt/x"), 0) << "Cancel ends with 0";
        EXPECT_TRUE(ran);
        EXPECT_EQ(p.desc.compression[0], c.codes[0]) << "Cancel leaves the codes";
    }
}

TEST(PdfCompressionDialog, OkTakesTheListsAndHelpStaysOpen)
{
    kv::ui::testing::Driver driver;
    IMG_COMPPARAM p = record({40, 63, 63});
    driver.onModal(kv::pdf::kCompressionDialogName, [&](Form& f) {
        // Help is clicked before anything else: the list changes and the OK that follow work only
        // if the form is still open afterwards.
        f.get<CommandButton>("btn1001").fireClick();
        // The index is a place in the list, not a code: 0 stores 10 in the first entry, 1 stores
        // 61 in the second and 5 stores 65 in the third.
        f.get<ComboBox>("cmb1000").setListIndex(0); // none
        f.get<ComboBox>("cmb1002").setListIndex(1); // JPEG best
        f.get<ComboBox>("cmb1003").setListIndex(5); // JPEG smallest
        f.get<CommandButton>("btn1").fireClick();
    });
    ASSERT_EQ(kv::pdf::runCompressionDialog(p, 0, "/opt/kelvara"), 1);
    EXPECT_EQ(p.desc.compression[0], 10);
    EXPECT_EQ(p.desc.compression[1], 61);
    EXPECT_EQ(p.desc.compression[2], 65);
    ASSERT_EQ(driver.help().shown.size(), 1u);
    EXPECT_EQ(driver.help().shown[0].helpFile, "/opt/kelvara/qvimgpdf.hlp");
}

// Command 3 with mode 2 shows the dialog over the session's codes; Cancel stores 1590 only.
TEST(PdfCompressionDialog, ThroughTheEntry)
{
    IMG_OPENPARAM open{};
    std::strcpy(open.caption, "dialog");
    ASSERT_EQ(OstrelImageEntry(IMG_CMD_OPEN, 0, &open), 1);
    const int handle = open.handle;
    kv::ui::testing::Driver driver;

    // Codes and count are left at 0. After OK the call has filled them in: count 3, 20 from the
    // list changed to MH, and 63 from the colour list that the handler never touches.
    IMG_COMPPARAM p{};
    p.mode = 2;
    driver.onModal(kv::pdf::kCompressionDialogName, [&](Form& f) {
        EXPECT_EQ(f.get<ComboBox>("cmb1000").text(), "ＭＭＲ");
        f.get<ComboBox>("cmb1000").setListIndex(1); // MH
        f.get<CommandButton>("btn1").fireClick();
    });
    ASSERT_EQ(OstrelImageEntry(IMG_CMD_GETPARAMETER, handle, &p), 1);
    EXPECT_EQ(p.desc.compressionCount, 3);
    EXPECT_EQ(p.desc.compression[0], 20);
    EXPECT_EQ(p.desc.compression[1], 63);

    // A new handler for the second run, which cancels at once; the entry then returns 0 instead of
    // 1.
    driver.onModal(kv::pdf::kCompressionDialogName, [&](Form& f) { f.get<CommandButton>("btn2").fireClick(); });
    EXPECT_EQ(OstrelImageEntry(IMG_CMD_GETPARAMETER, handle, &p), 0);
    // Starts at 0 so that the cancel code can only have come from the query, which is made while
    // the session is still open.
    int32_t code = 0;
    OstrelImageEntry(IMG_CMD_GETLASTERROR, handle, &code);
    EXPECT_EQ(code, IMG_ERR_CANCEL);
    OstrelImageEntry(IMG_CMD_CLOSE, handle, nullptr);
}

} // namespace

} // namespace pdfdialog_test

int main(int argc, char** argv)
{
    // Qt needs the application object before any widget is created, and it must outlive the tests.
    // It keeps a reference to argc, which stays valid because both live in main. The TIFF dialog's
    // tests rely on this object too, having no main of their own.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
