/*
 * Keeps the menus, toolbar buttons and page counter of the recognition view in step with the shown
 * card, its side and the number of cards. Controls are looked up by name on the form given to
 * NinViewSetForm, and without a form or a matching control the update is skipped. FaceBackSet
 * records the side in BackShown, which PageButtonSet and ImgCmdEnable read through
 * NinRecognitionOffered, so both must run again after a side change for the recognition commands
 * to follow. The busy name at the end works without the form.
 */
#include "card/recognition/viewcommands.h"

#include "card/recognition/fieldpanel.h"
#include "card/KV5CARD/kvkouho.h"
#include "platform/ui/forms/controls.h"

#include <initializer_list>

int16_t BackShown = 0;
// The value 1 offers recognition even when language item 0 is unchecked; with other values that
// menu item decides.
uint8_t EngAutoRec = 0;
std::string BusyProcName;

namespace {

using namespace kv::ui::forms;

// Not owned here: pass null to NinViewSetForm before the form is destroyed, or later lookups use a
// dangling pointer.
Form* g_viewForm = nullptr;

Menu* viewMenu(const char* name, int index = -1)
{
    return g_viewForm ? g_viewForm->findAs<Menu>(name, index) : nullptr;
}

void enableMenu(const char* name, bool on, int index = -1)
{
    if (Menu* m = viewMenu(name, index))
        m->setEnabled(on);
}

void enableButton(const char* toolbar, const char* key, bool on)
{
    if (!g_viewForm)
        return;
    if (auto* t = g_viewForm->findAs<Toolbar>(toolbar))
        t->setButtonEnabled(key, on);
}

bool menuChecked(const char* name, int index = -1)
{
    Menu* m = viewMenu(name, index);
    return m && m->checked();
}

} // namespace

Form* NinViewForm() { return g_viewForm; }
void NinViewSetForm(Form* form)
{
    g_viewForm = form;
    NinFieldBoxesForget();
}

bool NinRecognitionOffered()
{
    // The side is tested first, so while the back is shown neither EngAutoRec nor the language
    // menu can offer recognition.
    return BackShown == 0 && (EngAutoRec == 1 || menuChecked("mnuNin_R_Language", 0));
}

// Positions count from 1. At 1 of 3 only the forward commands are on, at 2 of 3 both directions,
// at 3 of 3 only the backward ones. Both arguments are only read.
void PageButtonSet(int32_t& position, int32_t& count)
{
    if (!g_viewForm)
        return;
    auto* box = g_viewForm->findAs<TextBox>("txtNin_CNumSet");
    auto* panel = g_viewForm->findAs<Label>("sspnlNin_CNum");
    if (count >= 1) {
        if (box) {
            box->setText(std::to_string(position));
            box->setTag(std::to_string(position));
            box->setEnabled(true);
        }
        if (panel)
            panel->setCaption(" / " + std::to_string(count));
    } else {
        if (box) {
            // Together with the panel caption this reads " No Data". The tag keeps the last
            // position set.
            box->setText(" No");
            box->setEnabled(false);
        }
        if (panel)
            panel->setCaption(" Data");
    }
    const bool back = count > 1 && position > 1;
    const bool forward = count > 1 && position < count;
    enableButton("tlbNin_ToolBar2", "TopPage", back);
    enableButton("tlbNin_ToolBar2", "BeforPage", back);
    enableMenu("mnuNin_D_JumpTop", back);
    enableMenu("mnuNin_D_JumpPrevious", back);
    enableButton("tlbNin_ToolBar2", "NextPage", forward);
    enableButton("tlbNin_ToolBar2", "LastPage", forward);
    enableMenu("mnuNin_D_JumpNext", forward);
    enableMenu("mnuNin_D_JumpLast", forward);

    const bool loop = count >= 2 && NinRecognitionOffered();
    enableButton("tlbNin_ToolBar2", "OCRAuto", loop);
    enableMenu("mnuNin_R_NinLoop", loop);

    // The commands that add cards stay on at 9998 cards and go off at 9999.
    const bool room = count < 9999;
    for (const char* key : {"NewData", "FileRead", "ImageScan"})
        enableButton("tlbNin_ToolBar", key, room);
    for (const char* m : {"mnuNin_F_NewData", "mnuNin_F_File", "mnuNin_F_Scan", "mnuNin_T_Import"})
        enableMenu(m, room);
}

// Takes 0 for front, 1 for back, or -1 for a card with the front only. Other values change
// nothing, BackShown included.
void FaceBackSet(int16_t side)
{
    if (side == 0 || side == 1) {
        enableMenu("mnuNin_V_Face", true, 0);
        enableMenu("mnuNin_V_Face", true, 1);
        enableButton("tlbNin_ToolBar2", "Face", true);
        enableButton("tlbNin_ToolBar2", "Back", true);
    } else if (side == -1) {
        enableMenu("mnuNin_V_Face", true, 0);
        enableMenu("mnuNin_V_Face", false, 1);
        enableButton("tlbNin_ToolBar2", "Face", true);
        enableButton("tlbNin_ToolBar2", "Back", false);
        // From here -1 is handled as the front, so BackShown never receives -1 from this function.
        side = 0;
    } else {
        return;
    }
    for (int i = 0; i < 2; ++i)
        if (Menu* m = viewMenu("mnuNin_V_Face", i))
            m->setChecked(i == side);
    if (g_viewForm)
        if (auto* t = g_viewForm->findAs<Toolbar>("tlbNin_ToolBar2")) {
            const char* key = side == 0 ? "Face" : "Back";
            if (ToolbarButton* b = t->button(key); b && b->value != 1)
                t->setValue(key, 1);
        }
    BackShown = side;
}

// Group 2 covers the card data commands, group 1 the image commands, and 0 both.
void ImgCmdEnable(int16_t& enabled, int16_t& group)
{
    const bool e = enabled != 0;
    if (group == 0 || group == 2) {
        enableButton("tlbNin_ToolBar", "SaveAs", e);
        enableButton("tlbNin_ToolBar", "AppExec", e);
        for (const char* m : {"mnuNin_F_UpFile", "mnuNin_F_UpScan", "mnuNin_F_Save", "mnuNin_F_AppExec",
                              "mnuNin_E_Undo", "mnuNin_E_Cut", "mnuNin_E_Copy", "mnuNin_E_Paste",
                              "mnuNin_D_FoldDataDelete", "mnuNin_R_Table", "mnuNin_R_YTbl", "mnuNin_R_Zip",
                              "mnuNin_O_Dial"})
            enableMenu(m, e);
    }
    if (group == 0 || group == 1) {
        for (const char* key : {"L90", "R180", "R90", "MHORZ", "MVERT"})
            enableButton("tlbNin_ToolBar", key, e);
        enableButton("tlbNin_ToolBar2", "SizeUp", e);
        enableButton("tlbNin_ToolBar2", "SizeDown", e);
        const bool recog = e && NinRecognitionOffered();
        enableButton("tlbNin_ToolBar2", "OCRExec", recog);
        enableMenu("mnuNin_R_Ninshiki", recog);
        // Turning the group on also re-enables the back side, undoing an earlier FaceBackSet(-1);
        // turning it off leaves those two as they are.
        if (e) {
            enableButton("tlbNin_ToolBar2", "Back", true);
            enableMenu("mnuNin_V_Face", true, 1);
        }
        for (int i = 0; i < 3; ++i)
            enableMenu("mnuNin_E_T_Rate", e, i);
        for (int i = 0; i < 2; ++i) {
            enableMenu("mnuNin_E_M_Type", e, i);
            enableMenu("mnuNin_V_Zoom", e, i);
        }
        enableMenu("mnuNin_D_DeleteImage", e);
        // Unlike recognition itself, these depend on neither the shown side nor EngAutoRec.
        const bool dic = e && menuChecked("mnuNin_R_Language", 0);
        enableMenu("mnuNin_O_UsrDic", dic, 0);
        enableMenu("mnuNin_O_UsrDic", dic, 1);
    }
}

namespace {

// PageButtonSet sets mnuNin_T_Import too, so whichever of the two runs last decides its state.
void menuAll(bool on)
{
    for (const char* m : {"mnuNin_File", "mnuNin_Edit", "mnuNin_Visual", "mnuNin_Record", "mnuNin_Recog",
                          "mnuNin_Option", "mnuNin_T_ExportDataBase", "mnuNin_T_OpenDataCopy", "mnuNin_T_Import"})
        enableMenu(m, on);
    if (!g_viewForm)
        return;
    for (const char* c : {"tlbNin_ToolBar", "lvListView"})
        if (Control* x = g_viewForm->find(c))
            x->setEnabled(on);
}

} // namespace

void MenuAllEnable() { menuAll(true); }
void MenuAllDisable() { menuAll(false); }

void KouhoPanelsHide()
{
    if (!g_viewForm)
        return;
    // Panels are numbered from 1, hence the inclusive upper bound.
    if (auto* bar = g_viewForm->findAs<kv5card::KvKouho>("KouhoBar"))
        for (int i = 1; i <= kv5card::KvKouho::kPanels; ++i)
            bar->setPanelsVisible(i, false);
}

// Claims the single busy slot. While one name is held, a second call returns false and leaves it
// in place, even for the same name. An empty name returns true but reserves nothing.
bool BusyProcSet(const std::string& name)
{
    if (!BusyProcName.empty())
        return false;
    BusyProcName = name;
    return true;
}

// Zero leaves the slot alone, so a caller whose claim failed can pass 0 without releasing another
// holder's name.
void BusyProcClear(int16_t& flag)
{
    if (flag != 0)
        BusyProcName.clear();
}
