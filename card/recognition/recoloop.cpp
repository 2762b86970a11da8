/*
 * Reads the cards of the open database one after another behind a modal window. The event timer
 * handles the shown card and the next timer pages on through RecoLoopCtrl, each starting the other
 * until the last card, a cancel or a failure ends the loop. The end timer merely changes how the
 * cancel button acts. The RecoLoop variables carry the state between these steps, and
 * NinStartRecoLoop must set them before the window opens.
 */
#include "card/recognition/recoloop.h"

#include "card/frame/errmsg.h"
#include "card/frame/koumoku.h"
#include "card/frame/viewstate.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/paging.h"
#include "card/recognition/recogrun.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "platform/ui/forms/controls.h"

#include <QMainWindow>

#include <exception>

int16_t RecoLoopActive = 0;
// A request to stop, tested between steps; it does not interrupt a recognition already running.
int16_t RecoLoopCancel = 0;
int16_t RecoLoopCanEnd = 0;
// Position of the card in work, counted from 1; -1 outside a run.
int32_t RecoLoopPos = -1;
int32_t RecoLoopCount = 0;

using namespace kv::ui::forms;

// One ticked check box or one non-empty text is enough. Text in fields flagged kKoumokuNoRecog
// does not count, since recognition is not what fills them.
bool NinCardIsFilled()
{
    const KoumokuTable& table = CardKoumokuTable();
    Form* form = NinViewForm();
    for (int i = 0; i < table.Count; ++i) {
        const KoumokuItem& item = table.item(i);
        if (item.isCheck()) {
            auto* c = form ? form->findAs<CheckBox>("chkConf", i) : nullptr;
            if (c && c->value() != 0)
                return true;
        } else if (!(item.Flags & kKoumokuNoRecog)) {
            kv5card::KvEdit* b = NinFieldBox(i);
            if (b && !b->text().empty())
                return true;
        }
    }
    return false;
}

// Moves one card on and tells whether the loop may continue. From position 3 of 5 it takes the
// next page; from 5 of 5 it goes back to the top.
bool RecoLoopCtrl()
{
    if (RecoLoopPos <= 0)
        RecoLoopPos = ShownCardPos;
    const int32_t before = ShownCardId;
    const int32_t beforePos = ShownCardPos;
    int32_t position = -1;
    PageMove(RecoLoopPos < RecoLoopCount ? "NextPage" : "TopPage", position);
    // A card that could not be stored (a full disk) keeps the page where it is: the loop ends
    // there rather than show the same failure again every second.
    if (ShownCardId == before && ShownCardPos == beforePos)
        return false;
    // Position and count are taken from the view after the move, as storing and paging decide what
    // is really shown.
    RecoLoopPos = ShownCardPos;
    RecoLoopCount = ShownCardCount;
    return RecoLoopPos < RecoLoopCount || ShownCardId != before;
}

void FrmRecoLoop_ShowModal()
{
    Form form("frmRecoLoop_Main");
    form.setCaption("連続認識中");
    form.setFixedDialog(true);
    form.setKeyPreview(true);
    form.setClientSize(300, 90);
    auto& message = form.add<Label>("sspnlRecoLoop_Message");
    message.setCaption("連続認識処理を行っています。　　");
    message.move(20, 14, 260, 22);
    auto& cancel = form.add<CommandButton>("cmdRecoLoop_Cansel");
    cancel.setCaption("中止");
    cancel.move(110, 50, 80, 26);
    auto& event = form.add<Timer>("timRecoLoop_Event");
    auto& next = form.add<Timer>("timRecoLoop_Next");
    auto& end = form.add<Timer>("timRecoLoop_End");
    event.setInterval(1000);
    next.setInterval(1000);
    end.setInterval(10000);
    for (Timer* t : {&event, &next, &end})
        t->setEnabled(false);
    // Several handlers may ask to close; the flag makes sure the unload is posted once.
    bool closing = false;
    auto close = [&] {
        if (closing)
            return;
        closing = true;
        event.setEnabled(false);
        next.setEnabled(false);
        end.setEnabled(false);
        form.post([&] { form.unload(); });
    };
    form.on.load = [&](Form& f) {
        f.setMousePointer(kPointerArrowHourglass);
        next.setEnabled(false);
        end.setEnabled(false);
        event.setEnabled(true);
    };
    form.on.unload = [&](Form& f, int&) {
        f.setMousePointer(kPointerDefault);
        next.setEnabled(false);
        end.setEnabled(false);
    };
    form.on.keyDown = [](Form&, int& keyCode, int shift) {
        if (keyCode == 112 && shift == 0)
            keyCode = 0;
    };
    event.on.timer = [&](Control&) {
        try {
            if (Form* main = NinViewForm(); main && main->window())
                main->window()->setEnabled(true);
            event.setEnabled(false);
            end.setEnabled(false);
            RecoLoopCanEnd = 0;
            // Fewer than two cards end the loop here, before anything is read.
            if (RecoLoopActive != 1 || RecoLoopCancel != 0 || RecoLoopCount < 2) {
                close();
                return;
            }
            // Cards that already hold data are passed over, so their contents are not overwritten.
            // A result of 0 continues even if nothing was read; a negative one ends the loop.
            if (!NinCardIsFilled() && EXE_Recog(0, RecogLanguage) < 0) {
                close();
                return;
            }
            // Lets a waiting click on the cancel button through, so that the test below already
            // sees it.
            doEvents();
            if (RecoLoopCancel == 0 && RecoLoopPos < RecoLoopCount) {
                next.setEnabled(true);
                // The next timer fires after 1 second and the event timer a second after paging,
                // which stops this one again. Its 10 seconds therefore run out just when the loop
                // is held up.
                end.setEnabled(true);
            } else {
                close();
            }
        } catch (const std::exception&) {
            ErrMsg_Show(9999, 5, "timRecoLoop_Event_Timer");
            close();
        }
    };
    next.on.timer = [&](Control&) {
        next.setEnabled(false);
        if (RecoLoopCancel != 0) {
            close();
            return;
        }
        if (RecoLoopCtrl())
            event.setEnabled(true);
        else
            close();
    };
    end.on.timer = [&](Control&) {
        end.setEnabled(false);
        RecoLoopCanEnd = 1;
    };
    // Normally the click leaves a mark and the next step closes the window. Once RecoLoopCanEnd is
    // 1 no step may be coming soon, so it closes at once.
    cancel.on.click = [&](Control&) {
        RecoLoopCancel = 1;
        if (RecoLoopCanEnd == 1)
            close();
    };
    form.showModal();
}

// Removes the user rectangle and the target field first, so that each card is read whole and not
// into one field. The call returns when the window has closed, and the state is reset after that.
void NinStartRecoLoop()
{
    if (Form* f = NinViewForm())
        if (auto* r = f->findAs<Shape>("shpNin_RecogRect")) {
            r->setVisible(false);
            r->setTag("");
        }
    RecoLoopActive = 1;
    RecoLoopCancel = 0;
    RecoLoopCanEnd = 0;
    RecoLoopCount = ShownCardCount;
    RecoLoopPos = ShownCardPos;
    RecogTargetField = -1;
    RecogTargetCaret = -1;
    FrmRecoLoop_ShowModal();
    RecoLoopActive = 0;
    RecoLoopCanEnd = 0;
    RecoLoopCount = 0;
    RecoLoopPos = -1;
}
