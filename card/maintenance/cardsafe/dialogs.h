#pragma once
// Cardsafe's windows: the main dialog with the product list, the backup and restore dialogs, the
// progress window and the About box, on the template dialogs of platform/ui.

#include "card/maintenance/cardsafe/folders.h"
#include "card/imfbb/imfbb.h"
#include "platform/ui/mfc/dialog.h"

#include <QIcon>
#include <QString>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace cardsafe {

inline constexpr int kTplAbout = 100;
inline constexpr int kTplMain = 102;
inline constexpr int kTplProgress = 103;
inline constexpr int kTplBackup = 131;
inline constexpr int kTplRestore = 132;

// The window-menu command of the About box. The low four bits of a system command belong to the
// system, so 16..31 all mean it.
inline constexpr UINT kWmSysCommand = WM_SYSCOMMAND;
inline constexpr UINT kIdmAboutBox = 16;
inline constexpr const char* kAboutMenuText = "ﾊﾞｰｼﾞｮﾝ情報(&A)...";

void registerTemplates();

// The program's icon, drawn here rather than shipped as an image, in the large and the small size.
QIcon cardsafeIcon();

// The first maxChars characters of a UTF-8 text (never a part of one).
QString leadingChars(std::string_view utf8, int maxChars);

class ProgressDialog : public Progress, public kv::ui::mfc::Dialog {
public:
    explicit ProgressDialog(kv::ui::mfc::Wnd* owner);
    ~ProgressDialog() override;
    void open(const std::string& caption) override;
    void setCaption(const std::string& caption) override;
    void advanceTo(int percent) override;
    int percent() const override { return m_percent; }
    bool cancelRequested() override;
    void setEnabled(bool enabled) override;
    void pause(int milliseconds) override;
    void close() override;
    void OnOK() override {}
    void OnCancel() override { m_cancel = true; }
    // The test driver's hand on the Cancel button.
    void requestCancel() { m_cancel = true; }

private:
    kv::ui::mfc::Wnd* m_owner;
    int m_percent = 0;
    bool m_cancel = false;
    bool m_open = false;
    bool m_ownerWasEnabled = false;
};

class MainDialog : public kv::ui::mfc::Dialog {
public:
    MainDialog();
    ~MainDialog() override;
    BOOL OnInitDialog() override;
    void OnDrawItem(int id, kv::ui::mfc::DrawItem& item) override;
    // The selected product's record (the list's copy), or null.
    const InstallInfo* selectedProduct() const;
    void backup();
    void restore();
    void about();
    int productCount() const { return m_count; }

private:
    bool loadProductList();
    void updateButtons();
    InstallInfo* m_records = nullptr;
    int m_recordCount = 0;
    int m_count = 0;
};

class BackupDialog : public kv::ui::mfc::Dialog {
public:
    BackupDialog(const struct BackupPlan& plan, kv::ui::mfc::Wnd* parent);
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void refresh();
    const struct BackupPlan& m_plan;
};

class RestoreDialog : public kv::ui::mfc::Dialog {
public:
    RestoreDialog(const struct RestorePlan& plan, kv::ui::mfc::Wnd* parent);
    BOOL OnInitDialog() override;
    void OnOK() override;
    const std::string& chosenFolder() const { return m_chosen; }

private:
    void refresh();
    const struct RestorePlan& m_plan;
    std::string m_chosen;
};

// The program: the single-instance rule, the window the card programs look for, the main
// dialog. Returns the process exit code.
int runCardsafe();

} // namespace cardsafe
