#pragma once
// The main window's private parts, shared by the sources it is split into (window and commands,
// folders and list panes, field panel): the form's command surface and the window's state.
// Included only by card/mainwindow's own window sources, which all work in the forms runtime's
// names.

#include "card/mainwindow/ninmain.h"

#include "card/database/frmload_form.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_load.h"
#include "card/database/kpdb_panel.h"
#include "card/frame/errmsg.h"
#include "card/frame/errmsg_tree.h"
#include "card/frame/frmver.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/frame/viewstate.h"
#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/entries.h"
#include "card/mainwindow/foldname.h"
#include "card/mainwindow/layout.h"
#include "card/mainwindow/state.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/candtables.h"
#include "card/recognition/cardstore.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/paging.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/viewcommands.h"
#include "card/views/explorer.h"
#include "card/views/explorerhost.h"
#include "card/views/frmfoldsel.h"
#include "card/views/mdlexpro.h"
#include "card/views/exprolist.h"
#include "card/views/mdllistview.h"
#include "card/views/mdlsamn.h"
#include "card/views/mdltreeview.h"
#include "card/search/condform.h"
#include "card/KV5CARD/kvedit.h"
#include "card/KV5CARD/kvkouho.h"
#include "card/q7rmcudb/q7rmcudb.h"
#include "card/q7rmiyom/q7rmiyom.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/services.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QRegion>
#include <QWidget>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <QTreeView>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

using namespace kv::ui::forms;

namespace ninmain {

// "mnuNin_V_Mode(3)" -> ("mnuNin_V_Mode", 3); "mnuNin_File" -> ("mnuNin_File", -1).
inline std::pair<std::string, int> splitId(const std::string& id)
{
    const size_t open = id.find('(');
    if (open == std::string::npos)
        return {id, -1};
    return {id.substr(0, open), std::atoi(id.c_str() + open + 1)};
}

// The surface over the form's menu items and toolbar buttons.
class FormSurface : public NinSurface {
public:
    explicit FormSurface(Form& f) : m_form(f) {}
    void setEnabled(const std::string& id, bool v) override
    {
        if (ToolbarButton* b = button(id))
            toolbar(id)->setButtonEnabled(b->key, v);
        else if (Menu* m = menu(id))
            m->setEnabled(v);
    }
    bool enabled(const std::string& id) const override
    {
        if (ToolbarButton* b = button(id))
            return b->enabled;
        Menu* m = menu(id);
        return m && m->enabled();
    }
    void setVisible(const std::string& id, bool v) override
    {
        if (ToolbarButton* b = button(id))
            toolbar(id)->setButtonVisible(b->key, v);
        else if (Menu* m = menu(id))
            m->setVisible(v);
    }
    bool visible(const std::string& id) const override
    {
        if (ToolbarButton* b = button(id))
            return b->visible;
        Menu* m = menu(id);
        return m && m->visible();
    }
    void setChecked(const std::string& id, bool v) override
    {
        if (ToolbarButton* b = button(id))
            toolbar(id)->setValue(b->key, v ? 1 : 0);
        else if (Menu* m = menu(id))
            m->setChecked(v);
    }
    bool checked(const std::string& id) const override
    {
        if (ToolbarButton* b = button(id))
            return b->value != 0;
        Menu* m = menu(id);
        return m && m->checked();
    }
    void setCaption(const std::string& id, const std::string& c) override
    {
        if (Menu* m = menu(id))
            m->setCaption(c);
    }
    std::string caption(const std::string& id) const override
    {
        Menu* m = menu(id);
        return m ? m->caption() : std::string();
    }
    void setTag(const std::string& id, const std::string& t) override
    {
        if (Menu* m = menu(id))
            m->setTag(t);
    }
    std::string tag(const std::string& id) const override
    {
        Menu* m = menu(id);
        return m ? m->tag() : std::string();
    }

private:
    Toolbar* toolbar(const std::string& id) const
    {
        const size_t slash = id.find('/');
        return slash == std::string::npos ? nullptr : m_form.findAs<Toolbar>(id.substr(0, slash));
    }
    ToolbarButton* button(const std::string& id) const
    {
        Toolbar* t = toolbar(id);
        return t ? t->button(id.substr(id.find('/') + 1)) : nullptr;
    }
    Menu* menu(const std::string& id) const
    {
        auto [name, index] = splitId(id);
        return m_form.findAs<Menu>(name, index);
    }
    Form& m_form;
};

} // namespace ninmain

struct FrmNinshiki_Main::Impl {
    FrmNinshiki_Main& self;
    Form form{"frmNinshiki_Main"};
    ninmain::FormSurface surface{form};
    ExplorerControls ex;
    std::unique_ptr<ExplorerDbHost> dbHost;
    NinFieldPanel fieldPanel;
    KpDbHost* previousHost = nullptr;
    PictureBox* picNinToolBar = nullptr;
    Toolbar* toolBar = nullptr;
    PictureBox* picExpro = nullptr;
    PictureBox* picNinBase = nullptr;
    PictureBox* picNinToolBar2 = nullptr;
    Toolbar* toolBar2 = nullptr;
    PictureBox* picSplitAria = nullptr;
    Panel3D* picSplitAriaHrz = nullptr;
    // The zoom the card was last fitted at; -1 once the user stepped the zoom (then it stays).
    int16_t autoFitMode = -1;
    bool fitRecorded = false;
    PictureBox* picSplitter = nullptr;      // drag ghosts of the splitters
    PictureBox* picSplitterHrz = nullptr;
    CommandButton* cmdSizeBar = nullptr;
    Label* title[2] = {nullptr, nullptr};
    Timer* timNinLnch = nullptr;
    bool panelBuilt = false;
    bool closed = false;
    bool closePending = false;
    bool treeClickBusy = false;
    bool splitDragging = false;
    bool activated = false;
    int32_t vGhost = 0;   // picSplitter.Left
    int32_t hGhost = 0;   // picSplitterHrz.Top
    bool treeWidthSaved = false;   // [CARDCOMMON] TREEWIDTH was there at start
    double sizeBarPos = 0;

    explicit Impl(FrmNinshiki_Main& s) : self(s) {}

    StatusBar* status() const { return form.findAs<StatusBar>("stbNin_Status"); }
    Control* kouho() const { return form.find("KouhoBar"); }
    bool checked(const char* id) { return surface.checked(id); }

    void build();
    void buildMenus();
    void buildToolbars();
    void formResize();
    void layoutPanes();
    // A first start's folder tree made wide enough for the names it shows (at most half the panes).
    void fitTreeToNames();
    void fitShownCard();
    void menuOpen(Menu& m);
    NinMenuContext menuContext();
    void dispatch(const std::string& id);
    void toolbarClick(Toolbar& tb, ToolbarButton& b);
    void viewModeClick(int16_t index);
    void viewPaneSet(int16_t mode);
    void nodeClick(Node* n);
    int16_t recViewInit(int32_t cardId);
    void folderStatus();
    // The recognition toolbar's folder box: the open folder alone, by this name.
    void groupBoxShow(const Node& open, const std::string& name);
    bool formUnload();
    void keyDown(int& keyCode, int shift);
    void chooseFirstFolder(int16_t kind);
    // result: the store's own result (1: the card was discarded in the same-name dialog).
    bool storeShownCard(int16_t* result = nullptr);
    void editCommand(const std::string& name);
    void folderRefresh();
    void newFold();
    void renameFolder();
    void treeBeforeLabelEdit(int& cancel);
    void treeAfterLabelEdit(int& cancel, std::optional<std::string>& newString);
    void treeCollapse(Node& n);
    void folderSelect();
    void listColumnClick(ColumnHeader& h);
    void listBeforeLabelEdit(int& cancel);
    void listAfterLabelEdit(int& cancel, std::optional<std::string>& newString);
    void listDblClick();
    void openFolderNode(int32_t nodeIndex);
    void samnTileDblClick();
    void samnFocusLook(bool focused);
    void samnBaseResize();
    void wireListAndThumbnails();
    void wireFields();
    bool recogView() const { return ViewMode == 2 || ViewMode == 3; }
    // With every menu disabled (no database open) ﾌｧｲﾙ still opens on 終了 alone; the items'
    // states come back when the menus are enabled again.
    std::map<std::string, bool> fileItemsBeforeExitOnly;
    void menusAllDisabled();
    void menusAllEnabled();
    void koumokuCurrentSet(int16_t index);
    void kouhoRefresh(kv5card::KvEdit& box, int16_t index);
    void fieldChange(int16_t index);
    void fieldKeyDown(int16_t index, int& keyCode, int shift);
    void fieldKeyUp(int16_t index, int keyCode, int shift);
    void fieldLostFocus(int16_t index);
    void fieldLookup(int16_t index, bool byMouse);
    void fieldImeConvert(int mode, const std::string& typed, const std::string& converted);
    void kouhoPanelClick(int panel);
    void layoutMetrics(int16_t mode);
    void placeKihon();
    void koumokuScrollSet(int16_t index);
    void checkGotFocus(int16_t index);
    // The field panel's viewport (form pixels) and how far the panel is scrolled up in it.
    NinRect kihonViewport;
    int32_t kihonScroll = 0;
    int kihonScrolling = 0;
    void kihonResize();
    void koumokuLayoutRefresh();
    void fieldButtonsSet(int16_t index);
    void textSizeClick(int16_t index);
    void zoomClick(int16_t index);
    // The field panel's metrics at its text size (FieldLabelWidth ... FieldPanelMinWidth).
    NinFieldMetrics metrics = NinFieldMetricsFor(kNinLabelWidth, kNinRowHeight - 8, kNinBoxWidth);
    bool layoutMetricsDone = false;
    // picSamnView wears the focused look (SamnHasFocus).
    bool samnHasFocus = false;
    bool listDragArmed = false;   // LvwDragArmed
    // The rubber band's sideways scrolling (SamnBandArmed, SamnBandX/Y, SamnBandLastX,
    // SamnScrollTick).
    struct SamnBandScroll {
        bool armed = false, counting = false;
        int x = 0, y = 0, lastX = -1, tick = 0;
    } band;
    // A refused list name: the edit starts again once the control has ended the refused one.
    QTimer listEditAgain;
    Timer* timSamnDblClick = nullptr;
    // The busy guard's flag the exit kept (freed with the window).
    int16_t unloadBusy = 0;
    // A refused tree name: the edit starts again once the control has ended the refused one.
    QTimer treeEditAgain;
};
