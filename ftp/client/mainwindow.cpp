/*
 * Builds the client's window and carries a saved host from its line in the host file to a
 * connected session shown as a folder tree and a file list. The start, the connect button and the
 * host dialog lead to connectCommon, which checks the settings and logs in, then to initPathDsp,
 * which finds the start folder, and to listFolder, which fills the tree and list. These steps
 * share m_cur, the host in use, and m_hostNode, its tree node. The tree's selection marks where
 * new folders are added, so a host node has to be selected before connecting. The m_ftp callbacks
 * keep the status bar, log and commands in step, and the disconnect callback empties what the
 * session had shown.
 */
#include "ftp/client/mainwindow.h"

#include "ftp/client/linkentries.h"
#include "ftp/client/starftp.h"
#include "ftp/client/transferwindows.h"

#include "ftp/client/batch.h"
#include "ftp/client/dialogs.h"
#include "ftp/shellfolder/tlsprompt.h"
#include "platform/ftp/trust.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/memo.h"
#include "platform/ui/forms/pagecontrol.h"
#include "platform/ui/forms/splitter.h"
#include "platform/ui/forms/trayicon.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cctype>
#include <fstream>

namespace qvftp {
namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace {

// The image also serves as a node's kind: takeSelectedHost tests for this value to tell a host
// from a folder.
constexpr int kHostImage = 0;
constexpr int kFolderImage = 1;

// Host names are matched without regard to ASCII case, so "Host1" finds "HOST1". The cast matters
// because std::tolower is undefined for negative values, and the bytes of Japanese text in UTF-8
// are negative where char is signed.
bool mwSameName(const std::string& a, const std::string& b)
{
    // The size test comes first because this form of std::equal takes no end for b and would read
    // past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void mwInfo(const std::string& text)
{
    kv::ui::messageBox(text, "情報", MB_OK | MB_ICONINFORMATION);
}

// "/a/b/c" -> {"a", "b", "c"}
std::vector<std::string> mwParts(const std::string& path)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos)
            next = path.size();
        // Empty parts are skipped, so "//a//b/" gives "a" and "b", and "/" gives an empty vector.
        if (next > at)
            out.push_back(path.substr(at, next - at));
        // After the last part next equals path.size(), so at moves one past it and the loop ends.
        at = next + 1;
    }
    return out;
}

} // namespace

// Looks for the window that build announces at its end, under either caption, because the two
// modes have different titles. Ask before this process builds its own MainWindow, which announces
// itself under the same names.
bool isSecondInstance()
{
    return kv::ipc::findWindow("TMainForm", kMainCaption) != 0 || kv::ipc::findWindow("TMainForm", kMainCaptionFull) != 0;
}

MainWindow::MainWindow(ClientSettings& settings, fs::path home, bool fullMode, int startState, bool secondInstance)
    : m_settings(settings), m_home(std::move(home)), m_full(fullMode), m_state(startState), m_second(secondInstance)
{
    // The registration starts that remember their own hosts connect with a copy, so that the
    // [Hst] host the close writes stays the interactive one.
    const bool ownHost = m_settings.memDialog == 1 && (m_state == kRegisterTypes || m_state == kRegisterTypesCodes ||
                                                       m_state == kRegisterMail);
    // The copy is made in all cases, but m_cur points to it only for the starts named above. Later
    // code works through m_cur and needs no test of which one it has.
    m_ownHost = m_settings.hst;
    m_cur = ownHost ? &m_ownHost : &m_settings.hst;
    // Just the name and line number are taken over here; formActivate fills in the address, login
    // and other fields from the same slot.
    if (m_settings.memDialog == 1 && (m_state == kRegisterTypes || m_state == kRegisterTypesCodes) &&
        !m_settings.image.name.empty()) {
        m_cur->name = m_settings.image.name;
        m_cur->number = m_settings.image.number;
    } else if (m_settings.memDialog == 1 && m_state == kRegisterMail && !m_settings.mail.name.empty()) {
        m_cur->name = m_settings.mail.name;
        m_cur->number = m_settings.mail.number;
    }
    // With the error code, a link that cannot be read leaves programFile empty instead of
    // throwing.
    std::error_code ec;
    programFile = fs::read_symlink("/proc/self/exe", ec);
    openLocal = [](const std::string& path) { (void)kv::process::openWithDesktop(path); };
    // The controls must exist before the callbacks below are set, since these write to the status
    // bar, path label, tree and list without a null check.
    build();
    // Window events are handled whenever m_ftp calls this, so other handlers of this window can
    // run in the middle of a call into m_ftp.
    m_ftp.pump = [] { fm::doEvents(); };
    m_ftp.OnConnect = [this] {
        setStatus(0, "接続先: " + m_ftp.Host);
        // The hint is state as well as text: connectBtnClick compares it with this very string to
        // choose between connecting and disconnecting. Change both places together.
        m_connectHint = "切断";
    };
    m_ftp.OnConnectionFailed = [this] {
        setStatus(0, "接続失敗");
        m_connectHint = "接続";
    };
    m_ftp.OnStatus = [this](const std::string& text) {
        std::string line = text;
        // Trailing white space, which includes the CR and LF of a server reply, is cut so that the
        // log gets no blank lines from it.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        log(line);
    };
    // This just records the cause; connectCommon clears the flag before Connect and reads it
    // afterwards to choose the status text.
    m_ftp.OnInvalidHost = [this](bool&) { m_invalidHost = true; };
    m_ftp.OnPacketRecvd = [this](std::uint64_t bytes, std::uint64_t total) {
        if (!m_progress)
            return;
        // A total of 0 means that the size was not given, so the size expected by the caller
        // stands in for it.
        m_progressView.packet(bytes, total ? total : m_expectedBytes);
        m_progress->refresh();
    };
    m_ftp.OnDisconnect = [this] {
        setStatus(0, "切断");
        setStatus(1, "");
        m_connectHint = "接続";
        m_path->setCaption("パス:");
        m_listed = false;
        m_keepAlive.stop();
        if (m_hostNode) {
            // The first child is asked for afresh on each pass, because the node just removed can
            // no longer be used to reach its sibling.
            while (fm::Node* child = m_hostNode->child())
                m_tree->remove(child);
            // A removed folder node that was selected leaves the selection on its host, as the
            // tree control does: the next connection builds the folders under that node.
            if (!m_tree->selectedItem())
                m_tree->setSelectedItem(m_hostNode);
        }
        m_list->clear();
        enableConnectionCommands(false);
    };
}

MainWindow::~MainWindow()
{
    revokeDropTargets();
    m_keepAlive.stop();
    // The handler is dropped before Disconnect, so that closing the session does not touch the
    // tree, list and status bar while the window is being torn down.
    m_ftp.OnDisconnect = nullptr;
    m_disconnecting = true;
    if (m_ftp.Connected())
        m_ftp.Disconnect();
}

// Creates the controls first, then applies the settings to them. The first layout call has to come
// after the toolbar, tree, pages, log and status bar, since it uses them all unchecked.
void MainWindow::build()
{
    m_form = std::make_unique<fm::Form>("TMainForm");
    fm::Form& f = *m_form;
    f.setCaption(m_full ? kMainCaptionFull : kMainCaption);
    f.setClientSize(m_settings.width, m_settings.height);
    // The window sees every key first (FormOnKeyDown).
    f.setKeyPreview(true);
    f.on.keyDown = [this](fm::Form&, int& key, int shift) { formOnKeyDown(key, shift); };

    m_connect = &f.add<fm::CommandButton>("ConnectBtn");
    m_connect->move(3, 3, 60, 26);
    m_connect->setCaption("接続");
    m_connect->on.click = [this](fm::Control&) { connectBtnClick(); };
    buildToolbar();
    m_path = &f.add<fm::Label>("PathName");
    m_path->setCaption("パス:");

    m_tree = &f.add<fm::TreeView>("DirTree");
    // Hosts and folders stay in text order through every change of the tree.
    m_tree->setSorted(true);
    m_tree->on.gotFocus = [this](fm::Control&) { dirTreeEnter(); };
    m_tree->on.lostFocus = [this](fm::Control&) { dirTreeExit(); };
    m_tree->nodeClick = [this](fm::TreeView&, fm::Node& n) { dirTreeChange(n); };
    auto& split = f.add<fm::Splitter>("Splitter1", -1, nullptr, true);
    m_pages = &f.add<fm::PageControl>("FileListControl");
    m_pages->setTabsAtBottom(true);
    m_fileSheet = &f.add<fm::TabSheet>("FileSheet", -1, m_pages);
    m_fileSheet->setCaption("ファイル一覧");
    auto& textSheet = f.add<fm::TabSheet>("TextSheet", -1, m_pages);
    textSheet.setCaption("テキスト登録");
    for (const char* name : {"DialogSheet", "CmdLineSheet"}) {
        auto& sheet = f.add<fm::TabSheet>(name, -1, m_pages);
        sheet.setCaption("ファイル登録");
        sheet.setTabVisible(false);
    }
    m_list = &f.add<fm::ListView>("FileList", -1, m_fileSheet);
    m_list->setMultiSelect(true);
    m_list->addColumn("名前", m_settings.nameWidth);
    m_list->addColumn("サイズ", m_settings.sizeWidth);
    m_list->addColumn("ファイルの種類", m_settings.typeWidth);
    m_list->addColumn("更新日時", m_settings.dateWidth);
    m_list->itemClick = [this](fm::ListView&, fm::ListItem&) { updateItemCommands(); };
    m_list->on.dblClick = [this](fm::Control&) { fileListDblClick(); };
    wireTreeDrag();
    m_note = &f.add<fm::TextBox>("Note", -1, &textSheet);
    m_note->move(8, 8, 300, 120);
    m_note->on.keyDown = [this](fm::Control&, int& key, int shift) { noteKeyDown(key, shift); };
    buildRegisterPages();
    buildRename();
    buildPathsPage();
    // The two selection commands act on the file list, so they are on just while its page is in
    // front and a listing is loaded.
    m_pages->on.change = [this](fm::Control&) {
        const bool files = m_pages->activePage() == m_fileSheet && m_listed;
        setCommand("EditSelectAll", files);
        setCommand("EditSelectChange", files);
    };
    // The list fills its page except for 26 pixels of height taken off for the tabs; the lower
    // bound stops a very low window from giving a negative height.
    m_pages->on.resize = [this](fm::Control&) { m_list->move(0, 0, m_pages->width(), std::max(0, m_pages->height() - 26)); };
    split.setControls(m_tree, m_pages);
    split.moved = [this](fm::Splitter&) {
        // The tree's width is what the splitter setting stores, and build reads it back as
        // treeWidth.
        m_settings.split = m_tree->width();
        pathLabelBesideSplitter();
    };

    m_logDsp = &f.add<fm::Memo>("LogDsp");
    m_logDsp->setMaxLines(int(LogPane::kMaxLines));
    m_status = &f.add<fm::StatusBar>("StatusBar1");
    m_status->addPanel(200);
    m_status->addPanel(120);

    f.on.activate = [this](fm::Form&) { formActivate(); };
    f.on.resize = [this](fm::Form&) { layout(); };
    // main calls formClose again once the event loop has ended, so it can run twice for one
    // window.
    f.on.unload = [this](fm::Form&, int&) { formClose(); };

    auto& timer2 = f.add<fm::Timer>("Timer2");
    timer2.setEnabled(false);
    // The three-second delay keeps a quick connection from flashing the busy window: connectCommon
    // starts the timer and stopAnimation turns it off if Connect returns sooner.
    timer2.setInterval(3000);
    timer2.on.timer = [this](fm::Control&) { timer2Timer(); };
    m_timer2 = &timer2;
    m_dummy = std::make_unique<fm::Form>("TDummyForm");
    m_dummy->setFixedDialog(true);
    m_dummy->setClientSize(90, 40);
    // A busy bar stands in for the system's search animations.
    auto& animate = m_dummy->add<fm::ProgressBar>("ProcAnimate");
    animate.move(4, 12, 82, 16);
    animate.setRange(0, 0);

    buildMenus();
    registerDropTargets();

    // Window place and panes from the settings; a second window opens where the desktop puts it.
    const int treeWidth = std::max(60, m_settings.split);
    m_tree->setWidth(treeWidth);
    if (!m_second && !m_settings.placeSaved) {
        // A first start: a size that shows the folder tree beside a list with all its columns,
        // centred; once closed, the saved place takes over.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // On a desktop with 1366 by 728 usable pixels this gives 900 by 620, placed 233 from
            // the left and 54 from the top. On a small screen the margins of 40 and 80 pixels win
            // over the preferred size.
            const int width = std::min(900, area.width() - 40);
            const int height = std::min(620, area.height() - 80);
            f.setClientSize(width, height);
            m_settings.left = area.left() + std::max(0, (area.width() - width) / 2);
            m_settings.top = area.top() + std::max(0, (area.height() - height) / 2);
        }
    }
    if (!m_second)
        f.moveTwips(kv::ui::pixelsToTwipsX(m_settings.left), kv::ui::pixelsToTwipsY(m_settings.top));
    // In the registration starts the pane stays hidden whatever the setting says.
    setLogShown(m_state == kInteractive && m_settings.logDsp == 1);
    // The log pane's visibility is settled before this call, because layout keeps room for the
    // pane according to it.
    layout();
    setTransferType(m_settings.trans);
    const char* views[] = {"DetailsBtn", "ListBtn", "SmallBtn", "LargeBtn"};
    const char* viewItems[] = {"ViewDetailsItem", "ViewListItem", "ViewSmallItem", "ViewLargeItem"};
    // The stored view indexes both arrays, so it is forced into 0 to 3; any other value would read
    // outside them.
    const int view = std::clamp(m_settings.view, 0, 3);
    m_bar->setValue(views[view], 1);
    f.get<fm::Menu>(viewItems[view]).setChecked(true);
    m_list->setViewStyle(listViewStyle(view));
    f.get<fm::Menu>("ItemRestore").setEnabled(false);
    f.get<fm::Menu>("ItemMinimized").setEnabled(true);

    // Registration-target mode shows only what choosing a target needs.
    if (!m_full) {
        for (const char* menu : {"File1", "Edit1", "View1", "Tool1", "Help"})
            f.get<fm::Menu>(menu).setVisible(false);
        for (const char* key : {"RefreshBtn", "PrevBtn", "DirDloadBtn", "DownLoadBtn", "UpLoadBtn", "OpenButton",
                                "DeleteBtn", "ModeChangeBtn", "LinkButton", "LogDspButton"})
            m_bar->setButtonVisible(key, false);
        m_connect->setVisible(false);
        for (const char* item : {"DCopyItem", "CopyItem", "CopyNameItem", "CopyPathItem", "ConnectAddPop",
                                 "ConnectChgPop", "ConnectDelPop"})
            f.get<fm::Menu>(item).setVisible(false);
    } else {
        // Full mode keeps its Help menu, which the other mode hides, so the two help buttons are
        // taken away here.
        for (const char* key : {"HelpButton", "VerButton"})
            m_bar->setButtonVisible(key, false);
    }
    enableConnectionCommands(false);

    // Announce the window so that a second start sees it; a failure only loses that test.
    if (auto w = kv::ipc::Window::create("TMainForm", f.caption(), [](const kv::ipc::Message&) { return LRESULT(0); }))
        m_ipc = std::move(*w);
}

// Toolbar above the panes, log pane below them, status bar at the bottom (FormResize).
void MainWindow::layout()
{
    const int w = m_form->scaleWidth(), h = m_form->scaleHeight();
    // The bar starts at 66 because the connect button covers 3 to 63, with a gap of 3 pixels.
    m_bar->move(66, 3, std::max(0, w - 66), 28);
    // The label keeps the place the splitter gave it.
    const int pathLeft = std::max(4, m_path->left());
    // One line between the bar and the panes, no higher than the room there.
    m_path->move(pathLeft, 33, std::max(0, w - pathLeft - 4), 18);
    // Heights are worked out from the bottom up. With h = 620 and a log of 100, the status bar
    // starts at 598, the panes end at 495 and the log runs from 498 to 598. The lower bounds keep
    // the pane height from going negative in a tiny window.
    const int top = 52, statusTop = std::max(top, h - 22);
    const int logHeight = m_logDsp->visible() ? std::max(20, m_settings.vsplit) : 0;
    const int paneBottom = std::max(top, statusTop - logHeight - (logHeight ? 3 : 0));
    // The inner max keeps the upper limit from falling below 30, since std::clamp is undefined
    // when its limits cross. In a window wide enough, the pages keep at least 57 pixels beside the
    // splitter.
    const int treeWidth = std::clamp(m_tree->width(), 30, std::max(30, w - 60));
    m_tree->move(0, top, treeWidth, paneBottom - top);
    m_form->get<fm::Splitter>("Splitter1").move(treeWidth, top, 3, paneBottom - top);
    m_pages->move(treeWidth + 3, top, std::max(0, w - treeWidth - 3), paneBottom - top);
    if (logHeight)
        m_logDsp->move(0, paneBottom + 3, w, logHeight);
    m_status->move(0, statusTop, w, 22);
}

void MainWindow::show() { m_form->show(); }

void MainWindow::timer2Timer()
{
    // Turned off at once, so that one start of the timer gives one tick. The tick shows nothing in
    // a registration start or while another page covers the file list.
    m_timer2->setEnabled(false);
    if (m_state != kInteractive || m_pages->activePage() != m_fileSheet)
        return;
    // Form positions are in twips and control sizes in pixels; 15 twips make one pixel at 96 dpi.
    // The sum puts the busy window near the middle of the file list.
    const int top = m_form->topTwips() / 15 + m_list->height() / 2 + 80;
    const int left = m_form->leftTwips() / 15 + m_tree->width() + m_list->width() / 2 - 10;
    m_dummy->moveTwips(left * 15, top * 15);
    m_dummy->show();
}

bool MainWindow::animationShown() const { return m_dummy->isVisible(); }

// The tick disables the timer before it shows the form, so a pending animation stops being pending
// before it can be shown.
bool MainWindow::animationPending() const { return m_timer2->enabled(); }

void MainWindow::stopAnimation()
{
    // The timer is stopped as well as the form hidden; otherwise a connection that ended within
    // three seconds would still bring up the busy window afterwards.
    m_timer2->setEnabled(false);
    m_dummy->hide();
}

// Panel 0 and 1 of the status bar are its first and second panels.
void MainWindow::setStatus(int panel, const std::string& text) { m_status->setPanelText(panel + 1, text); }

void MainWindow::pump(int ms)
{
    QElapsedTimer t;
    t.start();
    // The wait follows the forms time scale: 200 ms at a scale of 0.5 lasts 100 ms. The loop body
    // runs before the test, so even a wait of 0 handles the waiting events once.
    const double scaled = ms * fm::timeScale();
    do
        fm::doEvents();
    while (t.elapsed() < scaled);
}

// Searches direct children only and compares exactly, as folder names on a server can differ by
// case alone. A null parent gives null.
fm::Node* MainWindow::childNamed(fm::Node* parent, const std::string& text) const
{
    for (fm::Node* n = parent ? parent->child() : nullptr; n; n = n->next())
        if (n->text == text)
            return n;
    return nullptr;
}

// Goes one level down from the selection and selects the node it ends on, so successive calls
// build a path: with a host selected, "a" and then "b" give host, a, b. A node already there is
// reused, which avoids duplicates.
fm::Node* MainWindow::addFolderNode(const std::string& text)
{
    fm::Node* parent = m_tree->selectedItem();
    fm::Node* n = childNamed(parent, text);
    if (!n)
        n = m_tree->add(parent, fm::kTvwChild, {}, text, kFolderImage);
    if (n)
        m_tree->setSelectedItem(n);
    return n;
}

void MainWindow::formActivate()
{
    if (m_activated)
        return;
    // Activation comes again each time the window regains focus, for instance after a dialog. The
    // flag is set before any dialog opens, so the start steps run once.
    m_activated = true;
    if (readHostLines(m_home / "TavrinHost.csv").empty()) {
        m_dialogHost.clear();
        m_cur->name.clear();
        connectInfSet(true);
        return;
    }
    // A registration start connects with the host it used last time; its remote folder is the
    // start folder (ConnectCommon).
    const bool images = m_state == kRegisterTypes || m_state == kRegisterTypesCodes;
    const HostSlot* remembered = nullptr;
    if (m_settings.memDialog == 1 && images && !m_settings.image.name.empty())
        remembered = &m_settings.image;
    else if (m_settings.memDialog == 1 && m_state == kRegisterMail && !m_settings.mail.name.empty())
        remembered = &m_settings.mail;
    if (remembered) {
        HostSlot& h = *m_cur;
        h.name = remembered->name;
        h.address = remembered->address;
        h.user = remembered->user;
        h.password = remembered->password;
        h.port = remembered->port;
        h.download = remembered->download;
        h.httpd = remembered->httpd;
        h.timeIndex = remembered->timeIndex;
        // The folder is not copied with the other fields; this flag makes connectCommon take it
        // from the remembered slot.
        m_rememberedHost = true;
    }
    m_dialogHost = m_cur->name;
    fillHostTree();
    enableConnectionCommands(false);
    // Any argument on the command line, or `Auto`, connects at once.
    const bool connectNow = m_state != kInteractive || m_settings.autoConnect == 1;
    // fillHostTree selects a node only if the saved host is still in the host file, so the
    // selection test also rules out a host that has since been removed.
    if (connectNow && !m_cur->name.empty() && m_tree->selectedItem()) {
        m_hostNode = m_tree->selectedItem();
        beginBusy();
        const bool ok = connectCommon(true) == 0;
        endBusy();
        enableConnectionCommands(ok && m_ftp.Connected());
    }
}

void MainWindow::fillHostTree()
{
    std::vector<std::string> names;
    for (const auto& line : readHostLines(m_home / "TavrinHost.csv"))
        names.push_back(hostLineName(line));
    m_tree->clear();
    // Clearing the tree destroys its nodes, so the pointer to the old host node must not outlive
    // it.
    m_hostNode = nullptr;
    for (const auto& name : names) {
        fm::Node* n = m_tree->add(nullptr, fm::kTvwLast, {}, name, kHostImage);
        if (n && !m_tree->selectedItem() && mwSameName(name, m_cur->name))
            m_tree->setSelectedItem(n);
    }
}

void MainWindow::connectBtnClick()
{
    fm::Node* selected = m_tree->selectedItem();
    if (!selected) {
        m_dialogHost.clear();
        m_cur->name.clear();
        connectInfSet(true);
        return;
    }
    beginBusy();
    if (m_connectHint != "切断") {
        // The host is the root of the selected branch.
        fm::Node* host = selected;
        // A folder may be selected, so the loop climbs to the root, which carries the host's name.
        // Selecting that root matters too: selectHost takes m_hostNode from the selection, and new
        // folders are added below it.
        while (host->parent())
            host = host->parent();
        m_tree->setSelectedItem(host);
        selectHost(host->text);
    } else {
        disconnectCommon();
    }
    // The real connection state is asked for here, which serves a connect that worked, one that
    // failed and a disconnect alike.
    enableConnectionCommands(m_ftp.Connected());
    endBusy();
}

// Reads the host file afresh, so edits made since the last connection count, and copies the
// matching line into m_cur before connecting. The caller must already have selected the host's
// root node.
int MainWindow::selectHost(const std::string& displayName)
{
    const auto lines = readHostLines(m_home / "TavrinHost.csv");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!mwSameName(hostLineName(lines[i]), displayName))
            continue;
        const ConnectInput in = inputFromLine(lines[i]);
        HostSlot& h = *m_cur;
        h.name = in.name;
        h.address = in.address;
        h.folder = in.folder;
        h.user = in.user;
        h.password = in.password;
        h.port = in.port;
        h.download = in.download;
        h.httpd = in.httpd;
        h.timeIndex = in.timeIndex;
        // This is the position of the line in the host file; connectDelPopClick uses it to find
        // remembered slots and corrects it after a deletion.
        h.number = int(i);
        m_dialogHost = in.name;
        // The mode of the previous site must not carry over; the marker listing in initPathDsp
        // settles it for this one.
        m_site.tavrin = false;
        break;
    }
    m_hostNode = m_tree->selectedItem();
    return connectCommon(true);
}

// Returns 0 once the start folder is open and -1 on any failure. The settings are checked before
// the timer starts or m_ftp is touched, so bad input just shows a message.
int MainWindow::connectCommon(bool fresh)
{
    const HostSlot& h = *m_cur;
    if (h.address.empty()) {
        mwInfo("接続情報の設定内容に誤りがあります（ホストアドレス）。設定し直してください。");
        return -1;
    }
    int port = 0;
    // The limit of five digits keeps std::stoi within range: "99999" converts and then fails the
    // range test below, while an empty or non-numeric port stays 0 and fails there too.
    const bool digits = !h.port.empty() && h.port.size() <= 5 &&
                        std::all_of(h.port.begin(), h.port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        port = std::stoi(h.port);
    if (port < 1 || port > 65535) {
        mwInfo("接続情報の設定内容に誤りがあります（ポート番号）。設定し直してください。");
        return -1;
    }
    if (!suppressAnimation)
        m_timer2->setEnabled(true);
    if (fresh)
        m_site.version = "V0.0";
    m_listed = false;
    m_invalidHost = false;
    setStatus(0, "接続中");
    m_ftp.Host = h.address;
    m_ftp.Port = port;
    m_ftp.UserID = h.user;
    m_ftp.Password = h.password;
    // The policy is looked up by address and port together. The cast loses nothing, because the
    // port is known to lie in 1 to 65535 by now.
    m_ftp.Tls = kv::ftp::tlsPolicyFor(h.address, static_cast<std::uint16_t>(port));
    // No busy window stands over a question: the connecting animation ends before one is asked.
    m_ftp.TrustCertificate = [this, prompt = kvraftp::certificatePrompt()](const kv::ftp::CertificateQuestion& q) {
        stopAnimation();
        return prompt(q);
    };
    m_clearDeclined = false;
    m_ftp.ClearAfterTls = [this](const std::string& host, std::uint16_t) {
        stopAnimation();
        // "No" is the default button, and any answer but Yes counts as declined, so pressing Enter
        // does not send the password unencrypted.
        m_clearDeclined = kv::ui::messageBox("サーバ「" + host + "」は前回は暗号化（TLS）接続に応じましたが、今回は応じません。\n"
                                  "暗号化せずに接続すると、パスワードと内容が暗号化されずに送られます。\n\n"
                                  "暗号化せずに接続しますか？",
                                  "警告", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES;
        return !m_clearDeclined;
    };
    const bool connected = m_ftp.Connect();
    stopAnimation();
    if (!connected) {
        setStatus(0, m_invalidHost ? "ホスト名無効" : "接続失敗");
        // The user who declined the clear connection needs no box about it.
        if (m_clearDeclined)
            return -1;
        // An empty text means that there is no TLS failure to explain; the status bar alone then
        // reports the failed connection.
        if (const std::string text = kvraftp::tlsFailureText(m_ftp.LastConnectError(), m_ftp.LastReply()); !text.empty())
            kv::ui::messageBox(text, "エラー", MB_OK | MB_ICONERROR);
        return -1;
    }
    // A registration start that remembers its host opens the folder it registered to last.
    const bool images = m_state == kRegisterTypes || m_state == kRegisterTypesCodes;
    if (m_settings.memDialog == 1 && m_rememberedHost && images)
        m_startFolder = m_settings.image.folder;
    else if (m_settings.memDialog == 1 && m_rememberedHost && m_state == kRegisterMail)
        m_startFolder = m_settings.mail.folder;
    else
        m_startFolder = h.folder;
    // An empty folder becomes "/" and "pub" becomes "/pub"; the code below and initPathDsp rely on
    // the leading slash when they skip the first character.
    if (m_startFolder.empty() || m_startFolder.front() != '/')
        m_startFolder.insert(0, "/");
    const std::string rest = m_startFolder.substr(1);
    const auto slash = rest.find('/');
    // The site root is the first level of the start folder: "/pub/site/docs" gives "/pub", while
    // "/pub" and "/" are their own roots.
    m_siteRoot = slash != std::string::npos ? "/" + rest.substr(0, slash) : m_startFolder;
    return initPathDsp(fresh) ? 0 : -1;
}

bool MainWindow::initPathDsp(bool fresh)
{
    m_currentFolder = "/";
    std::string below = m_startFolder.substr(1);
    const auto slash = below.find('/');
    // Keeps what lies below the site root: "/pub/site/docs" leaves "site/docs", and a start folder
    // of one level leaves nothing.
    below = slash == std::string::npos ? std::string() : below.substr(slash + 1);

    if (!m_ftp.ChangeDir(m_siteRoot) || !m_ftp.LastSucceeded()) {
        mwInfo("接続情報の設定内容に誤りがあります（初期フォルダ）。設定し直してください。");
        m_disconnecting = true;
        m_ftp.Disconnect();
        pump(settleMs);
        m_disconnecting = false;
        // Set after the disconnect has settled, because OnDisconnect writes its own text to the
        // same panel and would replace this one.
        setStatus(0, "初期フォルダエラー");
        return false;
    }
    if (m_siteRoot != "/")
        addFolderNode(m_siteRoot.substr(1));
    if (fresh) {
        m_currentFolder = m_siteRoot;
        // The marker files are read before the visible listing, since the mode they establish goes
        // into the date handling of the rows.
        listFolder(kMarkersOnly);
    }
    m_displayPath = m_currentFolder = m_siteRoot;
    if (m_startFolder != m_siteRoot) {
        // If the server refuses the start folder, the session stays in the site root and shows
        // that; the tree nodes for the lower levels are added only after the change has worked.
        if (m_ftp.ChangeDir(m_startFolder) && m_ftp.LastSucceeded()) {
            for (const auto& part : mwParts(below))
                addFolderNode(part);
            m_displayPath = m_currentFolder = m_startFolder;
        } else {
            setStatus(0, "初期フォルダエラー");
        }
    }
    // listFolder adds rows without removing old ones, so the list has to be emptied first.
    m_list->clear();
    listFolder(kShow);
    if (fm::Node* n = m_tree->selectedItem())
        n->setExpanded(true);

    m_path->setCaption("パス:" + m_displayPath);
    if (m_full)
        setStatus(1, m_site.tavrin ? "Tavrinモード" : "通常モード");
    // 'I' is FTP's image type, which transfers bytes unchanged.
    if (m_settings.trans == 1)
        m_ftp.Mode('I');
    if (m_settings.timeOut == 1)
        m_keepAlive.start(m_settings.timer);
    // Set at the very end, so a page change while the listing is still arriving does not turn on
    // the selection commands.
    m_listed = true;
    return true;
}

// Lists the server's current folder, so ChangeDir has to come first. The purpose decides how far
// it goes: marker and tree purposes stop after the LIST, kNamesOnly also fills the name lists, and
// kShow goes on to the window's rows and tree nodes.
bool MainWindow::listFolder(int purpose)
{
    ListHandler handler(m_site, DateContext{m_cur->timeIndex, m_site.tavrin, utcToday()});
    handler.setServerIsUnix(m_ftp.serverIsUnix());
    handler.begin(purpose);
    auto previous = m_ftp.OnListItem;
    m_ftp.OnListItem = [&](const std::string& raw) { handler.line(raw); };
    const bool ok = m_ftp.List() && m_ftp.LastSucceeded();
    // The callback must be put back on success and failure alike, as the one set above refers to
    // the local handler, which is gone once this method returns.
    m_ftp.OnListItem = previous;
    if (!ok || (purpose != kShow && purpose != kNamesOnly))
        return ok;
    m_names = handler.nameList();
    m_rawNames = handler.rawNameList();
    if (purpose == kShow)
        handler.pairDocumentFolders();
    std::vector<LinkEntry> links;
    if (!handler.linkList().empty()) {
        links = ResolveLinkEntries(m_ftp, handler.linkList(), [&handler](const std::string& name) {
            // Looks the name up in this same listing: true for a plain folder, false for a file or
            // a board, and no value for a name that was not listed.
            for (const auto& item : handler.items())
                if (kv::text::equalsNoCase(item.caption, name))
                    return std::optional<bool>(item.folder && !item.board);
            return std::optional<bool>();
        });
        for (const auto& l : links) {
            // Both lists get an entry for each link, in the same order, so that neither grows
            // without the other. A link adds the same text to both, such as "D,docs" for a folder.
            m_names.push_back((l.folder ? "D," : "F,") + l.name);
            m_rawNames.push_back((l.folder ? "D," : "F,") + l.name);
        }
    }
    if (purpose != kShow)
        return true;
    m_listedBytes.clear();
    for (const auto& item : handler.items()) {
        fm::ListItem* row = m_list->add(0, {}, item.caption);
        if (!row)
            continue;
        // The exact size is kept apart from the row, because the size column shows larger files in
        // KB and the byte count cannot be recovered from it.
        m_listedBytes[item.serverName] = item.bytes;
        m_list->setSubItem(*row, 1, item.sizeText);
        m_list->setSubItem(*row, 2, item.typeText);
        m_list->setSubItem(*row, 3, item.date);
        // The server name (no column) and the bytes the server listed, which commands send.
        m_list->setSubItem(*row, 4, item.serverName);
        row->tag = item.rawName;
    }
    // Built again after the LIST, because the handler holds m_site by reference and the mode may
    // have changed since the first context was made.
    const DateContext dates{m_cur->timeIndex, m_site.tavrin, utcToday()};
    for (const auto& l : links) {
        fm::ListItem* row = m_list->add(0, {}, l.name);
        if (!row)
            continue;
        m_list->setSubItem(*row, 1, linkSizeColumn(l.size, l.folder));
        m_list->setSubItem(*row, 2, linkTypeColumn(l.name, l.folder));
        m_list->setSubItem(*row, 3, unixListDate(l.date, dates));
        m_list->setSubItem(*row, 4, l.name);
        row->tag = l.name;
    }
    // A size of several GB ("5242880KB") is never cut short in a narrow remembered column.
    m_list->widenColumnToFit(2);
    fm::Node* parent = m_noTreeNodes ? nullptr : m_tree->selectedItem();
    if (parent)
        for (const auto& folder : handler.treeFolders())
            if (!childNamed(parent, folder))
                m_tree->add(parent, fm::kTvwChild, {}, folder, kFolderImage);
    for (const auto& l : links) {
        // A link whose name is unfit as a local path part, such as "..", keeps its row in the list
        // but gets no node in the tree.
        if (m_noTreeNodes || !l.folder || isUnsafeLocalName(l.name))
            continue;
        // Without a selection the link's folder goes below the host; with neither node it is left
        // out.
        fm::Node* under = parent ? parent : m_hostNode;
        bool present = false;
        for (fm::Node* n = under ? under->child() : nullptr; n && !present; n = n->next())
            present = kv::text::equalsNoCase(n->text, l.name);
        if (under && !present)
            m_tree->add(under, fm::kTvwChild, {}, l.name, kFolderImage);
    }
    // Sorting waits until now because link rows are added after the ordinary ones and have to be
    // mixed in among them.
    resortList();
    return true;
}

void MainWindow::disconnectCommon()
{
    m_disconnecting = true;
    if (m_ftp.Connected())
        m_ftp.Disconnect();
    // Events are handled here while m_disconnecting is still set, so code that runs during the
    // wait can tell an intended disconnect from a lost connection.
    pump(settleMs);
    m_disconnecting = false;
}

// Runs the host dialog for a new entry or for the one named by m_dialogHost. Result 1 saves and
// connects, 6 saves only, and any other result leaves the file as it was.
void MainWindow::connectInfSet(bool add)
{
    const fs::path file = m_home / "TavrinHost.csv";
    for (;;) {
        const auto lines = readHostLines(file);
        // One past the last line stands for "no line being edited"; it stays so for a new host.
        std::size_t edited = lines.size();
        ConnectInput input;
        if (!add)
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (mwSameName(hostLineName(lines[i]), m_dialogHost)) {
                    input = inputFromLine(lines[i]);
                    edited = i;
                    break;
                }
        const int result = runConnectDialog(input, m_settings.email, lines, edited,
                                            [this](int t) { m_cur->timeIndex = t; });
        if (result != 1 && result != 6)
            return;
        // The old name is kept because the host may have been renamed in the dialog: the file line
        // and the tree node are both still found under it.
        const std::string oldName = m_dialogHost;
        const bool ok = add ? hostInfoWrite(file, HostWrite::Append, {}, lineFromInput(input))
                            : hostInfoWrite(file, HostWrite::Replace, oldName, lineFromInput(input));
        if (!ok)
            return;
        // Stored under the address and port that connectCommon passes to tlsPolicyFor, and before
        // the connection below is made.
        kv::ftp::setTlsRequired(input.address, static_cast<std::uint16_t>(std::stoi(input.port)), input.requireTls);
        if (add) {
            m_tree->add(nullptr, fm::kTvwLast, {}, input.name, kHostImage);
        } else {
            for (fm::Node* n : m_tree->roots())
                if (mwSameName(n->text, oldName)) {
                    n->setText(input.name);
                    break;
                }
            // If the edited host is the one in use, m_cur takes the new values as well. The time
            // index is missing here because the dialog's callback has already written it there.
            if (mwSameName(oldName, m_cur->name)) {
                HostSlot& h = *m_cur;
                h.name = input.name;
                h.address = input.address;
                h.folder = input.folder;
                h.user = input.user;
                h.password = input.password;
                h.port = input.port;
                h.download = input.download;
                h.httpd = input.httpd;
            }
        }
        m_dialogHost = input.name;
        if (result == 6)
            return;
        for (fm::Node* n : m_tree->roots())
            if (mwSameName(n->text, input.name))
                m_tree->setSelectedItem(n);
        beginBusy();
        // The old session is closed while m_hostNode still points to its host, so OnDisconnect
        // empties that branch and not the new host's.
        if (m_ftp.Connected())
            disconnectCommon();
        selectHost(input.name);
        enableConnectionCommands(m_ftp.Connected());
        endBusy();
        return;
    }
}

void MainWindow::connectAddPopClick()
{
    m_dialogHost.clear();
    connectInfSet(true);
}

namespace {
constexpr const char* kNoHostSelected = "ホストが選択されていません。ホストを選択してください。";
}

// The host item chosen in the tree becomes the dialogs' host; false (and the user told) when the
// tree has no selection.
bool MainWindow::takeSelectedHost()
{
    fm::Node* selected = m_tree->selectedItem();
    if (!selected) {
        kv::ui::messageBox(kNoHostSelected, "情報", MB_OK | MB_ICONINFORMATION);
        return false;
    }
    // With a folder selected, m_dialogHost keeps its earlier value and the method still returns
    // true.
    if (selected->image == kHostImage && !selected->parent())
        m_dialogHost = selected->text;
    return true;
}

void MainWindow::connectInfChgMenuClick()
{
    if (!takeSelectedHost())
        return;
    if (m_dialogHost.empty())
        m_dialogHost = m_cur->name;
    connectInfSet(false);
}

void MainWindow::connectInfDelMenuClick()
{
    if (!takeSelectedHost())
        return;
    connectDelPopClick();
}

void MainWindow::connectDelPopClick()
{
    if (kv::ui::messageBox("'" + m_dialogHost + "'を削除しますか？", "警告", MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    const fs::path file = m_home / "TavrinHost.csv";
    const auto lines = readHostLines(file);
    std::size_t index = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (mwSameName(hostLineName(lines[i]), m_dialogHost)) {
            index = i;
            break;
        }
    if (index == lines.size())
        return;
    // Decided before the slots are cleared: m_cur may point to m_settings.hst, and once that name
    // is empty the comparison would fail and leave the session open.
    const bool current = mwSameName(m_dialogHost, m_cur->name);
    for (HostSlot* slot : {&m_settings.hst, &m_settings.image, &m_settings.mail})
        if (slot->number == int(index))
            slot->name.clear();
    if (!hostInfoWrite(file, HostWrite::Delete, m_dialogHost, {}))
        return;
    if (current && m_ftp.Connected())
        disconnectCommon();
    for (fm::Node* n : m_tree->roots())
        if (mwSameName(n->text, m_dialogHost)) {
            // The pointer is reset before its node is removed, since OnDisconnect and listFolder
            // would otherwise use a destroyed node.
            if (n == m_hostNode)
                m_hostNode = nullptr;
            m_tree->remove(n);
            break;
        }
    // The remembered hosts follow their lines to their new positions.
    const auto left = readHostLines(file);
    for (std::size_t i = 0; i < left.size(); ++i)
        for (HostSlot* slot : {&m_settings.hst, &m_settings.image, &m_settings.mail})
            if (!slot->name.empty() && hostLineName(left[i]) == slot->name)
                slot->number = int(i);
    // The selection may have moved when the node was removed, so the dialogs' host is taken again
    // from the root above it.
    if (fm::Node* n = m_tree->selectedItem()) {
        while (n->parent())
            n = n->parent();
        m_dialogHost = n->text;
    }
    enableConnectionCommands(m_ftp.Connected());
}

// Writes the chosen memo to a file in the settings folder and sends it to the top folder of the
// current site. The name picks the memo, and any name other than the two tested here uses infoBox.
bool MainWindow::sendIndexRequest(const std::string& name)
{
    const std::vector<std::string>& memo = name == "$IndexDel.txt" ? infoBox2 : name == "$Indexgo.txt" ? infoBox3 : infoBox;
    const fs::path local = m_home / name;
    {
        // Index lines are CP932, as the site's index service reads them.
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        // A line that CP932 cannot express is written with its original bytes, so one such
        // character does not stop the request.
        for (const auto& line : memo)
            out << kv::text::toCp932(line).value_or(line) << "\r\n";
        // Flushing before the upload brings out a write error, such as a full disk, so an
        // incomplete file is not sent.
        if (!out.flush())
            return false;
    }
    const auto parts = mwParts(m_currentFolder);
    // From "/pub/site" the file goes to "/pub"; in the root the prefix is empty, which makes the
    // target "/" plus the name.
    const std::string top = parts.empty() ? std::string() : "/" + parts.front();
    m_ftp.Mode('A');
    const bool ok = m_ftp.UploadAppend(local.string(), top + "/" + name);
    std::error_code ec;
    // The local copy is removed whether or not the upload worked, and the error code keeps a
    // failed removal from throwing.
    fs::remove(local, ec);
    return ok;
}

} // namespace qvftp
