// The client's small dialogs, driven offscreen through the forms runtime's modal hook.
#include "ftp/client/dialogs.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/spinedit.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

namespace fm = kv::ui::forms;
using namespace qvftp;

namespace {

struct HookGuard {
    explicit HookGuard(std::function<void(fm::Form&)> h) { fm::setModalHook(std::move(h)); }
    ~HookGuard() { fm::setModalHook({}); }
};

TEST(ClientDialogs, OptionsOkTakesEveryControlAndCancelNothing)
{
    ClientSettings s;
    s.timeOut = 1;
    s.timer = 300;
    bool spinWasEnabled = false, spinDisabledAfterUntick = true;
    {
        HookGuard hook([&](fm::Form& f) {
            auto& spin = f.get<fm::SpinEdit>("SpinEditTimer");
            spinWasEnabled = spin.enabled();
            EXPECT_EQ(spin.value(), 300);
            spin.setValue(5000); // clamped to the maximum
            EXPECT_EQ(spin.value(), 3600);
            spin.step(-1);
            f.get<fm::CheckBox>("CheckBoxTimeOut").setValue(0);
            spinDisabledAfterUntick = !spin.enabled();
            f.get<fm::TextBox>("EditEmail").setText("me@example.jp");
            f.get<fm::TextBox>("EditAsciiMode").setText("*.txt");
            f.get<fm::CheckBox>("CheckBoxAuto").setValue(1);
            f.get<fm::TabStrip>("SetOption").setSelectedTab(2);
            EXPECT_TRUE(f.get<fm::Panel3D>("TransSet").visible());
            EXPECT_FALSE(f.get<fm::Panel3D>("GeneralSet").visible());
            f.get<fm::CommandButton>("ButtonSetOK").fireClick();
        });
        EXPECT_EQ(runOptionsDialog(s), 1);
    }
    EXPECT_TRUE(spinWasEnabled);
    EXPECT_TRUE(spinDisabledAfterUntick);
    EXPECT_EQ(s.timeOut, 0);
    EXPECT_EQ(s.timer, 3590);
    EXPECT_EQ(s.email, "me@example.jp");
    EXPECT_EQ(s.asciiSend, "*.txt");
    EXPECT_EQ(s.autoConnect, 1);

    const ClientSettings before = s;
    {
        HookGuard hook([](fm::Form& f) {
            f.get<fm::TextBox>("EditEmail").setText("other");
            f.get<fm::CheckBox>("CheckBoxPosition").setValue(0);
            f.get<fm::CommandButton>("ButtonSetCan").fireClick();
        });
        EXPECT_EQ(runOptionsDialog(s), 2);
    }
    EXPECT_EQ(s.email, before.email);
    EXPECT_EQ(s.position, before.position);
}

TEST(ClientDialogs, NewFolderAndVersion)
{
    std::string name = "old";
    {
        HookGuard hook([](fm::Form& f) {
            EXPECT_EQ(f.caption(), "新しいフォルダ");
            f.get<fm::TextBox>("FolderName").setText("新規");
            f.get<fm::CommandButton>("Button1").fireClick();
        });
        EXPECT_EQ(runNewFolderDialog(name), 1);
    }
    EXPECT_EQ(name, "新規");
    {
        HookGuard hook([](fm::Form& f) {
            f.get<fm::TextBox>("FolderName").setText("ignored");
            f.get<fm::CommandButton>("Button2").fireClick();
        });
        EXPECT_EQ(runNewFolderDialog(name), 2);
    }
    EXPECT_EQ(name, "新規");
    {
        HookGuard hook([](fm::Form& f) {
            EXPECT_EQ(f.get<fm::Label>("Version").caption(), "Version 5.5 L34");
            f.get<fm::CommandButton>("ButtonSetOK").fireClick();
        });
        EXPECT_EQ(runVersionDialog(), 1);
    }
}

} // namespace
