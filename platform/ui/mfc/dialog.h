#pragma once
// Dialogs built from templates, driven by item id, run modally or modeless; property sheets with
// pages. Without a QApplication a modal run answers IDCANCEL (nothing can be shown) and a
// modeless Create fails.

#include "platform/ui/mfc/controls.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/ui/msgbox.h"

#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QStackedWidget;
class QTabBar;
class QWidget;

namespace kv::ui::mfc {

class Dialog;


// Moves values between the items and the dialog's members (both directions) and validates.
class DataExchange {
public:
    DataExchange(Dialog& dialog, bool saveAndValidate) : m_dialog(dialog), m_save(saveAndValidate) {}
    Dialog& dialog() const { return m_dialog; }
    bool saving() const { return m_save; }
    bool failed() const { return m_failed; }
    // Reports an invalid value: the item gets the focus, the exchange stops.
    void fail(int id, const std::string& message);

private:
    Dialog& m_dialog;
    bool m_save;
    bool m_failed = false;
};

void ddxText(DataExchange& dx, int id, std::string& value);
void ddxText(DataExchange& dx, int id, int& value);     // refuses text that is not an integer
void ddxCheck(DataExchange& dx, int id, int& value);
// index: 0-based position of the checked radio button in the group starting at firstId (-1: none).
void ddxRadio(DataExchange& dx, int firstId, int& index);
void ddxCBIndex(DataExchange& dx, int id, int& index);
void ddxCBString(DataExchange& dx, int id, std::string& value);
void ddxLBIndex(DataExchange& dx, int id, int& index);
void ddvMaxChars(DataExchange& dx, int id, const std::string& value, int maxChars);
void ddvMinMaxInt(DataExchange& dx, int id, int value, int minValue, int maxValue);

// Called with every dialog that is about to run modally, once its loop runs (the test driver).
void setModalDialogHook(std::function<void(Dialog&)> hook);

class Dialog : public Wnd {
public:
    // From a registered template (an unknown number makes DoModal and Create fail with -1).
    explicit Dialog(int templateId, Wnd* parent = nullptr);
    explicit Dialog(DlgTemplate tmpl, Wnd* parent = nullptr);
    ~Dialog() override;

    const DlgTemplate& dialogTemplate() const { return m_template; }
    int templateId() const { return m_template.id; }

    // Modal run: IDOK/IDCANCEL or the code given to EndDialog; -1 when the window could not be
    // made (or OnInitDialog ended it with -1). Without a display: IDCANCEL.
    int DoModal();
    // Modeless window; for a dialog whose parent is a window it is owned by that window.
    bool Create(Wnd* parent = nullptr);
    // As a child inside another widget (property pages, extra controls of a file dialog).
    bool CreateChild(QWidget* parent);
    bool isModal() const { return m_modal; }
    // A modal run whose end has not been asked for yet.
    bool isRunning() const { return m_modal && !m_ended; }
    bool created() const { return widget() != nullptr; }
    // Ends a modal run with the code; hides a modeless dialog and keeps the code.
    void EndDialog(int code);
    int endCode() const { return m_endCode; }

    // Overridables.
    virtual BOOL OnInitDialog();   // default: UpdateData(false); TRUE puts the focus on the first item
    virtual void OnOK();           // default: UpdateData(true), then EndDialog(IDOK)
    virtual void OnCancel();       // default: EndDialog(IDCANCEL)
    virtual void DoDataExchange(DataExchange& dx);
    virtual void OnDrawItem(int id, DrawItem& item);
    virtual int OnMeasureItem(int id, int index);   // height in pixels; 0 keeps the default
    // Every WM_COMMAND from the items: the default runs the registered handler of (id, code),
    // then IDOK / IDCANCEL, then the command route.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool UpdateData(bool saveAndValidate = true);

    // Handlers of item notifications.
    void on(int id, UINT code, std::function<void()> fn);
    void onClicked(int id, std::function<void()> fn) { on(id, BN_CLICKED, std::move(fn)); }
    // The delta of the last SPN_DELTA (+1 up, -1 down) or TRN_POSCHANGED.
    int lastDelta() const { return m_lastDelta; }

    // ---- Items by id ------------------------------------------------------------------------
    bool hasItem(int id) const;
    QWidget* GetDlgItem(int id) const;
    int defaultButton() const;    // the id Enter presses
    void SetDefID(int id);
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    void SetDlgItemInt(int id, int value);
    // ok (when given) tells whether the text was a number.
    int GetDlgItemInt(int id, bool* ok = nullptr) const;
    void CheckDlgButton(int id, int state);
    int IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    int GetCheckedRadioButton(int firstId, int lastId) const;   // 0 when none
    void EnableItem(int id, bool enable);
    bool IsItemEnabled(int id) const;
    void ShowItem(int id, bool show);
    bool IsItemVisible(int id) const;   // visible by its own state (the dialog may be hidden)
    void GotoDlgCtrl(int id);
    int GetFocusId() const;             // -1 when no item has the focus
    void LimitText(int id, int chars);
    void SetSel(int id, int start, int end);   // edits, and the edit of a combo box; -1 end: all
    std::pair<int, int> GetSel(int id) const;

    // List and combo boxes.
    int AddString(int id, const std::string& text);   // sorted boxes insert in order
    int InsertString(int id, int index, const std::string& text);   // -1 appends
    int DeleteString(int id, int index);   // remaining count or LB_ERR
    void ResetContent(int id);
    int GetCount(int id) const;
    int GetCurSel(int id) const;
    int SetCurSel(int id, int index);      // -1 clears; LB_ERR when out of range
    std::string GetLBText(int id, int index) const;
    int SetItemData(int id, int index, uintptr_t data);
    uintptr_t GetItemData(int id, int index) const;
    int FindStringExact(int id, int start, const std::string& text) const;   // ignores case

    // Progress bars, sliders.
    void SetRange(int id, int lo, int hi);
    void SetPos(int id, int pos);
    int GetPos(int id) const;

    TreeCtrl* treeCtrl(int id) const;
    ListCtrl* listCtrl(int id) const;

    // Runs the item's notification as the user's action would (the test driver).
    void notify(int id, UINT code);

private:
    friend class DialogWindow;
    friend class PropertySheet;
    struct Item;
    Item* item(int id) const;
    bool build(QWidget* parent, bool child);
    void layoutItems(QWidget* host);
    void placeItems(QWidget* host);
    bool initialise();
    void destroy();

    DlgTemplate m_template;
    bool m_templateMissing = false;
    bool m_laidOut = false;   // the items were laid out in rows (the template gives no rectangles)
    std::vector<std::unique_ptr<Item>> m_items;
    std::map<std::pair<int, UINT>, std::function<void()>> m_handlers;
    int m_defId = IDOK;
    int m_endCode = 0;
    bool m_modal = false;
    bool m_ended = false;
    bool m_quiet = false;   // programmatic changes do not notify
    bool m_destroying = false;
    int m_lastDelta = 0;
    std::function<void()> m_quitLoop;
};

// ---- Property sheets ------------------------------------------------------------------------
inline constexpr int PSBTN_OK = 3;
inline constexpr int PSBTN_CANCEL = 4;
inline constexpr int PSBTN_APPLYNOW = 5;

class PropertyPage : public Dialog {
public:
    explicit PropertyPage(int templateId, std::string title = {});
    explicit PropertyPage(DlgTemplate tmpl, std::string title = {});
    const std::string& title() const { return m_title; }

    virtual BOOL OnSetActive() { return TRUE; }
    // Leaving the page: FALSE keeps it. The default takes the items' values (UpdateData).
    virtual BOOL OnKillActive();
    // Confirmation of the sheet, only for pages that were shown at least once.
    virtual BOOL OnApply();   // default: OnOK(); TRUE
    void OnOK() override {}
    void OnCancel() override {}

private:
    std::string m_title;
};

class PropertySheet : public Wnd {
public:
    explicit PropertySheet(std::string caption, Wnd* parent = nullptr, int startPage = 0);
    ~PropertySheet() override;

    void AddPage(PropertyPage* page);   // the caller keeps ownership
    int GetPageCount() const { return int(m_pages.size()); }
    PropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return m_active; }
    PropertyPage* GetActivePage() const { return GetPage(m_active); }
    // Leaves the current page (its OnKillActive may refuse) and shows the page; pages are made
    // on first show.
    bool SetActivePage(int index);
    // OK: the current page must let go, then every page that was shown applies; false when a
    // page refused. Cancel: nothing is applied.
    bool PressButton(int button);

    // As a child window of a dialog, or as its own modal dialog with OK / Cancel buttons.
    bool Create(QWidget* parent);
    int DoModal();

private:
    bool build(QWidget* parent);
    std::string m_caption;
    std::vector<PropertyPage*> m_pages;
    int m_active = -1;
    int m_startPage;
    bool m_switching = false;
    std::function<void(int)> m_endModal;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_stack = nullptr;
};

} // namespace kv::ui::mfc
