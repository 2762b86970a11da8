#pragma once
// The windows of the search dialog library: the combined dialog CFindAllDlg (template 4445) with
// its modeless pages CFileCon (130) and CKeyCon (4444), and the file search dialog CFileConSpeed
// (143). zuv_DspFindDlg (q7rmsdlg.h) is the library's entry; these classes are public so that the
// library's tests can reach the pages of a running combined dialog.

#include "filing/dialogs/findlogic.h"
#include "filing/dialogs/q7rmsdlg.h"

#include "platform/ui/mfc/dialog.h"

#include <memory>
#include <string>

class CZuvAlKey;

namespace kv::finddlg {

inline constexpr int kTemplateFileCon = 130;
inline constexpr int kTemplateFileConSpeed = 143;
inline constexpr int kTemplateKeyCon = 4444;
inline constexpr int kTemplateFindAll = 4445;
inline constexpr int kIdHelpCommand = 57670;

// Messages of the numbered message library.
inline constexpr int kMsgMissing = 5126;
inline constexpr int kMsgInvalid = 5121;
inline constexpr int kMsgNoWindow = 4353;
inline constexpr int kMsgFailed = 4355;
inline constexpr int kMsgAskDelete = 5128;

KV_Q7RMSDLG_EXPORT void registerFindTemplates();
int64_t findNow();
void showMessage(int number, const char* context = nullptr);

// The file-name and date conditions, shared by the page and the file search dialog.
class KV_Q7RMSDLG_EXPORT CFileConBase : public kv::ui::mfc::Dialog {
public:
    // 1 when the controls are valid and attr is filled; else 0 after a message.
    int GetFileAttr(ZUV_FILEATTR* attr);
    void StoreSettings(ZUV_FINDSET* set);
    bool nameSwitchOn() const;
    std::string nameText() const;
    void selectNameBox();
    // The history update of the name box when it loses the focus.
    void commitNameBox();

protected:
    CFileConBase(int templateId, kv::ui::mfc::Wnd* parent, bool speed);
    virtual ZUV_FINDSET& settings() = 0;
    BOOL OnInitDialog() override;
    void focusFirst();
    void onShown();

private:
    void onNameSwitch();
    void onDateSwitch();
    void onChoice(int id);
    void onSpin(int id);
    void filter(int id);
    void enableChoice(int id, bool enable);
    int fail(int message, int id);
    bool m_speed;
    int16_t m_months = 1, m_days = 1;
    int m_choice = 1008;
    bool m_filtering = false;
};

class CFindAllDlg;

class KV_Q7RMSDLG_EXPORT CFileCon : public CFileConBase {
public:
    CFileCon();
    void setOwner(CFindAllDlg* owner) { m_owner = owner; }
    void OnCancel() override;
    void OnOK() override {}
    void show();

protected:
    ZUV_FINDSET& settings() override;

private:
    CFindAllDlg* m_owner = nullptr;
};

class KV_Q7RMSDLG_EXPORT CFileConSpeed : public CFileConBase {
public:
    CFileConSpeed(CZuvFind* find, kv::ui::mfc::Wnd* parent);
    int result() const { return m_result; }
    void OnOK() override;
    void OnCancel() override { EndDialog(IDCANCEL); }

protected:
    ZUV_FINDSET& settings() override { return m_set; }
    BOOL OnInitDialog() override;

private:
    CZuvFind* m_find;
    ZUV_FINDSET m_set;
    int m_result = 0;
};

class KV_Q7RMSDLG_EXPORT CKeyCon : public kv::ui::mfc::Dialog {
public:
    CKeyCon();
    ~CKeyCon() override;
    void setOwner(CFindAllDlg* owner) { m_owner = owner; }
    void setManage(CZuvManage* manage) { m_manage = manage; }
    // The checked condition, or false after a message.
    bool GetCondition(std::string* out);
    void StoreSettings(ZUV_FINDSET* set);
    void OnCancel() override;
    void OnOK() override {}
    void show();
    const std::string& categoryName() const { return m_category; }

protected:
    BOOL OnInitDialog() override;

private:
    bool fillKeywords();
    void onCategory();
    void onDoubleClick();
    void onDelete();
    void onFilter();
    void selectBytes(int position);
    CFindAllDlg* m_owner = nullptr;
    CZuvManage* m_manage = nullptr;
    std::unique_ptr<CZuvAlKey> m_keys;
    std::string m_condition;
    std::string m_category;
    int m_current = 0;
    int m_categories = 0;
    bool m_filtering = false;
};

class KV_Q7RMSDLG_EXPORT CFindAllDlg : public kv::ui::mfc::Dialog {
public:
    CFindAllDlg(CZuvManage* manage, CZuvFind* find, kv::ui::mfc::Wnd* parent);
    ~CFindAllDlg() override;
    void setFlags(uint8_t keywordUnavailable, uint8_t subfolderUnavailable, int exeType)
    {
        m_keywordUnavailable = keywordUnavailable;
        m_subfolderUnavailable = subfolderUnavailable;
        m_exeType = exeType;
    }
    uint8_t result() const { return m_result; }
    ZUV_FINDSET& settings() { return m_set; }
    uint8_t& shownBits() { return m_shown; }
    CFileCon* filePage() const { return m_file.get(); }
    CKeyCon* keyPage() const { return m_key.get(); }
    CZuvManage* manage() const { return m_manage; }

    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override;

private:
    bool closeFilePage();
    void onFileSwitch();
    void onKeySwitch();
    void showFilePage();
    void showKeyPage();
    void onSearch();
    void updateStart();
    void attrFromSettings(ZUV_FILEATTR* attr);
    CZuvManage* m_manage;
    CZuvFind* m_find;
    std::unique_ptr<CFileCon> m_file;
    std::unique_ptr<CKeyCon> m_key;
    uint8_t m_shown = 0;
    uint8_t m_result = 0;
    uint8_t m_keywordUnavailable = 0;
    uint8_t m_subfolderUnavailable = 0;
    int m_exeType = 1;
    ZUV_FINDSET m_set;
};

} // namespace kv::finddlg
