/*
 * Runs a modal folder picker whose input and result travel through DirRequestPath and
 * DirRequestCancel. The form keeps two drive lists: a hidden one with every volume, used to work
 * out which drive a path is on, and a visible one offering fixed drives only. Drive changes and
 * double-clicks in the folder list both lead to setFolderPath, which checks the folder, rebuilds
 * the list and refreshes the path label. Only OK writes the globals, so a caller that wants to
 * recognise a cancel has to set DirRequestCancel to a non-zero value before showing the form.
 */
#include "card/frame/frmdir.h"

#include "card/frame/cmndlg.h"
#include "card/frame/formutil.h"
#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "card/frame/strcmn.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace kv::ui::forms;

std::string DirRequestPath;
int16_t DirRequestCancel = 0;

namespace {

// The static is built on first use, and the returned reference lets DirDrive_SetSource replace it
// in place.
std::function<std::vector<DirDrive>()>& driveSource()
{
    static std::function<std::vector<DirDrive>()> source;
    return source;
}

bool under(const std::string& path, const std::string& root)
{
    // The general test below looks for a "/" after the root, which fails for "/" itself: in
    // "/home" the next character is "h".
    if (root == "/")
        return !path.empty() && path[0] == '/';
    // Compares whole path elements: "/mnt/a/x" lies under "/mnt/a", but "/mnt/ab" does not.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// Absolute, "." and ".." resolved, no trailing "/" except for the root itself.
std::string normalFolder(const std::string& path)
{
    // Works on the text without reading the disk: "/a/b/../c/" becomes "/a/c/", and the loop then
    // drops the last slash.
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

int twipsX(int t) { return kv::ui::twipsToPixelsX(t); }
int twipsY(int t) { return kv::ui::twipsToPixelsY(t); }

} // namespace

// The drive functions cast the platform's volume kind straight to int, so the numbers must agree;
// a change on either side stops the build here.
static_assert(kDriveRemovable == int(kv::fileops::VolumeKind::Removable) && kDriveFixed == int(kv::fileops::VolumeKind::Fixed)
              && kDriveRemote == int(kv::fileops::VolumeKind::Remote) && kDriveCdrom == int(kv::fileops::VolumeKind::Optical)
              && kDriveUnknown == int(kv::fileops::VolumeKind::Unknown));

int DirDrive_Type(const std::string& device, const std::string& mountPoint, const std::string& fsType)
{
    return int(kv::fileops::classifyMount(device, mountPoint, fsType));
}

std::vector<DirDrive> DirDrive_List()
{
    if (driveSource())
        return driveSource()();
    std::vector<DirDrive> drives;
    for (const kv::fileops::Volume& v : kv::fileops::volumes())
        drives.push_back({v.mountPoint, int(v.kind)});
    return drives;
}

// A source set here replaces the system's volumes for later listings; an empty function brings the
// real ones back.
void DirDrive_SetSource(std::function<std::vector<DirDrive>()> source)
{
    driveSource() = std::move(source);
}

FrmDir::FrmDir()
    : Form("frmDir"),
      m_lblDir(add<Label>("lblDir")),
      m_lblPathDummy(add<Label>("lblPathDummy")),
      m_lstDir(add<ListBox>("lstDir")),
      m_lblDrive(add<Label>("lblDrive")),
      m_cmbDrive(add<ComboBox>("cmbDrive")),
      m_cmdOK(add<CommandButton>("cmdOK")),
      m_cmdCancel(add<CommandButton>("cmdCancel")),
      m_cmdHelp(add<CommandButton>("cmdHelp")),
      m_cmbDriveDummy(add<ComboBox>("cmbDriveDummy")),
      m_lblPath(add<Label>("lblPath"))
{
    setCaption("ﾌｫﾙﾀﾞ指定");
    setFixedDialog(true);
    // Its size only: the dialog stands centred over the window that opened it.
    setClientSize(twipsX(5280), twipsY(4320));

    m_lblDir.setCaption("ﾌｫﾙﾀﾞ(&D)：　");
    m_lblDir.move(twipsX(120), twipsY(60), twipsX(3672), twipsY(225));
    m_lblPathDummy.move(twipsX(120), twipsY(300), twipsX(3672), twipsY(270));
    if (auto* l = qobject_cast<QLabel*>(m_lblPathDummy.widget()))
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_lstDir.move(twipsX(120), twipsY(600), twipsX(3672), twipsY(2880));
    m_lblDrive.setCaption("ﾄﾞﾗｲﾌﾞ(&V)：　");
    m_lblDrive.move(twipsX(120), twipsY(3570), twipsX(1080), twipsY(225));
    m_cmbDrive.move(twipsX(1200), twipsY(3525), twipsX(2592), twipsY(315));
    m_cmdOK.setCaption("OK");
    m_cmdOK.setDefault(true);
    m_cmdOK.move(twipsX(3960), twipsY(600), twipsX(1140), twipsY(375));
    m_cmdCancel.setCaption("ｷｬﾝｾﾙ");
    m_cmdCancel.move(twipsX(3960), twipsY(1080), twipsX(1140), twipsY(375));
    m_cmdHelp.setCaption("ﾍﾙﾌﾟ(&H)");
    m_cmdHelp.move(twipsX(3960), twipsY(1560), twipsX(1140), twipsY(375));
    m_cmdHelp.setVisible(false);
    // Hidden but in use: this combo holds the roots that driveOf compares against.
    m_cmbDriveDummy.setVisible(false);
    m_lblPath.setVisible(false);

    setKeyPreview(true);
    // Escape acts as a click on Cancel, and clearing the key code marks the key as used up.
    on.keyDown = [this](Form&, int& keyCode, int shift) {
        kpcard::swallowF1(keyCode, shift);
        if (keyCode == kpcard::kKeyEscape && shift == 0) {
            keyCode = 0;
            m_cmdCancel.fireClick();
        }
    };
    on.load = [this](Form&) { formLoad(); };
    // Several events may report one selection. That does no harm, because driveChange acts only
    // when the current folder lies on another drive.
    for (auto* handler : {&m_cmbDrive.on.change, &m_cmbDrive.on.click})
        *handler = [this](Control&) { driveChange(); };
    m_cmbDrive.on.gotFocus = [this](Control&) { driveChange(); };
    m_cmbDrive.on.lostFocus = [this](Control&) { driveChange(); };
    // The row number indexes m_items directly, so both must have the same order. Double-clicking
    // the current folder does nothing, which avoids a needless refill.
    m_lstDir.on.dblClick = [this](Control&) {
        int i = m_lstDir.listIndex();
        if (i >= 0 && i < int(m_items.size()) && m_items[size_t(i)] != m_path)
            (void)setFolderPath(m_items[size_t(i)]);
    };
    m_cmdOK.on.click = [this](Control&) {
        DirRequestCancel = 0;
        DirRequestPath = std::string(kv::text::rtrim(m_fullPath));
        unload();
    };
    // Cancel leaves both globals exactly as the caller set them.
    m_cmdCancel.on.click = [this](Control&) { unload(); };
    m_cmdHelp.on.click = [](Control&) {
        KvCmnDlg help;
        help.HelpFile = std::string(kv::text::trim(HelpFilePath));
        help.HelpCommand = 1;
        help.HelpContext = 0;
        help.ShowHelp();
    };
}

// Gives the root of the drive holding path, or an empty string when the path is not absolute or no
// listed drive contains it. It reads the hidden combo, so that must be filled first.
std::string FrmDir::driveOf(const std::string& path) const
{
    if (path.empty() || path[0] != '/')
        return {};
    // Spellings of one folder (links, "..", a trailing "/") belong to the same drive.
    std::error_code ec;
    // Resolves links in the part that exists and normalises the rest as text, so a folder that is
    // gone can still be matched to a drive.
    std::string canonical = fs::weakly_canonical(path, ec).string();
    if (ec)
        canonical = normalFolder(path);
    std::string best;
    for (int i = 0; i < m_cmbDriveDummy.listCount(); ++i) {
        std::string root = m_cmbDriveDummy.list(i);
        // The longest root wins: "/mnt/usb/x" lies under both "/" and "/mnt/usb", and the second
        // is its drive.
        if (under(canonical, root) && root.size() > best.size())
            best = root;
    }
    return best;
}

// Picks the folder to open when a drive is selected: the home folder if it exists on that drive,
// otherwise the root. With HOME "/home/u" and drives "/" and "/mnt/usb", "/" opens "/home/u" and
// "/mnt/usb" opens its root.
std::string FrmDir::currentFolderOf(const std::string& root) const
{
    const char* home = std::getenv("HOME");
    if (home && *home && driveOf(home) == root) {
        std::error_code ec;
        if (fs::is_directory(home, ec))
            return normalFolder(home);
    }
    return root;
}

void FrmDir::formLoad()
{
    try {
        std::vector<DirDrive> drives = DirDrive_List();
        // Every volume goes in before driveOf is first called, removable and remote ones included;
        // otherwise a path on a stick would be credited to "/".
        for (const DirDrive& d : drives)
            m_cmbDriveDummy.addItem(normalFolder(d.root));
        const std::string head = driveOf(DirRequestPath);
        int match = -1;
        for (const DirDrive& d : drives) {
            if (d.type != kDriveFixed)
                continue;
            std::string root = normalFolder(d.root);
            m_cmbDrive.addItem(root);
            // The entry was just added, so its index is the count minus one; the first match is
            // kept.
            if (match < 0 && !head.empty() && root == head)
                match = m_cmbDrive.listCount() - 1;
        }
        // Reached when the requested path is empty, relative or on a drive that is not fixed; the
        // first fixed drive is opened instead.
        if (match < 0) {
            if (m_cmbDrive.listCount() > 0) {
                m_cmbDrive.setListIndex(0);
                driveChange();
            }
        } else {
            m_cmbDrive.setListIndex(match);
            // The drive can match although the folder itself no longer exists; the throw goes to
            // the catch below and skips the final label update.
            if (!setFolderPath(DirRequestPath))
                throw kpcard::RuntimeError(kpcard::kErrPathNotFound, "path not found");
        }
        m_fullPath = m_path;
        m_lblPath.setCaption(m_fullPath);
        lblPathChange();
    } catch (const std::exception&) {
        // The form shows what was set so far; the user can still pick a folder or cancel.
    }
}

void FrmDir::driveChange()
{
    int i = m_cmbDrive.listIndex();
    if (i < 0)
        return;
    std::string root = m_cmbDrive.list(i);
    // A folder already on the chosen drive is kept, so merely moving the focus does not throw away
    // the user's place. At first m_path is empty and has no drive, so a folder is set.
    if (driveOf(m_path) != root)
        (void)setFolderPath(currentFolderOf(root));
}

// On false, m_path, the list and the label are unchanged, so a folder that has vanished leaves the
// previous one in place.
bool FrmDir::setFolderPath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::string p = normalFolder(path);
    std::error_code ec;
    if (!fs::is_directory(p, ec))
        return false;
    m_path = p;
    fillFolderList();
    // The folder list's Change.
    m_fullPath = m_path;
    m_lblPath.setCaption(m_fullPath);
    lblPathChange();
    return true;
}

// Lists the folders from the root down to the current one, then its subfolders, indenting two
// spaces per level. For "/a/b" the rows are "/", "a" and "b" at depths 0, 1 and 2, with subfolders
// at depth 3. m_items must gain one full path for each text, since the double-click relies on
// matching positions.
void FrmDir::fillFolderList()
{
    m_items.clear();
    std::vector<std::string> texts;
    fs::path p(m_path);
    std::vector<fs::path> chain;
    for (fs::path a = p; !a.empty(); a = a.parent_path()) {
        chain.insert(chain.begin(), a);
        // The parent of "/" is "/" again, so without this break the loop would not end.
        if (a == a.parent_path())
            break;
    }
    int depth = 0;
    for (const fs::path& a : chain) {
        m_items.push_back(a.string());
        texts.push_back(std::string(size_t(depth) * 2, ' ') + (a == a.root_path() ? a.string() : a.filename().string()));
        ++depth;
    }
    std::vector<std::string> subs;
    std::error_code ec;
    // The error code form keeps an unreadable folder from throwing; the list then shows the chain
    // and whatever subfolders were read.
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code dirEc;
        if (!name.empty() && name[0] != '.' && it->is_directory(dirEc))
            subs.push_back(name);
    }
    // Directory iteration has no promised order, so the names are sorted, by byte value.
    std::sort(subs.begin(), subs.end());
    for (const std::string& name : subs) {
        m_items.push_back((p / name).string());
        texts.push_back(std::string(size_t(depth) * 2, ' ') + name);
    }
    m_lstDir.clear();
    for (const std::string& t : texts)
        m_lstDir.addItem(t);
    // Selects the current folder, the last row of the chain: row 2 for "/a/b".
    m_lstDir.setListIndex(int(chain.size()) - 1);
}

void FrmDir::lblPathChange()
{
    QFontMetrics metrics(m_lblPathDummy.widget()->font());
    int limit = m_lblPathDummy.width();
    // Only the visible text is shortened, measured in pixels with the label's own font; m_fullPath
    // keeps the whole path for OK.
    m_lblPathDummy.setCaption(StrCmn_PathEllipsis(m_fullPath, limit, [&](const std::string& s) {
        return metrics.horizontalAdvance(QString::fromStdString(s));
    }));
}

// The form is gone when this returns, so the outcome has to be read from the two globals.
void FrmDir_ShowModal()
{
    FrmDir form;
    form.showModal();
}
