// The output-function list's windows: dialog 201 (the whole list), 202 (program and mail
// entries), 137 (names of the other entries) and the program chooser. They are installed as the
// list's dialog host when the library loads, with Qt's event processing as the wait pump.
#include "desk/applink/q7rmmcon.h"
#include "desk/applink/zovdialoghost.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/V7idized/V7idized.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/services.h"
#include "platform/ui/toolpictures.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLineEdit>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kv::applink;
using namespace kv::ui::mfc;

constexpr int kDlgSettings = 201, kDlgEntry = 202, kDlgName = 137;
// Item numbers need to be unique only within one dialog: 1020 is the list in dialog 201 but the
// path field in 202 and 137.
constexpr int kIdList = 1020, kIdUp = 1001, kIdDown = 1002, kIdAdd = 1003, kIdRemove = 1004, kIdChange = 1005;
constexpr int kIdHelp = 57670;
constexpr int kIdName = 1025, kIdPath = 1020, kIdBrowse = 1021, kIdFormat = 4097, kIdReflectLabel = 1038,
              kIdReflect = 1041, kIdNoReflect = 1042, kIdCannot = 1040, kIdNote = 1048;
constexpr int kMsgListFull = 1290, kMsgRecords = 774, kMsgNoFile = 1288, kMsgNoIcon = 1289;
// kMaxRecords counts record slots, including those of removed and hidden entries, while kMaxListed
// counts visible rows.
constexpr int kMaxRecords = 50, kMaxListed = 20;

// Drop-down positions 0..9 and their data formats.
constexpr int32_t kFormats[] = {1, 2, 3, 4, 10, 11, 12, 6, 7, 127};
// Must stay in the order of kFormats: a drop-down position indexes both, so position 5 shows the
// G3 multi-page name and stores 11.
const char* const kFormatNames[] = {"BMP", "TIFF(非圧縮)", "TIFF(G3圧縮)", "TIFF(G4圧縮)", "ﾏﾙﾁTIFF(非圧縮)",
                                    "ﾏﾙﾁTIFF(G3圧縮)", "ﾏﾙﾁTIFF(G4圧縮)", "PCX", "JPEG", "変換しない"};

// Turns a stored format into its drop-down position, for example 11 into 5. A format missing from
// the table falls back to position 9, which is no conversion.
int positionOf(int32_t format)
{
    for (int i = 0; i < 10; ++i)
        if (kFormats[i] == format)
            return i;
    return 9;
}

// Builds the help path in the directory that holds the desk program, or returns an empty string
// when that program's path cannot be had.
std::string helpFile()
{
    char desk[260] = {};
    if (ZuvCom_GetAppPath(kZuvAppDesk, desk) != 0)
        return {};
    return (fs::path(desk).parent_path() / "kvraman.hlp").string();
}

void registerTemplates()
{
    // Each entry point of QtDialogs calls this before it builds a dialog; the flag makes the later
    // calls do nothing.
    static bool done = false;
    if (done)
        return;
    done = true;
    registerTemplate(DlgTemplate(kDlgSettings, "出力機能の設定",
                                 {
                                     {-1, ItemKind::Static, "機能一覧"},
                                     {kIdList, ItemKind::List, "", kItemSingleSel},
                                     {-1, ItemKind::Static, "移動"},
                                     {kIdUp, ItemKind::PushButton, "↑"},
                                     {kIdDown, ItemKind::PushButton, "↓"},
                                     {kIdAdd, ItemKind::PushButton, "追加(&A)..."},
                                     {kIdRemove, ItemKind::PushButton, "解除(&F)"},
                                     {kIdChange, ItemKind::PushButton, "変更(&C)..."},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ(&H)", kItemHidden},
                                 }));
    registerTemplate(DlgTemplate(
        kDlgEntry, "変更",
        {
            {kIdNote, ItemKind::Static, "出力先のアプリケーション選択とアプリケーションに渡すファイルの形式を設定する。"},
            {1024, ItemKind::Static, "機能名称(&T)"},
            {kIdName, ItemKind::Edit, ""},
            {1023, ItemKind::Static, "実行ファイル(&F)"},
            {kIdPath, ItemKind::Edit, ""},
            {kIdBrowse, ItemKind::PushButton, "参照(&B)..."},
            {1022, ItemKind::Static, "データ形式(&D)"},
            {kIdFormat, ItemKind::DropList, ""},
            {kIdReflectLabel, ItemKind::Static, "イメージの反映(&R)"},
            {kIdReflect, ItemKind::RadioButton, "反映する", kItemGroup},
            {kIdNoReflect, ItemKind::RadioButton, "反映しない"},
            {kIdCannot, ItemKind::Static, "反映できません", kItemHidden},
            {IDOK, ItemKind::DefPushButton, "OK"},
            {IDCANCEL, ItemKind::PushButton, "キャンセル"},
            {kIdHelp, ItemKind::PushButton, "ヘルプ(&H)"},
        }));
    registerTemplate(DlgTemplate(kDlgName, "変更",
                                 {
                                     {-1, ItemKind::Static, "機能名称(&T)"},
                                     {kIdName, ItemKind::Edit, ""},
                                     {-1, ItemKind::Static, "実行ファイル(&F)"},
                                     {kIdPath, ItemKind::Edit, "", kItemReadOnly},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ(&H)"},
                                 }));
}

// Does nothing when the item is missing or is not a line edit, because the cast then gives null.
void setReadOnly(Dialog& d, int id, bool readOnly)
{
    if (auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(id)))
        edit->setReadOnly(readOnly);
}

std::string field(const char* text, std::size_t size)
{
    // The array size bounds the search for the NUL, so a completely filled field is not read past
    // its end.
    return std::string(kv::text::untilNul({text, size}));
}

// The name a program gets when none is typed: its file name up to the first ".", at most 10
// code page 932 bytes.
std::string defaultName(const std::string& path)
{
    std::string file = fs::path(path).filename().string();
    file = file.substr(0, file.find('.'));
    // The cut falls where fitCp932Bytes says, not at byte 10 of the UTF-8 text:
    // "/usr/bin/thunderbird-bin" gives "thunderbir", while a two-byte kanji counts as two.
    return file.substr(0, kv::text::fitCp932Bytes(file, 10));
}

// Name positions of a program path: behind its last "/" and its last "." (-1 without one: a
// program without an extension is the rule here).
void namePositions(FNCINF& e)
{
    // "/a b/c.exe" gives nameStart 5 and dotPos 6. In "/opt/v1.2/run" the last dot lies before the
    // last slash, so it belongs to a directory and dotPos is -1.
    const std::string_view p(e.path);
    const std::size_t slash = p.rfind('/');
    e.nameStart = static_cast<int16_t>(slash == std::string_view::npos ? 0 : slash + 1);
    const std::size_t dot = p.rfind('.');
    e.dotPos = static_cast<int16_t>(dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)
                                        ? -1
                                        : static_cast<int>(dot));
}

// Resolves the handle to its icon name and draws a 16 by 16 picture. Only a handle without a name
// gives a null image; otherwise the fallbacks end in a plain gray square. The result no longer
// depends on the handle, so callers may destroy the icon afterwards.
QImage iconImage(HICON icon)
{
    const std::string name = zovIconName(icon);
    if (name.empty())
        return {};
    // A leading slash marks an image file; anything else is looked up in the desktop theme.
    const QIcon qicon = name.front() == '/' ? QIcon(QString::fromStdString(name))
                                            : QIcon::fromTheme(QString::fromStdString(name));
    QImage image = kv::ui::iconDrawable(qicon) ? qicon.pixmap(16, 16).toImage() : QImage();
    if (image.isNull()) // a desktop theme without the icon: the suite's own picture of a program
        image = kv::ui::toolPicture("app-exec").pixmap(16, 16).toImage();
    if (image.isNull()) {
        image = QImage(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::gray); // still a picture in the row
    }
    return image;
}

// The suite's picture of an output function whose caller lent no icon for it.
QImage kindPicture(int32_t kind)
{
    // Kinds without a picture here, such as programs and scrap, give a null image, which append
    // turns into image index -1.
    const char* name = kind == ZOV_KIND_PRINT ? "print"
        : kind == ZOV_KIND_OCR                ? "ocr"
        : kind == ZOV_KIND_FAX                ? "fax"
        : kind == ZOV_KIND_MAIL               ? "mail"
        : kind == ZOV_KIND_CARD               ? "card"
        : kind == ZOV_KIND_FTP                ? "server-all"
                                              : nullptr;
    return name ? kv::ui::toolPicture(name).pixmap(16, 16).toImage() : QImage();
}

// ---- dialog 202 --------------------------------------------------------------------------------

class EntryDialog : public Dialog {
public:
    // Keeps a reference to the caller's entry, which must outlive the dialog and receives the
    // result directly.
    EntryDialog(FNCINF& e, short mode) : Dialog(kDlgEntry), m_e(e), m_mode(mode) {}

    BOOL OnInitDialog() override
    {
        // The list has to be filled before a position is selected, and in table order, since OnOK
        // uses the position as an index into kFormats.
        for (const char* name : kFormatNames)
            AddString(kIdFormat, name);
        if (m_mode == 1) {
            SetWindowText("追加");
            // This writes to the entry as soon as the dialog opens, before any OK. A caller that
            // must keep its entry on cancel has to pass a copy, as QtDialogs does.
            m_e.format = ZOV_FMT_NONE;
            m_e.reflect = 0;
        }
        SetCurSel(kIdFormat, positionOf(m_e.format));
        on(kIdFormat, CBN_SELCHANGE, [this] { followFormat(); });
        onClicked(kIdBrowse, [this] { browse(); });
        onClicked(kIdHelp, [this] { kv::ui::showHelp(helpFile(), HELP_CONTEXT, m_mode == 1 ? 131209 : 131274); });
        // A mail entry has no program to choose: the texts are for display only and OnOK does not
        // read them back. Just the format can be changed, and the radio buttons give way to the
        // note that the image cannot be reflected.
        if (m_e.kind == ZOV_KIND_MAIL) {
            SetDlgItemText(kIdName, "メール送信");
            SetDlgItemText(kIdPath, "メール送信(変更できません)");
            setReadOnly(*this, kIdName, true);
            setReadOnly(*this, kIdPath, true);
            ShowItem(kIdBrowse, false);
            ShowItem(kIdReflect, false);
            ShowItem(kIdNoReflect, false);
            ShowItem(kIdCannot, true);
            GotoDlgCtrl(kIdFormat);
            // FALSE tells the dialog that the focus was already set, here to the format list.
            return FALSE;
        }
        LimitText(kIdName, 20);
        LimitText(kIdPath, 260);
        SetDlgItemText(kIdName, field(m_e.name, sizeof m_e.name));
        SetDlgItemText(kIdPath, field(m_e.path, sizeof m_e.path));
        // With a reserved name the program and the name are locked, which leaves the format and
        // the reflect choice to edit.
        if (isReservedName(m_e.name)) {
            EnableItem(kIdPath, false);
            EnableItem(kIdBrowse, false);
            setReadOnly(*this, kIdName, true);
        }
        CheckRadioButton(kIdReflect, kIdNoReflect, m_e.reflect == 1 ? kIdReflect : kIdNoReflect);
        // The handler registered above serves later changes of the format; this call sets up the
        // items for the one the dialog opens with.
        followFormat();
        return TRUE;
    }

    // Checks everything before it touches the entry. An early return leaves the dialog open with
    // the entry's path and name unchanged, so the user can correct the input.
    void OnOK() override
    {
        // The clamp keeps the index inside the table: with no selection, -1 becomes 0 and gives
        // format 1.
        const int32_t format = kFormats[std::clamp(GetCurSel(kIdFormat), 0, 9)];
        if (m_e.kind != ZOV_KIND_MAIL) {
            std::string path = GetDlgItemText(kIdPath);
            // The cut bounds the copy into m_e.path below.
            path = path.substr(0, ZOV_PATH_MAX);
            // With the error code the file check does not throw; a path that cannot be examined
            // counts as no file.
            std::error_code ec;
            if (path.empty() || !fs::is_regular_file(path, ec)) {
                zuvDspMessage(kMsgNoFile, 0, nullptr, 0);
                return;
            }
            // The icon is fetched only to see that the program has one, because the settings list
            // does not show a program without an icon. It is therefore released at once.
            const HICON icon = programIcon(path);
            if (!icon) {
                zuvDspMessage(kMsgNoIcon, 0, nullptr, 0);
                return;
            }
            zovDestroyIcon(icon);
            std::string name = GetDlgItemText(kIdName);
            if (name.empty())
                name = defaultName(path);
            // A "|" would end the field in the stored value.
            if (path.find('|') != std::string::npos || name.find('|') != std::string::npos) {
                zuvDspMessage(kMsgNoFile, 0, nullptr, 0);
                return;
            }
            // Clearing the whole buffer first supplies the terminating NUL and removes the tail of
            // a longer earlier path.
            std::memset(m_e.path, 0, sizeof m_e.path);
            std::memcpy(m_e.path, path.data(), path.size());
            setName(m_e, name);
        }
        m_e.format = format;
        // Multi-page formats and unconverted data cannot be reflected. The radio button may still
        // be checked from before: choose JPEG and reflect, then switch to format 11, and the
        // hidden button stays set. So the format decides here, not the button alone.
        const bool multiOrNone = format == 10 || format == 11 || format == 12 || format == ZOV_FMT_NONE;
        m_e.reflect = (m_e.kind == ZOV_KIND_MAIL || multiOrNone) ? 0 : IsDlgButtonChecked(kIdReflect) ? 1 : 0;
        // convert is derived from the format and never asked for, so the two cannot disagree.
        m_e.convert = format != ZOV_FMT_NONE;
        EndDialog(IDOK);
    }

private:
    // Shows the reflect items that suit the chosen format: format 2 shows the label and both
    // buttons, 11 the label and the "cannot" note, 127 none of them. It only changes visibility;
    // OnOK works out the stored value.
    void followFormat()
    {
        // Mail keeps the arrangement that OnInitDialog gave it.
        if (m_e.kind == ZOV_KIND_MAIL)
            return;
        const int32_t format = kFormats[std::clamp(GetCurSel(kIdFormat), 0, 9)];
        const bool multi = format == 10 || format == 11 || format == 12;
        const bool none = format == ZOV_FMT_NONE;
        ShowItem(kIdReflectLabel, !none);
        ShowItem(kIdReflect, !multi && !none);
        ShowItem(kIdNoReflect, !multi && !none);
        ShowItem(kIdCannot, multi);
    }
    void browse()
    {
        // imfa_AddDlg clears 262 bytes, so the buffer must not be smaller. The zeroed start also
        // means that no file is preselected.
        char path[262] = {};
        // Cancelled (2) and failed (-1) both leave the fields as they are.
        if (CZovAppAdd().imfa_AddDlg(nullptr, path) != 1)
            return;
        SetDlgItemText(kIdPath, path);
        // A name the user has typed is kept. A proposed one is selected whole, so that typing
        // replaces it.
        if (GetDlgItemText(kIdName).empty()) {
            SetDlgItemText(kIdName, defaultName(path));
            GotoDlgCtrl(kIdName);
            SetSel(kIdName, 0, -1);
        }
    }
    FNCINF& m_e;
    short m_mode;
};

// ---- dialog 137 --------------------------------------------------------------------------------

class NameDialog : public Dialog {
public:
    // Holds the caller's entry by reference, like EntryDialog, but writes to it only in OnOK.
    explicit NameDialog(FNCINF& e) : Dialog(kDlgName), m_e(e) {}
    BOOL OnInitDialog() override
    {
        LimitText(kIdName, 20);
        SetDlgItemText(kIdName, field(m_e.name, sizeof m_e.name));
        // The read-only path field explains what the entry belongs to. Only a postcard entry can
        // show a real path, and only when the program is registered and its file exists.
        std::string shown;
        switch (m_e.kind) {
        case ZOV_KIND_OCR: shown = "活字認識(変更できません)"; break;
        case ZOV_KIND_SCRAP: shown = "スクラップ(変更できません)"; break;
        case ZOV_KIND_CARD: shown = "名刺管理(変更できません)"; break;
        case ZOV_KIND_HAGAKI: {
            char path[260] = {};
            std::error_code ec;
            shown = ZuvCom_GetAppPath(kZuvAppHagaki, path) == 0 && fs::is_regular_file(path, ec)
                        ? std::string(path)
                        : std::string(kHagakiName) + "(変更できません)";
            break;
        }
        default: shown = "(変更できません)";
        }
        SetDlgItemText(kIdPath, shown);
        onClicked(kIdHelp, [] { kv::ui::showHelp(helpFile(), HELP_CONTEXT, 131273); });
        return TRUE;
    }
    void OnOK() override
    {
        // The path is cleared whatever the dialog displayed, so the explanatory text never ends up
        // in the entry.
        std::memset(m_e.path, 0, sizeof m_e.path);
        std::string name = GetDlgItemText(kIdName);
        // An empty name is replaced by the fixed name of the kind; for other kinds it stays empty
        // and goes to setName that way.
        if (name.empty()) {
            switch (m_e.kind) {
            case ZOV_KIND_OCR: name = "OCR"; break;
            case ZOV_KIND_SCRAP: name = "ｽｸﾗｯﾌﾟ"; break;
            case ZOV_KIND_CARD: name = "CARD"; break;
            case ZOV_KIND_HAGAKI: name = kHagakiName; break;
            default: break;
            }
        }
        setName(m_e, name);
        EndDialog(IDOK);
    }

private:
    FNCINF& m_e;
};

// ---- dialog 201 --------------------------------------------------------------------------------

class SettingsDialog : public Dialog {
public:
    SettingsDialog(int32_t callerId, IMFNCICON* icons, short callerCount, short selection)
        : Dialog(kDlgSettings), m_icons(icons), m_callerId(callerId), m_callerCount(callerCount),
          m_selection(selection)
    {
    }
    // Becomes the result of settingsDialog.
    int modified = 0;
    // Set when the stored list could not be counted; settingsDialog then returns -1 instead of the
    // modified flag.
    bool failed = false;

    BOOL OnInitDialog() override
    {
        m_list = listCtrl(kIdList);
        m_list->InsertColumn(0, "", 300);
        m_list->SetImageList(&m_images);
        ShowItem(kIdHelp, true);
        const short n = CZovFnc().GetFncNum();
        if (n < 0) {
            failed = true;
            EndDialog(-1);
            return TRUE;
        }
        // All slots are allocated up front and the vector is never resized, because the list rows
        // hold pointers to its elements. Growing it later could move the records and leave those
        // pointers dangling.
        m_records.assign(kMaxRecords, FNCINF{});
        for (FNCINF& r : m_records)
            std::memset(&r, 0, sizeof r);
        // Counts slots, not rows: an unreadable value also uses up its slot, which stays zeroed
        // and unlisted while its text waits in m_unreadable.
        m_count = n;
        for (short i = 0; i < n; ++i) {
            FNCINF& r = m_records[std::size_t(i)];
            HICON icon = 0;
            int32_t kind = 0, format = 0;
            int reflect = 0, convert = 0;
            if (CZovFnc().GetInf(i, &kind, r.path, &format, r.name, &icon, &reflect, &convert) != 0) {
                // Unreadable here is not unreadable everywhere: the value goes back as it was.
                std::string raw;
                if (Store::read(i, raw))
                    m_unreadable.push_back(raw);
                continue;
            }
            r.kind = kind;
            r.format = format;
            r.reflect = reflect;
            r.convert = convert;
            HICON shown = 0;
            bool listed = true;
            switch (kind) {
            case ZOV_KIND_PRINT: shown = lent(0); break;
            case ZOV_KIND_FAX: shown = lent(2); break;
            case ZOV_KIND_SCRAP: shown = lent(4); break;
            case ZOV_KIND_OCR: shown = lent(1); listed = CZovOCR().zov_CheckOcrState(m_callerId) == 1; break;
            case ZOV_KIND_CARD: shown = lent(5); listed = CZovCARD().zov_CheckCardState(m_callerId) == 1; break;
            case ZOV_KIND_FTP: shown = lent(7); listed = CZovFTP().zov_CheckFTPState() == 1; break;
            case ZOV_KIND_MAIL: shown = lent(3); CZovMail().zov_CheckMailState(m_callerId); break;
            case ZOV_KIND_HAGAKI: listed = false; break;
            default:
                namePositions(r);
                shown = icon;
                listed = icon != 0;
                break;
            }
            // An entry that is not available now is only hidden. The mark makes OnOK write it back
            // behind the visible ones, so it is not lost from the stored list.
            if (!listed) {
                r.hidden = 1;
                if (icon)
                    zovDestroyIcon(icon);
                continue;
            }
            append(r, shown, m_list->GetItemCount());
            if (icon && icon != shown)
                zovDestroyIcon(icon);
        }
        // If the number of rows differs from what the caller shows, the caller's view is out of
        // date even without an edit.
        if (m_list->GetItemCount() != m_callerCount)
            modified = 1;
        // With 5 caller entries a selection of 7 becomes 4; with none it becomes 0. select ignores
        // a row the list does not have.
        select(std::clamp<int>(m_selection, 0, std::max(0, m_callerCount - 1)));
        // Installed after the rows and the first selection are in place, so filling the list does
        // not run these handlers. setButtons is therefore called once by hand below.
        m_list->notify = [this](UINT code, int item) {
            if (code == NM_DBLCLK && item >= 0)
                change();
            else if (code == LVN_ITEMCHANGED)
                setButtons();
        };
        onClicked(kIdUp, [this] { move(-1); });
        onClicked(kIdDown, [this] { move(+1); });
        onClicked(kIdAdd, [this] { add(); });
        onClicked(kIdRemove, [this] { remove(); });
        onClicked(kIdChange, [this] { change(); });
        onClicked(kIdHelp, [] { kv::ui::showHelp(helpFile(), HELP_CONTEXT, 131273); });
        setButtons();
        return TRUE;
    }

    // Rewrites the stored list from index 0: visible rows in their displayed order, then hidden
    // entries, then unreadable texts. Three rows, one hidden entry and one unreadable text become
    // F0 to F4 with a count of 5.
    void OnOK() override
    {
        int index = 0;
        std::vector<const FNCINF*> order;
        for (int i = 0; i < m_list->GetItemCount(); ++i)
            order.push_back(reinterpret_cast<const FNCINF*>(m_list->GetItemData(i)));
        for (int i = 0; i < m_count; ++i)
            if (m_records[std::size_t(i)].hidden == 1)
                order.push_back(&m_records[std::size_t(i)]);
        // index moves on only after a successful write, so the stored values are numbered without
        // gaps.
        for (const FNCINF* r : order)
            if (auto value = formatEntry(*r); value && Store::write(index, *value))
                ++index;
        for (const std::string& raw : m_unreadable)
            if (Store::write(index, raw))
                ++index;
        // Written last, when the number of values actually stored is known.
        Store::setCount(index);
        EndDialog(IDOK);
    }

private:
    // These handles belong to the caller and are never destroyed here. A 0 makes append use the
    // suite's own picture of the kind.
    HICON lent(int i) const { return m_icons ? m_icons->icon[i] : 0; }

    int selected() const { return m_list->GetNextItem(-1, LVNI_SELECTED); }
    // The row data is the address of the row's record in m_records, so edits through it reach what
    // OnOK writes.
    FNCINF* recordAt(int item) const { return reinterpret_cast<FNCINF*>(m_list->GetItemData(item)); }

    // Makes a row for the record and marks it as not hidden. The picture is copied into m_images,
    // so the caller still owns the handle. Programs and scrap entries are labelled with their own
    // name, the others with the fixed label of their kind.
    void append(FNCINF& r, HICON icon, int at)
    {
        const QImage image = icon ? iconImage(icon) : kindPicture(r.kind);
        r.imageIndex = image.isNull() ? -1 : m_images.Add(image);
        r.hidden = 0;
        const std::string label = (r.kind == ZOV_KIND_APP || r.kind == ZOV_KIND_SCRAP)
                                      ? std::string(r.name)
                                      : std::string(kindLabel(r.kind));
        const int item = m_list->InsertItem(at, label, r.imageIndex);
        m_list->SetItemData(item, reinterpret_cast<uintptr_t>(&r));
    }
    // Indices outside the list are ignored, so callers may pass -1 for an empty list.
    void select(int item)
    {
        if (item < 0 || item >= m_list->GetItemCount())
            return;
        m_list->SetItemState(item, LVIS_SELECTED, LVIS_SELECTED);
        GotoDlgCtrl(kIdList);
    }
    // Only programs without a reserved name can be removed; this decides both the button state and
    // the removal itself.
    static bool userKind(const FNCINF& r)
    {
        return !isReservedName(r.name) && r.kind == ZOV_KIND_APP;
    }
    static bool changeable(const FNCINF& r)
    {
        // Relies on the numeric order of the kind constants, so renumbering them would change
        // which rows enable the button.
        return r.kind >= ZOV_KIND_MAIL && r.kind != ZOV_KIND_SCRAP && r.kind != ZOV_KIND_CARD;
    }
    void setButtons()
    {
        const int item = selected();
        if (item < 0)
            return;
        const FNCINF& r = *recordAt(item);
        EnableItem(kIdRemove, userKind(r));
        EnableItem(kIdChange, changeable(r));
    }
    void move(int delta)
    {
        modified = 1;
        const int item = selected();
        if (item < 0)
            return;
        const int to = item + delta;
        // At either end the row stays where it is and is just selected again.
        if (to < 0 || to >= m_list->GetItemCount()) {
            select(item);
            return;
        }
        FNCINF* r = recordAt(item);
        const std::string label = m_list->GetItemText(item, 0);
        // Delete first, then insert at the target index: in A B C, moving B down leaves A C and
        // inserts at 2, giving A C B. The record itself does not move; the order exists only in
        // the rows until OnOK reads it.
        m_list->DeleteItem(item);
        const int at = m_list->InsertItem(to, label, r->imageIndex);
        m_list->SetItemData(at, reinterpret_cast<uintptr_t>(r));
        select(at);
        setButtons();
    }
    // The number of values OK would try to write. With 18 rows, 5 hidden entries and 2 unreadable
    // texts it is 25, so add refuses although fewer than 20 rows are shown.
    int stored() const
    {
        int hidden = 0;
        for (int i = 0; i < m_count; ++i)
            hidden += m_records[std::size_t(i)].hidden == 1;
        return m_list->GetItemCount() + hidden + int(m_unreadable.size());
    }
    void add()
    {
        modified = 1;
        // Besides the 20 shown entries, the hidden and unreadable ones are written back too: the
        // list must stay at 25 values or it becomes invalid and the desk restores the defaults.
        if (m_list->GetItemCount() >= kMaxListed || stored() >= ZOV_MAX_ENTRIES) {
            zuvDspMessage(kMsgListFull, 0, nullptr, 0);
            return;
        }
        // Slots are not reused while the dialog is open: removing a row leaves m_count alone, so
        // repeated adding and removing can reach this limit with few rows shown.
        if (m_count >= kMaxRecords) {
            zuvDspMessage(kMsgRecords, 0, nullptr, 0);
            return;
        }
        FNCINF& r = m_records[std::size_t(m_count)];
        // Clears whatever a cancelled attempt left in this slot.
        std::memset(&r, 0, sizeof r);
        r.kind = ZOV_KIND_APP;
        EntryDialog d(r, 1);
        if (d.DoModal() != IDOK)
            return;
        r.kind = ZOV_KIND_APP;
        namePositions(r);
        const HICON icon = programIcon(r.path);
        const int sel = selected();
        // The new row goes directly below the selected one, or to the end when nothing is
        // selected.
        const int at = sel < 0 ? m_list->GetItemCount() : sel + 1;
        append(r, icon, at);
        zovDestroyIcon(icon);
        // Counted only now, so a cancelled dialog leaves the slot free for the next attempt.
        ++m_count;
        select(at);
        setButtons();
    }
    void remove()
    {
        modified = 1;
        const int item = selected();
        if (item < 0 || !userKind(*recordAt(item)))
            return;
        // The record stays but is no longer listed, so OK leaves it out.
        recordAt(item)->hidden = 0;
        // Must come before DeleteItem, since recordAt finds the record through the row.
        recordAt(item)->kind = 0;
        m_list->DeleteItem(item);
        // Selects the row that moved up, or the new last one: removing row 2 of three selects 1.
        // An emptied list gives -1, which select ignores.
        select(std::min(item, m_list->GetItemCount() - 1));
        setButtons();
    }
    void change()
    {
        modified = 1;
        const int item = selected();
        if (item < 0)
            return;
        FNCINF& r = *recordAt(item);
        // A double click arrives here for any row, whatever the state of the button, so the kind
        // is checked again.
        if (r.kind != ZOV_KIND_MAIL && r.kind != ZOV_KIND_APP)
            return;
        // In mode 0 the dialog writes to the record only after its checks on OK, so cancelling
        // leaves it as it was and no copy is needed.
        EntryDialog d(r, 0);
        if (d.DoModal() != IDOK)
            return;
        // The row is rebuilt in the same place because its label and picture may have changed; the
        // record keeps its address.
        m_list->DeleteItem(item);
        HICON icon = lent(3);
        if (r.kind == ZOV_KIND_APP) {
            namePositions(r);
            icon = programIcon(r.path);
        }
        append(r, icon, item);
        // Only the icon made by programIcon is ours to destroy; the mail icon is lent by the
        // caller.
        if (r.kind == ZOV_KIND_APP)
            zovDestroyIcon(icon);
        select(item);
        setButtons();
    }

    IMFNCICON* m_icons;
    int32_t m_callerId;
    short m_callerCount;
    short m_selection;
    ListCtrl* m_list = nullptr;
    ImageList m_images{16, 16};
    // Fixed-size storage behind the row pointers; the first m_count slots are in use, including
    // those of removed entries.
    std::vector<FNCINF> m_records;
    // Raw texts of values that could not be parsed, kept so that OK can write them back unchanged.
    std::vector<std::string> m_unreadable;
    int m_count = 0;
};

class QtDialogs : public DialogHost {
public:
    int entryDialog(CWnd*, FNCINF& e, short mode) override
    {
        registerTemplates();
        // The dialog works on a copy, because in mode 1 it changes format and reflect as soon as
        // it opens. The caller's entry is replaced only on OK.
        FNCINF edited = e;
        EntryDialog d(edited, mode);
        const int r = d.DoModal();
        if (r == IDOK)
            e = edited;
        // IDOK is 1 and IDCANCEL is 2, so the dialog result already matches the values the host
        // interface promises.
        return r;
    }
    int nameDialog(CWnd*, FNCINF& e) override
    {
        registerTemplates();
        FNCINF edited = e;
        NameDialog d(edited);
        const int r = d.DoModal();
        if (r == IDOK)
            e = edited;
        return r;
    }
    int32_t settingsDialog(CWnd*, int32_t callerId, IMFNCICON* icons, short callerCount, short selection) override
    {
        registerTemplates();
        SettingsDialog d(callerId, icons, callerCount, selection);
        const int r = d.DoModal();
        // Both a list that could not be read and a dialog that could not run are reported as -1.
        if (d.failed || r < 0)
            return -1;
        return d.modified;
    }
};

// Lets windows repaint and react while the list's operations wait, for at most about 20 ms per
// call. Without an application object there are no events to process and it does nothing.
void pumpQt()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The constructor of g_install runs when the library is loaded, which is what installs the dialogs
// without an explicit call.
struct Install {
    Install()
    {
        // Static, because the host pointer is used long after this constructor has returned.
        static QtDialogs dialogs;
        // A host that is already installed, such as a test's, is kept.
        if (!dialogHost())
            setDialogHost(&dialogs);
        setWaitPump(&pumpQt);
    }
} g_install;

} // namespace

// Returns 1 with the chosen program in path, 2 when cancelled and -1 on failure. path must hold a
// NUL-terminated string on entry, since it preselects a file, and have room for 262 bytes.
int32_t CZovAppAdd::imfa_AddDlg(CWnd*, char* path)
{
    if (!path)
        return -1;
    kv::ui::FileDialogRequest request;
    request.title = "連携するｱﾌﾟﾘｹｰｼｮﾝを選択";
    request.filter = "ﾌﾟﾛｸﾞﾗﾑ|*";
    request.fileName = path;
    request.initDir = "/usr/bin";
    request.fileMustExist = true;
    const kv::ui::FileDialogResult r = kv::ui::showFileDialog(request);
    if (!r.accepted)
        return 2;
    const std::string chosen = r.path();
    // A path that is too long is refused rather than cut, as a shortened one would name another
    // file. The buffer is still untouched at this point.
    if (chosen.size() > ZOV_PATH_MAX)
        return -1;
    std::memset(path, 0, 262);
    std::memcpy(path, chosen.data(), chosen.size());
    return 1;
}
