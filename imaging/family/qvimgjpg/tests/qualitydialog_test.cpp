// The quality dialog under the offscreen driver: preset, OK with a choice, Cancel.
#include "imaging/family/qvimgjpg/qualitydialog.h"

#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

using namespace kv::ui::forms;

TEST(QualityDialog, PresetChoiceAndCancel)
{
    struct Case {
        const char* name;
        int preset;
        const char* shown;
        int choose; // list index chosen, -1 = Cancel
        int result;
        int code;
    } cases[] = {
        {"preset best, keep", 61, "ＪＰＥＧ(画質最優先)", 0, 1, 61},
        {"unknown code shows normal", 40, "ＪＰＥＧ(普通)", 4, 1, 65},
        {"cancel keeps the codes", 62, "ＪＰＥＧ(画質優先)", -1, 0, 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv::ui::testing::Driver driver;
        IMG_COMPPARAM p{};
        p.mode = 2;
        p.desc.compressionCount = 3;
        // The dialog reads index 2 for its preset but writes both, so both start equal and both
        // are checked after OK and after Cancel.
        p.desc.compression[1] = p.desc.compression[2] = c.preset;
        bool ran = false;
        // Registered before the dialog runs, because runQualityDialog does not return until the
        // form is closed.
        driver.onModal(kv::qvimgjpg::kQualityDialogName, [&](Form& f) {
            ran = true;
            EXPECT_EQ(f.get<ComboBox>("cmbQuality").text(), c.shown);
            if (c.choose < 0) {
                f.get<CommandButton>("btn2").fireClick();
                return;
            }
            f.get<ComboBox>("cmbQuality").setListIndex(c.choose);
            f.get<CommandButton>("btn1").fireClick();
        });
        EXPECT_EQ(kv::qvimgjpg::runQualityDialog(p, 0), c.result);
        // Without this check the Cancel row would also pass if no dialog came up, since that path
        // returns 0 and leaves the codes alone too.
        EXPECT_TRUE(ran);
        EXPECT_EQ(p.desc.compression[2], c.code);
        EXPECT_EQ(p.desc.compression[1], c.code);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before the first widget is created, so it precedes the
    // tests.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
