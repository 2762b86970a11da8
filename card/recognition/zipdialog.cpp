/*
 * Converts between postal code and address for one pair of fields of the shown card, in a modal
 * form built entirely in code. build() creates the controls and wires their events; load() then
 * copies the card's fields in and may arm a one-shot timer that runs the opening search half a
 * second later. Each search fills the list of its tab, and OK or a double click passes the
 * selected entry through takeChoice() into the card. ZipConvMode must be set before the form is
 * shown.
 */
#include "card/recognition/zipdialog.h"

#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/strcmn.h"
#include "card/frame/viewstate.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/mdlzip.h"
#include "card/KV5CARD/kvedit.h"
#include "platform/ui/forms/controls.h"

#include <exception>
#include <string>
#include <vector>

int16_t ZipConvMode = 0;
int16_t ZipAddrWritten = 0;
int16_t ZipAddrField = 0;
// Counted in characters, not bytes: after "東京都" is written it is 3, though the UTF-8 string holds
// 9 bytes.
int32_t ZipAddrCaret = 0;

namespace {

using namespace kv::ui::forms;

std::string zipTrim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Half-width digits only, in order.
std::string zipDigits(const std::string& s)
{
    // Going byte by byte is sound for UTF-8, since no byte of a multi-byte character lies between
    // '0' and '9'. "150-0001" gives "1500001".
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9')
            d += c;
    return d;
}

int zipChars(const std::string& s)
{
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// The lists are sorted, as the dialog's list boxes are.
void addSorted(ListBox& list, const std::string& text)
{
    // The new text goes before the first entry that is not smaller in byte order; equal texts are
    // kept, so a duplicate is listed twice.
    int at = 0;
    while (at < list.listCount() && list.list(at) < text)
        ++at;
    list.addItem(text, at);
}

// The form with the state of its handlers. These capture this, so the object has to stay in place
// until the form is unloaded, and the control pointers are null until build() has run.
struct ZipDialog {
    Form form{"frmZip_Main"};
    TabStrip* tab = nullptr;
    TextBox *zip0 = nullptr, *zip1 = nullptr, *add = nullptr, *comp = nullptr;
    ListBox *zipAdd = nullptr, *addZip = nullptr;
    CommandButton *zipChg = nullptr, *ok = nullptr;
    Timer* timer = nullptr;
    std::vector<Control*> tab0, tab1;
    int zipField = 5, addrField = 7;
    std::string startZip, startAddr;
    int lastTab = 0;
    bool closing = false;

    // Stops the timer so that no search starts on a closing form. The unload is posted, not
    // called, because close() runs inside event handlers of this form's own controls; closing
    // makes a second call harmless.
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
        const int t = tab->selectedTab();
        for (Control* c : tab0)
            c->setVisible(t == 0);
        for (Control* c : tab1)
            c->setVisible(t == 1);
    }
    void updateOk()
    {
        ok->setEnabled((tab->selectedTab() == 1 ? addZip : zipAdd)->listCount() > 0);
    }
    std::string joinedCode() const
    {
        return zip1->text().empty() ? zip0->text() : zip0->text() + "-" + zip1->text();
    }
    // Looks up codes for the address on tab 1. closeOnFailure is true for the opening search from
    // the timer and false for a switch of tabs, where an address without a code leaves the dialog
    // open; a result of -1 closes it either way.
    void addrZipSearch(bool closeOnFailure)
    {
        std::string list;
        const int16_t n = GetZipFromAddr(add->text(), list, comp->text());
        if (n == -1) {
            ErrMsg_ShowVar(7003, -1, "timBtnClick_Timer");
            close();
            return;
        }
        if (n > 0) {
            addZip->clear();
            // The codes arrive in one string, separated by NUL characters. The loop ends after n
            // pieces or at the end of the string, whichever comes first; the last piece needs no
            // NUL.
            std::size_t pos = 0;
            for (int k = 0; k < n && pos < list.size(); ++k) {
                std::size_t end = list.find('\0', pos);
                if (end == std::string::npos)
                    end = list.size();
                std::string part = zipTrim(list.substr(pos, end - pos));
                pos = end + 1;
                if (part.empty())
                    continue;
                // The hyphen is put in here: "1500001" becomes "150-0001" and "15000" becomes
                // "150-00", while "150" stays as it is.
                if (part.size() > 3)
                    part.insert(3, "-");
                addSorted(*addZip, part);
            }
            // Preselects the first entry longer than 7 characters, which is a full code such as
            // "150-0001" (8), before a short one such as "150-00" (6). Without a full code the
            // first entry is taken.
            int pick = addZip->listCount() > 0 ? 0 : -1;
            for (int i = 0; i < addZip->listCount(); ++i)
                if (addZip->list(i).size() > 7) {
                    pick = i;
                    break;
                }
            if (pick >= 0)
                addZip->setListIndex(pick);
        }
        if (n == 0 || addZip->listCount() == 0) {
            ErrMsg_ShowVar(7002, -1, "timBtnClick_Timer");
            if (closeOnFailure)
                close();
        }
        updateOk();
    }
    void zipSearch()
    {
        zipAdd->clear();
        int16_t count = 0;
        std::vector<std::string> found;
        // With fewer than three digits in the first box no lookup is made: count stays 0, message
        // 7001 appears and the focus returns to that box.
        if (zipChars(zip0->text()) == 3)
            count = GetAddrFromZip(joinedCode(), found);
        for (const std::string& a : found)
            addSorted(*zipAdd, a);
        if (count == -1) {
            ErrMsg_ShowVar(7003, -1, "cmdZipChg_Check");
            // The tag turns the next tick into a close: the timer handler finds it non-empty and
            // ends the dialog instead of searching again.
            timer->setTag("Error");
            timer->setEnabled(true);
        } else if (count == 0) {
            ErrMsg_ShowVar(7001, -1, "cmdZipChg_Check");
            zip0->setFocus();
        } else {
            zipAdd->setListIndex(0);
        }
        updateOk();
    }
    void takeChoice()
    {
        std::string code, address;
        if (tab->selectedTab() == 1) {
            code = addZip->text();
            address = add->text();
        } else {
            code = joinedCode();
            address = zipAdd->text();
        }
        // Both sides are compared without outer blanks, so choosing what the field already held
        // writes nothing. "1500001" in the field and "150-0001" chosen do differ, and the field
        // gets the hyphenated form.
        if (zipTrim(code) != startZip)
            if (kv5card::KvEdit* b = NinFieldBox(zipField)) {
                b->setSelStart(0);
                b->setSelLength(0);
                b->setSelColor(0);
                b->setText(code);
            }
        if (zipTrim(address) != startAddr)
            if (kv5card::KvEdit* b = NinFieldBox(addrField)) {
                // The empty selection at 0 makes setSelText() insert the address at the start of
                // the field, whereas the code above replaces its field's whole text.
                b->setSelStart(0);
                b->setSelLength(0);
                b->setSelColor(0);
                b->setSelText(address);
                ZipAddrWritten = 1;
                ZipAddrField = int16_t(addrField);
                ZipAddrCaret = zipChars(address);
            }
        close();
    }
    void help()
    {
        try {
            KvCmnDlg dlg;
            dlg.HelpFile = zipTrim(HelpFilePath);
            dlg.HelpCommand = 1;
            dlg.HelpContext = tab->selectedTab() == 1 ? 48170 : 48160;
            dlg.ShowHelp();
        } catch (const std::exception&) {
        }
    }

    void build()
    {
        form.setCaption("郵便番号変換");
        form.setFixedDialog(true);
        form.setKeyPreview(true);
        form.setClientSize(380, 300);
        tab = &form.add<TabStrip>("tabZip");
        tab->move(6, 6, 368, 24);
        tab->addTab("〒→住所");
        tab->addTab("住所→〒");
        auto& l0 = form.add<Label>("lblZip", 0);
        l0.setCaption("〒(&Z)");
        l0.move(12, 40, 40, 20);
        zip0 = &form.add<TextBox>("txtZip", 0);
        zip0->setMaxLength(3);
        zip0->move(56, 40, 40, 22);
        auto& l1 = form.add<Label>("lblZip", 1);
        l1.setCaption("-");
        l1.move(100, 40, 10, 20);
        zip1 = &form.add<TextBox>("txtZip", 1);
        zip1->setMaxLength(4);
        zip1->move(112, 40, 50, 22);
        zipChg = &form.add<CommandButton>("cmdZipChg");
        zipChg->setCaption("変換(&V)");
        zipChg->setEnabled(false);
        zipChg->move(170, 40, 70, 24);
        auto& la = form.add<Label>("lblZipAdd");
        la.setCaption("住所候補(&A)");
        la.move(12, 70, 100, 20);
        zipAdd = &form.add<ListBox>("lstZipAdd");
        zipAdd->move(12, 92, 356, 150);
        tab0 = {&l0, zip0, &l1, zip1, zipChg, &la, zipAdd};
        auto& m0 = form.add<Label>("lblAddZip", 0);
        m0.setCaption("住所");
        m0.move(12, 40, 100, 20);
        add = &form.add<TextBox>("txtAdd");
        add->move(12, 62, 356, 60);
        auto& m1 = form.add<Label>("lblAddZip", 1);
        m1.setCaption("〒候補(&A)");
        m1.move(12, 128, 100, 20);
        addZip = &form.add<ListBox>("lstAddZip");
        addZip->move(12, 150, 356, 92);
        tab1 = {&m0, add, &m1, addZip};
        ok = &form.add<CommandButton>("cmdOK");
        ok->setCaption("OK");
        ok->setDefault(true);
        ok->setEnabled(false);
        ok->move(140, 260, 70, 26);
        auto& cancel = form.add<CommandButton>("cmdCancel");
        cancel.setCaption("ｷｬﾝｾﾙ");
        cancel.move(220, 260, 70, 26);
        auto& helpButton = form.add<CommandButton>("cmdHelp");
        helpButton.setCaption("ﾍﾙﾌﾟ(&H)");
        helpButton.move(300, 260, 70, 26);
        comp = &form.add<TextBox>("txtComp");
        comp->setVisible(false);
        timer = &form.add<Timer>("timBtnClick");
        timer->setInterval(500);
        timer->setEnabled(false);

        for (TextBox* z : {zip0, zip1})
            z->on.change = [this, z](Control&) {
                // If setText() raises Change again, the second pass finds digits only and writes
                // nothing, so the handler cannot loop. "1a2" ends as "12".
                const std::string d = zipDigits(z->text());
                if (d != z->text())
                    z->setText(d);
                zipChg->setEnabled(!zip0->text().empty());
            };
        zipChg->on.click = [this](Control&) { zipSearch(); };
        tab->on.click = [this](Control&) {
            const int now = tab->selectedTab();
            // Only a real switch to the address tab with no codes listed yet starts a search;
            // going back and forth keeps the earlier result.
            if (now != lastTab && now == 1 && addZip->listCount() == 0)
                addrZipSearch(false);
            lastTab = now;
            showTab();
            updateOk();
        };
        timer->on.timer = [this](Control&) {
            // Stopped before anything else, so one arming gives one search, even while a message
            // box is open.
            timer->setEnabled(false);
            if (!timer->tag().empty()) {
                close();
                return;
            }
            if (tab->selectedTab() == 1)
                addrZipSearch(true);
            else
                zipSearch();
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
        form.on.keyDown = [this](Form&, int& keyCode, int shift) {
            if (keyCode == 112 && shift == 0) {
                help();
                keyCode = 0;
            }
        };
        form.on.load = [this](Form&) { load(); };
    }

    void load()
    {
        const bool second = (ZipConvMode & 1) != 0;
        zipField = second ? 6 : 5;
        addrField = second ? 8 : 7;
        kv5card::KvEdit* zb = NinFieldBox(zipField);
        kv5card::KvEdit* ab = NinFieldBox(addrField);
        kv5card::KvEdit* cb = NinFieldBox(2);
        const std::string zipText = zb ? zb->text() : std::string();
        const std::string addrText = ab ? ab->text() : std::string();
        startZip = zipTrim(zipText);
        startAddr = zipTrim(addrText);
        const std::string digits = zipDigits(zipText);
        // Field text "150-0001" is split into "150" and "0001"; digits after the seventh are
        // dropped.
        zip0->setText(digits.substr(0, 3));
        zip1->setText(digits.size() > 3 ? digits.substr(3, 4) : std::string());
        add->setText(addrText);
        comp->setText(cb ? cb->text() : std::string());
        if (ZipConvMode & 2) {
            lastTab = 1; // the opening tab is no user's switch: no search from the tab's Click
            tab->setSelectedTab(1);
            // The search is left to the timer, so load() can finish before a lookup or its message
            // box holds things up.
            timer->setEnabled(true);
            if (zipText.empty())
                tab->setTabEnabled(0, false);
        } else {
            lastTab = 0;
            tab->setSelectedTab(0);
            if (addrText.empty())
                tab->setTabEnabled(1, false);
            doEvents();
            if (!zip0->text().empty())
                timer->setEnabled(true);
        }
        showTab();
        // Centred on the main window and kept on the screen, in twips (15 to the pixel).
        const int w = form.scaleWidth() * 15, h = form.scaleHeight() * 15;
        // A width of 380 pixels makes w 5700; in a main window at 1500 and 12000 wide, left is
        // 1500 + (12000 - 5700) / 2 = 4650. The max stops a negative corner.
        int left = std::max(0, NinMainRect.left + (NinMainRect.width - w) / 2);
        int top = std::max(0, NinMainRect.top + (NinMainRect.height - h) / 2);
        form.moveTwips(left, top);
    }
};

} // namespace

// The dialog exists for one showing, so each call starts with empty lists and no timer tag; only
// the Zip globals carry over.
void FrmZip_ShowModal()
{
    ZipDialog d;
    d.build();
    d.form.showModal();
}
