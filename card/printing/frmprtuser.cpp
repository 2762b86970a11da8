// The sender settings dialog "差出人設定": the three sender records of postcards, one shown at a
// time, with the postal-code conversion for the postal code and the address.
#include "card/frame/errmsg.h"
#include "card/frame/strcmn.h"
#include "card/printing/prtformutil.h"
#include "card/printing/prtforms.h"
#include "card/printing/prtsettings.h"
#include "card/recognition/mdlzip.h"
#include "card/recognition/zipdialog.h"
#include "card/q7rmcadr/cardtext.h"
#include "card/q7rmcadr/q7rmcadr.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kv::ui::forms;

// Carry texts to the postal-code dialog and back: convertClick() fills all three, then reads the
// postal code and the address again.
std::string PZipYubin, PZipAddr, PZipComp;

namespace {

const char* const kPlaceholders[] = {"ユーザ１", "ユーザ２", "ユーザ３"};

// The first n characters of a UTF-8 text.
std::string firstChars(const std::string& s, int n)
{
    // Counts lead bytes only, as a byte of the form 10xxxxxx continues a character. The scan stops
    // at lead byte n + 1, so no character is split: for "あb" and n = 1 it stops at i = 3, the b,
    // and keeps the three bytes of あ.
    std::size_t i = 0;
    for (int k = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && k++ == n)
            break;
    return s.substr(0, i);
}

// A sender field as it is stored: its first n characters without CR LF pairs, converted by the
// address library's mode 0; the first n characters as typed when the conversion fails.
std::string storedField(const std::string& typed, int n)
{
    // The cut comes before the CR LF pairs are removed, so these count towards n and the result
    // can be shorter.
    std::string t = StrCmn_CutNul(StrCmn_DelCr(firstChars(typed, n)));
    if (t.empty())
        return {};
    const auto bytes = kv::text::toCp932(t);
    if (bytes) {
        std::vector<char> out(q7rmcadr::kConvBufferSize, '\0');
        if (Card_Conv(0, bytes->c_str(), out.data()) == 0)
            if (auto back = kv::text::fromCp932(kv::text::untilNul(std::string_view(out.data(), out.size()))))
                return *back;
    }
    // Reached when the text has no CP932 form, when Card_Conv returns other than 0 or when its
    // result can't be converted back.
    return firstChars(typed, n);
}

// The boxes hold one sender at a time. Switching writes them to PrintSettings at once, so cancel
// drops only what was typed since the last switch.
struct UserDialog {
    Form form{"frmPrtUser"};
    ComboBox* users = nullptr;
    TextBox *name = nullptr, *zip = nullptr, *addr = nullptr, *comp = nullptr, *post = nullptr, *title = nullptr,
            *tel = nullptr;
    CommandButton* convert = nullptr;
    // Counts from 0, while HagakiUser in the settings counts from 1.
    int16_t UserNumber = 0;
    // The box the conversion starts from: 1 postal code, 2 address, 0 neither yet. It is
    // remembered because a click on the button takes the focus away from the box.
    int16_t UserFocus = 0;
    // 1 while UserSet() rebuilds the list, so that its own selection isn't taken for a switch.
    int16_t mUserChgFlg = 0;

    std::vector<TextBox*> boxes() const { return {name, zip, addr, comp, post, title, tel}; }

    void fill(int n)
    {
        const PrintSettingsRecord& s = PrintSettings();
        const std::size_t k = std::size_t(n);
        zip->setText(s.UserZip[k]);
        addr->setText(s.UserAddr[k]);
        name->setText(s.UserName[k]);
        comp->setText(s.UserComp[k]);
        post->setText(s.UserPost[k]);
        title->setText(s.UserTitle[k]);
        tel->setText(s.UserTel[k]);
    }

    // The postal code and the telephone number are kept as typed; the other fields go through
    // storedField(). n must be 0 to 2.
    void store(int n)
    {
        PrintSettingsRecord& s = PrintSettings();
        const std::size_t k = std::size_t(n);
        s.UserAddr[k] = storedField(addr->text(), 60);
        s.UserName[k] = storedField(name->text(), 20);
        s.UserComp[k] = storedField(comp->text(), 60);
        s.UserPost[k] = storedField(post->text(), 60);
        s.UserTitle[k] = storedField(title->text(), 60);
        s.UserZip[k] = zip->text();
        s.UserTel[k] = tel->text();
    }

    void UserSet()
    {
        const PrintSettingsRecord& s = PrintSettings();
        mUserChgFlg = 1;
        users->clear();
        // A sender without a name keeps its placeholder even when other fields are filled, say
        // only the company.
        for (std::size_t n = 0; n < 3; ++n)
            users->addItem(!s.UserName[n].empty() && s.UserFlag[n] != 0 ? s.UserName[n] : kPlaceholders[n]);
        users->setListIndex(UserNumber);
        mUserChgFlg = 0;
    }

    bool anyText() const
    {
        const auto all = boxes();
        return std::any_of(all.begin(), all.end(), [](const TextBox* b) { return !b->text().empty(); });
    }

    void switchUser()
    {
        if (mUserChgFlg == 1)
            return;
        // Has to be read before fill() overwrites the boxes. A sender left with all boxes empty is
        // stored empty and its flag goes to 0.
        const bool any = anyText();
        store(UserNumber);
        PrintSettings().UserFlag[std::size_t(UserNumber)] = any ? 1 : 0;
        UserNumber = int16_t(std::max(0, users->listIndex()));
        fill(UserNumber);
        // Rebuilds the list because the name of the sender just left may have changed.
        UserSet();
        name->setFocus();
    }

    void ok()
    {
        if (!anyText()) {
            ErrMsg_Show(5010, 1, "frmPrtUser_Ok_Click");
            zip->setFocus();
            return;
        }
        store(UserNumber);
        PrintSettingsRecord& s = PrintSettings();
        s.UserFlag[std::size_t(UserNumber)] = 1;
        // The sender shown on OK becomes the one for postcards: UserNumber 2 is saved as 3, and
        // the next load turns it back into 2.
        s.HagakiUser = int16_t(UserNumber + 1);
        form.unload();
    }

    void zipBoxChanged(TextBox& box, int16_t focus)
    {
        // Changes are ignored while convertClick() writes its results back. Otherwise setting the
        // address would turn UserFocus from 1 to 2, and the focus would return to the address
        // instead of the postal code.
        if (PZipActive == 1)
            return;
        convert->setEnabled(!box.text().empty());
        if (!box.text().empty())
            UserFocus = focus;
    }

    void convertClick()
    {
        // The remembered box must still hold text; if it is empty, nothing is converted, even when
        // the other box is filled.
        if (!zip->text().empty() && UserFocus == 1)
            ZipConvMode = 0;
        else if (!addr->text().empty() && UserFocus == 2)
            ZipConvMode = 2;
        else
            return;
        PZipYubin = zip->text();
        PZipAddr = addr->text();
        PZipComp = comp->text();
        PZipActive = 1;
        FrmPZip_ShowModal();
        zip->setText(PZipYubin);
        addr->setText(PZipAddr);
        // Cleared before the focus goes back, so that the box's gotFocus handler can set the
        // button's state again.
        PZipActive = 0;
        (UserFocus == 1 ? zip : addr)->setFocus();
    }

    void build()
    {
        form.setCaption("差出人設定");
        form.setFixedDialog(true);
        form.setClientSize(452, 256);
        // The rows must stay in the order of targets below, as both are read with the same i. The
        // box limits are not the stored lengths: 40 against 20 for the name, 120 against 60 for
        // the address.
        const struct {
            const char* label;
            const char* name;
            int limit;
        } rows[] = {{"名　前　　：", "ctxt_name", 40},      {"郵便番号　：", "ctxt_yubin", 8},  {"住　所　　：", "ctxt_address", 120},
                    {"会　社　　：", "ctxt_company", 120}, {"部　署　　：", "ctxt_post", 120}, {"役　職　　：", "ctxt_title", 120},
                    {"電話番号　：", "ctxt_tel", 40}};
        form.place<Label>("Label0", -1, nullptr, 8, 11, 90, 16).setCaption("差出人選択：");
        users = &form.place<ComboBox>("Combo_user", -1, nullptr, 100, 8, 200, 22);
        TextBox** targets[] = {&name, &zip, &addr, &comp, &post, &title, &tel};
        for (int i = 0; i < 7; ++i) {
            Label& l = form.place<Label>("Label" + std::to_string(i + 1), -1, nullptr, 8, 41 + i * 26, 90, 16);
            l.setFont("ＭＳ ゴシック", 9);
            l.setCaption(rows[i].label);
            *targets[i] = &form.place<TextBox>(rows[i].name, -1, nullptr, 100, 38 + i * 26, i == 1 ? 80 : 250, 22);
            (*targets[i])->setMaxLength(rows[i].limit);
        }
        convert = &form.place<CommandButton>("btn_convet", -1, nullptr, 186, 63, 60, 24);
        convert->setCaption("〒変換");
        auto& okButton = form.place<CommandButton>("btn_ok", -1, nullptr, 362, 8, 82, 25);
        okButton.setCaption("OK");
        okButton.setDefault(true);
        auto& cancel = form.place<CommandButton>("btn_cancel", -1, nullptr, 362, 40, 82, 25);
        cancel.setCaption("ｷｬﾝｾﾙ");
        auto& help = form.place<CommandButton>("btn_help", -1, nullptr, 362, 72, 82, 25);
        help.setCaption("ﾍﾙﾌﾟ(&H)");

        users->on.click = [this](Control&) { switchUser(); };
        // The button goes off when one of these gets the focus, as the conversion starts only from
        // the postal code or the address.
        for (Control* c : {static_cast<Control*>(users), static_cast<Control*>(name), static_cast<Control*>(comp),
                           static_cast<Control*>(title), static_cast<Control*>(tel), static_cast<Control*>(&okButton),
                           static_cast<Control*>(&cancel), static_cast<Control*>(&help)})
            c->on.gotFocus = [this](Control&) { convert->setEnabled(false); };
        zip->on.change = zip->on.gotFocus = [this](Control&) { zipBoxChanged(*zip, 1); };
        addr->on.change = addr->on.gotFocus = [this](Control&) { zipBoxChanged(*addr, 2); };
        convert->on.click = [this](Control&) { convertClick(); };
        okButton.on.click = [this](Control&) { ok(); };
        cancel.on.click = [this](Control&) { form.unload(); };
        help.on.click = [](Control&) { prtforms::showHelp(48250); };
        prtforms::dialogKeys(
            form, [] { prtforms::showHelp(48250); }, [this] { ok(); }, [this] { form.unload(); });
        form.on.load = [this](Form&) {
            mUserChgFlg = 0;
            UserFocus = 0;
            // Clamped to the three records: a HagakiUser of 0 gives 0 and one of 7 gives 2.
            UserNumber = int16_t(std::clamp<int>(PrintSettings().HagakiUser - 1, 0, 2));
            fill(UserNumber);
            UserSet();
        };
    }
};

} // namespace

// The load handler fills the boxes through pointers set by build(), so build() has to run before
// showModal().
void FrmPrtUser_ShowModal()
{
    UserDialog d;
    d.build();
    d.form.showModal();
}
