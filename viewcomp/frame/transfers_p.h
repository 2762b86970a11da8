#pragma once
// The frame's ways of bringing many pages in and handing pages out: folders, inserted files, recent
// files, the host's added files and uploads (folders.cpp); opening by path, dropped files, the
// hand-over to the image-processing, OCR and card programs and the save to the desk (handover.cpp).
// The frame window object lends them its views and window through FrameSite.

#include "viewcomp/frame/folderrules.h"
#include "viewcomp/frame/frame_p.h"

#include <functional>
#include <string>
#include <vector>

namespace ostcimgi {

// What these commands need of the frame window object.
class FrameSite {
public:
    virtual IThumbView* thumbView() = 0;
    virtual IImageView* pageView() = 0;
    virtual int32_t hostMode() const = 0;
    virtual ViewerSettings& settings() = 0;
    virtual bool& busy() = 0;      // files are being opened by a command that refreshes at its end
    virtual bool& pageLimit() = 0; // an open would have passed 1000 pages
    virtual bool clientFailed() const = 0;
    virtual kv::ui::mfc::FrameWnd* window() = 0;
    virtual void setTitle(const std::string& title) = 0;
    // The frame's own opening of one file (IImageFrame::OpenFile).
    virtual HRESULT openFile(const char* path) = 0;
    // The save-changes prompt; false when the user cancels.
    virtual bool settleChanges() = 0;
    // The page view shows the current page with the stored zoom; the page box, the bars and the
    // status panes follow. False (reported with the labels) when the page cannot be shown.
    virtual bool showOpened(const char* label, int messageId) = 0;
    // An empty document: page list, page view, page box, status panes and title.
    virtual void showEmpty() = 0;

protected:
    ~FrameSite() = default;
};

// Commands and messages of these ways (besides those of the file dialog's open commands).
inline constexpr UINT ID_INSERT_FILES = 32815;
inline constexpr UINT ID_INSERT_SCAN = 32816;
inline constexpr UINT ID_FOLDER_NEW = 32825;
inline constexpr UINT ID_FOLDER_APPEND = 32826;
inline constexpr UINT ID_FOLDER_INSERT = 32827;
inline constexpr UINT ID_RECENT_FIRST = 57616; // .. 57619
inline constexpr UINT ID_HANDOVER_IMAGE = 32919;
inline constexpr UINT ID_HANDOVER_OCR = 32920;
inline constexpr UINT ID_HANDOVER_CARD = 32921;
inline constexpr UINT ID_HANDOVER_IMAGE_SELECTED = 32922;
inline constexpr UINT ID_HANDOVER_OCR_SELECTED = 32923;
inline constexpr UINT ID_HANDOVER_CARD_SELECTED = 32924;
inline constexpr UINT ID_DESK_SELECTED = 32946;
inline constexpr UINT ID_DESK_ALL = 32962;
inline constexpr UINT kMsgUpload = 0x1400;
inline constexpr UINT kMsgUploadCount = 0x1401;

class FrameTransfers {
public:
    explicit FrameTransfers(FrameSite& site) : m_site(site) { }
    ~FrameTransfers();
    FrameTransfers(const FrameTransfers&) = delete;
    FrameTransfers& operator=(const FrameTransfers&) = delete;

    // Registers the commands and messages on the window (through `command`, which records them with
    // the frame) and, in HOST_IMAGE_PROGRAM, takes dropped files.
    void install(kv::ui::mfc::FrameWnd& wnd, const std::function<void(UINT, std::function<void()>)>& command);

    // ---- folders.cpp ----------------------------------------------------------------------------
    int32_t SetFileName(int32_t mode, const char* path, int32_t position);
    int32_t UploadData(
        const char* server, int32_t port, const char* folder, int32_t number, const char* name, int32_t* count);
    int32_t GetState96() const { return m_uploadCount; }
    int32_t SetFtpTarget(const char* server, int32_t port, const char* folder, int32_t number, const char* name);
    int32_t FolderDialog(HWND owner, const char* title, char* folder, int32_t typeBox, int32_t* typePosition);
    int32_t ArrangeAddedPages(int32_t mode);
    // The pages added after `count` pages go before page `current`.
    void arrangeInserted(int32_t count, int32_t current)
    {
        m_savedCount = count;
        m_savedCurrent = current;
        ArrangeAddedPages(kAddInsert);
    }
    int32_t FolderSelect();
    int32_t OpenFolder(int32_t mode);

    // ---- handover.cpp ---------------------------------------------------------------------------
    HRESULT OpenFileAs(int32_t kind, const char* path);
    int32_t ExecConnectOcr(int32_t program, int32_t scope);
    void dropFiles(const std::vector<std::string>& paths);
    // Whether the program of a hand-over (1 image processing, 2 OCR, 3 card) or the desk program is
    // installed (the commands' enabling reads these).
    bool programInstalled(int32_t program) const { return !programPath(program).empty(); }
    bool deskInstalled() const { return !programPath(13).empty(); }

private:
    void folderCommand(UINT id);
    void insertFiles();
    void openRecent(int index);
    void refreshAdded(const char* label);
    int32_t countPages(const std::string& path, const char* label);
    bool addDocument(const std::string& path, int32_t before, int32_t* documentPage);
    void saveToDesk(bool allPages);
    void acceptDrops(kv::ui::mfc::FrameWnd& wnd);
    std::string programPath(int32_t program) const;

    FrameSite& m_site;
    std::vector<std::string> m_folderFiles;
    int32_t m_savedCount = 0, m_savedCurrent = 0;
    struct FtpTarget {
        std::string server, folder, name;
        int32_t port = 0;
        int32_t number = 0; // kept and handed on; nothing reads it
    } m_ftp;
    int32_t m_uploadCount = 0;
    IUnknown* m_dropTarget = nullptr;
    HWND m_dropWindow = 0;
};

} // namespace ostcimgi
