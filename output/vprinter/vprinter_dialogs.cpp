// The settings dialogs of the virtual printer on platform/ui's dialog layer.
#include "output/vprinter/dialogs.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace kv::vprinter {

namespace {

using kv::ui::mfc::Dialog;
using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;

// Item ids of the dialogs.
enum : int {
    kList = 1000, kName = 1001, kFormat = 1002, kResult = 1004, kFolder = 1005, kTemp = 1006, kNameLabel = 1007,
    kFormatCombo = 1008, kParameter = 1009, kSerial = 1010, kSerialButton = 1011, kHelp102 = 1012,
    kSample = 1013, kDigits = 1014, kStart = 1015, kIncrement = 1016, kHelp103 = 1017, kHelp = 1018,
    kResultLabel = 1019, kPluginParam = 1027,
};

// The help contexts of the file-format and numbering dialogs in the virtual printer's manual: the
// dialogs' own numbers. The destination dialog opens the manual's contents.
enum : DWORD { kHelpContextFormat = 102, kHelpContextNumbering = 103 };

DlgTemplate destinationTemplate()
{
    using kv::ui::mfc::DlgItem;
    using kv::ui::mfc::DlgRect;
    using kv::ui::mfc::kItemReadOnly;
    // Laid out by rectangles (dialog units), as the dialog resource is: the resulting name gets
    // the whole width of its group, and items hidden for a destination (the mail option, the
    // desk's format and folder) leave their places empty instead of reflowing the dialog.
    return DlgTemplate(kDialogDestination, "出力先指定",
                       {
                           DlgItem(-1, ItemKind::Static,
                                   "出力先の選択と出力情報の設定を行ってイメージ出力ボタンを押すと，イメージを作成して出力先に出力します．",
                                   0, DlgRect{7, 7, 326, 20}),
                           DlgItem(-1, ItemKind::GroupBox, "出力先の選択", 0, DlgRect{7, 30, 326, 82}),
                           DlgItem(kList, ItemKind::ListBox, "", 0, DlgRect{14, 42, 312, 48}),
                           DlgItem(kPluginParam, ItemKind::CheckBox, "", 0, DlgRect{14, 94, 312, 12}),
                           DlgItem(-1, ItemKind::GroupBox, "出力情報の設定", 0, DlgRect{7, 116, 326, 94}),
                           DlgItem(kNameLabel, ItemKind::Static, "ファイル名を入力してください", 0, DlgRect{14, 128, 200, 10}),
                           DlgItem(kName, ItemKind::Edit, "", 0, DlgRect{14, 140, 312, 13}),
                           DlgItem(kResultLabel, ItemKind::Static, "作成されるファイル名", 0, DlgRect{14, 158, 200, 10}),
                           DlgItem(kResult, ItemKind::Edit, "", kItemReadOnly, DlgRect{14, 170, 312, 13}),
                           DlgItem(kFormat, ItemKind::PushButton, "ファイル形式(&F)...", 0, DlgRect{14, 189, 90, 15}),
                           DlgItem(kFolder, ItemKind::PushButton, "出力フォルダ(&O)...", 0, DlgRect{110, 189, 90, 15}),
                           DlgItem(kTemp, ItemKind::PushButton, "設定...", 0, DlgRect{206, 189, 60, 15}),
                           DlgItem(IDOK, ItemKind::DefPushButton, "イメージ出力", 0, DlgRect{125, 218, 66, 16}),
                           DlgItem(IDCANCEL, ItemKind::PushButton, "キャンセル", 0, DlgRect{196, 218, 66, 16}),
                           DlgItem(kHelp, ItemKind::PushButton, "ヘルプ(&H)", 0, DlgRect{267, 218, 66, 16}),
                       },
                       SIZE{340, 242});
}

// The items labelled -1 are fixed texts the code never addresses. The list of digit counts is
// filled when the dialog opens.
DlgTemplate numberingTemplate()
{
    using kv::ui::mfc::kItemNumber;
    using kv::ui::mfc::kItemReadOnly;
    return DlgTemplate(kDialogNumbering, "連番設定",
                       {
                           {kSample, ItemKind::Edit, "", kItemReadOnly},
                           {-1, ItemKind::Static, "桁数"},
                           {kDigits, ItemKind::DropList},
                           {-1, ItemKind::Static, "開始番号"},
                           {kStart, ItemKind::Edit, "", kItemNumber},
                           {-1, ItemKind::Static, "更新量"},
                           {kIncrement, ItemKind::Edit, "", kItemNumber},
                           {IDOK, ItemKind::DefPushButton, "OK"},
                           {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                           {kHelp103, ItemKind::PushButton, "ヘルプ(&H)"},
                       });
}

DlgTemplate formatTemplate()
{
    using kv::ui::mfc::kItemDisabled;
    return DlgTemplate(kDialogFormatFallback, "ファイル形式指定",
                       {
                           {kFormatCombo, ItemKind::DropList},
                           {kParameter, ItemKind::PushButton, "パラメータ(&P)...", kItemDisabled},
                           {-1, ItemKind::GroupBox, "連番設定"},
                           {kSerial, ItemKind::CheckBox, "連番で保存する"},
                           {kSerialButton, ItemKind::PushButton, "連番指定(&R)..."},
                           {IDOK, ItemKind::DefPushButton, "OK"},
                           {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                           {kHelp102, ItemKind::PushButton, "ヘルプ(&H)"},
                       });
}

int info(Dialog& d, const std::string& text, UINT flags = MB_OK)
{
    // A box with no caption of its own would show an empty title bar: it names the printer, as
    // the back end's other boxes do.
    return kv::ui::messageBox(d.GetSafeHwnd(), text, kKviwrtPrinterName, flags | MB_ICONINFORMATION);
}

// Counts decimal digits by repeated division: 0 and 9 give 1, 999 gives 3 and 1000 gives 4.
int digitsOf(long long v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Edits the caller's Numbering by reference, but writes to it only in OnOK once every check has
// passed. Cancel or a refused entry leaves it as it was. The referenced object must outlive the
// dialog.
class NumberingDialog : public Dialog {
public:
    NumberingDialog(Numbering& n, std::string extension, std::string helpFile, Wnd* owner)
        : Dialog(numberingTemplate(), owner), m_n(n), m_ext(std::move(extension)), m_helpFile(std::move(helpFile))
    {
    }
    BOOL OnInitDialog() override
    {
        // Entry i of the list stands for i + 3 digits, and OnOK and update() rely on that offset.
        // The eight entries run from 3 to 10.
        for (int d = 3; d <= 10; ++d)
            AddString(kDigits, std::to_string(d) + " 桁");
        // A stored count outside the list is pulled to the nearest entry: 2 selects index 0 and 12
        // selects index 7.
        SetCurSel(kDigits, std::clamp(m_n.digits, 3, 10) - 3);
        SetDlgItemInt(kStart, m_n.start);
        SetDlgItemInt(kIncrement, m_n.increment);
        on(kDigits, CBN_SELCHANGE, [this] { update(); });
        on(kStart, EN_CHANGE, [this] { update(); });
        onClicked(kHelp103, [this] { kv::ui::showHelp(m_helpFile, HELP_CONTEXT, kHelpContextNumbering); });
        // Sets the length limits and the sample name for the initial values. Later changes to the
        // digits or the start number come through the handlers above; the increment does not
        // appear in the sample, so it has none.
        update();
        return TRUE;
    }
    void OnOK() override
    {
        const int digits = GetCurSel(kDigits) + 3;
        const long long start = GetDlgItemInt(kStart);
        const long long increment = GetDlgItemInt(kIncrement);
        // Each refusal returns without EndDialog, so the dialog stays open with the user's entries
        // in place.
        if (increment == 0) {
            info(*this, "更新量に０は指定できません．\n０以外の値を入力してください．");
            return;
        }
        // With 3 digits chosen, 999 is accepted and 1000 is refused.
        if (digitsOf(start) > digits) {
            info(*this, "開始番号が大きすぎます．\n開始番号は桁数を超えないように指定してください．");
            return;
        }
        // The increment must be at least one digit shorter than the number: with 3 digits, 99
        // passes and 100 does not. The limit set in update() follows the same rule.
        if (digitsOf(increment) >= digits) {
            info(*this, "更新量が大きすぎます．\n更新量は（桁数－１）桁を超えないように指定してください．");
            return;
        }
        m_n.digits = digits;
        m_n.start = int(start);
        m_n.increment = int(increment);
        EndDialog(IDOK);
    }

private:
    void update()
    {
        const int digits = GetCurSel(kDigits) + 3;
        LimitText(kStart, digits);
        LimitText(kIncrement, digits - 1);
        SetDlgItemText(kSample, "(ファイル名)_" + numberText(GetDlgItemInt(kStart), digits) + "." + m_ext);
    }
    Numbering& m_n;
    std::string m_ext;
    std::string m_helpFile;
};

// Stands in when the context supplies no format dialog of its own. Numbering is edited in the
// private copy m_n and reaches the job settings only in OnOK, so cancelling here also drops
// whatever was confirmed in the nested numbering dialog.
class FormatFallbackDialog : public Dialog {
public:
    FormatFallbackDialog(JobSettings& s, std::string helpFile, Wnd* owner)
        : Dialog(formatTemplate(), owner), m_s(s), m_n(s.numbering), m_helpFile(std::move(helpFile))
    {
    }
    BOOL OnInitDialog() override
    {
        // The current format is the only entry, and OnOK does not read the selection back: this
        // dialog changes the numbering, not the format.
        AddString(kFormatCombo, m_s.format.description);
        SetCurSel(kFormatCombo, 0);
        CheckDlgButton(kSerial, m_s.numbering.serial ? BST_CHECKED : BST_UNCHECKED);
        onClicked(kSerialButton, [this] {
            // The extension passed along is used only for the sample file name, and it is the
            // first one the format lists.
            Numbering copy = m_n;
            NumberingDialog d(copy, m_s.format.extensions[0], m_helpFile, this);
            if (d.DoModal() == IDOK)
                m_n = copy;
        });
        onClicked(kHelp102, [this] { kv::ui::showHelp(m_helpFile, HELP_CONTEXT, kHelpContextFormat); });
        return TRUE;
    }
    void OnOK() override
    {
        // The check box is read only now. The numbering dialog does not touch the serial flag, so
        // setting it in m_n before the copy back combines both sources.
        m_n.serial = IsDlgButtonChecked(kSerial) == BST_CHECKED ? 1 : 0;
        m_s.numbering = m_n;
        EndDialog(IDOK);
    }

private:
    JobSettings& m_s;
    Numbering m_n;
    std::string m_helpFile;
};

// Lets the user pick a destination, name, format and folder. m_s refers to the context's work
// settings, and edits go into them as they are made, so Cancel does not undo them; the caller has
// to go by the returned result. The context must outlive the dialog.
class DestinationDialog : public Dialog {
public:
    explicit DestinationDialog(DialogContext& c) : Dialog(destinationTemplate()), m_c(c), m_s(c.work) {}

    BOOL OnInitDialog() override
    {
        // If no entry has the stored destination's kind, the first one is selected. If several do,
        // the last of them wins.
        int selected = 0;
        for (size_t i = 0; i < m_c.entries.size(); ++i) {
            AddString(kList, m_c.entries[i].name);
            if (m_c.entries[i].kind == m_s.destination)
                selected = int(i);
        }
        SetCurSel(kList, selected);
        LimitText(kName, 100);
        SetDlgItemText(kName, m_s.outName);
        ShowItem(kPluginParam, false);
        on(kList, LBN_SELCHANGE, [this] { selectionChanged(); });
        // Each change of the name is stored at once, so the resulting file name shown below it
        // follows the typing.
        on(kName, EN_CHANGE, [this] {
            m_s.outName = GetDlgItemText(kName);
            SetDlgItemText(kResult, resultingName(m_s));
        });
        onClicked(kFormat, [this] { chooseFormat(); });
        onClicked(kFolder, [this] { chooseFolder(m_s.outFolder, "出力先を指定してください"); });
        onClicked(kTemp, [this] { chooseFolder(m_s.tempFolder, "テンポラリとして使用するフォルダを指定してください"); });
        onClicked(kHelp, [this] { kv::ui::showHelp(m_c.helpFile, 0, 0); });
        // Must come after the list is filled and selected, because the plug-in option is looked up
        // through the list's selection.
        applyDestination();
        return TRUE;
    }

    // The checks run before anything is handed to the plug-in, so its option is not stored when
    // the dialog stays open because of a problem or a declined overwrite.
    void OnOK() override
    {
        m_s.outName = GetDlgItemText(kName);
        const std::string problem = checkDestination(m_s, m_c.entries);
        if (!problem.empty()) {
            info(*this, problem);
            return;
        }
        // Only the local destination asks about existing files.
        if (m_s.destination == POID_LOCAL && !confirmExisting())
            return;
        // The option is written back only if the selected destination offered one, since otherwise
        // the hidden check box says nothing.
        if (m_parameter.present && m_c.setParameter)
            if (const DestinationEntry* e = selectedEntry())
                m_c.setParameter(*e, IsDlgButtonChecked(kPluginParam) == BST_CHECKED);
        EndDialog(IDOK);
    }

private:
    void selectionChanged()
    {
        // With no valid selection the previous destination stays in the settings.
        const int i = GetCurSel(kList);
        if (i < 0 || size_t(i) >= m_c.entries.size())
            return;
        m_s.destination = m_c.entries[size_t(i)].kind;
        m_s.destinationName = m_c.entries[size_t(i)].name;
        // confirmExisting() is not run for these destinations, so the overwrite flag is set
        // without a question.
        if (m_s.destination != POID_LOCAL)
            m_s.overwrite = 1;
        applyDestination();
    }

    // Returns null when nothing valid is selected. The pointer refers into the context's entries,
    // so it must not be kept across changes to them.
    const DestinationEntry* selectedEntry() const
    {
        const int i = GetCurSel(kList);
        return i < 0 || size_t(i) >= m_c.entries.size() ? nullptr : &m_c.entries[size_t(i)];
    }

    // The mail plug-in's option, shown as check box 1027.
    void fetchParameter()
    {
        // Cleared first, so that an option from the previously selected destination cannot linger
        // and be written back by OnOK.
        m_parameter = {};
        const DestinationEntry* e = selectedEntry();
        if (e && e->kind == POID_MAIL && m_c.getParameter)
            m_parameter = m_c.getParameter(*e);
        ShowItem(kPluginParam, m_parameter.present);
        if (m_parameter.present) {
            SetDlgItemText(kPluginParam, m_parameter.label);
            EnableItem(kPluginParam, m_parameter.enabled);
            CheckDlgButton(kPluginParam, m_parameter.checked ? BST_CHECKED : BST_UNCHECKED);
        }
    }

    // Brings the items into line with m_s.destination. It runs when the dialog opens and after
    // each change of selection, so it has to show items again as well as hide them.
    void applyDestination()
    {
        fetchParameter();
        const bool desk = m_s.destination == POID_KELVARA;
        const bool fax = m_s.destination == POID_IFAX;
        // For the fax destination the whole naming group disappears; for the others it is shown
        // again. The desk's extra hiding has to follow this loop, which would otherwise bring
        // those items back.
        for (int id : {kName, kFormat, kResult, kFolder, kNameLabel, kResultLabel})
            ShowItem(id, !fax);
        EnableItem(kFormat, !desk && !fax);
        if (desk)
            for (int id : {kFormat, kResult, kFolder, kResultLabel})
                ShowItem(id, false);
        // For a destination that is neither local, desk nor fax, the folder button stays visible
        // but cannot be used.
        EnableItem(kFolder, m_s.destination == POID_LOCAL);
        SetDlgItemText(kResult, resultingName(m_s));
    }

    void chooseFormat()
    {
        // The supplied dialog works on copies, taken over only when it reports success. The
        // fallback writes to the settings itself on OK, so its result is not needed.
        if (m_c.formatDialog) {
            IMG_FORMATDESC desc = m_s.format;
            Numbering n = m_s.numbering;
            if (m_c.formatDialog(desc, n, GetSafeHwnd())) {
                m_s.format = desc;
                m_s.numbering = n;
            }
        } else {
            FormatFallbackDialog d(m_s, m_c.helpFile, this);
            d.DoModal();
        }
        SetDlgItemText(kResult, resultingName(m_s));
    }

    // Serves both folder buttons: the reference decides whether the output or the temporary folder
    // is replaced. Cancelling keeps the old path.
    void chooseFolder(std::string& folder, const char* title)
    {
        const auto r = kv::ui::showFolderDialog({title, folder});
        if (r.accepted)
            folder = withSlash(r.path);
        SetDlgItemText(kResult, resultingName(m_s));
    }

    // The error_code overload does not throw for a path that cannot be examined; such a path
    // counts as not existing.
    bool exists(const std::string& p) const
    {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    }

    // Returns true when the job may go ahead. It can ask up to twice, once for the plain name and
    // once for the numbered one, and a refusal of either returns the user to the dialog.
    bool confirmExisting()
    {
        const std::string tail = std::string("上書きする場合は、「ＯＫ」ボタンを押してください。上書き作成します。\n") +
                                 "ただし、最後にもう一度、上書き確認画面が表示されます。\n\n" +
                                 "上書きしない場合は、「キャンセル」ボタンを押してください。\n" +
                                 "「出力先指定」画面に戻りますので、ファイル名入力欄を変更してください。\n";
        const auto ask = [&](const std::string& head) {
            return kv::ui::messageBox(GetSafeHwnd(), head + tail, kKviwrtPrinterName,
                                      MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
        };
        if (exists(resultingName(m_s)) &&
            !ask("出力するファイルと同じ名前のファイルが既に存在します。\n\n"))
            return false;
        const int id = m_s.format.formatId;
        // In these formats a job of several pages is saved as numbered files even if the user did
        // not ask for it, so that name is checked too. A copy with the serial flag set yields the
        // name without altering the settings. If numbering is already on, the first check has
        // covered it.
        if (id != QVGD_FORMAT_TIFF && id != QVGD_FORMAT_PDF && id != QVGD_FORMAT_HTML && !m_s.numbering.serial) {
            JobSettings numbered = m_s;
            numbered.numbering.serial = 1;
            if (exists(resultingName(numbered)) &&
                !ask(std::string("選択した「ファイル形式」はページ数が2ページ以上の場合、連番で保存されます。\n") +
                     "連番で保存した場合、出力するファイルと同じ名前のファイルが既に存在します。\n\n"))
                return false;
        }
        return true;
    }

    DialogContext& m_c;
    JobSettings& m_s;
    PluginParameter m_parameter;
};

} // namespace

// The owner window is not used. Every result other than IDOK is reported as IDCANCEL, so callers
// have two cases to handle.
int runDestinationDialog(DialogContext& context, HWND owner)
{
    (void)owner;
    DestinationDialog d(context);
    return d.DoModal() == IDOK ? IDOK : IDCANCEL;
}

} // namespace kv::vprinter
