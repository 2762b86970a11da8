// The stamp properties dialog and its two creation dialogs. The dialogs work on copies: the page view's table
// changes only when the stamp command's dialog ends with OK, which also stores it.
#include "viewcomp/frame/tools.h"

#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>

#include <cstring>
#include <filesystem>
#include <optional>

namespace ostcimgi {
namespace {

using kv::ui::mfc::Dialog;
using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;
using kv::ui::mfc::Wnd;

constexpr int kStampList = 748, kCreateText = 749, kCreateImage = 735, kDelete = 736, kEdit = 737;
constexpr int kContentGroup = 710, kContent = 750, kStampsHelp = 713;
constexpr int kTextName = 701, kText = 702, kDate = 703, kTime = 704, kTextFont = 706, kTextHelp = 3;
constexpr int kImageName = 705, kImageFile = 707, kBrowse = 708, kImageHelp = 714;
// The limit CompactPath gets for the path of an image stamp in the properties dialog. It affects
// the display only; the record keeps the whole path.
constexpr int kShownPathLimit = 40;

// Puts the focus on an edit and, when asked, selects its text.
void refuse(Dialog& dialog, int id, bool select)
{
    dialog.GotoDlgCtrl(id);
    // The range from 0 to -1 covers the whole text, so the next key typed replaces the refused
    // entry. For an empty edit the callers pass false.
    if (select)
        dialog.SetSel(id, 0, -1);
}

// What the two creation dialogs share: the name rules against the other stamps of the list.
class StampDialog : public Dialog {
public:
    // A given record is copied for editing; a null one means a new stamp, which starts from the
    // fresh record. The list is held by reference and must outlive the dialog, as it does when the
    // properties dialog runs this one modally.
    StampDialog(DlgTemplate tmpl, Wnd* parent, const STAMP_INFO* record, STAMP_INFO fresh, int32_t index,
                const StampList& list, std::string helpFile, DWORD helpContext, int helpId)
        : Dialog(std::move(tmpl), parent), m_stamp(record != nullptr ? *record : fresh), m_given(record != nullptr),
          m_index(index), m_list(list), m_helpFile(std::move(helpFile))
    {
        // The handler reads the member because the parameter has already been moved from.
        onClicked(helpId, [this, helpContext] { kv::ui::showHelp(m_helpFile, HELP_CONTEXT, helpContext); });
    }
    // The edited copy, meant to be read once DoModal has returned IDOK; after a cancel it may hold
    // a partly accepted entry.
    const STAMP_INFO& stamp() const { return m_stamp; }

protected:
    // Takes the name edit's text; false (focus on the name) when it is empty, has a character CP932 lacks or is
    // another stamp's name.
    bool takeName(int id, bool& duplicate)
    {
        // A name that is already taken does not make the result false. It is passed back in this
        // flag, so that each OnOK can first complain about missing content and only then about the
        // name.
        duplicate = false;
        // The name is tried on a copy, so a refused one leaves the working record untouched.
        STAMP_INFO named = m_stamp;
        const std::string text = GetDlgItemText(id);
        if (text.empty() || !setStampName(named, text)) {
            refuse(*this, id, !text.empty());
            return false;
        }
        // The index of the edited record goes along so that a stamp may keep its own name; a new
        // stamp passes -1.
        duplicate = m_list.nameTaken(named.name, m_index);
        std::memcpy(m_stamp.name, named.name, sizeof named.name);
        return true;
    }

    // The working copy: takeName and OnOK write into it, and nothing reaches the stamp list until
    // the properties dialog takes it over.
    STAMP_INFO m_stamp;
    // Tells OnInitDialog to fill the edits from the record; for a new stamp they stay empty.
    bool m_given;
    int32_t m_index; // the edited record's place, -1 for a new stamp
    const StampList& m_list;
    std::string m_helpFile;
};

// Creates or edits a text stamp. OK accepts only a usable name and a text that setStampContent
// takes; font and colour go into the working record as soon as the font dialog is confirmed.
class CTextStampDialog final : public StampDialog {
public:
    CTextStampDialog(Wnd* parent, const STAMP_INFO* record, int32_t index, const StampList& list, std::string helpFile)
        : StampDialog(DlgTemplate(164, "テキスト　スタンプの作成",
                                  {{-1, ItemKind::Static, "名前"},
                                   {kTextName, ItemKind::Edit},
                                   {-1, ItemKind::Static, "テキスト"},
                                   {kText, ItemKind::Edit},
                                   {kDate, ItemKind::PushButton, "日付(&D)"},
                                   {kTime, ItemKind::PushButton, "時間(&T)"},
                                   {kTextFont, ItemKind::PushButton, "フォント(&F)..."},
                                   {IDOK, ItemKind::DefPushButton, "OK"},
                                   {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                   {kTextHelp, ItemKind::PushButton, "ヘルプ"}}),
                      parent, record, newTextStamp(), index, list, std::move(helpFile), 1180, kTextHelp)
    {
        // The buttons type the tokens themselves into the text, not today's date or the current
        // time.
        onClicked(kDate, [this] { typeToken("%x"); });
        onClicked(kTime, [this] { typeToken("%X"); });
        onClicked(kTextFont, [this] { chooseFont(); });
    }

protected:
    BOOL OnInitDialog() override
    {
        // Holds back overlong typing, while setStampContent in OnOK still has the last word on
        // whether the text fits the record.
        LimitText(kText, int(kStampContentBytes));
        if (m_given) {
            SetDlgItemText(kTextName, stampName(m_stamp));
            SetDlgItemText(kText, stampContent(m_stamp));
        }
        // The token buttons follow the focus: on with the text edit, off with the name edit.
        EnableItem(kDate, false);
        EnableItem(kTime, false);
        // The text edit is the context object of the connection, so Qt drops the connection when
        // that widget is destroyed and the lambda does not run on a dead dialog.
        if (QWidget* text = GetDlgItem(kText))
            QObject::connect(qApp, &QApplication::focusChanged, text, [this](QWidget*, QWidget* now) {
                const bool on = now != nullptr && now == GetDlgItem(kText);
                // Focus on any other control, or on none, leaves the buttons as they are. If they
                // went off whenever the text edit lost the focus, clicking one would disable it
                // before the click took effect.
                if (on || (now != nullptr && now == GetDlgItem(kTextName))) {
                    EnableItem(kDate, on);
                    EnableItem(kTime, on);
                }
            });
        return Dialog::OnInitDialog();
    }
    void OnOK() override
    {
        bool duplicate = false;
        if (!takeName(kTextName, duplicate))
            return;
        // The checks run in a fixed order: name, empty text, duplicate name, then whether the text
        // can be stored. Each failure moves the focus to the edit at fault and keeps the dialog
        // open.
        const std::string text = GetDlgItemText(kText);
        if (text.empty()) {
            refuse(*this, kText, false);
            return;
        }
        if (duplicate) {
            refuse(*this, kTextName, true);
            return;
        }
        if (!setStampContent(m_stamp, text)) {
            refuse(*this, kText, true);
            return;
        }
        EndDialog(IDOK);
    }

private:
    void typeToken(const char* token)
    {
        // QLineEdit inserts at the cursor and replaces a selection. Returning the focus to the
        // text lets the user type on and keeps the token buttons enabled.
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kText))) {
            edit->insert(QString::fromLatin1(token));
            GotoDlgCtrl(kText);
        }
    }
    void chooseFont()
    {
        CKvFontDialog dialog("フォント", m_stamp.color, 0, m_stamp.font, 0);
        // Cancel keeps the previous font and colour. After OK the chosen font passes through
        // settleChosenFont, which works on the record's own copy; the focus returns to the text
        // either way.
        if (dialog.DoModal() == IDOK) {
            m_stamp.font = dialog.GetLogFont();
            settleChosenFont(m_stamp.font);
            m_stamp.color = dialog.GetColor();
        }
        GotoDlgCtrl(kText);
    }
};

// Creates or edits an image stamp, whose content is the path of the picture file. The record
// stores the path, not the picture.
class CImageStampDialog final : public StampDialog {
public:
    CImageStampDialog(Wnd* parent, const STAMP_INFO* record, int32_t index, const StampList& list, std::string helpFile)
        : StampDialog(DlgTemplate(165, "イメージ　スタンプの作成",
                                  {{-1, ItemKind::Static, "名前"},
                                   {kImageName, ItemKind::Edit},
                                   {-1, ItemKind::Static, "ファイル"},
                                   {kImageFile, ItemKind::Edit},
                                   {kBrowse, ItemKind::PushButton, "参照(&B)"},
                                   {IDOK, ItemKind::DefPushButton, "OK"},
                                   {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                   {kImageHelp, ItemKind::PushButton, "ヘルプ"}}),
                      parent, record, newImageStamp(), index, list, std::move(helpFile), 1190, kImageHelp)
    {
        onClicked(kBrowse, [this] { browse(); });
    }

protected:
    BOOL OnInitDialog() override
    {
        if (m_given) {
            SetDlgItemText(kImageName, stampName(m_stamp));
            SetDlgItemText(kImageFile, stampContent(m_stamp));
        }
        return Dialog::OnInitDialog();
    }
    void OnOK() override
    {
        bool duplicate = false;
        if (!takeName(kImageName, duplicate))
            return;
        const std::string path = GetDlgItemText(kImageFile);
        if (path.empty()) {
            refuse(*this, kImageFile, false);
            return;
        }
        // A path is kept whole or not at all: a cut one would name another file.
        std::error_code ec;
        // The path is tried on a copy that already carries the new name, and the copy becomes the
        // working record only when every check has passed.
        STAMP_INFO placed = m_stamp;
        auto cp932 = kv::text::cp932Length(path);
        // The error code overload reports a bad path as false instead of throwing. The length is
        // counted in CP932 bytes, not characters: a path of exactly kStampContentBytes passes, one
        // byte more is refused before setStampContent sees it.
        if (!std::filesystem::is_regular_file(path, ec) || !cp932 || *cp932 > kStampContentBytes ||
            !setStampContent(placed, path)) {
            refuse(*this, kImageFile, true);
            return;
        }
        // Checked after the path, so with both wrong the user is sent to the file edit first.
        if (duplicate) {
            refuse(*this, kImageName, true);
            return;
        }
        m_stamp = placed;
        EndDialog(IDOK);
    }

private:
    void browse()
    {
        kv::ui::FileDialogRequest request;
        request.defaultExt = "bmp";
        request.filter = "ビットマップ(*.bmp)|*.bmp|すべてのファイル(*.*)|*.*||";
        // The file dialog asks for an existing file, but a path can also be typed by hand, which
        // is why OnOK checks it again.
        request.applyFlags(OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
        const kv::ui::FileDialogResult r = kv::ui::showFileDialog(request);
        if (r.accepted)
            SetDlgItemText(kImageFile, r.path());
    }
};

// The list's two small images: a text stamp and an image stamp.
QImage stampIcon(bool image)
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setPen(QPen(image ? QColor(0, 128, 0) : QColor(192, 0, 0), 1));
    // With a pen one pixel wide the frame runs from pixel 1 to pixel 14, which leaves a
    // transparent border of one pixel in the 16 by 16 icon.
    p.drawRect(1, 1, 13, 13);
    if (image) {
        p.fillRect(3, 9, 10, 4, QColor(0, 128, 0));
        p.drawEllipse(8, 3, 3, 3);
    } else {
        p.drawLine(4, 4, 11, 4);
        p.drawLine(7, 4, 7, 12);
    }
    return icon;
}

// Shows the stamps and runs the creation dialogs. Changes go into m_list first and then into the
// list control, row for row at the same index, so a row number can serve as a record index
// throughout.
class CStampPropertyDialog final : public Dialog {
public:
    // The count and index pointers may be null; each then counts as 0 here and is not written back
    // on OK.
    CStampPropertyDialog(Wnd* parent, STAMP_INFO* table, int32_t* count, int32_t* index, std::string helpFile)
        : Dialog(DlgTemplate(163, "スタンプのプロパティ",
                             {{kStampList, ItemKind::List, "", kv::ui::mfc::kItemIcons | kv::ui::mfc::kItemSingleSel},
                              {kCreateText, ItemKind::PushButton, "テキストの作成(&T)..."},
                              {kCreateImage, ItemKind::PushButton, "イメージの作成(&I)..."},
                              {kDelete, ItemKind::PushButton, "削除(&D)"},
                              {kEdit, ItemKind::PushButton, "編集(&E)"},
                              {kContentGroup, ItemKind::GroupBox, "スタンプの内容"},
                              {kContent, ItemKind::Edit, "", kv::ui::mfc::kItemReadOnly},
                              {IDOK, ItemKind::DefPushButton, "OK"},
                              {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                              {kStampsHelp, ItemKind::PushButton, "ヘルプ"}}),
                 parent),
          m_table(table), m_count(count), m_index(index),
          m_list(table, count != nullptr ? *count : 0, index != nullptr ? *index : 0), m_helpFile(std::move(helpFile))
    {
        onClicked(kCreateText, [this] { create(true); });
        onClicked(kCreateImage, [this] { create(false); });
        onClicked(kEdit, [this] { edit(); });
        onClicked(kDelete, [this] { remove(); });
        onClicked(kStampsHelp, [this] { kv::ui::showHelp(m_helpFile, HELP_CONTEXT, 1170); });
        // Runs when the user changes the selection; changes made by the dialog itself are kept out
        // by m_syncing. With no row selected, -1 goes to the stamp list, and refresh turns off the
        // buttons that need a stamp.
        on(kStampList, LVN_ITEMCHANGED, [this] {
            if (m_syncing)
                return;
            kv::ui::mfc::ListCtrl* list = listCtrl(kStampList);
            m_list.select(list != nullptr ? list->GetNextItem(-1, kv::ui::mfc::LVNI_SELECTED) : -1);
            refresh();
        });
    }

protected:
    BOOL OnInitDialog() override
    {
        const BOOL focus = Dialog::OnInitDialog();
        // The order matters: iconOf returns 0 for a text stamp and 1 for any other kind, as
        // positions in this image list.
        m_images.Add(stampIcon(false));
        m_images.Add(stampIcon(true));
        if (kv::ui::mfc::ListCtrl* list = listCtrl(kStampList)) {
            list->SetImageList(&m_images);
            const int width = list->widget() != nullptr ? list->widget()->width() : 200;
            list->InsertColumn(0, "", std::max(width, 100));
            // Inserting rows can raise item-changed notices. Unguarded, they would overwrite the
            // selection the stamp list started with before showSelection has displayed it.
            m_syncing = true;
            for (int32_t i = 0; i < m_list.count(); ++i)
                list->InsertItem(i, stampName(m_list.stamps()[size_t(i)]), iconOf(m_list.stamps()[size_t(i)]));
            m_syncing = false;
        }
        showSelection();
        return focus;
    }
    void OnOK() override
    {
        // Locals take the results because the caller's pointers may be null, while SaveStampTable
        // needs both values in any case. The table is filled first and saved afterwards.
        int32_t count = 0, index = 0;
        m_list.copyTo(m_table, &count, &index);
        if (m_count != nullptr)
            *m_count = count;
        if (m_index != nullptr)
            *m_index = index;
        if (m_table != nullptr)
            SaveStampTable(m_table, count, index);
        EndDialog(IDOK);
    }

private:
    static int iconOf(const STAMP_INFO& s) { return s.kind == kStampText ? 0 : 1; }

    // The list's selection and the buttons as the stamp list has them.
    void showSelection()
    {
        if (kv::ui::mfc::ListCtrl* list = listCtrl(kStampList)) {
            m_syncing = true;
            // Goes over every row, setting the selected state on one and clearing it on the
            // others. Halfway through, the control's selection does not match the stamp list, so
            // the handler must not read it.
            for (int i = 0; i < list->GetItemCount(); ++i)
                list->SetItemState(i, i == m_list.selected() ? kv::ui::mfc::LVIS_SELECTED : 0,
                                   kv::ui::mfc::LVIS_SELECTED);
            m_syncing = false;
        }
        refresh();
    }
    void refresh()
    {
        std::string content;
        if (m_list.selected() >= 0) {
            const STAMP_INFO& s = m_list.stamps()[size_t(m_list.selected())];
            content = stampContent(s);
            // An image stamp shows its path shortened; a text stamp shows its text in full.
            if (s.kind != kStampText)
                CompactPath(stampContent(s), &content, kShownPathLimit);
        }
        SetDlgItemText(kContent, content);
        // Creating depends on canCreate, while deleting and editing need a selected stamp; both
        // can change after each insert, removal or click.
        EnableItem(kCreateText, m_list.canCreate());
        EnableItem(kCreateImage, m_list.canCreate());
        for (int id : {kDelete, kEdit, kContentGroup})
            EnableItem(id, m_list.selected() >= 0);
    }
    // Runs the dialog for the kind and returns a copy of its record, taken before the dialog
    // object goes away; nothing when the user cancels. A null record with index -1 stands for a
    // new stamp.
    std::optional<STAMP_INFO> runCreation(bool text, const STAMP_INFO* record, int32_t index)
    {
        if (text) {
            CTextStampDialog d(this, record, index, m_list, m_helpFile);
            return d.DoModal() == IDOK ? std::optional(d.stamp()) : std::nullopt;
        }
        CImageStampDialog d(this, record, index, m_list, m_helpFile);
        return d.DoModal() == IDOK ? std::optional(d.stamp()) : std::nullopt;
    }
    void create(bool text)
    {
        // Remembered so that a cancelled creation ends with the same stamp selected as before.
        const int32_t previous = m_list.selected();
        const std::optional<STAMP_INFO> made = m_list.canCreate() ? runCreation(text, nullptr, -1) : std::nullopt;
        if (!made) {
            m_list.select(previous);
            showSelection();
            return;
        }
        // The stamp list decides the place, and the row goes in at that same index to keep rows
        // and records aligned.
        const int32_t at = m_list.insert(*made);
        if (kv::ui::mfc::ListCtrl* list = listCtrl(kStampList)) {
            m_syncing = true;
            list->InsertItem(at, stampName(*made), iconOf(*made));
            m_syncing = false;
        }
        showSelection();
    }
    void edit()
    {
        const int32_t at = m_list.selected();
        if (at < 0)
            return;
        // The kind of the existing record picks the dialog, so editing does not turn a text stamp
        // into an image stamp.
        const STAMP_INFO record = m_list.stamps()[size_t(at)];
        const std::optional<STAMP_INFO> edited = runCreation(record.kind == kStampText, &record, at);
        if (edited) {
            m_list.replace(at, *edited);
            if (kv::ui::mfc::ListCtrl* list = listCtrl(kStampList))
                list->SetItemText(at, 0, stampName(*edited));
        }
        // Selects the edited stamp again, after OK and after cancel alike, and showSelection then
        // updates the content shown.
        m_list.select(at);
        showSelection();
    }
    void remove()
    {
        // The index is read before the removal because the selection may differ afterwards, and
        // the row to delete is the old one. When remove returns false, the control stays as it is.
        const int32_t at = m_list.selected();
        if (!m_list.remove())
            return;
        if (kv::ui::mfc::ListCtrl* list = listCtrl(kStampList)) {
            m_syncing = true;
            list->DeleteItem(at);
            m_syncing = false;
        }
        showSelection();
    }

    // The three pointers belong to the caller and must stay valid while the dialog runs; only OnOK
    // writes through them.
    STAMP_INFO* m_table;
    int32_t* m_count;
    int32_t* m_index;
    StampList m_list;
    std::string m_helpFile;
    kv::ui::mfc::ImageList m_images{16, 16};
    // True while the dialog itself changes the list control, so that the selection handler ignores
    // the notices this causes. It must be false again before control returns to the user, or
    // clicks would have no effect.
    bool m_syncing = false;
};

} // namespace

// Blocks until the dialog closes. True means that OK was pressed and the table, count and index
// were updated where given; after false they are as the caller left them.
bool editStamps(Wnd* parent, STAMP_INFO* table, int32_t* count, int32_t* index, const std::string& helpFile)
{
    CStampPropertyDialog dialog(parent, table, count, index, helpFile);
    return dialog.DoModal() == IDOK;
}

} // namespace ostcimgi
