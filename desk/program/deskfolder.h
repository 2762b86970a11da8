#pragma once
// The paper view's folder: loading a folder's documents from its layout file "Kvra.MIF" and the
// folder itself, and following the changes other programs make to it. Display-free: windows,
// messages and measuring go through DeskPaperHost, so the loading rules run in tests.

#include "desk/program/deskpaper.h"

#include <memory>
#include <string>

struct MIF_INFO;

namespace kvraman {

// Folder states.
inline constexpr int kFolderWritable = 0;
inline constexpr int kFolderReadOnly = 1; // not writable, or not a file-system folder
inline constexpr int kFolderRecycleBin = 3;

// Messages of the message library the folder handling shows.
inline constexpr int kMsgNoMemory = 4353;
inline constexpr int kMsgLibraryFailed = 4355;  // "<function>()"
inline constexpr int kMsgDocumentFailed = 4866; // file name
inline constexpr int kMsgUnsupported = 4909;
inline constexpr int kMsgPathTooLong = 4913;
inline constexpr int kMsgDocumentBroken = 4615; // file name

class DeskPaperHost {
public:
    virtual ~DeskPaperHost() = default;
    virtual void message(int number, const std::string& text) = 0; // zuvDspMessage
    virtual void box(const std::string& text) = 0;                  // a plain message box
    virtual int32_t nameWidth(const std::string& displayName) = 0;
    virtual TileMetrics metrics() = 0;
    virtual ViewArea view() = 0;
    // The tile's window is made (false: it cannot be) / goes / follows its rectangle.
    virtual bool createWindow(DeskTile& tile) = 0;
    virtual void destroyWindow(DeskTile& tile) = 0;
    virtual void placeWindow(DeskTile& tile) = 0;
    virtual void repaint() = 0;
    virtual void suspendWatches(bool suspend) = 0;
    virtual void pause(int milliseconds) = 0;
};

class DeskPaper {
public:
    explicit DeskPaper(DeskPaperHost& host);
    ~DeskPaper();

    // ShowFolder/LoadFolder: everything on the paper is replaced by the folder's documents.
    void LoadFolder(const std::string& folder);
    void ClearPaper();
    int AddDocument(const std::string& documentPath);
    // A document made from a dropped file: its tile shown and selected, its layout entry appended.
    DeskTile* AddImportedDocument(const std::string& documentPath);
    void ValidateTiles(bool repaintOnly);
    void OnFileAdded(const std::string& path);
    void OnFileRemoved(const std::string& path);
    void OnFileChanged(const std::string& path);
    void OnFileRenamed(const std::string& oldName, const std::string& newName);
    // Another program changed the pages of the tile's document (their files in its companion
    // folder): the tile is read again and shows its current page anew. False when the document
    // cannot be read (nothing shown: it may be in the middle of a write).
    bool OnPagesChanged(DeskTile& tile);
    // Command 40040.
    void ArrangeTiles();

    // The tile read anew after its pages changed: page count, current page, thumbnail box and
    // size; its top-left corner stays, and the layout file keeps the new size. False when the
    // document cannot be read (message shown).
    bool RelayoutTile(DeskTile& tile);

    // Flags 1 (shown) or 0x101 (shown and selected).
    DeskTile* CreateTile(const std::string& documentPath, uint32_t flags);

    const std::string& folder() const { return m_folder; }
    int folderState() const { return m_state; }
    CKvraDeskNameList& list() { return m_list; }
    const PaperLayout& layout() const { return m_layout; }
    PaperLayout& mutableLayout() { return m_layout; }
    std::string documentPath(const DeskTile& tile) const { return m_folder + "/" + tile.fileName; }
    // True while the paper view is inside an operation of its own: changes are not followed.
    bool busy() const { return m_busy > 0; }

private:
    bool readDocument(DeskTile& tile, bool fromLayout);
    // A tile whose size changed keeps its layout section in step with what the paper shows.
    void keepLayoutRect(const DeskTile& tile, const RECT& before);
    DeskTile* finishTile(std::unique_ptr<DeskTile> tile, uint32_t flags, const RECT* stored);
    DeskTile* CreateTileFromLayout(const MIF_INFO& entry);
    bool LoadLayout();
    void ScanFolder();
    void appendSection(const DeskTile& tile);
    bool convertInto(const std::string& path, bool showFailures);
    bool inShownFolder(const std::string& path, std::string& name) const;

    DeskPaperHost& m_host;
    std::string m_folder;
    int m_state = kFolderWritable;
    CKvraDeskNameList m_list;
    PaperLayout m_layout;
    int m_busy = 0;
};

} // namespace kvraman
