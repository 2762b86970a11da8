// Navigating the main window's views: selecting a tree node lists its folder (removing the nodes
// of sub-folders the server no longer has), up one level, a double-click in the list (a folder's
// node, a document's companion folder, a file's download), the host-node and top-folder rules of
// the commands, and the path label's place beside the splitter.
#include "ftp/client/mainwindow.h"

#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/splitter.h"
#include "platform/ui/forms/views.h"

#include <algorithm>

namespace fm = kv::ui::forms;

namespace qvftp {

namespace {

constexpr const char* kVwFolderType = "ﾌｧｲﾙ ﾌｫﾙﾀﾞ";

std::string vwStem(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

std::string MainWindow::nodePath(const fm::Node* node) const
{
    std::vector<const fm::Node*> chain;
    for (const fm::Node* n = node; n && n->image != 0; n = n->parent())
        chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += "/" + (*it)->text;
    return path.empty() ? "/" : path;
}

void MainWindow::dirTreeHostSelect(fm::Node& node)
{
    const bool enteredBusy = !m_busy;
    if (enteredBusy)
        beginBusy();
    if (!m_ftp.Connected() || !m_hostNode || !kv::text::equalsNoCase(node.text, m_hostNode->text)) {
        if (m_ftp.Connected())
            disconnectCommon();
        enableConnectionCommands(false);
        m_tree->setSelectedItem(&node);
        selectHost(node.text);
    } else {
        // The connected host again: its root is listed afresh.
        m_list->clear();
        m_currentFolder = m_displayPath = "/";
        if (m_ftp.ChangeDir("/") && m_ftp.LastSucceeded())
            listFolder(kShow);
        m_path->setCaption("パス:/");
    }
    if (enteredBusy)
        endBusy();
    enableConnectionCommands(m_ftp.Connected());
    applyViewRules();
    // While a connection stands the host is connected by choosing it, not by 接続.
    if (m_ftp.Connected())
        setCommand("ToolsConnect", false);
}

void MainWindow::dirTreeChange(fm::Node& node)
{
    // A host without folders below it is chosen to connect to it, whatever stands.
    if (node.image == 0 && node.children() == 0 && !m_listing && !m_busy) {
        dirTreeHostSelect(node);
        return;
    }
    if (!m_ftp.Connected() || !m_listed || m_listing) {
        // The commands follow the selection: 接続 takes the node picked while disconnected.
        if (!m_ftp.Connected() && !m_busy)
            enableConnectionCommands(false);
        return;
    }
    const bool enteredBusy = !m_busy;
    if (enteredBusy)
        beginBusy();
    if (node.image == 0) {
        if (&node == m_hostNode) {
            // The connected host stands for the server's root.
            m_list->clear();
            m_currentFolder = m_displayPath = "/";
            if (m_ftp.ChangeDir("/") && m_ftp.LastSucceeded())
                listFolder(kShow);
            m_path->setCaption("パス:/");
        } else {
            // Another host: leave this one and connect there.
            disconnectCommon();
            m_tree->setSelectedItem(&node);
            if (node.children() == 0)
                selectHost(node.text);
        }
    } else {
        const std::string path = nodePath(&node);
        m_listing = true;
        m_list->clear();
        if (!m_ftp.ChangeDir(path) || !m_ftp.LastSucceeded()) {
            // The folder cannot be entered: its parent is shown instead.
            m_listing = false;
            fm::Node* parent = node.parent();
            m_tree->setSelectedItem(parent);
            if (parent) {
                m_currentFolder = nodePath(parent);
                m_ftp.ChangeDir(m_currentFolder);
                listFolder(kShow);
            }
        } else {
            m_currentFolder = path;
            const bool listed = listFolder(kShow);
            m_listing = false;
            if (listed && !cancelFlag) {
                // Nodes of sub-folders the server no longer lists go.
                std::vector<fm::Node*> gone;
                for (fm::Node* n = node.child(); n; n = n->next())
                    if (std::find(m_names.begin(), m_names.end(), "D," + n->text) == m_names.end())
                        gone.push_back(n);
                for (fm::Node* n : gone)
                    m_tree->remove(n);
                node.setExpanded(true);
                m_displayPath = path;
                m_path->setCaption("パス:" + path);
                if (m_status->panelText(1) == "初期フォルダエラー")
                    setStatus(0, "接続先: " + m_ftp.Host);
            }
        }
    }
    if (enteredBusy)
        endBusy();
    enableConnectionCommands(m_ftp.Connected());
    applyViewRules();
}

void MainWindow::prevBtnClick()
{
    fm::Node* n = m_tree->selectedItem();
    if (!n || n->image == 0 || !n->parent())
        return;
    m_tree->clickNode(n->parent());
}

void MainWindow::fileListDblClick()
{
    fm::ListItem* item = m_list->selectedItem();
    fm::Node* node = m_tree->selectedItem();
    if (!m_ftp.Connected() || !item || m_busy || m_listing || !node)
        return;
    const std::string type = item->subItem(2);
    const std::string server = item->subItem(4);
    if (type == kVwFolderType) {
        for (fm::Node* n = node->child(); n; n = n->next())
            if (kv::text::equalsNoCase(n->text, item->text)) {
                n->setExpanded(true);
                m_tree->clickNode(n);
                n->setExpanded(true);
                return;
            }
        return;
    }
    if (type == "mof File") {
        // A document shows its companion folder, a board its folder: listed without tree nodes.
        const std::string folder = server.find(".htm") != std::string::npos
                                       ? nodePath(node) + (nodePath(node) == "/" ? "" : "/") + vwStem(item->text) + ".files"
                                       : nodePath(node) + (nodePath(node) == "/" ? "" : "/") + server;
        if (isUnsafeLocalName(vwStem(item->text)) || isUnsafeLocalName(server))
            return;
        beginBusy();
        if (m_ftp.ChangeDir(folder) && m_ftp.LastSucceeded()) {
            m_currentFolder = folder;
            m_list->clear();
            m_noTreeNodes = true;
            listFolder(kShow);
            m_noTreeNodes = false;
        } else {
            m_ftp.ChangeDir(m_currentFolder);
        }
        endBusy();
        updateItemCommands();
        return;
    }
    copyItemClick();
}

void MainWindow::applyViewRules()
{
    const fm::Node* n = m_tree->selectedItem();
    if (n && n->image == 0) {
        for (const char* c : {"OpenButton", "OpenMenu", "OpenPopup", "DeleteBtn", "DeleteMenu", "DeleteItem",
                              "ReNameMenu", "ReNameFile"})
            setCommand(c, false);
        if (m_site.tavrin)
            for (const char* c : {"UpLoadBtn", "UpLoadMenu", "PasteFromItem", "NewDirMenu", "NewDirItem"})
                setCommand(c, false);
    }
    if (topFolderProtected())
        for (const char* c : {"UpLoadBtn", "UpLoadMenu", "PasteFromItem", "DeleteBtn", "DeleteMenu", "DeleteItem",
                              "ReNameMenu", "ReNameFile"})
            setCommand(c, false);
}

void MainWindow::viewStyleClick(int style)
{
    static const char* const buttons[] = {"DetailsBtn", "ListBtn", "SmallBtn", "LargeBtn"};
    static const char* const items[] = {"ViewDetailsItem", "ViewListItem", "ViewSmallItem", "ViewLargeItem"};
    style = std::clamp(style, 0, 3);
    m_bar->setValue(buttons[style], 1);
    for (int i = 0; i < 4; ++i)
        m_form->get<fm::Menu>(items[i]).setChecked(i == style);
    m_list->setViewStyle(listViewStyle(style));
    m_settings.view = style;
}

int MainWindow::listViewStyle(int viewSetting)
{
    static const int styles[] = {fm::kLvwReport, fm::kLvwList, fm::kLvwSmallIcon, fm::kLvwIcon};
    return styles[std::clamp(viewSetting, 0, 3)];
}

void MainWindow::modeChangeBtnClick()
{
    if (m_busy || !m_ftp.Connected())
        return;
    beginBusy();
    disconnectCommon();
    m_site.tavrin = !m_site.tavrin;
    // The same host again; the site's version found at the first connection stays.
    const bool connected = connectCommon(false) == 0;
    endBusy();
    enableConnectionCommands(connected);
    if (connected && m_full)
        setStatus(1, m_site.tavrin ? "Tavrinモード" : "通常モード");
    applyViewRules();
}

void MainWindow::linkButtonClick()
{
    if (m_busy || !m_ftp.Connected())
        return;
    beginBusy();
    // The go marker asks the site's index service to rebuild its link information.
    infoBox3 = {" "};
    sendIndexRequest("$Indexgo.txt");
    endBusy();
    refreshBtnClick();
}

void MainWindow::pathLabelBesideSplitter()
{
    // The label follows the splitter but never starts left of 100 pixels.
    const auto& split = m_form->get<fm::Splitter>("Splitter1");
    m_path->setLeft(std::max(100, split.left() + 4));
}

} // namespace qvftp
