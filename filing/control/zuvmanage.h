#pragma once
// CZuvManage: one per view window. It owns the image-file object of the window (made on first
// use) and knows the control object of the folder being shown and the size of the thumbnails
// stored in catalogs ("Vessa.INI" [CUSTOM] THUMBSIZE_CX / THUMBSIZE_CY, 240 each by default).
// Assignment copies every member except the image-file handle, which stays with the object that
// made it (two owners would destroy it twice). Nothing in the library reads the busy counter.

#include "filing/control/zuvctl.h"
#include "imaging/thumbnails/zuvimage.h"

class CZuvCtrl;

class KV_Q7RMCCTL_EXPORT CZuvManage {
public:
    explicit CZuvManage(CWnd* mainWindow);
    ~CZuvManage();
    CZuvManage(const CZuvManage&) = delete;
    CZuvManage& operator=(const CZuvManage& other);

    // The image-file handle, made with zuv_NewLead on first use; null after message 4865
    // ("Qvgd_File"), and a later call tries again.
    void* GetLeadTools();
    ZUV_AREA GetCreateImageSize() const { return m_makeSize; }
    CZuvCtrl* GetCtrl() const { return m_ctrl; }
    char* GetDispSupportExtendion() { return m_extensions; }
    long CountUp() { ++m_busy; return 0; }
    long CountDown() { --m_busy; return 0; }

    CWnd* MainWindow() const { return m_window; }
    int TrashShown() const { return m_trashShown; }

private:
    friend class CZuvCtrl;
    CWnd* m_window;
    CZuvCtrl* m_ctrl;
    int32_t m_trashShown;
    int32_t m_busy;
    void* m_lead;
    char m_extensions[260];
    ZUV_AREA m_makeSize;
};
