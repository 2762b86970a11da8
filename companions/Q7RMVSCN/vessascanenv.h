#pragma once
// CVessaScanEnv: the scan settings dialog of the scanning library (mode, resolution, source, area,
// file format of VsScanPages). It shows the settings of q7rmvscn.h, fills the sources from the
// default scanner when it can be opened, and OK stores the settings after checking them (a
// resolution the device or the library cannot give, or an area outside the bed, keeps the dialog
// open with a message). Without windows DoModal answers IDCANCEL and nothing changes.

#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "platform/scan/scan.h"
#include "platform/ui/mfc/dialog.h"

class Q7RMVSCN_API CVessaScanEnv : public kv::ui::mfc::Dialog {
public:
    enum : int { IDD = 23101 };
    // Item ids.
    enum : int {
        kDevice = 1001, kSource = 1002, kMode = 1003, kResolution = 1004, kAreaAll = 1005, kAreaBox = 1006,
        kLeft = 1007, kTop = 1008, kWidth = 1009, kHeight = 1010, kFormat = 1011,
    };

    explicit CVessaScanEnv(kv::ui::mfc::Wnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void enableArea();
    bool refuse(int id, const char* text);
    vscn::ScanEnv m_env;
    kv::scan::Capabilities m_caps;
};
