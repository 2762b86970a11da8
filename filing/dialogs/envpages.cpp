// The seven pages of the settings dialog.
#include "filing/dialogs/envpages_p.h"
#include "filing/dialogs/settingsio.h"

#include "companions/V7idized/V7idized.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/msgbox.h"

#include <unistd.h>

#include <filesystem>

namespace kv::envset {

using namespace kv::ui::mfc;
using namespace kv::envreg;
namespace fs = std::filesystem;

namespace {

// Loads filing settings into the controls of the property pages and writes them back when a page
// is applied. The simple pages are tables of button ids and stored values run by RadioPage, while
// the ungrouping, operation and work pages have handlers of their own. Opening a page reads each
// number with a fallback for a missing one. Applying reads the controls afresh, and the operation
// and work pages write nothing until their check has passed.
uint32_t readOr(const char* name, uint32_t fallback)
{
    uint32_t v = 0;
    return readDword(filingKey(), name, &v) ? v : fallback;
}

void write(const char* name, uint32_t v) { writeDword(filingKey(), name, v); }

std::string trimmed(const std::string& s) { return std::string(kv::text::trim(s)); }

bool isFolder(const std::string& text)
{
    std::error_code ec;
    const std::string t = trimmed(text);
    return !t.empty() && fs::is_directory(t, ec);
}

// The file name without folder and extension, or nothing when the text has no "/" or no ".".
std::string programName(const std::string& path)
{
    // A dot in front of the last slash belongs to a folder name: /opt/app.2/run gives nothing,
    // while /opt/run.sh gives "run".
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (slash == std::string::npos || dot == std::string::npos || dot < slash)
        return {};
    return path.substr(slash + 1, dot - slash - 1);
}

// A program file's name without folder (and without extension when it has one).
std::string shownProgramName(const std::string& path)
{
    // programName gives nothing for a file without an extension, so the whole last part is shown
    // instead: /usr/bin/edit gives "edit".
    const std::string n = programName(path);
    if (!n.empty())
        return n;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Returns true with the chosen folder in held. On a cancel or a refused drive held keeps its text,
// so callers can ignore the result and put held back into their field.
bool browseFolder(const std::string& title, std::string& held)
{
    kv::ui::FolderRequest request;
    request.title = title;
    request.initialDir = held;
    const kv::ui::FolderResult r = kv::ui::showFolderDialog(request);
    if (!r.accepted || r.path.empty())
        return false;
    // The drive of a path is the mount point it lies under; plugged-in, optical and network
    // drives are not offered for folders the suite keeps files in.
    std::string mount;
    // Fixed also stands when no listed volume contains the path, so such a folder is accepted.
    kv::fileops::VolumeKind kind = kv::fileops::VolumeKind::Fixed;
    for (const auto& v : kv::fileops::volumes()) {
        // The added slash keeps /mnt/a from matching /mnt/ab. The root already ends in a slash,
        // and a second one would match no ordinary path.
        const bool under = r.path == v.mountPoint ||
                           r.path.starts_with(v.mountPoint == "/" ? v.mountPoint : v.mountPoint + "/");
        // The longest mount point wins: /media/usb/x lies under both / and /media/usb, and the
        // second decides the kind, whatever the order of the list.
        if (under && v.mountPoint.size() >= mount.size()) {
            mount = v.mountPoint;
            kind = v.kind;
        }
    }
    if (kind == kv::fileops::VolumeKind::Removable || kind == kv::fileops::VolumeKind::Optical ||
        kind == kv::fileops::VolumeKind::Remote)
        return false;
    held = storedFolder(r.path);
    return true;
}

// ---- Radio pages ---------------------------------------------------------------------------------

RadioPage::RadioPage(int templateId, std::vector<Group> groups) : PropertyPage(templateId), m_groups(std::move(groups))
{
}

// Two fallbacks apply: unreadable when the value cannot be read, outOfRange when it matches no
// choice. A stored THUMBSIZE of 5 matches none of 1, 0 and 2, becomes 0 and checks button 1023.
BOOL RadioPage::OnInitDialog()
{
    PropertyPage::OnInitDialog();
    for (const Group& g : m_groups) {
        uint32_t v = readOr(g.name, g.unreadable);
        bool known = false;
        for (const Choice& c : g.choices)
            known = known || c.value == v;
        if (!known)
            v = g.outOfRange;
        for (const Choice& c : g.choices)
            CheckDlgButton(c.id, c.value == v ? BST_CHECKED : BST_UNCHECKED);
    }
    return TRUE;
}

// With no button checked the group's outOfRange value is returned, so OnApply has a value to write
// for every group.
uint32_t RadioPage::chosen(const Group& g) const
{
    for (const Choice& c : g.choices)
        if (IsDlgButtonChecked(c.id))
            return c.value;
    return g.outOfRange;
}

BOOL RadioPage::OnApply()
{
    for (const Group& g : m_groups)
        write(g.name, chosen(g));
    return TRUE;
}

CEnvBootPage::CEnvBootPage()
    : RadioPage(kTemplateBoot, {{"ExecWindow", {{1094, 0}, {1095, 1}, {1096, 2}}, 0, 1}})
{
}

CEnvGroupPage::CEnvGroupPage() : RadioPage(kTemplateGroup, {{"DDFileFormat", {{1066, 0}, {1067, 1}}, 0, 1}}) {}

// HtmlCnvMode has no choice in this page's table; applying the page sets it to 0 whatever was
// stored.
BOOL CEnvGroupPage::OnApply()
{
    RadioPage::OnApply();
    write("HtmlCnvMode", 0);
    return TRUE;
}

CEnvDisplayPage::CEnvDisplayPage()
    : RadioPage(kTemplateDisplay, {{"THUMBSIZE", {{1022, 1}, {1023, 0}, {1024, 2}}, 0, 0},
                                   {"PageInf", {{1046, 0}, {1047, 1}}, 1, 0},
                                   {"DSPFILEKIND", {{1003, 1}, {1004, 0}}, 0, 1}})
{
}

CEnvScanPage::CEnvScanPage() : RadioPage(kTemplateScan, {{"ScanFolderMode", {{1074, 0}, {1075, 1}}, 0, 0}}) {}

// ---- Ungrouping ----------------------------------------------------------------------------------

namespace {
// entries is the length of the list, so valid stored indexes run from 0 to entries - 1.
struct FormatList {
    int id;
    const char* name;
    int entries;
};
constexpr FormatList kFormatLists[] = {{1017, "BWIMG", 5}, {1031, "16COLORIMG", 3}, {1018, "COLORIMG", 3},
                                       {1019, "TRUECOLOR", 4}};
} // namespace

CEnvUngroupPage::CEnvUngroupPage() : PropertyPage(kTemplateUngroup)
{
    onClicked(1012, [this] { enableLists(false); });
    onClicked(1013, [this] { enableLists(true); });
}

// The format lists are usable only while button 1013, the custom choice, is on.
void CEnvUngroupPage::enableLists(bool enable)
{
    for (const FormatList& l : kFormatLists)
        EnableItem(l.id, enable);
}

BOOL CEnvUngroupPage::OnInitDialog()
{
    PropertyPage::OnInitDialog();
    // Only a stored 1 means custom; a missing value or another number selects 1012.
    const uint32_t custom = readOr("UNGROUPFILETYPE", 0) == 1 ? 1 : 0;
    CheckRadioButton(1012, 1013, custom ? 1013 : 1012);
    GotoDlgCtrl(custom ? 1013 : 1012);
    enableLists(custom == 1);
    for (const FormatList& l : kFormatLists) {
        // The signed conversion lets one range test catch both ends. For BWIMG with 5 entries, 4
        // is kept, while 5 and 0xFFFFFFFF, which becomes -1, select entry 0.
        const int32_t v = int32_t(readOr(l.name, 0));
        SetCurSel(l.id, v < 0 || v >= l.entries ? 0 : v);
    }
    const uint32_t hj = readOr("HjSave", 1);
    CheckRadioButton(1077, 1078, hj == 1 ? 1077 : 1078);
    // FALSE tells the dialog that the focus was already set above and must not be moved to the
    // first control.
    return FALSE;
}

BOOL CEnvUngroupPage::OnApply()
{
    // The four format values are written only in custom mode, so switching it off keeps the
    // earlier choices for the next time. A list without a selection reports a negative index,
    // which is stored as 0.
    const bool custom = IsDlgButtonChecked(1013) == BST_CHECKED;
    write("UNGROUPFILETYPE", custom ? 1 : 0);
    if (custom)
        for (const FormatList& l : kFormatLists)
            write(l.name, uint32_t(std::max(0, GetCurSel(l.id))));
    write("HjSave", IsDlgButtonChecked(1077) ? 1 : 0);
    return TRUE;
}

// ---- Operation -------------------------------------------------------------------------------

CEnvActivePage::CEnvActivePage() : PropertyPage(kTemplateActive)
{
    onClicked(1064, [this] { modeChanged(); });
    onClicked(1065, [this] { modeChanged(); });
    for (int id : {1041, 1042, 1086})
        onClicked(id, [this] { clickChanged(); });
    onClicked(1081, [this] {
        // The field's current text is taken first, so the folder dialog starts at what the user
        // typed and a cancel puts the same folder back.
        m_folder = storedFolder(GetDlgItemText(1079));
        browseFolder("サムネイルファイル格納フォルダ", m_folder);
        SetDlgItemText(1079, m_folder);
        GotoDlgCtrl(1079);
    });
    onClicked(1089, [this] {
        kv::ui::FileDialogRequest request;
        request.title = "指定アプリケーションの選択";
        request.filter = "ｱﾌﾟﾘｹｰｼｮﾝ|*";
        request.fileMustExist = true;
        // A program is accepted only if it is a regular file that the current user may execute.
        request.acceptHook = [](const std::vector<std::string>& paths) {
            std::error_code ec;
            return !paths.empty() && fs::is_regular_file(paths.front(), ec) && ::access(paths.front().c_str(), X_OK) == 0;
        };
        const kv::ui::FileDialogResult r = kv::ui::showFileDialog(request);
        if (!r.accepted)
            return;
        m_program = r.path();
        // The path is set before the name. A change notice from 1088 would fill 1087 through
        // programName, which is empty for a file without an extension, and the next line then puts
        // the full name there.
        SetDlgItemText(1088, m_program);
        SetDlgItemText(1087, shownProgramName(m_program));
    });
    // While the user types, the name stays empty until the path has a slash with a dot after it.
    on(1088, EN_CHANGE, [this] {
        m_program = GetDlgItemText(1088);
        SetDlgItemText(1087, programName(m_program));
    });
}

void CEnvActivePage::showProgramName(const std::string& path) { SetDlgItemText(1087, shownProgramName(path)); }

BOOL CEnvActivePage::OnInitDialog()
{
    PropertyPage::OnInitDialog();
    // Any nonzero value counts as mode 1. Mode 1 belongs to button 1064 and mode 0 to 1065, the
    // reverse of the id order.
    m_mode = readOr("DousaMode", 0) == 0 ? 0 : 1;
    CheckRadioButton(1064, 1065, m_mode == 1 ? 1064 : 1065);
    // This must follow the radio button setup, because modeChanged reads the buttons and not
    // m_mode.
    modeChanged();
    auto folder = readText(filingKey(), "ThumbFolder", 260);
    m_folder = folder && !folder->empty() ? *folder : storedFolder(installFolder() + "Thumb");
    SetDlgItemText(1079, m_folder);
    m_click = readOr("DOUBLECLICK", 0);
    const int id = m_click == 1 ? 1042 : m_click == 2 ? 1086 : 1041;
    // The ids are not consecutive, so each button is set by itself instead of by a
    // CheckRadioButton range.
    for (int r : {1041, 1042, 1086})
        CheckDlgButton(r, r == id ? BST_CHECKED : BST_UNCHECKED);
    m_program = readText(filingKey(), "DoubleUserApp", 260).value_or("");
    if (!m_program.empty()) {
        SetDlgItemText(1088, m_program);
        showProgramName(m_program);
    }
    clickChanged();
    return TRUE;
}

// The folder controls are usable only with 1065 checked, the same mode in which check() demands an
// existing folder.
void CEnvActivePage::modeChanged()
{
    const bool normal = IsDlgButtonChecked(1065) == BST_CHECKED;
    for (int id : {1080, 1079, 1081})
        EnableItem(id, normal);
}

void CEnvActivePage::clickChanged()
{
    const bool user = IsDlgButtonChecked(1086) == BST_CHECKED;
    EnableItem(1088, user);
    EnableItem(1089, user);
    ShowItem(1087, user);
    // An empty path field is filled again from m_program; text already there is left alone.
    if (user && !m_program.empty() && GetDlgItemText(1088).empty()) {
        SetDlgItemText(1088, m_program);
        showProgramName(m_program);
    }
}

void CEnvActivePage::readControls()
{
    m_mode = IsDlgButtonChecked(1064) ? 1 : 0;
    m_click = IsDlgButtonChecked(1042) ? 1 : IsDlgButtonChecked(1086) ? 2 : 0;
    // The text is cut to 259 bytes in code page 932, below the 260 given to writeText. If the cut
    // yields no value, the full text is used.
    m_folder = storedFolder(kv::text::cutToCp932Bytes(GetDlgItemText(1079), 259).value_or(GetDlgItemText(1079)));
    m_program = GetDlgItemText(1088);
}

// Refreshes the members from the controls, then tests only what the chosen modes use: the folder
// in mode 0, the program when m_click is 2. On failure the field at fault gets the focus with its
// text selected.
bool CEnvActivePage::check()
{
    readControls();
    if (m_mode == 0 && !isFolder(m_folder)) {
        zuvDspMessage(4902, 0, nullptr, 0);
        GotoDlgCtrl(1079);
        SetSel(1079, 0, -1);
        return false;
    }
    std::error_code ec;
    if (m_click == 2 && !fs::is_regular_file(m_program, ec)) {
        kv::ui::messageBox("指定アプリケーションの実行ファイルが存在しません。", "動作環境の設定", MB_OK);
        GotoDlgCtrl(1088);
        SetSel(1088, 0, -1);
        return false;
    }
    return true;
}

BOOL CEnvActivePage::OnApply()
{
    if (!check())
        return FALSE;
    write("DousaMode", m_mode);
    // isFolder tested the trimmed text, so the trimmed text is stored. "/home/a/ " passes
    // readControls unchanged because it ends in a space; trimming and a second storedFolder make
    // it "/home/a".
    if (m_mode == 0)
        writeText(filingKey(), "ThumbFolder", storedFolder(trimmed(m_folder)), 260);
    write("DOUBLECLICK", m_click);
    if (m_click == 2)
        writeText(filingKey(), "DoubleUserApp", m_program, 260);
    return TRUE;
}

// ---- Work pane -------------------------------------------------------------------------------

CEnvWorkPage::CEnvWorkPage() : PropertyPage(kTemplateWork)
{
    onClicked(1056, [this] {
        m_folder = storedFolder(GetDlgItemText(1055));
        browseFolder("作業ウィンドウのリンク先フォルダ", m_folder);
        SetDlgItemText(1055, m_folder);
        GotoDlgCtrl(1055);
    });
}

BOOL CEnvWorkPage::OnInitDialog()
{
    PropertyPage::OnInitDialog();
    m_folder = readText(filingKey(), "Pane View Folder", 260).value_or("");
    SetDlgItemText(1055, m_folder);
    if (auto mode = readBinary(filingKey(), "Pane View Mode", 8)) {
        const auto& b = *mode;
        // Both numbers are stored low byte first, so 4, 0, 0, 0 reads as view mode 4. The flags
        // have no control here and are kept only to be written back by OnApply.
        m_viewMode = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        m_viewFlags = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    }
    m_pageInf = readOr("PanePageInf", 0);
    m_fileMode = readOr("WorkFileMode", 1);
    if (m_viewMode == 4) {
        CheckRadioButton(1057, 1059, 1059);
    } else {
        // A view mode other than 0 and 4 has no button, so it is reset together with m_pageInf,
        // and 1057 is checked.
        if (m_viewMode != 0) {
            m_viewMode = 0;
            m_pageInf = 0;
        }
        CheckRadioButton(1057, 1059, m_pageInf == 0 ? 1057 : 1058);
    }
    CheckRadioButton(1060, 1061, m_fileMode ? 1060 : 1061);
    return TRUE;
}

void CEnvWorkPage::readControls()
{
    m_folder = storedFolder(trimmed(GetDlgItemText(1055)));
    if (IsDlgButtonChecked(1057)) {
        m_viewMode = 0;
        m_pageInf = 0;
    } else if (IsDlgButtonChecked(1058)) {
        m_viewMode = 0;
        m_pageInf = 1;
    } else if (IsDlgButtonChecked(1059)) {
        // m_pageInf is left alone here, so its earlier value is still written with view mode 4.
        m_viewMode = 4;
    }
    m_fileMode = IsDlgButtonChecked(1060) ? 1 : 0;
}

bool CEnvWorkPage::check()
{
    readControls();
    // Unlike the thumbnail folder, this folder is required whatever the other choices are.
    if (!isFolder(m_folder)) {
        zuvDspMessage(4901, 0, nullptr, 0);
        GotoDlgCtrl(1055);
        SetSel(1055, 0, -1);
        return false;
    }
    return true;
}

BOOL CEnvWorkPage::OnApply()
{
    if (!check())
        return FALSE;
    uint8_t b[8];
    for (int i = 0; i < 4; ++i) {
        // Shifting fixes the byte order that OnInitDialog expects on any machine: mode 4 gives 4,
        // 0, 0, 0 in the first half, and the flags fill the second.
        b[i] = uint8_t(m_viewMode >> (8 * i));
        b[4 + i] = uint8_t(m_viewFlags >> (8 * i));
    }
    writeBinary(filingKey(), "Pane View Mode", b, sizeof b);
    write("PanePageInf", m_pageInf);
    write("WorkFileMode", m_fileMode);
    writeText(filingKey(), "Pane View Folder", m_folder, 260);
    return TRUE;
}

} // namespace kv::envset
