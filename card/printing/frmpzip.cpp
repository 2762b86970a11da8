// The sender's postal-code conversion "郵便番号変換": address candidates for a postal code and
// postal-code candidates for an address, from the postal dictionary; the chosen pair goes back
// to the sender dialog through PZipYubin and PZipAddr.
#include "card/frame/errmsg.h"
#include "card/printing/prtformutil.h"
#include "card/printing/prtforms.h"
#include "card/recognition/mdlzip.h"
#include "card/recognition/zipdialog.h"
#include "platform/ui/forms/controls.h"

#include <string>
#include <vector>

using namespace kv::ui::forms;

namespace {

// The half-width digits of a text: the first three and the next four.
bool ZipSplit(const std::string& text, std::string& first, std::string& second)
{
    // "123-4567" gives "123" and "4567". "12" gives "12" and an empty second part, and a text
    // without half-width digits gives two empty parts and false.
    std::string digits;
    for (char ch : text)
        if (ch >= '0' && ch <= '9')
            digits += ch;
    first = digits.substr(0, 3);
    second = digits.size() > 3 ? digits.substr(3, 4) : std::string();
    return !first.empty();
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a full-width digit of
// three bytes counts once.
int charCount(const std::string& s)
{
    int n = 0;
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80)
            ++n;
    return n;
}

// State of one dialog run: build() creates the controls and connects the handlers, load() fills
// them, and after that the handlers drive everything. They capture this, so the object must stay
// in place while the form lives.
struct PZipDialog {
    Form form{"frmPZip_Main"};
    TabStrip* tab = nullptr;
    TextBox *zip0 = nullptr, *zip1 = nullptr, *add = nullptr, *comp = nullptr;
    ListBox *zipAdd = nullptr, *addZip = nullptr;
    CommandButton *zipChg = nullptr, *ok = nullptr;
    Timer* timer = nullptr;
    std::vector<Control*> tab0, tab1;
    int lastTab = 0;
    bool closing = false;

    // Can be reached more than once, so the flag lets the first call through alone. Stopping the
    // timer keeps a pending lookup from starting on a closing form. The unload is posted because
    // close() runs inside handlers of the form's own controls.
    void close()
    {
        if (closing)
            return;
        closing = true;
        timer->setEnabled(false);
        form.post([this] { form.unload(); });
    }
    void showTab()
    {
        for (Control* c : tab0)
            c->setVisible(tab->selectedTab() == 0);
        for (Control* c : tab1)
            c->setVisible(tab->selectedTab() == 1);
    }
    // OK follows the list of the selected tab, so this has to run after a change of tab or list
    // content.
    void OkEnableSet() { ok->setEnabled((tab->selectedTab() == 1 ? addZip : zipAdd)->listCount() > 0); }
    std::string code() const { return zip1->text().empty() ? zip0->text() : zip0->text() + "-" + zip1->text(); }

    // Fills the code list from the address and company boxes. A negative result closes the dialog
    // in either case. An empty one shows 7002 and closes only with closeOnFailure, which the timer
    // passes and the tab click does not.
    void AddZipSet(bool closeOnFailure)
    {
        std::string list;
        const int32_t n = GetZipFromAddr(add->text(), list, comp->text());
        if (n < 0) {
            ErrMsg_ShowVar(7003, -1, "timBtnClick_Timer");
            close();
            return;
        }
        if (n > 0) {
            addZip->clear();
            std::size_t pos = 0;
            // The candidates lie in one string, separated by NUL bytes. Count and string length
            // both bound the loop, so it ends even when the count exceeds the pieces present.
            for (int32_t k = 0; k < n && pos < list.size(); ++k) {
                std::size_t end = list.find('\0', pos);
                if (end == std::string::npos)
                    end = list.size();
                std::string entry = list.substr(pos, end - pos);
                pos = end + 1;
                if (entry.empty())
                    continue;
                if (entry.size() > 3)
                    entry = entry.substr(0, 3) + "-" + entry.substr(3);
                addZip->addItem(entry, 0);
            }
            // The first entry longer than seven characters is preselected: "123-4567" has eight, a
            // bare "123" three. Without a full code the pick is entry 0.
            int pick = addZip->listCount() > 0 ? 0 : -1;
            for (int i = 0; i < addZip->listCount(); ++i)
                if (addZip->list(i).size() > 7) {
                    pick = i;
                    break;
                }
            if (pick >= 0)
                addZip->setListIndex(pick);
            // A positive count whose pieces were all empty leaves the list empty and falls through
            // to the not-found message.
            if (addZip->listCount() > 0) {
                OkEnableSet();
                return;
            }
        }
        ErrMsg_ShowVar(7002, -1, "timBtnClick_Timer");
        if (closeOnFailure)
            close();
        else
            OkEnableSet();
    }

    // n stays 0 when the first box does not hold exactly three characters, so an incomplete code
    // gets the same message 7001 as an unknown one, without a dictionary call.
    void zipLookup()
    {
        zipAdd->clear();
        int32_t n = 0;
        if (charCount(zip0->text()) == 3) {
            std::vector<std::string> found;
            n = GetAddrFromZip(code(), found);
            // The list keeps its entries sorted.
            for (const std::string& a : found) {
                int at = 0;
                while (at < zipAdd->listCount() && zipAdd->list(at) < a)
                    ++at;
                zipAdd->addItem(a, at);
            }
        }
        if (n > 0) {
            zipAdd->setListIndex(0);
        } else if (n == 0) {
            ErrMsg_ShowVar(7001, -1, "cmdZipChg_Check");
            zip0->setFocus();
        } else {
            // The dialog does not close here: the tag marks the failure, and the timer handler
            // closes the form at its next tick, 500 ms later.
            ErrMsg_ShowVar(7003, -1, "cmdZipChg_Check");
            timer->setTag("Error");
            timer->setEnabled(true);
        }
        OkEnableSet();
    }

    // Each tab combines its input with the choice in its list: tab 1 takes the code from the list
    // and the address from the box, tab 0 the reverse.
    void takeChoice()
    {
        if (tab->selectedTab() == 1) {
            PZipYubin = addZip->text();
            PZipAddr = add->text();
        } else {
            PZipYubin = code();
            PZipAddr = zipAdd->text();
        }
        close();
    }

    void help() { prtforms::showHelp(tab->selectedTab() == 1 ? 48170 : 48160); }

    void build()
    {
        form.setCaption("郵便番号変換");
        form.setFixedDialog(true);
        form.setClientSize(393, 380);
        tab = &form.place<TabStrip>("tabZip", -1, nullptr, 8, 8, 377, 24);
        tab->addTab("〒→住所");
        tab->addTab("住所→〒");
        auto& l0 = form.place<Label>("lblZip", 0, nullptr, 16, 44, 40, 18);
        l0.setCaption("〒(&Z)");
        zip0 = &form.place<TextBox>("txtZip", 0, nullptr, 60, 42, 40, 22);
        zip0->setMaxLength(3);
        auto& l1 = form.place<Label>("lblZip", 1, nullptr, 104, 44, 10, 18);
        l1.setCaption("-");
        zip1 = &form.place<TextBox>("txtZip", 1, nullptr, 116, 42, 50, 22);
        zip1->setMaxLength(4);
        zipChg = &form.place<CommandButton>("cmdZipChg", -1, nullptr, 176, 40, 76, 25);
        zipChg->setCaption("変換(&V)");
        zipChg->setEnabled(false);
        auto& la = form.place<Label>("lblZipAdd", -1, nullptr, 16, 74, 120, 18);
        la.setCaption("住所候補(&A)");
        zipAdd = &form.place<ListBox>("lstZipAdd", -1, nullptr, 16, 94, 361, 230);
        tab0 = {&l0, zip0, &l1, zip1, zipChg, &la, zipAdd};
        auto& m0 = form.place<Label>("lblAdd", -1, nullptr, 16, 44, 60, 18);
        m0.setCaption("住所");
        add = &form.place<TextBox>("txtAdd", -1, nullptr, 16, 64, 361, 80);
        add->setEnabled(false);
        auto& m1 = form.place<Label>("lblAddZip", -1, nullptr, 16, 150, 120, 18);
        m1.setCaption("〒候補(&A)");
        addZip = &form.place<ListBox>("lstAddZip", -1, nullptr, 16, 170, 361, 154);
        tab1 = {&m0, add, &m1, addZip};
        ok = &form.place<CommandButton>("cmdOK", -1, nullptr, 130, 340, 81, 25);
        ok->setCaption("OK");
        ok->setDefault(true);
        ok->setEnabled(false);
        auto& cancel = form.place<CommandButton>("cmdCancel", -1, nullptr, 218, 340, 81, 25);
        cancel.setCaption("ｷｬﾝｾﾙ");
        auto& helpButton = form.place<CommandButton>("cmdHelp", -1, nullptr, 306, 340, 81, 25);
        helpButton.setCaption("ﾍﾙﾌﾟ(&H)");
        // Not shown; it carries PZipComp from load() to the address lookup.
        comp = &form.add<TextBox>("txtComp");
        comp->setVisible(false);
        timer = &form.add<Timer>("timBtnClick");
        timer->setInterval(500);
        timer->setEnabled(false);

        // Keeps the boxes to half-width digits. The text is written back only if it differs, so a
        // change event raised by setText itself finds nothing more to do and the handler does not
        // loop.
        for (TextBox* z : {zip0, zip1})
            z->on.change = [this, z](Control&) {
                std::string digits;
                for (char ch : z->text())
                    if (ch >= '0' && ch <= '9')
                        digits += ch;
                if (digits != z->text())
                    z->setText(digits);
                zipChg->setEnabled(!zip0->text().empty());
            };
        zipChg->on.click = [this](Control&) { zipLookup(); };
        tab->on.click = [this](Control&) {
            // A lookup runs on entering tab 1 while its list is empty; candidates already found
            // are kept on later switches.
            const int now = tab->selectedTab();
            if (now != lastTab && now == 1 && addZip->listCount() == 0)
                AddZipSet(false);
            lastTab = now;
            showTab();
            OkEnableSet();
        };
        timer->on.timer = [this](Control&) {
            // One-shot: the timer stops before the work, so that a message box during the lookup
            // does not let a second tick in.
            timer->setEnabled(false);
            if (!timer->tag().empty()) {
                close();
                return;
            }
            if (tab->selectedTab() == 1)
                AddZipSet(true);
            else
                zipLookup();
        };
        ok->on.click = [this](Control&) { takeChoice(); };
        for (ListBox* l : {zipAdd, addZip})
            l->on.dblClick = [this, l](Control&) {
                doEvents();
                if (l->listIndex() >= 0)
                    takeChoice();
            };
        cancel.on.click = [this](Control&) { close(); };
        helpButton.on.click = [this](Control&) { help(); };
        prtforms::dialogKeys(
            form, [this] { help(); }, [this] {
                if (ok->enabled())
                    takeChoice();
            },
            [this] { close(); });
        form.on.load = [this](Form&) { load(); };
    }

    void load()
    {
        std::string first, second;
        const bool split = ZipSplit(PZipYubin, first, second);
        zip0->setText(first);
        zip1->setText(second);
        add->setText(PZipAddr);
        comp->setText(PZipComp);
        // Bit value 2 of the mode opens the address-to-code tab, otherwise the other one opens;
        // the opposite tab is disabled when its input is empty. The first lookup is left to the
        // timer, so its messages and a possible close() do not run inside this block.
        if (ZipConvMode & 2) {
            lastTab = 1;   // the opening tab is no user's switch
            tab->setSelectedTab(1);
            timer->setEnabled(true);
            if (PZipYubin.empty())
                tab->setTabEnabled(0, false);
        } else {
            lastTab = 0;
            tab->setSelectedTab(0);
            if (PZipAddr.empty())
                tab->setTabEnabled(1, false);
            doEvents();
            if (split)
                timer->setEnabled(true);
        }
        showTab();
    }
};

} // namespace

// Returns after the modal run. Within the dialog only takeChoice() writes PZipYubin and PZipAddr,
// so after Cancel both still hold the values passed in.
void FrmPZip_ShowModal()
{
    PZipDialog d;
    d.build();
    d.form.showModal();
}
