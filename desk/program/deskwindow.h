#pragma once
// The desk's main window: the frame with its tool bar, status line and menus from the command
// table, the folder tree and the paper view with its tiles, and the command handlers.

#include "desk/program/deskedit.h"
#include "desk/program/deskfolder.h"
#include "desk/program/deskwatch.h"
#include "desk/program/kvracmdline.h"
#include "desk/program/kvracommands.h"
#include "platform/base/wintypes.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QModelIndex>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QAction;
class QContextMenuEvent;
class QKeyEvent;
class QMenu;
class QMimeData;
class QRect;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSplitter;
class QToolBar;
class QTreeView;
class QTreeWidget;

namespace kvraman {

inline constexpr UINT kMsgScan = 1536;
inline constexpr UINT kMsgRaise = 1538;

class DeskDrag;
class DeskDropTarget;
class DeskTreeFilter;
class FolderNameDelegate;
class PaperWidget;
class PaperWnd;
class TrashDropFilter;
class TreeDropFilter;
class QtPaperHost;

class DeskWindow : public QMainWindow {
public:
    explicit DeskWindow(const CKvraCommandLineInfo& commandLine);
    ~DeskWindow() override;

    // Shows the window and the first folder.
    void start();
    // What the main window answers to another process (1536 scan, 1538 raise).
    LRESULT answerMessage(UINT msg, WPARAM wParam, LPARAM lParam, std::span<const uint8_t> data);
    // The close of the frame: watches stopped, state written, temporary folders removed.
    void saveState();

    // A command as the menus run it: nothing when its rule disables it.
    bool runCommand(uint16_t id);
    // Whether the frame has a handler for the command (every command its menus, bars and keys
    // offer has one).
    bool hasHandler(uint16_t id) const;
    DeskCommandState commandState() const;

    DeskPaper& paper() { return *m_paper; }
    DeskEdits& edits() { return *m_edits; }
    void updateSelectionText();
    void refreshCommandStates();
    // The output bar's buttons, by kind, left to right.
    std::vector<int> outputBarKinds() const;
    // Whether the print library has a fax queue (its state when the window started).
    bool faxAvailable() const { return m_outputs.fax; }
    void deselectAll();

    // Drag and drop: the paper's window handle (its drop target), the drag state of the paper,
    // and a drag of the selected documents as a tile starts it (the keys of its press recorded).
    HWND paperWindow() const;
    DeskDrag& drag() { return *m_drag; }
    QScrollArea* paperArea() const { return m_area; }
    // The tree: a collapsed folder a drag rests on opens after `expandMs`, looked at every
    // `tickMs` (200 and 1000 unless changed); the tree's index of a folder.
    void setTreeHoverTiming(int tickMs, uint32_t expandMs);
    // Menu-help mode of the status bar: one pane for the menu item's help text instead of the
    // selection and folder panes.
    void setMenuHelpMode(bool on);
    bool menuHelpMode() const { return m_menuHelp; }
    QTreeView* folderTree() const { return m_tree; }
    // The trash entry below the folders, a drop target; the label edit of a folder being renamed.
    QWidget* trashEntry() const;
    QLineEdit* folderRenameEdit() const;
    QModelIndex treeIndexOf(const std::string& folder) const;
    // A drag over the folder pane came to rest on another entry, or left it: the entries are
    // drawn again with the drop target alone selected (none: the open folder as always).
    void treeDropTargetChanged();
    void startDocumentDrag();
    // A drop on a folder of the tree: the desk's documents (their own paths) or other programs'
    // files, moved there (copied with `copy`); 0 done, -1 refused or failed.
    static bool treeDropAccepts(const QMimeData& data);
    // A drop on an output button: the desk's own documents only (false for anything else).
    static bool outputDropAccepts(const QMimeData& data);
    bool dropOnOutputButton(QAction* button, const QMimeData& data);
    int dropOnTree(const std::string& folder, const QMimeData& data, bool copy, bool shift);
    // The output buttons' pop-up menu for a button (null: the empty list); the choice made (0-3),
    // or -1. A test sets the probe to choose in place of the user.
    int showPopMenu(QAction* button, int disabledMask, const QPoint& globalAt);
    std::function<void(QMenu&)> m_popMenuProbe;
    QToolBar* outputBar() const { return m_outputBar; }
    // The rename inside a tile (40022, or a short click on its name band): the edit over the name
    // band; Enter commits (false: refused, the edit stays open), Escape cancels.
    void beginRename(DeskTile& tile);
    bool endRename(bool commit);
    QLineEdit* renameEdit() const;
    DeskTile* renamingTile() const { return m_renaming; }
    // The magnifier (mode 40041): shown on a press on a tile, following the pointer over its
    // thumbnail, forgotten by every command.
    bool magnifierMode() const { return m_magnifier; }
    void showMagnifier(DeskTile& tile);
    void trackMagnifier(int thumbHeight, int offset);
    void forgetMagnifier();
    bool magnifierShown(int* zoom, QRect* placed, int* row) const;
    // A tile clicked comes on top of the tiles it overlaps and the paper scrolls to show it.
    void scrollTileIntoView(DeskTile& tile);
    // A press on a tile: an open rename ends and the pending operation is committed (watches off
    // meanwhile).
    void commitForPress();
    // Opening a document (double click, Enter): the image viewer with its page images, first page
    // first, or else the program associated with its first page's image file with every page. False
    // when nothing could be started (reported).
    bool openDocument(const std::string& fileName);
    void openSelectedDocuments();
    // The link icon of a tile: a changed linked file may first become a new document; the file is
    // opened with its program. 32862 opens it and waits until that program ends. A link to a file
    // that is gone is removed from the page.
    void openLinkIcon(const std::string& fileName);
    bool openLinkFile(DeskTile& tile);
    // Where the tile shows its link icon (tile coordinates), empty when it shows none.
    QRect linkIconRect(const DeskTile& tile) const;
    // Context menus: 153 a tile, 154 the paper, 155 the keyboard's menu for the selection. The
    // command chosen runs; its id, or 0.
    int showContextMenu(int resource, const QPoint& globalAt);
    // The end of the session (the session manager's quit, SIGTERM): as a close, and the magnifier
    // mode is kept.
    void endSession();
    // The session manager's request to commit (the user logs out): the session ends here, so the
    // pending work is committed and the state saved before the desk is asked to quit.
    void followSessionManager(QGuiApplication& app);
    void tileDestroyed(const DeskTile& tile)
    {
        if (m_renaming == &tile) m_renaming = nullptr;
    }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildMenus();
    void buildHandlers();
    void buildTree();
    void showFolder(const std::string& folder);
    void prepare();
    void finish();
    void enableWatches(bool on);
    void placeAllTiles();
    void message(int number, const std::string& text = {});
    void rerootTree(const std::string& folder);
    std::string selectedTreeFolder() const;
    bool treeFocused() const;
    void scrollBy(int dx, int dy, bool page);

    void handOverToManager();
    void outputSettings();
    void about();
    void saveState(bool sessionEnd);
    bool startOpening(const std::vector<std::string>& argv);
    void environmentSettings();
    void importFile();
    void scan();
    void saveAs();
    void createFolder(const std::string& parent);
    void renameFolder(const std::string& folder);
    void beginFolderRename(const std::string& folder, const std::string& typed);
    void commitFolderRename(const std::string& folder, const std::string& typed);
    void linkTarget();
    void refresh();
    void deleteDocuments();
    void reloadOutputBar();
    void outputByEntry(int kind, const std::string& program, const char* failure);
    void output(int kind, const std::string& program = {}, int format = 0, int reflect = 0, int convert = 0);
    void deleteFolder(const std::string& folder);
    void renameDocument();
    void edit(void (DeskEdits::*operation)(), bool selectionText);
    void importDropped(const std::vector<std::string>& files);

    CKvraCommandLineInfo m_commandLine;
    QSplitter* m_split = nullptr;
    QTreeView* m_tree = nullptr;
    QTreeWidget* m_trashEntry = nullptr;
    FolderNameDelegate* m_folderNames = nullptr;
    QScrollArea* m_area = nullptr;
    PaperWidget* m_paperWidget = nullptr;
    QToolBar* m_toolBar = nullptr;
    QToolBar* m_outputBar = nullptr;
    QLabel* m_selectionPane = nullptr;
    QLabel* m_folderPane = nullptr;
    std::unique_ptr<QFileSystemModel> m_model;
    std::unique_ptr<DeskTreeFilter> m_filter;
    std::unique_ptr<QtPaperHost> m_host;
    std::unique_ptr<DeskPaper> m_paper;
    std::unique_ptr<DeskEdits> m_edits;
    std::unique_ptr<DeskWatch> m_watch;
    std::unique_ptr<DeskDrag> m_drag;
    std::unique_ptr<DeskDropTarget> m_dropTarget;
    std::unique_ptr<PaperWnd> m_paperWnd;
    QTimer m_writeTimer;
    QTimer m_pageTimer; // the watch's check of the documents' page files
    TreeDropFilter* m_treeDrop = nullptr;
    TrashDropFilter* m_trashDrop = nullptr;
    QLabel* m_helpPane = nullptr;
    bool m_menuHelp = false;
    QTimer m_scrollTimer; // repeats the drag over while the cursor rests in the scroll zone
    std::map<uint16_t, QAction*> m_actions;
    std::map<uint16_t, std::function<void(uint16_t)>> m_handlers;
    std::string m_deskFolder;
    std::string m_shown;
    std::string m_contextFolder;
    int m_treeWidth = 200;
    int m_shownWidthBeforeHide = 200;
    bool m_modal = false;
    bool m_scannerDisplay = false;
    bool m_magnifier = false;
    DeskTile* m_renaming = nullptr;
    QPointer<QWidget> m_magnifierWindow;
    bool m_saved = false;
    bool m_watching = false;
    bool m_outputBarVisible = true;
    struct {
        bool fax = false, mail = false, ftp = false, ocr = false, card = false, imageProcessing = false,
             imageDisplay = false;
    } m_outputs;
};

} // namespace kvraman
