// The scanner list of vbfScanSelect: a small modal form on the forms runtime.

#include "card/q7rmcvbf/vbf_scanselect_p.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"

using namespace kv::ui::forms;

namespace vbf {

// Builds a modal list of scanner labels and blocks in showModal until a button hides the form. The
// button handlers capture this function's locals by reference and leave the answer there, so it is
// ready once showModal returns.
bool chooseScanner(const std::string& title, const std::vector<std::string>& labels, int& chosen)
{
    Form f("frmScanSelect");
    f.setCaption(title.empty() ? "ｽｷｬﾅ選択" : title + " - ｽｷｬﾅ選択");
    f.setFixedDialog(true);
    f.setClientSize(360, 200);
    auto& list = f.add<ListBox>("lstScanner");
    list.move(10, 10, 340, 140);
    for (const std::string& l : labels)
        list.addItem(l);
    // The caller's value preselects a row; Cancel leaves it as it was.
    list.setListIndex(chosen);
    auto& ok = f.add<CommandButton>("cmdOK");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(190, 162, 76, 26);
    auto& cancel = f.add<CommandButton>("cmdCancel");
    cancel.setCaption("ｷｬﾝｾﾙ");
    cancel.move(274, 162, 76, 26);
    bool accepted = false;
    // With no row selected the index is negative, so OK then returns false.
    ok.on.click = [&](Control&) {
        accepted = list.listIndex() >= 0;
        chosen = list.listIndex();
        f.hide();
    };
    cancel.on.click = [&](Control&) { f.hide(); };
    f.showModal();
    return accepted;
}

} // namespace vbf
