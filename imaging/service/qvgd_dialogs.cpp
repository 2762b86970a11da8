// The service's dialogs (commands 6, 7, 15, 16, the progress window) and the remembered settings.
#include "imaging/service/qvgd_dialogs.h"

#include "imaging/service/qvgd_p.h"

#include "companions/Z7ADERUR/z7aderur.h"
#include "platform/com/module.h"
#include "platform/memory/memory.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace kv::qvgd {

namespace fs = std::filesystem;
using kv::registry::Hive;
using namespace kv::ui::mfc;

namespace {

// Runs modal dialogs over working copies: an entry point seeds them from the caller's record, the
// session's format tables and the remembered settings, and copies the result back once a dialog is
// accepted. The open dialog and the format dialog list rows of table A, while the save dialog, the
// direct compression dialog and the stored compression codes use table B. Compression choices are
// made by the format's plug-in, reached through callPlugin. loadRememberedSettings needs the
// tables filled first, because it lays stored values over them. The progress calls share one
// modeless window and do nothing while none is open.
std::string g_suiteKey = kZuvSuiteKey;
// One copy for the process. loadRememberedSettings fills it, selectFile updates the load half and
// selectSave the save half, each after its dialog was accepted.
RememberedSettings g_remembered;

// The sample, digits, start and increment ids are the same in dialogs 101 and 103, which is what
// lets SerialFields drive both. The parameter, serial and help ids are likewise reused across
// templates.
constexpr int kIdSample = 1007, kIdDigits = 1008, kIdStart = 1009, kIdIncrement = 1010, kIdSerial = 1011,
              kIdFormat = 1000, kIdParam = 1001, kIdHelp = 1014, kIdSerialButton = 1006, kIdPlaceholder = 1119,
              kIdProgressGroup = 1021, kIdProgressFile = 1019, kIdProgressPage = 1020;
constexpr int kHelpSave = 1, kHelpFormat = 3, kHelpSerial = 2;

// Reads a fixed-size CP932 field. strnlen stops at the field's end, so a field filled to its last
// byte needs no terminator. When the conversion fails the raw bytes are returned instead of an
// empty text.
std::string text(const char* cp932, std::size_t size)
{
    const std::string raw(cp932, strnlen(cp932, size));
    auto utf8 = kv::text::fromCp932(raw);
    return utf8 ? utf8.value() : raw;
}
std::string description(const IMG_FORMATDESC& d) { return text(d.description, sizeof d.description); }
// The index is not checked here: callers either pass 0 or keep it below both extensionCount and
// 10.
std::string extensionOf(const IMG_FORMATDESC& d, int i) { return text(d.extensions[i], sizeof d.extensions[i]); }

// "desc|*.a;*.b" for one row of a format table.
std::string filterPair(const IMG_FORMATDESC& d)
{
    std::string patterns;
    // The cap of 10 holds whatever count the plug-in reported. A row with extensions tif and tiff
    // yields "*.tif;*.tiff" after the bar; a row without extensions yields an empty pattern.
    for (int e = 0; e < d.extensionCount && e < 10; ++e) {
        if (!patterns.empty())
            patterns += ';';
        patterns += "*." + extensionOf(d, e);
    }
    return description(d) + "|" + patterns;
}

// Counts digits without the sign: 0 gives 1, 120 goes 120, 12, 1 and gives 3, and -45 gives 2. The
// 64-bit parameter lets the smallest int be negated without overflow.
int decimalDigits(int64_t v)
{
    int n = 1;
    for (v = v < 0 ? -v : v; v >= 10; v /= 10)
        ++n;
    return n;
}

// ---- registry ------------------------------------------------------------------------------------

std::string envKey() { return serviceKey() + "\\env"; }
// One subkey per format id; its values are named "0" to "15" after the index of the compression
// code.
std::string parameterKey(int formatId) { return serviceKey() + "\\parameter\\" + std::to_string(formatId); }

// Leaves out unchanged when the value can't be read, so whatever the caller put there beforehand
// acts as the default. Negative numbers survive the trip through an unsigned DWORD, since writing
// and reading cast in opposite directions.
void readInt(const std::string& key, const char* name, int32_t& out)
{
    if (auto v = kv::registry::readDword(Hive::CurrentUser, key, name))
        out = int32_t(v.value());
}

// Stores table B's compression codes and the save half of the remembered settings. LoadID and
// LoadFolder are not covered; selectFile writes those itself. Write errors are ignored, so a
// failing registry doesn't fail the save dialog.
void writeSettings(const Session& s)
{
    for (int r = 0; r < s.formatCount; ++r) {
        const IMG_FORMATDESC& d = s.tableB[r];
        const std::string key = parameterKey(d.formatId);
        // Only what changed is written: every write is a synced rewrite of the hive file, and a
        // save dialog would otherwise cost sixteen of them per format.
        for (int i = 0; i < 16; ++i) {
            const uint32_t value = uint32_t(d.compression[i]);
            const auto stored = kv::registry::readDword(Hive::CurrentUser, key, std::to_string(i));
            // A missing value counts as changed, so the first save creates all sixteen.
            if (!stored || *stored != value)
                (void)kv::registry::writeDword(Hive::CurrentUser, key, std::to_string(i), value);
        }
    }
    const std::string env = envKey();
    const RememberedSettings& m = g_remembered;
    (void)kv::registry::writeDword(Hive::CurrentUser, env, "SaveID", uint32_t(m.saveId));
    (void)kv::registry::writeDword(Hive::CurrentUser, env, "save_seq", uint32_t(m.serial.serial));
    (void)kv::registry::writeDword(Hive::CurrentUser, env, "keta", uint32_t(m.serial.digits));
    (void)kv::registry::writeDword(Hive::CurrentUser, env, "start_num", uint32_t(m.serial.startNumber));
    (void)kv::registry::writeDword(Hive::CurrentUser, env, "increment", uint32_t(m.serial.increment));
    (void)kv::registry::writeString(Hive::CurrentUser, env, "SaveFolder", m.saveFolder);
}

// ---- the plug-in's compression dialog --------------------------------------------------------------

// Plug-in command 3 for `desc` of row `row`; the HTML document row goes to the TIFF plug-in with
// the TIFF row's description, its own codes and dialog kind 1. True when the plug-in took the
// dialog's choice, which is then in `desc`.
bool compressionDialog(const IMG_FORMATDESC* table, int row, IMG_FORMATDESC& desc, HWND owner, int dialogKind)
{
    // The plug-in works on a copy of the descriptor, so a cancelled dialog leaves the caller's
    // codes as they were.
    IMG_COMPPARAM p{};
    p.mode = 2;
    p.desc = desc;
    p.owner = owner;
    p.dialogKind = dialogKind;
    int target = row;
    if (desc.formatId == QVGD_FORMAT_HTML) {
        target = rowOfFormat(QVGD_FORMAT_TIFF);
        // Without a TIFF row there is no plug-in to ask, and the call ends without a dialog.
        if (target < 0)
            return false;
        p.desc = table[target];
        p.desc.compressionCount = desc.compressionCount;
        std::memcpy(p.desc.compression, desc.compression, sizeof desc.compression);
        p.dialogKind = 1;
    }
    if (callPlugin(target, IMG_CMD_GETPARAMETER, &p) != 1)
        return false;
    // Only the count and the codes come back. For the HTML row p.desc holds TIFF's id and
    // description, and copying it whole would turn the HTML row into a TIFF one.
    desc.compressionCount = p.desc.compressionCount;
    std::memcpy(desc.compression, p.desc.compression, sizeof desc.compression);
    return true;
}

// A null handle stands for "no owner" and must not reach FromHandle.
Wnd* ownerWnd(HWND h) { return h ? Wnd::FromHandle(h) : nullptr; }

// ---- serial-number controls shared by dialogs 101 and 103 -----------------------------------------

std::string sampleText(const IMG_SAVEOPTION& o, const std::string& extension)
{
    // With 3 digits, start number 7 and extension tif this gives "(ファイル名)_007.tif". A digit count
    // outside 3 to 10 shows just ".tif". An unsigned int has at most ten digits, so 32 bytes are
    // enough.
    if (o.digits >= 3 && o.digits <= 10) {
        char number[32];
        std::snprintf(number, sizeof number, "%0*u", o.digits, unsigned(o.startNumber));
        return std::string("(ファイル名)_") + number + "." + extension;
    }
    return "." + extension;
}

// The digits combo ("%d 桁", 3 to 9), the two edits and the sample of a dialog.
class SerialFields {
public:
    // Keeps references to the dialog and to its working options, so both must outlive this object.
    // A new digit count goes into the options at once, while start number and increment wait for
    // store().
    SerialFields(Dialog& d, IMG_SAVEOPTION& o) : m_d(d), m_o(o) {}

    void init()
    {
        for (int k = 3; k <= 9; ++k)
            m_d.AddString(kIdDigits, std::to_string(k) + " 桁");
        // The list index is the digit count minus 3, so 5 digits select index 2. A stored count of
        // 10 is valid elsewhere but has no entry: nothing is selected, and the count stays 10
        // until the user picks another.
        m_d.SetCurSel(kIdDigits, m_o.digits >= 3 && m_o.digits <= 9 ? m_o.digits - 3 : -1);
        m_d.SetDlgItemInt(kIdStart, m_o.startNumber);
        m_d.SetDlgItemInt(kIdIncrement, m_o.increment);
        limits();
        // The handlers are attached after the fields are filled. init() doesn't draw the sample,
        // so the owning dialog calls update() once its extension callback is set.
        m_d.on(kIdDigits, CBN_SELCHANGE, [this] {
            if (int sel = m_d.GetCurSel(kIdDigits); sel >= 0)
                m_o.digits = sel + 3;
            limits();
            update();
        });
        m_d.on(kIdStart, EN_CHANGE, [this] { update(); });
    }

    // Reads the edits; the checks of the OK button in the Part's order. 0 when all pass.
    int check(bool htmlSerial)
    {
        bool ok = true;
        // An edit that doesn't parse counts as 0. For the start number that passes as one digit;
        // for the increment it is refused just below.
        m_start = m_d.GetDlgItemInt(kIdStart, &ok);
        if (!ok)
            m_start = 0;
        m_increment = m_d.GetDlgItemInt(kIdIncrement, &ok);
        if (!ok)
            m_increment = 0;
        if (m_increment == 0)
            return QVGD_MSG_INCREMENT_ZERO;
        if (htmlSerial)
            return QVGD_MSG_HTML_SERIAL;
        // With 3 digits the start number may be at most 999; 1000 has four digits and is refused.
        if (decimalDigits(m_start) > m_o.digits)
            return QVGD_MSG_START_TOO_LONG;
        // The increment must have one digit fewer than the number itself: with 3 digits 99 passes
        // and 100 doesn't.
        if (decimalDigits(m_increment) > m_o.digits - 1)
            return QVGD_MSG_INCREMENT_TOO_LONG;
        return 0;
    }
    // Takes the numbers that the last check() read from the edits, so it has to follow a check()
    // that returned 0.
    void store()
    {
        m_o.startNumber = m_start;
        m_o.increment = m_increment;
    }

    // Supplies the extension for the sample without its dot. It is a callback because in dialog
    // 101 the extension follows the selected format; when unset, the sample ends in a bare dot.
    std::function<std::string()> extension;
    void update()
    {
        // Works on a copy so that a half-typed start number shows in the sample without entering
        // the options.
        IMG_SAVEOPTION shown = m_o;
        bool ok = true;
        shown.startNumber = m_d.GetDlgItemInt(kIdStart, &ok);
        m_d.SetDlgItemText(kIdSample, sampleText(shown, extension ? extension() : std::string()));
    }

private:
    // Limits typing to the lengths that check() accepts, and must be called again whenever the
    // digit count changes. check() still tests the values, as the edits may hold text entered
    // under a larger count.
    void limits()
    {
        m_d.LimitText(kIdStart, m_o.digits);
        m_d.LimitText(kIdIncrement, m_o.digits - 1);
    }
    Dialog& m_d;
    IMG_SAVEOPTION& m_o;
    int m_start = 0, m_increment = 0;
};

// Must run before a dialog with one of these template ids is created, so selectFormat, selectSave
// and progressOpen call it first. The flag makes repeated calls free. Items with id -1 are
// captions and frames that the code never addresses.
void registerTemplates()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerTemplate(DlgTemplate(kDialogFormat, "ファイル形式指定",
                                 {
                                     {-1, ItemKind::Static, "保存するファイル形式と連番情報を指定します。"},
                                     {-1, ItemKind::Static, "以下のファイル名で保存が開始されます。"},
                                     {kIdSample, ItemKind::Static, "（ファイル名）_001.tif"},
                                     {kIdSerial, ItemKind::CheckBox, "連番で保存する(&S)"},
                                     {-1, ItemKind::GroupBox, "連番指定"},
                                     {-1, ItemKind::Static, "桁数(&K)"},
                                     {kIdDigits, ItemKind::DropList},
                                     {-1, ItemKind::Static, "開始番号(&N)"},
                                     {kIdStart, ItemKind::Edit, "", kItemNumber},
                                     {-1, ItemKind::Static, "更新量(&A)"},
                                     {kIdIncrement, ItemKind::Edit, "", kItemNumber},
                                     {-1, ItemKind::GroupBox, "ファイル形式"},
                                     {kIdFormat, ItemKind::DropList},
                                     {kIdParam, ItemKind::PushButton, "パラメータ(&P)..."},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ(&H)"},
                                 }));
    registerTemplate(DlgTemplate(kDialogSaveChild, "",
                                 {
                                     {kIdPlaceholder, ItemKind::GroupBox, ""},
                                     {kIdParam, ItemKind::PushButton, "パラメータ(&P)..."},
                                     {kIdSerial, ItemKind::CheckBox, "連番で保存する"},
                                     {kIdSerialButton, ItemKind::PushButton, "連番指定(&C)..."},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ(&H)"},
                                 }));
    // The sample is a read-only edit here and a static text in dialog 101; SerialFields sets both
    // through the same SetDlgItemText call.
    registerTemplate(DlgTemplate(kDialogSerial, "連番指定",
                                 {
                                     {-1, ItemKind::GroupBox, "保存ファイル名"},
                                     {kIdSample, ItemKind::Edit, "", kItemReadOnly},
                                     {-1, ItemKind::GroupBox, "桁数"},
                                     {kIdDigits, ItemKind::DropList},
                                     {-1, ItemKind::GroupBox, "開始番号"},
                                     {kIdStart, ItemKind::Edit, "", kItemNumber},
                                     {-1, ItemKind::GroupBox, "更新量"},
                                     {kIdIncrement, ItemKind::Edit, "", kItemNumber},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ(&H)"},
                                 }));
    DlgTemplate progress(kDialogProgress, "保存中",
                         {
                             {kIdProgressGroup, ItemKind::GroupBox, "保存ファイル名"},
                             {kIdProgressFile, ItemKind::Static, ""},
                             {kIdProgressPage, ItemKind::Static, "１ページ目保存中"},
                         });
    progress.visible = true; // modeless: on the screen from its creation
    registerTemplate(progress);
}

// ---- dialog 101 ------------------------------------------------------------------------------------

class FormatDialog : public Dialog {
public:
    // desc and options are both input and result. They are written in OnOK alone, so after a
    // cancel the caller's variables still hold what it passed in.
    FormatDialog(Session& s, IMG_FORMATDESC& desc, IMG_SAVEOPTION& options, Wnd* owner)
        : Dialog(kDialogFormat, owner), m_s(s), m_desc(desc), m_options(options), m_work(options), m_serial(*this, m_work)
    {
    }

    BOOL OnInitDialog() override
    {
        for (int r = 0; r < m_s.formatCount; ++r) {
            IMG_FORMATDESC& row = m_s.tableA[r];
            if (!row.canSave)
                continue;
            const int index = AddString(kIdFormat, description(row));
            // Formats that can't save are left out, so list positions and table rows differ. If
            // row 1 of three is skipped, m_rows is {0, 2} and list position 1 means row 2.
            m_rows.push_back(r);
            if (row.formatId == m_desc.formatId) {
                SetCurSel(kIdFormat, index);
                // The caller's codes replace those of the table row, so that the parameter dialog
                // starts from them and OnOK returns them if they are not edited.
                if (m_desc.compressionCount > 0) {
                    row.compressionCount = m_desc.compressionCount;
                    std::memcpy(row.compression, m_desc.compression, sizeof row.compression);
                }
            }
        }
        CheckDlgButton(kIdSerial, m_work.serial ? BST_CHECKED : BST_UNCHECKED);
        // Has to be set before the first formatChanged() below, which draws the sample with it.
        m_serial.extension = [this] {
            const int r = selectedRow();
            return r < 0 ? std::string() : extensionOf(m_s.tableA[r], 0);
        };
        m_serial.init();
        on(kIdFormat, CBN_SELCHANGE, [this] { formatChanged(); });
        // The plug-in's choice goes straight into the table row, from which OnOK later takes the
        // whole descriptor.
        onClicked(kIdParam, [this] {
            const int r = selectedRow();
            if (r >= 0)
                compressionDialog(m_s.tableA, r, m_s.tableA[r], GetSafeHwnd(), 0);
        });
        onClicked(kIdHelp, [] { kv::ui::showHelp(helpFile(), HELP_CONTEXT, kHelpFormat); });
        // Sets the parameter button's state and draws the first sample for the preselected format.
        formatChanged();
        return TRUE;
    }

    void OnOK() override
    {
        const int r = selectedRow();
        const bool serial = IsDlgButtonChecked(kIdSerial) == BST_CHECKED;
        const bool html = r >= 0 && m_s.tableA[r].formatId == QVGD_FORMAT_HTML;
        // Serial numbering is refused for HTML documents. Returning without EndDialog keeps the
        // dialog open after the message, so the user can correct the entry.
        if (const int code = m_serial.check(html && serial)) {
            showMessage(code, MB_OK);
            return;
        }
        m_serial.store();
        m_work.serial = serial ? 1 : 0;
        // With no format selected the descriptor keeps the value it came with, while the serial
        // options are still taken over.
        if (r >= 0)
            m_desc = m_s.tableA[r];
        m_options = m_work;
        EndDialog(IDOK);
    }

private:
    // Translates the list position into a row of table A, or -1 when nothing is selected.
    int selectedRow() const
    {
        const int sel = GetCurSel(kIdFormat);
        return sel >= 0 && sel < int(m_rows.size()) ? m_rows[std::size_t(sel)] : -1;
    }
    // A format without compression codes has nothing to set, so its parameter button is disabled.
    // The sample is redrawn because the extension changes with the format.
    void formatChanged()
    {
        const int r = selectedRow();
        EnableItem(kIdParam, r >= 0 && m_s.tableA[r].compressionCount > 0);
        m_serial.update();
    }

    Session& m_s;
    IMG_FORMATDESC& m_desc;
    IMG_SAVEOPTION& m_options;
    // Collects the edits, including the digit count that SerialFields changes immediately, until
    // OnOK copies it to m_options.
    IMG_SAVEOPTION m_work;
    SerialFields m_serial;
    std::vector<int> m_rows;
};

// ---- dialog 103 ------------------------------------------------------------------------------------

class SerialDialog : public Dialog {
public:
    // The extension is fixed for the dialog's lifetime, as the format can't be changed from here.
    SerialDialog(IMG_SAVEOPTION& options, std::string extension, Wnd* owner)
        : Dialog(kDialogSerial, owner), m_options(options), m_work(options), m_serial(*this, m_work),
          m_extension(std::move(extension))
    {
    }
    BOOL OnInitDialog() override
    {
        m_serial.extension = [this] { return m_extension; };
        m_serial.init();
        m_serial.update();
        onClicked(kIdHelp, [] { kv::ui::showHelp(helpFile(), HELP_CONTEXT, kHelpSerial); });
        return TRUE;
    }
    void OnOK() override
    {
        if (const int code = m_serial.check(false)) {
            showMessage(code, MB_OK);
            return;
        }
        m_serial.store();
        // Copies the three number fields and not the whole struct, so the caller's serial flag is
        // outside this dialog's reach.
        m_options.digits = m_work.digits;
        m_options.startNumber = m_work.startNumber;
        m_options.increment = m_work.increment;
        EndDialog(IDOK);
    }

private:
    IMG_SAVEOPTION& m_options;
    IMG_SAVEOPTION m_work;
    SerialFields m_serial;
    std::string m_extension;
};

// ---- the save dialog's child template and hook -----------------------------------------------------

struct SaveState {
    Session* s = nullptr;
    std::vector<int> rows; // table B row of each filter
    // The filter index counts from 1, as in the file dialog: filter 1 is rows[0].
    int filter = 1;
    std::unique_ptr<Dialog> child;
    // Gives -1 for an index outside the list, which callers take as "no format".
    int row() const { return filter >= 1 && filter <= int(rows.size()) ? rows[std::size_t(filter - 1)] : -1; }
};

// Enables the child's items for the row of the current filter (the hook's start and filter change).
void hookUpdate(SaveState& st)
{
    // The filter can change before the child exists or when its creation failed; there are no
    // items to update then.
    Dialog* c = st.child.get();
    if (!c || !c->created())
        return;
    Session& s = *st.s;
    const int r = st.row();
    const IMG_FORMATDESC* row = r >= 0 ? &s.tableB[r] : nullptr;
    c->EnableItem(kIdParam, row && row->compressionCount > 0);
    // A single page needs no numbering, and HTML doesn't allow it, so the box is cleared and both
    // serial items are disabled.
    if (s.save.pageCount == 1 || (row && row->formatId == QVGD_FORMAT_HTML)) {
        c->CheckDlgButton(kIdSerial, BST_UNCHECKED);
        c->EnableItem(kIdSerial, false);
        c->EnableItem(kIdSerialButton, false);
        return;
    }
    c->EnableItem(kIdSerialButton, true);
    if (row && row->documentFlag) {
        // The box is set back from options.serial, which this function reads but doesn't write.
        // The states forced in the other branches reach the options when the accept hook reads the
        // box.
        c->CheckDlgButton(kIdSerial, s.save.options.serial ? BST_CHECKED : BST_UNCHECKED);
        c->EnableItem(kIdSerial, true);
    } else {
        // Several pages in a format of one page per file need several files.
        c->CheckDlgButton(kIdSerial, BST_CHECKED);
        c->EnableItem(kIdSerial, false);
    }
}

// The handlers capture st by reference, so the child must not outlive it; selectSave resets the
// child while its state is still in scope.
void buildChild(SaveState& st, QWidget* container)
{
    st.child = std::make_unique<Dialog>(kDialogSaveChild);
    Dialog& c = *st.child;
    c.onClicked(kIdParam, [&st] {
        const int r = st.row();
        if (r >= 0)
            compressionDialog(st.s->tableB, r, st.s->tableB[r], st.child->GetSafeHwnd(), 0);
    });
    c.onClicked(kIdSerialButton, [&st] {
        const int r = st.row();
        // The serial dialog edits a copy, which replaces the session's options on OK and is
        // dropped on cancel.
        IMG_SAVEOPTION copy = st.s->save.options;
        SerialDialog d(copy, r >= 0 ? extensionOf(st.s->tableB[r], 0) : std::string(), st.child.get());
        if (d.DoModal() == IDOK)
            st.s->save.options = copy;
    });
    c.onClicked(kIdSerial, [&st] { st.s->save.options.serial = st.child->IsDlgButtonChecked(kIdSerial) == BST_CHECKED; });
    c.onClicked(kIdHelp, [] { kv::ui::showHelp(helpFile(), HELP_CONTEXT, kHelpSave); });
    // hookUpdate ignores a child that isn't created yet, so the first update has to come after
    // CreateChild.
    if (c.CreateChild(container))
        hookUpdate(st);
}

// The list is one global memory block of 260-byte slots, entry i starting at i * 260, so entry 2
// is at byte 520. Names are compared as whole strings without regard to case. A missing list, or
// one that can't be locked, counts as no match.
bool protectedName(const IMG_SAVEFILE& rec, const std::string& name)
{
    if (!rec.protectedNames)
        return false;
    const auto* list = static_cast<const char*>(GlobalLock(rec.protectedNames));
    if (!list)
        return false;
    bool hit = false;
    for (int i = 0; i < rec.protectedCount && !hit; ++i) {
        const std::string p(list + std::size_t(i) * 260, strnlen(list + std::size_t(i) * 260, 260));
        hit = strcasecmp(p.c_str(), name.c_str()) == 0;
    }
    // The loop ends through its condition and not by a return, so each successful lock is matched
    // by this unlock.
    GlobalUnlock(rec.protectedNames);
    return hit;
}

// "/a/b.tif" gives "/a"; a bare file name gives an empty string.
std::string folderOf(const std::string& path)
{
    const fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string();
}

// Clears the field first and copies at most 259 bytes, so the last byte remains the terminator.
// Longer values are cut; callers that must not lose part of a path check its length beforehand.
void copyField(char (&field)[260], const std::string& value)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, value.data(), std::min<std::size_t>(value.size(), 259));
}

// ---- the progress window ---------------------------------------------------------------------------

std::unique_ptr<Dialog> g_progress;

} // namespace

// Hands out the live object: changes take effect at once but reach the registry only through a
// later write.
RememberedSettings& remembered() { return g_remembered; }

// A null or empty key selects the default. Key paths are built anew on each use, so the change
// applies to the next registry access, but settings already loaded are not read again.
void setServiceKey(const char* suiteKey) { g_suiteKey = suiteKey && *suiteKey ? suiteKey : kZuvSuiteKey; }
std::string serviceKey() { return g_suiteKey + "\\qvgd_file"; }

// Finds the module through the address of one of its own functions, which gives the path of this
// library and not that of the host program. An unknown path yields an empty string.
std::string helpFile()
{
    // On Windows the last three characters ("dll") become "hlp"; our module ends in ".so", so
    // the extension is what is replaced.
    fs::path path = kv::com::modulePathOf(reinterpret_cast<const void*>(&QvgdFileEntry));
    return path.empty() ? std::string() : path.replace_extension(".hlp").string();
}

// Values missing from the registry leave the plug-ins' codes in table B and the current remembered
// numbers in place. Numbers that are out of range are replaced, so later code can rely on them.
void loadRememberedSettings(Session& s)
{
    for (int r = 0; r < s.formatCount; ++r) {
        IMG_FORMATDESC& d = s.tableB[r];
        const std::string key = parameterKey(d.formatId);
        for (int i = 0; i < 16; ++i)
            readInt(key, std::to_string(i).c_str(), d.compression[i]);
    }
    RememberedSettings& m = g_remembered;
    const std::string env = envKey();
    readInt(env, "LoadID", m.loadId);
    readInt(env, "SaveID", m.saveId);
    // A value that doesn't exist clears the folder, whereas another read error keeps the previous
    // one.
    auto folder = [&](const char* name, std::string& out) {
        auto v = kv::registry::readString(Hive::CurrentUser, env, name);
        if (v)
            out = v.value();
        else if (v.error().code == kv::registry::kNotFound)
            out.clear();
    };
    folder("LoadFolder", m.loadFolder);
    folder("SaveFolder", m.saveFolder);
    readInt(env, "save_seq", m.serial.serial);
    if (m.serial.serial != 0 && m.serial.serial != 1)
        m.serial.serial = 0;
    readInt(env, "keta", m.serial.digits);
    // Ten digits are accepted here although the combo stops at 9; a stored 12 falls back to 3.
    if (m.serial.digits < 3 || m.serial.digits > 10)
        m.serial.digits = 3;
    readInt(env, "start_num", m.serial.startNumber);
    if (m.serial.startNumber <= 0)
        m.serial.startNumber = 1;
    readInt(env, "increment", m.serial.increment);
    if (m.serial.increment <= 0)
        m.serial.increment = 1;
}

// Shows the open dialog and returns the chosen paths in a global memory block. On a cancel the
// caller's record is left untouched.
int selectFile(void* param)
{
    constexpr const char* kLog = "QvgdfSelectFile";
    auto& rec = *static_cast<IMG_SELECTFILE*>(param);
    if (rec.multiSelect != 0 && rec.multiSelect != 1)
        return fail(kLog, 601, QVGD_ERR_PARAM);
    Session& s = current();

    kv::ui::FileDialogRequest req;
    req.mode = kv::ui::FileDialogRequest::Mode::Open;
    req.filter = "全てのファイル|*.*";
    // ids[k - 1] is the format id of filter k. The leading 0 belongs to the "all files" filter, so
    // choosing that returns format id 0.
    std::vector<int> ids{0};
    // A format named by the caller takes precedence over the remembered one.
    const int wanted = rec.formatId ? rec.formatId : g_remembered.loadId;
    req.filterIndex = 1;
    for (int r = 0; r < s.formatCount; ++r) {
        const IMG_FORMATDESC& d = s.tableA[r];
        if (!d.canLoad)
            continue;
        req.filter += "|" + filterPair(d);
        ids.push_back(d.formatId);
        // The size after the push is the filter's index counted from 1: the first loadable format
        // gets 2, behind "all files". Testing for 1 keeps the first match if an id occurs twice.
        if (d.formatId == wanted && req.filterIndex == 1)
            req.filterIndex = int(ids.size());
    }
    const std::string start(rec.folder, strnlen(rec.folder, sizeof rec.folder));
    req.initDir = start.empty() ? g_remembered.loadFolder : start;
    req.multiSelect = rec.multiSelect == 1;
    req.applyFlags(OFN_HIDEREADONLY | (rec.multiSelect ? OFN_ALLOWMULTISELECT : 0));

    const kv::ui::FileDialogResult res = kv::ui::showFileDialog(req);
    if (!res.accepted || res.paths.empty())
        return store(QVGD_ERR_CANCEL);
    // Checked before the allocation and before the record is changed, so this failure has nothing
    // to undo.
    for (const std::string& p : res.paths)
        if (p.size() > 259) // would not fit the 260-byte slots
            return fail(kLog, 602, QVGD_ERR_PARAM, ENAMETOOLONG);

    const int filter = res.filterIndex >= 1 && res.filterIndex <= int(ids.size()) ? res.filterIndex : 1;
    rec.formatId = ids[std::size_t(filter - 1)];
    g_remembered.loadId = rec.formatId;

    // Every chosen file is returned, however long the list.
    HGLOBAL h = GlobalAlloc(GHND, res.paths.size() * 260);
    if (!h)
        return fail(kLog, 603, QVGD_ERR_MEMORY);
    auto* out = static_cast<char*>(GlobalLock(h));
    if (!out) {
        GlobalFree(h);
        return fail(kLog, 604, QVGD_ERR_LOCK);
    }
    // The slots are copied without a terminator. GHND gave zeroed memory and a path has at most
    // 259 bytes, so a zero byte follows each one.
    for (std::size_t i = 0; i < res.paths.size(); ++i)
        std::memcpy(out + i * 260, res.paths[i].data(), res.paths[i].size());
    GlobalUnlock(h);
    // The handle passes to the caller still allocated; nothing here frees it after this point.
    rec.paths = h;
    rec.fileCount = int32_t(res.paths.size());

    // The folder of the first file stands for the whole selection, both in the record and as the
    // next starting folder.
    const std::string folder = folderOf(res.paths.front());
    copyField(rec.folder, folder);
    g_remembered.loadFolder = folder;
    (void)kv::registry::writeDword(Hive::CurrentUser, envKey(), "LoadID", uint32_t(g_remembered.loadId));
    (void)kv::registry::writeString(Hive::CurrentUser, envKey(), "LoadFolder", folder);
    return 1;
}

// Lets the user pick a format and serial options for the caller's record. The remembered settings
// serve as defaults and are not updated.
int selectFormat(void* param)
{
    auto& rec = *static_cast<IMG_SELECTFORMAT*>(param);
    Session& s = current();
    registerTemplates();
    // Format id 0 means that the caller gave no format, and a digit count of 0 that it gave no
    // options.
    IMG_FORMATDESC desc = rec.desc.formatId ? rec.desc : s.tableB[0];
    IMG_SAVEOPTION options = rec.options.digits ? rec.options : g_remembered.serial;
    FormatDialog dlg(s, desc, options, ownerWnd(rec.hwndOwner ? rec.hwndOwner : s.open.hwndOwner));
    if (dlg.DoModal() == IDOK) {
        rec.desc = desc;
        rec.options = options;
    }
    return 1; // also when cancelled
}

// A name typed without an extension takes the extension of the format chosen in the dialog, not
// the one the dialog added for its first filter: `added` is that one, `chosen` the format's row.
static std::string followChosenExtension(const std::string& path, const std::string& added,
                                         const IMG_FORMATDESC& chosen)
{
    // Example with "bmp" added and a TIFF row listing tif and tiff chosen: "scan.bmp" becomes
    // "scan.tif", while "scan.png" keeps the extension the user typed.
    if (added.empty() || chosen.extensionCount < 1)
        return path;
    const fs::path p(path);
    const std::string ext = p.has_extension() ? p.extension().string().substr(1) : std::string();
    if (strcasecmp(ext.c_str(), added.c_str()) != 0)
        return path;
    // If the chosen format lists the added extension too, the name already fits and stays as it
    // is.
    for (int e = 0; e < chosen.extensionCount && e < 10; ++e)
        if (strcasecmp(extensionOf(chosen, e).c_str(), ext.c_str()) == 0)
            return path; // the chosen format's own extension
    return fs::path(p).replace_extension("." + extensionOf(chosen, 0)).string();
}

// Works in s.save and copies it to rec at the very end, so a cancel or an error leaves the
// caller's record unchanged. The accept hook and the code after the dialog apply the same
// extension rule, so the names checked belong to the path that is returned.
int selectSave(IMG_SAVEFILE& rec)
{
    constexpr const char* kLog = "QvgdfSelectSave";
    if (rec.saveMode < 1 || rec.saveMode > 3 || rec.pageCount < 1)
        return fail(kLog, 1501, QVGD_ERR_PARAM);
    Session& s = current();
    registerTemplates();
    s.save = rec;
    if (!rec.useCallerOptions)
        s.save.options = g_remembered.serial;

    SaveState st;
    st.s = &s;
    kv::ui::FileDialogRequest req;
    req.mode = kv::ui::FileDialogRequest::Mode::Save;
    const std::string path(rec.path, strnlen(rec.path, sizeof rec.path));
    const std::string pathExt = fs::path(path).has_extension() ? fs::path(path).extension().string().substr(1) : "";
    // Both are filter indexes counted from 1, with 0 for "no match".
    int preselect = 0, byExtension = 0;
    for (int r = 0; r < s.formatCount; ++r) {
        IMG_FORMATDESC& d = s.tableB[r];
        if (!d.canSave)
            continue;
        if (!req.filter.empty())
            req.filter += "|";
        req.filter += filterPair(d);
        st.rows.push_back(r);
        const int index = int(st.rows.size());
        // The caller's codes go into the table row, where the parameter button and the final copy
        // into s.save.desc pick them up. The test on preselect lets the first matching row win.
        if (rec.useCallerFormat && d.formatId == rec.desc.formatId && !preselect) {
            preselect = index;
            d.compressionCount = rec.desc.compressionCount;
            std::memcpy(d.compression, rec.desc.compression, sizeof d.compression);
        } else if (!rec.useCallerFormat && d.formatId == g_remembered.saveId && !preselect) {
            preselect = index;
        }
        for (int e = 0; e < d.extensionCount && e < 10 && !byExtension; ++e)
            if (!pathExt.empty() && strcasecmp(extensionOf(d, e).c_str(), pathExt.c_str()) == 0)
                byExtension = index;
    }
    // In this mode the extension of the given path decides, overriding the caller's and the
    // remembered format. Without a matching extension the first filter is used.
    if (rec.saveMode == 3)
        preselect = byExtension;
    st.filter = req.filterIndex = preselect ? preselect : 1;
    // The dialog adds this to a name typed without an extension: that of the filter it opens with.
    if (st.filter >= 1 && st.filter <= int(st.rows.size()))
        req.defaultExt = extensionOf(s.tableB[st.rows[std::size_t(st.filter - 1)]], 0);
    // Kept for the calls of followChosenExtension, which must know the extension of the opening
    // filter even after the user has switched to another.
    const std::string added = req.defaultExt;
    // The name is offered without its extension, leaving that to the dialog and the chosen filter.
    req.fileName = fs::path(path).stem().string();
    req.initDir = rec.saveMode == 3 ? folderOf(path) : g_remembered.saveFolder;
    req.applyFlags(OFN_HIDEREADONLY);
    req.helpFile = helpFile();
    req.extraWidgets = [&st](QWidget* container) { buildChild(st, container); };
    req.filterChanged = [&st](int index) {
        st.filter = index;
        hookUpdate(st);
    };
    req.acceptHook = [&st, &added](const std::vector<std::string>& paths) {
        Session& s = *st.s;
        // Takes the state of the box itself, because hookUpdate may have forced it without a
        // click.
        if (st.child && st.child->created())
            s.save.options.serial = st.child->IsDlgButtonChecked(kIdSerial) == BST_CHECKED ? 1 : 0;
        const int r = st.row();
        if (s.save.protectedCount == 0 || r < 0 || paths.empty())
            return true;
        const std::string path = followChosenExtension(paths.front(), added, s.tableB[r]);
        char target[260] = {};
        std::memcpy(target, path.data(), std::min<std::size_t>(path.size(), 259));
        // Tests the name of every page, since with serial numbers only a later page may hit a
        // protected file. One hit shows the message and refuses the path.
        for (int p = 0; p < s.save.pageCount; ++p) {
            std::string name;
            if (MakeSaveFileName(target, s.tableB[r], s.save.options, p, name) && protectedName(s.save, name)) {
                showMessage(QVGD_MSG_PROTECTED, MB_OK);
                return false;
            }
        }
        return true;
    };

    const kv::ui::FileDialogResult res = kv::ui::showFileDialog(req);
    // The child's handlers refer to st, so it is destroyed here, before any of the returns below.
    st.child.reset();
    if (!res.accepted || res.paths.empty())
        return store(QVGD_ERR_CANCEL);
    if (res.paths.front().size() > 259)
        return fail(kLog, 1502, QVGD_ERR_PARAM, ENAMETOOLONG);
    st.filter = res.filterIndex;
    // An index outside the filter list falls back to the first format that can save; -1 remains if
    // there is none.
    const int r = st.row() >= 0 ? st.row() : st.rows.empty() ? -1 : st.rows.front();
    std::string chosenPath = res.paths.front();
    if (r >= 0 && st.row() >= 0) {
        const std::string followed = followChosenExtension(chosenPath, added, s.tableB[r]);
        // The dialog asked about overwriting the name it made; the one taken is asked about here.
        std::error_code ec;
        // The error_code overload doesn't throw; a failed query counts as "does not exist" and no
        // question is asked. The preselected answer is No.
        if (followed != chosenPath && fs::exists(followed, ec) &&
            kv::ui::messageBox(followed + " は既に存在します。\r上書きしますか?", "名前を付けて保存",
                               MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
            return store(QVGD_ERR_CANCEL);
        chosenPath = followed;
    }
    // Checked again because the new extension can be longer: a 259-byte path ending in .bmp has
    // 260 bytes with .tiff.
    if (chosenPath.size() > 259)
        return fail(kLog, 1502, QVGD_ERR_PARAM, ENAMETOOLONG);
    copyField(s.save.path, chosenPath);
    if (r >= 0) {
        // Takes the row with the codes set through the parameter button.
        s.save.desc = s.tableB[r];
        g_remembered.saveId = s.tableB[r].formatId;
    }
    g_remembered.saveFolder = folderOf(res.paths.front());
    g_remembered.serial = s.save.options;
    // Must come after the assignments to g_remembered, as that is what it stores.
    writeSettings(s);
    rec = s.save;
    return 1;
}

// Opens a format's compression dialog directly, without a format or save dialog around it. The
// format must be one that can save and that has compression codes.
int directParam(void* param)
{
    constexpr const char* kLog = "QvgdfDirectParam";
    auto& rec = *static_cast<IMG_DIRECTPARAM*>(param);
    Session& s = current();
    int row = -1;
    for (int r = 0; r < s.formatCount && row < 0; ++r)
        if (s.tableB[r].canSave && s.tableB[r].formatId == rec.desc.formatId)
            row = r;
    if (row < 0)
        return fail(kLog, 1601, QVGD_ERR_PARAM);
    if (s.tableB[row].compressionCount == 0)
        return fail(kLog, 1602, QVGD_ERR_PARAM);

    // A copy, so the choice made here goes to the caller's record and the session's table keeps
    // its codes.
    IMG_FORMATDESC desc = s.tableB[row];
    // Codes given by the caller replace the table's as the dialog's starting values; a count of 0
    // means that none were given.
    if (rec.desc.compressionCount != 0) {
        desc.compressionCount = rec.desc.compressionCount;
        std::memcpy(desc.compression, rec.desc.compression, sizeof desc.compression);
    }
    IMG_COMPPARAM p{};
    p.mode = 2;
    p.desc = desc;
    p.owner = rec.hwndOwner;
    p.dialogKind = rec.dialogKind;
    int target = row;
    if (desc.formatId == QVGD_FORMAT_HTML) {
        target = rowOfFormat(QVGD_FORMAT_TIFF);
        if (target < 0)
            return fail(kLog, 1603, QVGD_ERR_UNSUPPORTED);
        // As in compressionDialog, HTML borrows the TIFF plug-in with HTML's own codes, but the
        // dialog kind stays the one the caller passed.
        p.desc = s.tableB[target];
        p.desc.compressionCount = desc.compressionCount;
        std::memcpy(p.desc.compression, desc.compression, sizeof desc.compression);
    }
    if (callPlugin(target, IMG_CMD_GETPARAMETER, &p) == 1) {
        // Format id and description are not copied, so an HTML record doesn't become a TIFF one.
        rec.desc.compressionCount = p.desc.compressionCount;
        std::memcpy(rec.desc.compression, p.desc.compression, sizeof p.desc.compression);
    }
    return 1; // also when the plug-in's dialog was cancelled
}

void progressOpen(int pageCount)
{
    // A single page gets no window. g_progress then stays as it was, and with none open the update
    // calls below return at once.
    if (pageCount <= 1)
        return;
    registerTemplates();
    Session* s = &current();
    g_progress = std::make_unique<Dialog>(kDialogProgress, ownerWnd(s->open.hwndOwner));
    // Failing to create the window is not reported; the save goes on without progress display.
    if (!g_progress->Create(ownerWnd(s->open.hwndOwner))) {
        g_progress.reset();
        return;
    }
    // Handles waiting messages so that the window can be drawn before the caller goes on with its
    // work. The two update functions do the same after changing a text.
    PumpWaitingMessages();
}

void progressFile(const std::string& path)
{
    if (g_progress) {
        g_progress->SetDlgItemText(kIdProgressFile, path);
        PumpWaitingMessages();
    }
}

// The page number is shown as passed, so callers count from 1: page 3 gives "3ページ目を保存中".
void progressPage(int page)
{
    if (g_progress) {
        char line[64];
        std::snprintf(line, sizeof line, "%dページ目を保存中", page);
        g_progress->SetDlgItemText(kIdProgressPage, line);
        PumpWaitingMessages();
    }
}

// Destroys the window if there is one; calling it without an open window, or twice, has no effect.
void progressClose() { g_progress.reset(); }

} // namespace kv::qvgd
