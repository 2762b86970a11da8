/*
 * Builds the source list as a modal form and runs it until a button hides it. The click handlers
 * share the list, the accepted flag and the caller's index with chooseSource, which reads the
 * outcome once showModal returns.
 */
#include "companions/Q7RMTTWN/q7rmttwn.h"
#include "companions/Q7RMTTWN/twselect_p.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/services.h"

namespace q7rmttwn {

using namespace kv::ui::forms;

bool chooseSource(HWND, const std::string& caption, const std::vector<std::string>& labels, int& chosen)
{
    if (!kv::ui::hasGui())
        return false;
    Form f(kTwSelectFormName);
    f.setCaption(caption);
    f.setFixedDialog(true);
    f.setClientSize(380, 210);
    auto& list = f.add<ListBox>("lstSource");
    list.move(10, 10, 360, 150);
    for (const std::string& l : labels)
        list.addItem(l);
    list.setListIndex(chosen);
    auto& ok = f.add<CommandButton>("cmdOK");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(206, 172, 78, 26);
    auto& cancel = f.add<CommandButton>("cmdCancel");
    cancel.setCaption("キャンセル");
    cancel.move(292, 172, 78, 26);
    bool accepted = false;
    // The captured locals live until after showModal. The index is written only here, so Cancel
    // leaves the caller's value unchanged.
    ok.on.click = [&](Control&) {
        if (list.listIndex() < 0)
            return; // nothing chosen yet: the list stays
        accepted = true;
        chosen = list.listIndex();
        f.hide();
    };
    cancel.on.click = [&](Control&) { f.hide(); };
    f.showModal();
    f.unload();
    return accepted;
}

} // namespace q7rmttwn
