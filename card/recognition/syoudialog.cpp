/*
 * Builds the settings window in code, runs it modally and carries its choices to the engine record
 * that NinRecogEngine returns. The load handler fills the controls from that record, the OK button
 * writes them back, and Cancel or Esc closes the window without reading them. The dictionary
 * choice is also kept in KpcardIni.UsrDic: load copies it into the record, and OK sets both, so
 * the two agree. The handlers are lambdas that hold the form and its controls by reference, so
 * they may run only while FrmSyou_ShowModal is still in showModal.
 */
#include "card/recognition/syoudialog.h"

#include "card/frame/cmndlg.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/recogrun.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/optionbutton.h"

#include <exception>

namespace {

using namespace kv::ui::forms;

constexpr int kSyouHelpContext = 48050;
constexpr int kSyouKeyF1 = 112;
constexpr int kSyouKeyEscape = 27;

void showSyouHelp()
{
    try {
        KvCmnDlg dlg;
        const std::string& path = HelpFilePath;
        // Blanks around the path are cut: in "  a b " b is 2 and e is 4, which keeps the 3
        // characters "a b". An empty or all-blank path gives npos, caught below because substr
        // would throw on it.
        const auto b = path.find_first_not_of(' '), e = path.find_last_not_of(' ');
        dlg.HelpFile = b == std::string::npos ? std::string() : path.substr(b, e - b + 1);
        dlg.HelpCommand = 1;
        dlg.HelpContext = kSyouHelpContext;
        dlg.ShowHelp();
    } catch (const std::exception&) {
    }
}

} // namespace

void FrmSyou_ShowModal()
{
    Form form("frmSyou_Main");
    form.setCaption("認識詳細の設定");
    form.setFixedDialog(true);
    // Lets the form's keyDown see F1 and Esc whichever control has the focus.
    form.setKeyPreview(true);
    form.setClientSize(330, 170);

    auto& direction = form.place<Panel3D>("Frame1", 0, nullptr, 8, 8, 200, 110);
    direction.setCaption("文字方向");
    const char* const directionCaptions[] = {"自動認識(&A)", "横書き(&Y)", "縦書き(&T)"};
    for (int i = 0; i < 3; ++i)
        form.place<OptionButton>("Option1", i, &direction, 12, 22 + 28 * i, 180, 24).setCaption(directionCaptions[i]);
    auto& useDic = form.place<CheckBox>("chkUseDic", -1, nullptr, 8, 128, 316, 24);
    useDic.setCaption("ユーザ文字パターン辞書を使用する(&U)");
    auto& kind = form.place<Panel3D>("Frame1", 1, nullptr, 8, 8, 200, 110);
    kind.setCaption("認識ｲﾒｰｼﾞ");
    kind.setVisible(false);
    // Options 3 and 4 sit in the hidden frame but still carry a value: load sets one of them and
    // OK reads it back, so the area survives the dialog.
    form.place<OptionButton>("Option1", 3, &kind, 12, 22, 180, 24).setCaption("名刺");
    form.place<OptionButton>("Option1", 4, &kind, 12, 50, 180, 24).setCaption("はがき");
    const char* const buttonCaptions[] = {"OK", "ｷｬﾝｾﾙ", "ﾍﾙﾌﾟ(&H)"};
    for (int i = 0; i < 3; ++i)
        form.place<CommandButton>("Command1", i, nullptr, 220, 14 + 32 * i, 100, 26).setCaption(buttonCaptions[i]);
    form.get<CommandButton>("Command1", 0).setDefault(true);

    auto option = [&form](int i) -> OptionButton& { return form.get<OptionButton>("Option1", i); };
    form.on.load = [&](Form& f) {
        f.moveTwips(NinMainRect.left + 300, NinMainRect.top + 300);
        CardRecogEngine& e = NinRecogEngine();
        // The record's user-pattern byte is the USRDIC setting.
        e.userPatterns = KpcardIni.UsrDic != 0 ? 1 : 0;
        // A direction other than 1 or 2 is shown as automatic, so one option is set in any case.
        option(e.direction == 2 ? 2 : e.direction == 1 ? 1 : 0).setValue(true);
        option(e.area == 1 ? 4 : 3).setValue(true);
        useDic.setValue(e.userPatterns != 0 ? 1 : 0);
    };
    auto command = [&](Control& c) {
        switch (c.index()) {
        case 0: {
            CardRecogEngine& e = NinRecogEngine();
            e.direction = option(2).value() ? 2 : option(1).value() ? 1 : 0;
            e.area = option(4).value() ? 1 : 0;
            e.userPatterns = useDic.value() == 1 ? 1 : 0;
            KpcardIni.UsrDic = e.userPatterns;
            // Posted, not called, so that this click handler has returned before the form it works
            // on is unloaded.
            form.post([&form] { form.unload(); });
            break;
        }
        case 1:
            form.post([&form] { form.unload(); });
            break;
        default:
            showSyouHelp();
            break;
        }
    };
    for (int i = 0; i < 3; ++i)
        form.get<CommandButton>("Command1", i).on.click = command;
    form.on.keyDown = [&](Form&, int& keyCode, int shift) {
        // Only the bare keys count. Setting keyCode to 0 marks the key as used, so that the
        // focused control does not act on it too.
        if (keyCode == kSyouKeyF1 && shift == 0) {
            showSyouHelp();
            keyCode = 0;
        } else if (keyCode == kSyouKeyEscape && shift == 0) {
            // Command1(1) is the cancel button: Esc presses it.
            command(form.get<CommandButton>("Command1", 1));
            keyCode = 0;
        }
    };
    form.showModal();
}
