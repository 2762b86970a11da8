#pragma once
// The folder's dialogs: connection settings (the host list), one host, and the new-folder dialog
// CNewFDLG, which KvraFTP.so exports whole for the new-folder program. Registry values live under
// the FTP component's settings key (component 11, current user), through the settings library.

#include "platform/ui/mfc/dialog.h"

#include <memory>
#include <string>

namespace kv::ipc {
class Window;
}

#define KVRAFTP_EXPORT_CLASS __attribute__((visibility("default")))

namespace kvraftp {

// Template numbers of the folder's dialog resources.
enum : int { kTmplHost = 119, kTmplEnv = 121, kTmplNewFolder = 128, kTmplVersion = 131 };

void registerFtpTemplates();

// DWORD and string values under the FTP component's key; a failed read gives the fallback.
DWORD readFtpDword(const char* name, DWORD fallback = 0);
bool writeFtpDword(const char* name, DWORD value);
std::string readFtpString(const char* name);
bool writeFtpString(const char* name, const std::string& value);

// "接続環境設定": the host list, its add / change / delete buttons and the full-function switch.
class KVRAFTP_EXPORT_CLASS CFtpEnvDlg : public kv::ui::mfc::Dialog {
public:
    explicit CFtpEnvDlg(kv::ui::mfc::Wnd* parent = nullptr);
    ~CFtpEnvDlg() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    bool closesAtOnce() const { return m_closeAtOnce; }

private:
    void refill();
    void onAdd();
    void onChange();
    void onDelete();
    std::string selectedText() const;

    std::string m_remembered;
    bool m_selectLast = false;
    bool m_closeAtOnce = false;
    kv::ui::mfc::ImageList m_images{16, 16};
    // The open dialog's top-level window as other processes find it by its title.
    std::unique_ptr<kv::ipc::Window> m_endpoint;
};

// "接続情報設定": one host line. mode 1 makes a new host, 0 changes the named one.
class CFtpHostDlg : public kv::ui::mfc::Dialog {
public:
    CFtpHostDlg(int mode, const std::string& name, kv::ui::mfc::Wnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void showDetail(bool on);
    bool refuse(int id, const char* field, bool select);

    int m_mode;
    std::string m_name, m_openedName;
    std::string m_kept7, m_download, m_web, m_kept10;
};

} // namespace kvraftp

// "新しいフォルダ": asks for a folder name and leaves it in NewDirName.
class KVRAFTP_EXPORT_CLASS CNewFDLG : public kv::ui::mfc::Dialog {
public:
    explicit CNewFDLG(kv::ui::mfc::Wnd* parent = nullptr);
    ~CNewFDLG() override;
    void DoDataExchange(kv::ui::mfc::DataExchange& dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
};
