// The delete command of the main window: the selected list items (files, documents with their
// companion folders, folders and board folders), or the selected tree folder, with the site's
// deletion requests.
#include "ftp/client/mainwindow.h"

#include "ftp/client/dialogs.h"
#include "ftp/client/folderops.h"
#include "platform/text/text.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <algorithm>

namespace fm = kv::ui::forms;

namespace qvftp {

namespace {

// Deletes server files and folders after a question, and makes new folders, keeping list, tree and
// the site's index in step. deleteItemClick works on the selected list items, or on the tree's
// folder when no item is selected; newDirItemClick works below the current folder. Both act
// through m_ftp, report failures with deleteFailed and reload the list with listFolder after
// success. Paths for the index gather in infoBox2 for deletions and infoBox3 for new folders, and
// must be there before sendIndexRequest is called.
constexpr const char* kFoTreeLeft = "削除できないファイルが存在するためフォルダの削除は行えません。";

// An answer other than Yes counts as a refusal, on which callers leave the server untouched.
bool foAsk(const std::string& text)
{
    return kv::ui::messageBox(text, "警告", MB_YESNO | MB_ICONWARNING) == IDYES;
}

} // namespace

// The box of a tree the server kept, naming what it kept.
std::string MainWindow::treeLeftText() const
{
    std::string text = kFoTreeLeft;
    // Without a recorded name only the general sentence is shown.
    if (!m_treeRefused.empty())
        text += "\n'" + m_treeRefused + "'は削除できないファイルです。";
    return text;
}

// The name and code are stored before the box opens, so they are already set while the box waits
// for the user.
void MainWindow::deleteFailed(const char* name, const char* code, const std::string& text)
{
    errorName = name;
    errorCode = code;
    kv::ui::messageBox(text, "エラー", MB_OK | MB_ICONERROR);
}

void MainWindow::deleteItemClick()
{
    // Holds pointers into the list, so the list may not be cleared until the loop over them has
    // ended.
    std::vector<fm::ListItem*> selected;
    for (int i = 1; i <= m_list->count(); ++i)
        if (m_list->item(i)->selected())
            selected.push_back(m_list->item(i));
    if (selected.empty()) {
        // The tree's folder, when the tree has the focus.
        fm::Node* node = m_tree->selectedItem();
        // The root node has no parent and cannot be deleted here. Without the focus test, a delete
        // with an empty list selection would offer to remove the whole current folder.
        if (!node || !node->parent() || m_form->activeControl() != m_tree)
            return;
        if (!foAsk("フォルダ'" + node->text + "'とフォルダ内のすべてのファイルを削除しますか？") || !checkConnection())
            return;
        beginBusy();
        // A copy is needed because m_currentFolder moves to the parent before the deletion starts.
        const std::string folder = m_currentFolder;
        const auto slash = folder.rfind('/');
        // "/a/b" gives "/a"; "/a" has its slash at 0 and gives "/", as does a path without a
        // slash.
        const std::string parent = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
        m_list->clear();
        m_currentFolder = parent;
        const bool removed = deleteServerTree(folder);
        if (removed) {
            // The selection moves to the parent while the node still exists; after remove its
            // parent could no longer be asked for.
            m_tree->setSelectedItem(node->parent());
            m_tree->remove(node);
            m_displayPath = m_currentFolder;
            listFolder(kShow);
        } else {
            // The window had already left the folder, so a failed deletion puts back both the
            // remembered path and the server's directory.
            m_currentFolder = folder;
            m_ftp.ChangeDir(folder);
            deleteFailed("MSG_ERR_DELRO", "0001", treeLeftText());
        }
        endBusy();
        return;
    }
    const bool oneFolder = selected.size() == 1 && selected.front()->subItem(2) == "ﾌｧｲﾙ ﾌｫﾙﾀﾞ";
    const std::string question = selected.size() > 1
                                     ? "これら" + std::to_string(selected.size()) + "個のファイルを削除しますか？"
                                 : oneFolder ? "フォルダ'" + selected.front()->text + "'とフォルダ内のすべてのファイルを削除しますか？"
                                             : "'" + selected.front()->text + "'を削除しますか？";
    if (!foAsk(question) || !checkConnection())
        return;
    beginBusy();
    infoBox2.clear();
    bool deleted = false;
    for (fm::ListItem* item : selected) {
        // A cancel or a lost connection takes effect between items; what was deleted before it is
        // still reported and shown below.
        if (cancelFlag || !m_ftp.Connected())
            break;
        const std::string server = item->subItem(4);
        const std::string kind = item->subItem(2);
        // The kind "mof File" covers two things: "a.htm" is a page with a companion folder, while
        // a server name without ".htm" is handled as a folder.
        const bool document = kind == "mof File" && server.find(".htm") != std::string::npos;
        const bool folder = kind == "ﾌｧｲﾙ ﾌｫﾙﾀﾞ" || (kind == "mof File" && !document);
        const std::string path = childPath(server);
        if (!document && !folder) {
            if (m_ftp.Delete(path) && m_ftp.LastSucceeded()) {
                deleted = true;
                if (m_site.tavrin)
                    infoBox2.push_back(path);
            } else {
                deleteFailed("MSG_ERR_DELNOT", "0002", "'" + server + "'は削除できないファイルです。");
                // A refused plain file does not end the command; the next items are tried as long
                // as the connection answers. A refused document or folder does end it.
                if (!checkConnection())
                    break;
            }
            continue;
        }
        if (document) {
            // The page goes before its companion folder, so a page the server keeps also keeps its
            // parts.
            if (!m_ftp.Delete(path) || !m_ftp.LastSucceeded()) {
                deleteFailed("MSG_ERR_DELNOT", "0001", "'" + server + "'は削除できないファイルです。");
                break;
            }
            // Set before the companion is tried, because the page is gone even if that step fails
            // and the list must be reloaded.
            deleted = true;
            const auto dot = item->text.rfind('.');
            // "report.htm" leads to "report.files"; a text without a dot gets the ending as it is.
            const std::string companion = (dot == std::string::npos ? item->text : item->text.substr(0, dot)) + ".files";
            if (!deleteServerTree(childPath(companion))) {
                deleteFailed("MSG_ERR_DELRO", "0002", treeLeftText());
                break;
            }
            infoBox2.push_back(childPath(companion) + "/");
            continue;
        }
        if (!deleteServerTree(path)) {
            deleteFailed("MSG_ERR_DELRO", "0003", treeLeftText());
            break;
        }
        deleted = true;
        // An ordinary folder is removed without an entry for the index request.
        if (kind == "mof File")
            infoBox2.push_back(path + "/");
        for (fm::Node* n = m_tree->selectedItem() ? m_tree->selectedItem()->child() : nullptr; n; n = n->next())
            if (n->text == server) {
                m_tree->remove(n);
                // The loop must end here, since next() may not be asked of a removed node.
                break;
            }
    }
    if (!infoBox2.empty())
        sendIndexRequest("$IndexDel.txt");
    if (deleted) {
        pump(50);
        m_list->clear();
        listFolder(kShow);
        kv::ui::messageBeep(0xFFFFFFFF);
    }
    endBusy();
}

// Asks again after an unusable name, and ends when the dialog is left, the connection is lost, or
// the server has answered.
void MainWindow::newDirItemClick()
{
    for (;;) {
        std::string name;
        if (runNewFolderDialog(name) != 1 || !m_ftp.Connected())
            return;
        if (name.empty()) {
            kv::ui::messageBox("フォルダ名が指定されていません。フォルダ名を指定してください。", "情報", MB_OK | MB_ICONINFORMATION);
            continue;
        }
        // A tavrin site refuses more characters: "a.b" is turned down there and accepted
        // elsewhere.
        const bool badChar = name.find_first_of("\\/:,;*?\"<>|") != std::string::npos ||
                             (m_site.tavrin && name.find_first_of(" #.%&") != std::string::npos);
        if (badChar) {
            kv::ui::messageBox(m_site.tavrin ? "ファイル名には次の文字は使えません。\n　　　\\/:,;*?\"<>|(半角空白)#.%&"
                                             : "ファイル名には次の文字は使えません。\n　　　　　　\\/:,;*?\"<>|",
                               "エラー", MB_OK | MB_ICONERROR);
            continue;
        }
        fm::Node* parent = m_tree->selectedItem();
        bool exists = false;
        // Only the tree's child folders are compared, ignoring case; other clashes show up as a
        // failed MakeDirectory.
        for (fm::Node* n = parent ? parent->child() : nullptr; n && !exists; n = n->next())
            exists = kv::text::equalsNoCase(n->text, name);
        if (exists) {
            kv::ui::messageBox("フォルダを新規作成できません。指定されたフォルダ名はすでに存在します。", "情報",
                               MB_OK | MB_ICONINFORMATION);
            continue;
        }
        std::string wireName;
        if (!m_ftp.EncodeName(name, wireName)) {
            deleteFailed("MSG_ERR_NEWFF", "0001", "フォルダの新規作成に失敗しました。処理を中止します。");
            return;
        }
        // The server gets the encoded name, while the tree below shows the name as typed.
        const std::string path = childPath(wireName);
        if (!m_ftp.MakeDirectory(path) || !m_ftp.LastSucceeded()) {
            deleteFailed("MSG_ERR_NEWFF", "0001", "フォルダの新規作成に失敗しました。処理を中止します。");
            return;
        }
        if (m_site.tavrin) {
            // The site's index service learns of the folder through the go list: "[MkDir]" opens a
            // new list, then one "Alias=" line per folder.
            std::vector<std::string> names;
            listNames(m_ftp, m_siteRoot, names);
            // The session returns to the current folder after the site root was listed.
            m_ftp.ChangeDir(m_currentFolder);
            infoBox3.clear();
            if (std::find(names.begin(), names.end(), "F,$Indexgo.txt") == names.end())
                infoBox3.push_back("[MkDir]");
            infoBox3.push_back("Alias=" + path);
            sendIndexRequest("$Indexgo.txt");
        }
        if (parent)
            m_tree->add(parent, fm::kTvwChild, {}, name, 1);
        m_list->clear();
        listFolder(kShow);
        return;
    }
}

} // namespace qvftp
