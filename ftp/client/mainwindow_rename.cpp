// Renaming on the server from the main window: a list item (file, folder, document or board
// folder) or a folder node of the tree, renamed in place. The site's rules hold in Tavrin mode:
// the type stays, marker suffixes of a "V3.0" site survive, documents move with their companion
// folders, and the site's index service hears of the change.
#include "ftp/client/mainwindow.h"

#include "ftp/client/folderops.h"
#include "ftp/client/listitem.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/ui/forms/controls.h"

namespace fm = kv::ui::forms;

namespace qvftp {

namespace {

// Also the answer to a leading dot when the server is not Unix, so a name like ".memo" is treated
// as if no name had been typed.
constexpr const char* kRnEnterName = "ファイル名を入力してください。";
constexpr const char* kRnBadChar = "ファイル名には次の文字は使えません。\n　　　　　　\\/:,;*?\"<>|";
// The text starts in mid-sentence: the caller puts a name directly in front of it.
constexpr const char* kRnExists = "の名前を変更できません。指定されたファイル名はすでに存在します。別の名前を指定してください。";
constexpr const char* kRnFailed = "名前の変更処理は失敗しました。";

void rnError(const std::string& text)
{
    kv::ui::messageBox(text, "エラー", MB_OK | MB_ICONERROR);
}

void rnInfo(const std::string& text)
{
    kv::ui::messageBox(text, "情報", MB_OK | MB_ICONINFORMATION);
}

// Base name and extension (with its dot) of a file name.
std::pair<std::string, std::string> rnSplit(const std::string& name)
{
    const auto dot = name.rfind('.');
    // A dot in first place starts no extension: ".memo" gives ".memo" and an empty extension,
    // while "a.tar.gz" gives "a.tar" and ".gz".
    if (dot == std::string::npos || dot == 0)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// The marker suffix of a server name: from the first "$!D" to the end, else from "$!R", else
// from "$!".
std::string rnSuffix(const std::string& name)
{
    // The bare "$!" has to come last because it also matches the two longer marks. For
    // "memo$!R1$!D2" the result is "$!D2"; searching for "$!" first would return "$!R1$!D2".
    for (const char* mark : {"$!D", "$!R", "$!"})
        if (const auto at = name.find(mark); at != std::string::npos)
            return name.substr(at);
    return {};
}

} // namespace

std::string MainWindow::childPath(const std::string& name) const
{
    // The root is the one folder that ends in a slash, so it is dropped here to avoid "//name".
    return (m_currentFolder == "/" ? std::string() : m_currentFolder) + "/" + name;
}

// Returns true only when the server has taken the new name; on false, afterLabelEdit cancels the
// edit and the old caption stays. The checks come first, then the rename on the server, then the
// cached names, the tree and the index lines are brought into step.
bool MainWindow::renameListItem(fm::ListItem& item, const std::string& text)
{
    const std::string caption = item.text;
    if (text == caption)
        return false;
    if (text.empty()) {
        rnError(kRnEnterName);
        return false;
    }
    if (text.find_first_of("\\/:,;*?\"<>|") != std::string::npos) {
        rnError(kRnBadChar);
        return false;
    }
    if (!m_ftp.serverIsUnix() && text.front() == '.') {
        rnError(kRnEnterName);
        return false;
    }
    // Sub-item 4 holds the name as the server knows it, which can differ from the caption by a
    // marker suffix or a leading "!".
    const std::string serverName = item.subItem(4);
    const bool document = item.subItem(2) == "mof File" && serverName.find(".htm") != std::string::npos;
    const bool board = item.subItem(2) == "mof File" && serverName.starts_with("!");
    const bool folder = item.subItem(2) == "ﾌｧｲﾙ ﾌｫﾙﾀﾞ";
    const auto [oldBase, oldExt] = rnSplit(caption);
    const auto [newBase, newExt] = rnSplit(text);
    std::string suffix;
    if (m_site.tavrin) {
        // Case is ignored, so "a.TXT" may become "b.txt", but adding, dropping or changing an
        // extension is refused.
        if (!kv::text::equalsNoCase(oldExt, newExt)) {
            rnInfo("ファイルタイプの変更は行えません。");
            return false;
        }
        if (text.find_first_of(" #%") != std::string::npos) {
            rnInfo("半角空白、半角＃、半角％を含むファイル名は指定できません。");
            return false;
        }
        if (kv::text::equalsNoCase(text, "_一般台帳.htm") || kv::text::equalsNoCase(text, "_画像台帳.htm")) {
            rnInfo("ファイル名には次の名前は使えません。\n'_一般台帳.htm' '_画像台帳.htm'");
            return false;
        }
        // rnSuffix takes everything from "$!" on as the marker, so a typed "$!" would later be
        // read as part of the suffix.
        if (text.find("$!") != std::string::npos) {
            rnInfo("ファイル名には'$!'は使えません。");
            return false;
        }
        // A document can be renamed only if its companion folder lists "$TavrinFiles.txt". Entries
        // from listNames start with "F," for a file or "D," for a folder, and the name follows at
        // position 2.
        if (document) {
            std::vector<std::string> names;
            listNames(m_ftp, childPath(oldBase + ".files"), names);
            if (std::find(names.begin(), names.end(), "F,$TavrinFiles.txt") == names.end()) {
                rnInfo("このファイルの名前は変更できません。");
                m_ftp.ChangeDir(m_currentFolder);
                return false;
            }
        }
        // Files lose their extension before the suffix is taken, so "memo$!12.htm" yields "$!12"
        // and not "$!12.htm". Boards and folders are searched by their whole name. On other
        // versions the suffix stays empty.
        if (m_site.version == "V3.0")
            suffix = rnSuffix(board || folder ? serverName : rnSplit(serverName).first);
    }
    // A document needs two free names, the page and the companion folder, so the server's own
    // listing is searched instead of the captions in the list.
    if (document) {
        std::vector<std::string> names;
        listNames(m_ftp, m_currentFolder, names);
        for (const auto& n : names)
            if ((n[0] == 'D' && kv::text::equalsNoCase(n.substr(2), newBase + ".files")) ||
                (n[0] == 'F' && kv::text::equalsNoCase(n.substr(2), newBase + ".htm"))) {
                rnError(text + kRnExists);
                return false;
            }
    } else {
        // List items count from 1. The item itself is left out, so a change of case alone,
        // "memo.txt" to "Memo.txt", is not taken for a duplicate.
        for (int i = 1; i <= m_list->count(); ++i) {
            const fm::ListItem* other = m_list->item(i);
            if (other != &item && !other->selected() && kv::text::equalsNoCase(other->text, text)) {
                rnError(caption + kRnExists);
                return false;
            }
        }
    }

    // The paths for Rename are built from m_currentFolder, so they do not depend on where the
    // session stands. Each exit below must change back to m_currentFolder.
    m_ftp.ChangeDir(m_startFolder);
    std::string oldName, newName;
    if (document) {
        // The companion folder goes first: if the server refuses it, the page has not been touched
        // and the document is still whole. Code 0001 stands for this step, 0002 for the rename of
        // the item itself.
        if (!m_ftp.Rename(childPath(oldBase + ".files"), childPath(newBase + ".files")) || !m_ftp.LastSucceeded()) {
            errorName = "MSG_ERR_RENF";
            errorCode = "0001";
            rnError(kRnFailed);
            m_ftp.ChangeDir(m_currentFolder);
            return false;
        }
        oldName = serverName;
        // The suffix goes back between base and extension: renaming "memo$!12.htm" to "plan.htm"
        // gives "plan$!12.htm".
        newName = newBase + suffix + ".htm";
    } else if (board) {
        oldName = serverName;
        newName = "!" + newBase + suffix;
    } else if (!suffix.empty()) {
        // The old server name is put together from the caption in the same way as the new one, so
        // both carry the same suffix.
        oldName = oldBase + suffix + oldExt;
        newName = newBase + suffix + newExt;
    } else {
        oldName = caption;
        newName = text;
    }
    const bool ok = m_ftp.Rename(childPath(oldName), childPath(newName)) && m_ftp.LastSucceeded();
    m_ftp.ChangeDir(m_currentFolder);
    if (!ok) {
        errorName = "MSG_ERR_RENF";
        errorCode = "0002";
        rnError(kRnFailed);
        return false;
    }
    // The next rename reads its old name from this sub-item, so it has to follow the server. The
    // caption is left to the label edit, which goes ahead once true is returned.
    m_list->setSubItem(item, 4, newName);
    // Both cached listings are patched in place, which saves listing the folder again. The first
    // two characters are kept because they tell file from folder.
    for (auto* list : {&m_names, &m_rawNames})
        for (auto& n : *list) {
            if (n == "F," + oldName || n == "D," + oldName)
                n = n.substr(0, 2) + newName;
            else if (document && n == "D," + oldBase + ".files")
                n = "D," + newBase + ".files";
        }
    infoBox.clear();
    if (folder) {
        // The selected tree node is taken as the folder on show, so the renamed folder is looked
        // for among its children. Its node is replaced by a new one and not relabelled.
        fm::Node* parent = m_tree->selectedItem();
        for (fm::Node* n = parent ? parent->child() : nullptr; n; n = n->next())
            if (n->text == oldName) {
                m_tree->remove(n);
                break;
            }
        // Each line is the old path, a comma and the new bare name, with a slash before the comma
        // for anything that is a folder on the server. Document "memo" renamed to "plan" in
        // "/docs" gives "/docs/memo.files/,plan.files".
        if (parent)
            m_tree->add(parent, fm::kTvwChild, {}, newName, 1);
    } else if (m_site.tavrin) {
        if (document)
            infoBox.push_back(childPath(oldBase + ".files") + "/," + newBase + ".files");
        else if (board)
            infoBox.push_back(childPath(oldName) + "/," + newName);
        else
            infoBox.push_back(childPath(oldName) + "," + newName);
        sendIndexRequest("$IndexRen.txt");
    }
    // Once the list shows the new name it is sorted again, and the beep says the rename is done.
    m_form->post([this] {
        // Sorting clears and refills the list, so it is posted: a direct call would discate the
        // item while its label edit is still under way.
        resortList();
        kv::ui::messageBeep(0xFFFFFFFF);
    });
    return true;
}

// Follows the same pattern as renameListItem, with false cancelling the edit, but a folder node
// has no suffix or companion to care for. Tavrin sites are turned away at once.
bool MainWindow::renameTreeNode(fm::Node& node, const std::string& text)
{
    if (m_site.tavrin || text == node.text)
        return false;
    if (text.empty() || (!m_ftp.serverIsUnix() && text.front() == '.')) {
        rnError(kRnEnterName);
        return false;
    }
    if (text.find_first_of("\\/:,;*?\"<>|") != std::string::npos) {
        rnError(kRnBadChar);
        return false;
    }
    fm::Node* parent = node.parent();
    // Only siblings can clash, and the node itself is passed over so that its case can be changed.
    for (fm::Node* n = parent ? parent->child() : nullptr; n; n = n->next())
        if (n != &node && kv::text::equalsNoCase(n->text, text)) {
            rnError(node.text + kRnExists);
            return false;
        }
    // The node's server path: the host node is the root, each folder node one level.
    std::string parentPath;
    // The loop stops at the node without a parent, so the host's name never enters the path. For
    // host > docs > old, parentPath is "/docs" and `from` becomes "/docs/old".
    for (fm::Node* n = parent; n && n->parent(); n = n->parent())
        parentPath = "/" + n->text + parentPath;
    m_ftp.ChangeDir(m_startFolder);
    const std::string from = parentPath + "/" + node.text, to = parentPath + "/" + text;
    const bool ok = m_ftp.Rename(from, to) && m_ftp.LastSucceeded();
    if (!ok) {
        errorName = "MSG_ERR_RENF";
        errorCode = "0003";
        rnError(kRnFailed);
        m_ftp.ChangeDir(m_currentFolder);
        return false;
    }
    // The folder on show may be the renamed one or lie below it: "/docs/old/x" becomes
    // "/docs/new/x". The added slash in the test keeps "/docs/older" from matching "/docs/old".
    if (m_currentFolder == from || m_currentFolder.starts_with(from + "/"))
        m_currentFolder = to + m_currentFolder.substr(from.size());
    m_ftp.ChangeDir(m_currentFolder);
    m_displayPath = m_currentFolder;
    m_path->setCaption("パス:" + m_displayPath);
    return true;
}

} // namespace qvftp

namespace qvftp {

void MainWindow::buildRename()
{
    // Setting cancel to 1 refuses the edit before it opens, which is where folders of a Tavrin
    // site are stopped.
    m_list->beforeLabelEdit = [this](fm::ListView&, int& cancel) {
        const fm::ListItem* item = m_list->selectedItem();
        if (!item || topFolderProtected() || (m_site.tavrin && item->subItem(2) == "ﾌｧｲﾙ ﾌｫﾙﾀﾞ"))
            cancel = 1;
    };
    // An edit that ends without a text has nothing to rename and passes through untouched.
    m_list->afterLabelEdit = [this](fm::ListView&, int& cancel, std::optional<std::string>& text) {
        fm::ListItem* item = m_list->selectedItem();
        if (text && item && !renameListItem(*item, *text))
            cancel = 1;
    };
    // A node without a parent is a host, not a folder on the server, so its label cannot be edited
    // here.
    m_tree->beforeLabelEdit = [this](fm::TreeView&, int& cancel) {
        const fm::Node* node = m_tree->selectedItem();
        if (m_site.tavrin || !node || !node->parent())
            cancel = 1;
    };
    m_tree->afterLabelEdit = [this](fm::TreeView&, int& cancel, std::optional<std::string>& text) {
        fm::Node* node = m_tree->selectedItem();
        if (text && node && !renameTreeNode(*node, *text))
            cancel = 1;
    };
    m_list->columnClick = [this](fm::ListView&, fm::ColumnHeader& header) { fileListColumnClick(header.index); };
    // Filled in only while empty, so a command assigned earlier is kept; the same holds for
    // renameCommand.
    if (!deleteCommand)
        deleteCommand = [this] { deleteItemClick(); };
    if (!renameCommand)
        renameCommand = [this] {
            // A selected list item wins unless the tree has the focus; with nothing selected in
            // the list the edit goes to the tree.
            if (m_list->selectedItem() && m_form->activeControl() != m_tree)
                m_list->startLabelEdit();
            else
                m_tree->startLabelEdit();
        };
}

} // namespace qvftp
