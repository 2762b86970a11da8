#pragma once
// IKvessaView: the folder view component's view of a folder, shaped like a shell view (create
// its window on a folder, refresh, destroy) with the item calls the filing control makes while it
// keeps the folder's catalog in step with its files.
//
// Item calls: CreateDispInfo hands out a display record owned by the view; DeleteDispInfo takes
// back one the caller could not use; AddItem lists a file with its record (negative: the record
// stays with the caller); UpdateItem reads a listed file again (E_FAIL while busy); RemoveItem
// drops a listed file (E_FAIL while busy or when not listed). The filing control passes no item
// id list.
//
// The component (Q7RMVIEW.so) is loaded by file name; DllGetClassObject(CLSID_KvessaFolderView)
// gives its class factory, whose objects answer IID_IKvessaView.

#include "platform/com/unknown.h"

#include <cstdint>

class CZuvDisp;

inline constexpr CLSID CLSID_KvessaFolderView = kv::com::guid("{6A0E2C51-3B7D-4E2A-9C1F-5D8B0A47E213}");
inline constexpr IID IID_IKvessaView = kv::com::guid("{6A0E2C52-3B7D-4E2A-9C1F-5D8B0A47E213}");

// Commands the view takes from its host (WM_COMMAND ids): refresh the folder shown; the writer
// of the folder is about to start (accepted, nothing to do).
inline constexpr unsigned int kKvessaCmdRefresh = 7939;
inline constexpr unsigned int kKvessaCmdWriteBegin = 7938;

// The commands on the selected files, the same from the view's context menu, its keys and the
// host's menus (WM_COMMAND ids given to Command). A command that does not apply to the selection
// answers S_FALSE and does nothing.
inline constexpr unsigned int kKvessaCmdOpen = 7950;          // Enter, double click
inline constexpr unsigned int kKvessaCmdCopy = 7951;          // Ctrl+C
inline constexpr unsigned int kKvessaCmdCut = 7952;           // Ctrl+X
inline constexpr unsigned int kKvessaCmdPaste = 7953;         // Ctrl+V
inline constexpr unsigned int kKvessaCmdTrash = 7954;         // Delete
inline constexpr unsigned int kKvessaCmdRestore = 7955;       // trash folder only
inline constexpr unsigned int kKvessaCmdDeleteForGood = 7956; // Shift+Delete, trash folder only
inline constexpr unsigned int kKvessaCmdRename = 7957;        // F2
inline constexpr unsigned int kKvessaCmdProperties = 7958;    // Alt+Enter
inline constexpr unsigned int kKvessaCmdSelectAll = 7959;     // Ctrl+A
inline constexpr unsigned int kKvessaCmdSearch = 7960;        // Ctrl+F
inline constexpr unsigned int kKvessaCmdGroup = 7961;         // Ctrl+G
inline constexpr unsigned int kKvessaCmdUngroup = 7962;       // Ctrl+Shift+G
inline constexpr unsigned int kKvessaCmdTakeOut = 7963;
inline constexpr unsigned int kKvessaCmdRotateLeft = 7964;    // Ctrl+L
inline constexpr unsigned int kKvessaCmdRotateRight = 7965;   // Ctrl+R
inline constexpr unsigned int kKvessaCmdRotateHalf = 7966;
inline constexpr unsigned int kKvessaCmdHalftone = 7967;
inline constexpr unsigned int kKvessaCmdMakeHtml = 7968;
inline constexpr unsigned int kKvessaCmdSendOutput = 7969;
inline constexpr unsigned int kKvessaCmdNewFolder = 7970;     // Ctrl+Shift+N
inline constexpr unsigned int kKvessaCmdUndo = 7971;          // Ctrl+Z
inline constexpr unsigned int kKvessaCmdDeskew = 7972;        // two-colour pages straightened
inline constexpr unsigned int kKvessaCmdDust = 7973;          // specks taken off two-colour pages
inline constexpr unsigned int kKvessaCmdMakeThumb = 7974;     // a document's first page printed as its thumbnail
inline constexpr unsigned int kKvessaCmdAddHtml = 7975;       // the selected pictures added to the selected HTML document
inline constexpr unsigned int kKvessaCmdFindSimilar = 7976;   // pictures like the selected one
// The selected multi-page file shows its next or previous page (Ctrl+PgDown, Ctrl+PgUp); the page
// shown is kept as the file's shown page, the one the page commands (take-out) work on.
inline constexpr unsigned int kKvessaCmdNextPage = 7977;
inline constexpr unsigned int kKvessaCmdPreviousPage = 7978;
inline constexpr unsigned int kKvessaCmdFirst = kKvessaCmdOpen;
inline constexpr unsigned int kKvessaCmdLast = kKvessaCmdPreviousPage;

struct IKvessaView : IUnknown {
    // Creates the view window inside parent (a QWidget*, or null for a window of its own) showing
    // folder; settingsValue names the settings value the folder came from ("View Folder" or
    // "Pane View Folder") and displayKind is DSPFILEKIND (0 image files only, else all files).
    virtual HRESULT STDMETHODCALLTYPE CreateViewWindow(void* parent, const char* folder, const char* settingsValue,
                                                       unsigned long displayKind) = 0;
    // Destroys the view window. A view that is still at work on it (a refresh or a command pumps
    // the window's events, so a host's handler can run meanwhile) keeps it: a refresh is asked to
    // stop, the call answers E_PENDING and the host comes back once the work has unwound.
    // CreateViewWindow answers E_PENDING as well then.
    virtual HRESULT STDMETHODCALLTYPE DestroyViewWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
    // A WM_COMMAND of the host: S_OK when the view took it.
    virtual HRESULT STDMETHODCALLTYPE Command(unsigned int id) = 0;
    // The folder shown (260 bytes).
    virtual HRESULT STDMETHODCALLTYPE GetFolder(char* out, unsigned long size) = 0;
    // Files changed by another program in the folder shown: S_OK when the view took them.
    virtual HRESULT STDMETHODCALLTYPE ReflectFiles(const char (*paths)[260], unsigned long count) = 0;
    // The paths listed now, each NUL-terminated, the list ended by an empty one; the number
    // listed is returned in *count. For hosts that show a status line, and for tests.
    virtual HRESULT STDMETHODCALLTYPE GetItems(char* out, unsigned long size, unsigned long* count) = 0;

    virtual HRESULT STDMETHODCALLTYPE CreateDispInfo(CZuvDisp** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteDispInfo(CZuvDisp* display) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddItem(const char* path, const void* idList, CZuvDisp* display) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateItem(const char* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveItem(const char* path) = 0;

protected:
    ~IKvessaView() = default;
};

// IKvessaBrowser: what the host gives each view (SetBrowser of IKvessaViewHost). The view tells it
// when the one undoable operation changes (caption "" when nothing can be undone) and what to
// show in its status line.
// It also hears of folders the view made or removed inside a folder (FoldersChanged, with that
// folder's path), so that a folder tree beside the view shows them at once.
struct IKvessaBrowser {
    virtual void UndoChanged(const char* caption) = 0;
    virtual void SetStatusText(const char* text) = 0;
    virtual void FoldersChanged(const char* folder) = 0;

protected:
    ~IKvessaBrowser() = default;
};

// View modes of SetViewMode (the numbers of the "Pane View Mode" setting, both panes 1).
inline constexpr int kKvessaModeThumbnails = 0;
inline constexpr int kKvessaModeBoth = 1;
inline constexpr int kKvessaModeList = 4;

// The drag data of the view's files carries, beside text/uri-list, this type holding the process
// id of the program whose view started the drag: its files move between its panes, where those
// of another program are copied.
inline constexpr const char* kKvessaItemsMime = "application/x-kvessa-items";

// Columns of the view's list, as SetSortOrder names them.
inline constexpr int kKvessaSortName = 0;
inline constexpr int kKvessaSortPages = 1;
inline constexpr int kKvessaSortSize = 4;
inline constexpr int kKvessaSortDate = 5;

inline constexpr IID IID_IKvessaViewHost = kv::com::guid("{6A0E2C53-3B7D-4E2A-9C1F-5D8B0A47E213}");

// The view's side towards its host beyond IKvessaView: the call-back, command states for the
// host's menus, the selection, and the same paths a person takes (keys typed into the view, a
// context menu entry chosen) for hosts that drive the view on behalf of another program.
struct IKvessaViewHost : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetBrowser(IKvessaBrowser* browser) = 0;
    // S_OK when the command applies to the selection now, S_FALSE when it is greyed.
    virtual HRESULT STDMETHODCALLTYPE CommandState(unsigned int id) = 0;
    // The caption of the host's undo item ("" when nothing can be undone).
    virtual HRESULT STDMETHODCALLTYPE GetUndoCaption(char* out, unsigned long size) = 0;
    // Selects the listed paths (NUL-separated, ended by an empty one); others are deselected.
    virtual HRESULT STDMETHODCALLTYPE SelectPaths(const char* paths) = 0;
    // Types into the view as the keyboard does: a key sequence such as "F2" or "Ctrl+C", or, with
    // text 1, the characters of keys.
    virtual HRESULT STDMETHODCALLTYPE TypeKeys(const char* keys, int text) = 0;
    // Opens the context menu over the selection and chooses the entry of the command: S_OK when
    // chosen, S_FALSE when it is greyed, E_INVALIDARG when the menu has no such entry.
    virtual HRESULT STDMETHODCALLTYPE ChooseMenu(unsigned int id) = 0;
    // Saves a picture of the view window as PNG.
    virtual HRESULT STDMETHODCALLTYPE GrabView(const char* pngPath) = 0;
    // The selected paths in the list's order, each NUL-terminated, the list ended by an empty one;
    // the number selected in *count (out may be null to ask for the number only).
    virtual HRESULT STDMETHODCALLTYPE GetSelection(char* out, unsigned long size, unsigned long* count) = 0;
    // Which panes the view shows: kKvessaModeThumbnails, kKvessaModeList or kKvessaModeBoth.
    virtual HRESULT STDMETHODCALLTYPE SetViewMode(int mode) = 0;
    // The page count the view shows for a listed path: S_OK, or S_FALSE when it is not listed.
    virtual HRESULT STDMETHODCALLTYPE GetItemPages(const char* path, unsigned long* pages) = 0;
    // Orders both panes by a column of the list (kKvessaSortName...; the colours and paper
    // columns by their texts), descending when descending is 1; files listed later take their
    // places in that order. The order stays with the view object across the folders it shows; a
    // click on a list header sets it too, and GetSortOrder tells it (names ascending at first).
    virtual HRESULT STDMETHODCALLTYPE SetSortOrder(int column, int descending) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSortOrder(int* column, int* descending) = 0;
    // Files and folders (NUL-separated paths, ended by an empty one) copied (kind 0) or moved
    // (kind 1) into destination, or put into the trash (kind 2, destination ignored), with their
    // catalog rows, as a drop onto a folder of the host's tree does: the operation becomes the one
    // to undo. S_OK when anything was done, S_FALSE when nothing was.
    virtual HRESULT STDMETHODCALLTYPE TransferFiles(const char* paths, const char* destination, int kind) = 0;

protected:
    ~IKvessaViewHost() = default;
};
