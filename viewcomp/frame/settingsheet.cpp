// The settings sheet "動作設定画面" with its six pages, and the FTP registration dialog of the launch
// page. The pages work on copies of the frame's values; the frame takes them back only after OK.
#include "viewcomp/frame/reporter.h"
#include "viewcomp/frame/sheetdialogs_p.h"
#include "viewcomp/frame/sheetrules.h"

#include "output/qvoutftp/ftpscramble.h"
#include "platform/fileops/fileops.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ostcimgi {

namespace {

namespace fs = std::filesystem;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;
using kv::ui::mfc::PropertyPage;
using kv::ui::mfc::PropertySheet;

// The window of the sheet: the pages above OK, Cancel and Help. It answers the property sheet's
// messages for the current page's window and for a page change.
constexpr int kSheetDialog = 30400;
// The property sheet's own message numbers, WM_USER + 101 and WM_USER + 118. CEnvPropSheet is a
// plain dialog, so it has to register handlers for both itself.
constexpr UINT kPsmSetCurSel = 0x0465;
constexpr UINT kPsmGetCurrentPageHwnd = 0x0476;

// Indexed by tab position, not by the number in a page's class name: entry 2 belongs to CProp4 and
// entry 5 to CProp3. A change to the AddPage order in CEnvPropSheet needs the same change here.
constexpr int kHelpContexts[6] = {1019, 1011, 1012, 1014, 1024, 1013};

// The length is bounded by the field, so a field filled to its last byte without a terminator is
// still read correctly.
std::string fieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// A text into a fixed field: cut to the field with its terminator, never inside a character.
void setField(char* field, size_t size, std::string_view text)
{
    // One byte is kept for the terminator, so `size` must be at least 1. If the first byte left
    // out is a UTF-8 continuation byte, the cut moves back to the start of that character. With
    // size 4, one ASCII letter followed by a three-byte character gives n = 3, then 2, then 1, and
    // only the letter is stored.
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    // The whole field is cleared, not just the byte after the text, so nothing of a longer earlier
    // text stays behind when the record is copied or compared as bytes.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), n);
}

// What the six pages share. Each page holds a reference to the one context, so it must outlive the
// sheet. The pages write into `values` and `mail` while the sheet is open, and runSettingsSheet
// carries both back only after OK.
struct SheetContext {
    IImageFrame* frame;
    IThumbView* thumbView;
    std::string helpFile;
    SheetValues values;
    std::array<int32_t, 83> mail{}; // the page list's 332-byte mail record
};

// The sheet can run without a frame. The message then comes from the free function of the same
// name instead of the frame's method.
void showString(SheetContext& c, int id)
{
    if (c.frame != nullptr)
        c.frame->ShowStringMessage(id, MB_OK);
    else
        ShowStringMessage(id, MB_OK);
}

// ---- the temporary-file page ------------------------------------------------------------------
class CProp1 final : public PropertyPage {
public:
    explicit CProp1(SheetContext& c)
        : PropertyPage(DlgTemplate(400, "テンポラリファイル",
                                   {{-1, ItemKind::Static, "テンポラリフォルダ"},
                                    {659, ItemKind::Edit},
                                    {641, ItemKind::PushButton, "参照(&B)..."},
                                    {695, ItemKind::PushButton, "圧縮形式設定(&C)..."}}),
                       "テンポラリファイル"),
          m_c(c)
    {
        onClicked(641, [this] { browse(); });
        onClicked(695, [this] {
            if (m_c.frame != nullptr)
                m_c.frame->GetTiffParam(GetSafeHwnd());
        });
    }
    BOOL OnInitDialog() override
    {
        PropertyPage::OnInitDialog();
        // 259 characters leave room for the terminator in the 260-byte TmpPath.
        LimitText(659, 259);
        SetDlgItemText(659, fieldText(m_c.values.options.TmpPath, 260));
        return TRUE;
    }
    // Checks the folder whenever the page is left, and on OK if it is the current page. FALSE
    // keeps the page in front and leaves TmpPath as it was.
    BOOL OnKillActive() override
    {
        std::string text = GetDlgItemText(659);
        text.resize(std::min<size_t>(text.size(), 259));
        std::error_code ec;
        // The overload with an error code does not throw, so an empty or unreadable path simply
        // fails the tests below. Something that exists but is no folder reports 10003, and a path
        // that cannot be found reports 10004.
        const fs::file_status st = fs::status(text, ec);
        if (fs::is_directory(st)) {
            setField(m_c.values.options.TmpPath, 260, text);
            return TRUE;
        }
        showString(m_c, fs::exists(st) ? 10003 : 10004);
        return FALSE;
    }

private:
    // Only a folder on a fixed disk is taken; another asks again.
    void browse()
    {
        // Repeats until a folder on a fixed disk is chosen or the dialog is cancelled. Cancelling
        // changes neither the edit nor TmpPath. A refused folder is not put into the edit, so the
        // next round starts again from the edit's text.
        for (;;) {
            kv::ui::FolderRequest request;
            request.title = "テンポラリフォルダを指定してください。";
            request.initialDir = GetDlgItemText(659);
            const kv::ui::FolderResult r = kv::ui::showFolderDialog(request);
            if (!r.accepted || r.path.empty())
                return;
            if (kv::fileops::volumeKindOf(r.path) == kv::fileops::VolumeKind::Fixed) {
                SetDlgItemText(659, r.path);
                setField(m_c.values.options.TmpPath, 260, r.path);
                return;
            }
            showString(m_c, 10002);
        }
    }
    SheetContext& m_c;
};

// ---- the reading page ---------------------------------------------------------------------------
class CProp2 final : public PropertyPage {
public:
    explicit CProp2(SheetContext& c)
        : PropertyPage(DlgTemplate(401, "読取り動作",
                                   {{660, ItemKind::CheckBox, "読取り終了後、ドライバ画面を閉じる"},
                                    {644, ItemKind::CheckBox, "読取り実行中に読込んだ画像を表示する"},
                                    {645, ItemKind::CheckBox, "ランチ時に追加モードで起動する"}}),
                       "読取り動作"),
          m_c(c)
    {
        // The init-captures copy the id and the pointer into each handler. The pointer leads into
        // the shared context, not into the temporary array, so it stays valid after the loop. The
        // click handler stores just 0 or 1.
        for (auto [id, value] : boxes())
            onClicked(id, [this, id = id, value = value] { *value = IsDlgButtonChecked(id) == 1 ? 1 : 0; });
    }
    BOOL OnInitDialog() override
    {
        PropertyPage::OnInitDialog();
        for (auto [id, value] : boxes())
            CheckDlgButton(id, *value != 0 ? 1 : 0);
        return TRUE;
    }

private:
    // The single table that ties each check box to its option, used both for showing and for
    // storing. A new box needs an entry here and an item in the template, and takeSheetValues must
    // copy its option back.
    std::array<std::pair<int, int32_t*>, 3> boxes()
    {
        SCAN_OPTIONS& o = m_c.values.options;
        return {{{660, &o.Close}, {644, &o.ScanDsp}, {645, &o.Mode}}};
    }
    SheetContext& m_c;
};

// ---- the "other" page: the white ratio of blank pages and the keyword question -----------------
class CProp3 final : public PropertyPage {
public:
    explicit CProp3(SheetContext& c)
        : PropertyPage(DlgTemplate(402, "その他",
                                   {{-1, ItemKind::Static, "白紙削除時の白割合"},
                                    {639, ItemKind::Edit},
                                    {640, ItemKind::Slider},
                                    {652, ItemKind::CheckBox, "サーバ登録時にキーワードの指定を行う"}}),
                       "その他"),
          m_c(c)
    {
        // The edit and the slider are two views of options.White, in tenths of a percent. Each
        // handler updates White and then the other control, so both show the same ratio.
        on(639, EN_CHANGE, [this] { edited(); });
        on(640, TRN_POSCHANGED, [this] {
            m_c.values.options.White = GetPos(640);
            showWhite();
        });
        onClicked(652, [this] { m_c.values.options.Keyword = IsDlgButtonChecked(652) == 1 ? 1 : 0; });
    }
    BOOL OnInitDialog() override
    {
        PropertyPage::OnInitDialog();
        showWhite();
        // The range is set before the position because a slider holds its position within its
        // range. 900 to 999 stands for 90.0% to 99.9%, the same span that whiteRatioValue can
        // return.
        SetRange(640, 900, 999);
        SetPos(640, m_c.values.options.White);
        CheckDlgButton(652, m_c.values.options.Keyword != 0 ? 1 : 0);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        // Only the form of the text is tested here. The value needs no storing, because edited()
        // has already taken it over on the change that completed the text.
        if (whiteRatioFormatOk(GetDlgItemText(639)))
            return TRUE;
        showString(m_c, 10005);
        return FALSE;
    }

private:
    void showWhite()
    {
        // The remembered text is updated before the edit is, so a change notice raised by
        // SetDlgItemText already meets the new text as the last good one.
        m_lastGood = whiteRatioText(m_c.values.options.White);
        SetDlgItemText(639, m_lastGood);
    }
    // A character the ratio cannot hold brings the last good text back; a text of the ratio's form
    // becomes the ratio; any other text stays as typed until the page is left.
    void edited()
    {
        // Starting from "95.0%", shortening the text to "9" leaves White at 950, since "9" is
        // allowed but not yet a ratio. Completing it to "97" sets White and the slider to 970.
        // Typing a letter after "9" brings back the last complete text, not the "9".
        const std::string text = GetDlgItemText(639);
        if (!whiteRatioCharsAllowed(text)) {
            SetDlgItemText(639, m_lastGood);
            return;
        }
        // Only a complete ratio reaches White and m_lastGood, so White never takes a half-typed
        // number.
        if (const std::optional<int32_t> white = whiteRatioValue(text)) {
            m_c.values.options.White = *white;
            SetPos(640, *white);
            m_lastGood = text;
        }
    }
    SheetContext& m_c;
    std::string m_lastGood;
};

// ---- the FTP registration dialog of the launch page --------------------------------------------
class CFtpAutoRegisterDialog final : public Dialog {
public:
    CFtpAutoRegisterDialog(const LAUNCH_SETTING& record, IImageFrame* frame, std::string helpFile)
        : Dialog(DlgTemplate(406, "ＦＴＰサーバへの自動登録設定",
                             {{-1, ItemKind::Static, "ホストアドレス"},
                              {605, ItemKind::Edit},
                              {-1, ItemKind::Static, "初期フォルダ"},
                              {601, ItemKind::Edit},
                              {-1, ItemKind::Static, "ユーザ名"},
                              {602, ItemKind::Edit},
                              {-1, ItemKind::Static, "パスワード"},
                              {603, ItemKind::Edit, "", kv::ui::mfc::kItemPassword},
                              {-1, ItemKind::Static, "ポート番号"},
                              {604, ItemKind::Edit},
                              {630, ItemKind::PushButton, "ファイル情報(&F)..."},
                              {IDOK, ItemKind::DefPushButton, "OK"},
                              {IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"},
                              {627, ItemKind::PushButton, "ヘルプ(&H)..."}})),
          record(record), m_frame(frame), m_helpFile(std::move(helpFile))
    {
        onClicked(630, [this] {
            if (m_frame != nullptr)
                m_frame->ShowFtpScanSettings();
        });
        onClicked(627, [this] { kv::ui::showHelp(m_helpFile, HELP_CONTEXT, 1016); });
    }
    // The dialog's own copy of the launch record. OnOK fills it, and the caller reads it after
    // DoModal has returned IDOK. After a cancel it is dropped with the dialog.
    LAUNCH_SETTING record;

protected:
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        // These limits only restrain typing. OnOK still cuts each text to the real size of its
        // field through setField.
        for (auto [id, limit] : {std::pair{601, 259}, {605, 259}, {602, 15}, {603, 15}, {604, 15}})
            LimitText(id, limit);
        SetDlgItemText(601, fieldText(record.F_Folder, sizeof record.F_Folder));
        SetDlgItemText(605, fieldText(record.FtpAddress, sizeof record.FtpAddress));
        SetDlgItemText(602, fieldText(record.FtpLogin, sizeof record.FtpLogin));
        // The password itself is in the edit alone.
        std::string password = kv::ftpscramble::Scrambled(fieldText(record.FtpPasswrd, sizeof record.FtpPasswrd));
        // The record holds the password scrambled, and applying the scrambling a second time gives
        // the typed text back. This is why Scrambled serves here for reading and ScrambleField in
        // OnOK for storing.
        SetDlgItemText(603, password);
        std::fill(password.begin(), password.end(), '\0');
        SetDlgItemText(604, fieldText(record.FtpPort, sizeof record.FtpPort));
        return TRUE;
    }
    void OnOK() override
    {
        setField(record.F_Folder, sizeof record.F_Folder, GetDlgItemText(601));
        setField(record.FtpAddress, sizeof record.FtpAddress, GetDlgItemText(605));
        setField(record.FtpLogin, sizeof record.FtpLogin, GetDlgItemText(602));
        std::string password = GetDlgItemText(603);
        // The typed password is put into the field first and scrambled in place afterwards.
        // ScrambleField has to run exactly once before EndDialog, because every reader of the
        // record expects the scrambled form.
        setField(record.FtpPasswrd, sizeof record.FtpPasswrd, password);
        std::fill(password.begin(), password.end(), '\0');
        kv::ftpscramble::ScrambleField(record.FtpPasswrd, sizeof record.FtpPasswrd);
        setField(record.FtpPort, sizeof record.FtpPort, GetDlgItemText(604));
        EndDialog(IDOK);
    }

private:
    IImageFrame* m_frame;
    std::string m_helpFile;
};

// ---- the launch page ---------------------------------------------------------------------------
class CProp4 final : public PropertyPage {
public:
    explicit CProp4(SheetContext& c)
        : PropertyPage(DlgTemplate(403, "ランチ動作",
                                   {{647, ItemKind::RadioButton, "ドライバを起動して停止", kv::ui::mfc::kItemGroup},
                                    {648, ItemKind::RadioButton, "読取りを実行して停止"},
                                    {649, ItemKind::RadioButton, "ファイルに保存して終了"},
                                    {650, ItemKind::RadioButton, "ＦＴＰサーバに登録して終了"},
                                    {646, ItemKind::PushButton, "保存先指定(&S)..."},
                                    {651, ItemKind::PushButton, "登録先指定(&A)..."}}),
                       "ランチ動作"),
          m_c(c)
    {
        // Button 647 stands for StopPoint 1 and so on up to 650 for 4, so the order of kRadios is
        // part of the stored value's meaning. `point` is captured by value, since the loop
        // variable is gone when a click arrives.
        for (uint32_t point = 1; point <= 4; ++point)
            onClicked(kRadios[point - 1], [this, point] {
                CheckRadioButton(kRadios[0], kRadios[3], kRadios[point - 1]);
                m_c.values.launch.StopPoint = point;
            });
        onClicked(646, [this] {
            if (m_c.frame != nullptr)
                m_c.frame->ShowLocalScanSettings();
        });
        onClicked(651, [this] {
            // The dialog edits a copy of the launch record, which replaces the page's record as a
            // whole on OK. The dialog leaves StopPoint alone, so the choice made with the radio
            // buttons survives.
            CFtpAutoRegisterDialog dialog(m_c.values.launch, m_c.frame, m_c.helpFile);
            if (dialog.DoModal() == IDOK)
                m_c.values.launch = dialog.record;
        });
    }
    BOOL OnInitDialog() override
    {
        PropertyPage::OnInitDialog();
        // A StopPoint outside 2 to 4 shows the first choice but stays until a button is clicked.
        const uint32_t point = m_c.values.launch.StopPoint;
        // The range test also keeps the index inside kRadios: 3 selects button 649, while 0 or 9
        // falls back to 647.
        CheckRadioButton(kRadios[0], kRadios[3], point >= 2 && point <= 4 ? kRadios[point - 1] : kRadios[0]);
        return TRUE;
    }

private:
    static constexpr int kRadios[4] = {647, 648, 649, 650};
    SheetContext& m_c;
};

// ---- the mail page -----------------------------------------------------------------------------
class CProp5 final : public PropertyPage {
public:
    explicit CProp5(SheetContext& c)
        : PropertyPage(DlgTemplate(404, "メール動作設定",
                                   {{-1, ItemKind::Static, "添付ファイル名"},
                                    {634, ItemKind::Edit, "", kv::ui::mfc::kItemReadOnly},
                                    {633, ItemKind::PushButton, "ファイル形式(&T)..."},
                                    {699, ItemKind::CheckBox, "メールソフト起動画面を表示する"}}),
                       "メール動作設定"),
          m_c(c)
    {
        onClicked(633, [this] { chooseFormat(); });
    }
    BOOL OnInitDialog() override
    {
        PropertyPage::OnInitDialog();
        SetDlgItemText(634, m_c.values.TempFileName);
        // mail[1] decides whether the box can be changed and mail[2] is its state. Without a page
        // list the record is all zeros, so the box is disabled and clear.
        EnableItem(699, m_c.mail[1] != 0);
        // A check box knows the states 0, 1 and 2, and any other stored number is treated as
        // unchecked.
        if (m_c.mail[2] < 0 || m_c.mail[2] > 2)
            m_c.mail[2] = 0;
        CheckDlgButton(699, m_c.mail[2]);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        // The box has no click handler, so its state is collected here. If the page is never
        // opened, mail[2] goes back to the page list as it was read.
        m_c.mail[2] = IsDlgButtonChecked(699);
        return TRUE;
    }

private:
    void chooseFormat()
    {
        if (m_c.frame == nullptr)
            return;
        // The frame fills a raw OUTPUT_FORMAT. A result of 0 means that no format was chosen, and
        // the shown name stays.
        std::array<unsigned char, sizeof(OUTPUT_FORMAT)> answer{};
        if (m_c.frame->SetOutputParam(3, answer.data()) == 0)
            return;
        int32_t serial = 0, digits = 0, start = 0;
        // The numbers are copied out of the byte buffer with memcpy, which needs neither alignment
        // nor a typed view of it. The offsets follow the layout of OUTPUT_FORMAT and have to
        // change along with it.
        std::memcpy(&serial, answer.data() + 420, 4);
        std::memcpy(&digits, answer.data() + 424, 4);
        std::memcpy(&start, answer.data() + 428, 4);
        const std::string extension = fieldText(reinterpret_cast<const char*>(answer.data()) + 260, 16);
        m_c.values.TempFileName = attachmentName(extension, serial, digits, start);
        SetDlgItemText(634, m_c.values.TempFileName);
    }
    SheetContext& m_c;
};

// ---- the slide-show page -----------------------------------------------------------------------
class CProp6 final : public PropertyPage {
public:
    explicit CProp6(SheetContext& c)
        : PropertyPage(DlgTemplate(1085, "スライドショー",
                                   {{-1, ItemKind::Static, "表示間隔"},
                                    {693, ItemKind::Edit, "", kv::ui::mfc::kItemNumber},
                                    {-1, ItemKind::Static, "/10秒"},
                                    {694, ItemKind::CheckBox, "スライドショーを繰返し行う"}}),
                       "スライドショー"),
          m_c(c)
    {
        onClicked(694, [this] { m_c.values.SlideLoop = IsDlgButtonChecked(694) == 1 ? 1 : 0; });
    }
    BOOL OnInitDialog() override
    {
        PropertyPage::OnInitDialog();
        LimitText(693, 2);
        // The edit shows tenths of a second and SlideTime is a hundred times that, so 500 appears
        // as "5". slideTimeOf makes the reverse step when the page is left.
        SetDlgItemText(693, std::to_string(m_c.values.SlideTime / 100));
        CheckDlgButton(694, m_c.values.SlideLoop != 0 ? 1 : 0);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        if (const std::optional<int32_t> time = slideTimeOf(GetDlgItemText(693))) {
            m_c.values.SlideTime = *time;
            return TRUE;
        }
        showString(m_c, 1075);
        // After a refused text the edit gets the smallest valid value, so the next attempt to
        // leave succeeds. SlideTime keeps its old value until then.
        SetDlgItemText(693, "1");
        return FALSE;
    }

private:
    SheetContext& m_c;
};

// Joins the six pages and the OK, Cancel and Help buttons in one dialog. The pages are members
// declared before m_sheet, so they are built before the sheet that receives their addresses and
// destroyed after it.
class CEnvPropSheet final : public Dialog {
public:
    CEnvPropSheet(SheetContext& c, int startPage)
        : Dialog(DlgTemplate(kSheetDialog, "動作設定画面",
                             {{IDOK, ItemKind::DefPushButton, "OK"},
                              {IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"},
                              {ID_HELP, ItemKind::PushButton, "ﾍﾙﾌﾟ"}})),
          m_c(c), m_prop1(c), m_prop2(c), m_prop3(c), m_prop4(c), m_prop5(c), m_prop6(c),
          m_sheet("動作設定画面", this, startPage)
    {
        // This order gives the tab positions 0 to 5 that startPage, kPsmSetCurSel and
        // kHelpContexts refer to. The "other" page, CProp3, comes last.
        for (PropertyPage* p :
             std::initializer_list<PropertyPage*>{&m_prop1, &m_prop2, &m_prop4, &m_prop5, &m_prop6, &m_prop3})
            m_sheet.AddPage(p);
        onClicked(ID_HELP, [this] {
            const int i = m_sheet.GetActiveIndex();
            if (i >= 0 && i < 6)
                kv::ui::showHelp(m_c.helpFile, HELP_CONTEXT, DWORD(kHelpContexts[i]));
        });
        onMessage(kPsmSetCurSel,
                  [this](WPARAM index, LPARAM) -> LRESULT { return m_sheet.SetActivePage(int(index)) ? TRUE : FALSE; });
        onMessage(kPsmGetCurrentPageHwnd, [this](WPARAM, LPARAM) -> LRESULT {
            PropertyPage* page = m_sheet.GetActivePage();
            return page != nullptr ? LRESULT(page->GetSafeHwnd()) : 0;
        });
    }

protected:
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        // If the pages cannot be created, the dialog ends like a cancel and runSettingsSheet
        // returns false without touching the settings.
        if (!m_sheet.Create(widget()))
            EndDialog(IDCANCEL);
        return TRUE;
    }
    // OK asks the current page to let go, as leaving it for another would.
    void OnOK() override
    {
        // A page that refuses to let go makes PressButton return false. The dialog then stays open
        // with that page's message already shown.
        if (m_sheet.PressButton(kv::ui::mfc::PSBTN_OK))
            EndDialog(IDOK);
    }
    void OnCancel() override
    {
        m_sheet.PressButton(kv::ui::mfc::PSBTN_CANCEL);
        EndDialog(IDCANCEL);
    }

private:
    SheetContext& m_c;
    CProp1 m_prop1;
    CProp2 m_prop2;
    CProp3 m_prop3;
    CProp4 m_prop4;
    CProp5 m_prop5;
    CProp6 m_prop6;
    PropertySheet m_sheet;
};

} // namespace

bool runSettingsSheet(IImageFrame* frame, IThumbView* thumbView, ViewerSettings& settings, const std::string& helpFile,
                      int startPage)
{
    // The pages get copies of the settings, so a cancel needs no undoing. The mail record starts
    // as zeros and is filled only when there is a page list.
    SheetContext c{frame, thumbView, helpFile, sheetValues(settings), {}};
    if (thumbView != nullptr)
        thumbView->GetMailParameter(c.mail.data());
    {
        // The inner block ends the life of the sheet and its pages before the values are taken
        // back, while the context they refer to still exists.
        CEnvPropSheet sheet(c, startPage);
        if (sheet.DoModal() != IDOK)
            return false;
    }
    takeSheetValues(settings, c.values);
    // The whole record is returned, although the mail page can alter only mail[2]; the other
    // numbers go back as they were read.
    if (thumbView != nullptr)
        thumbView->SetMailParameter(c.mail.data());
    return true;
}

} // namespace ostcimgi
