#pragma once
// Q7rmlink, the desk's link-target dialog (CLinkSetd): chooses the folder the desk shows as its
// root. After a close with OK the chosen folder stands in m_path (260 bytes); a cancelled dialog
// leaves m_path as it was. Only existing folders on fixed local volumes are accepted (a folder on
// removable, optical or network media is refused with a message, as the desk would not keep it).
// Without windows DoModal answers IDCANCEL.

#include "platform/ui/mfc/dialog.h"

#if defined(KV_Q7RMLINK_BUILDING)
#define KV_Q7RMLINK_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMLINK_EXPORT
#endif

class KV_Q7RMLINK_EXPORT CLinkSetd : public kv::ui::mfc::Dialog {
public:
    enum : int { IDD = 24201, kFolder = 1001, kBrowse = 1002 };

    explicit CLinkSetd(kv::ui::mfc::Wnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;

    char m_path[260] = {};
};
