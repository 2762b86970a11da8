#include "ftp/client/mainwindow.h"

#include "ftp/client/batch.h"
#include "ftp/client/dialogs.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/splitter.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cctype>
#include <fstream>

namespace qvftp {
namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace {

constexpr int kHostImage = 0;
constexpr int kFolderImage = 1;

bool mwSameName(const std::string& a, const std::string& b)
{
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
        if (next > at)
            out.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    return out;
}

} // namespace

bool isSecondInstance()
{
    return kv::ipc::findWindow("TMainForm", kMainCaption) != 0 || kv::ipc::findWindow("TMainForm", kMainCaptionFull) != 0;
}

MainWindow::MainWindow(ClientSettings& settings, fs::path home, bool fullMode)
    : m_settings(settings), m_home(std::move(home)), m_full(fullMode)
{
    build();
    m_ftp.pump = [] { fm::doEvents(); };
    m_ftp.OnConnect = [this] {
        setStatus(0, "接続先: " + m_ftp.Host);
        m_connectHint = "切断";
    };
    m_ftp.OnConnectionFailed = [this] {
        setStatus(0, "接続失敗");
        m_connectHint = "接続";
    };
    m_ftp.OnInvalidHost = [this](bool&) { m_invalidHost = true; };
    m_ftp.OnDisconnect = [this] {
        setStatus(0, "切断");
        setStatus(1, "");
        m_connectHint = "接続";
        m_path->setCaption("パス:");
        m_listed = false;
        m_keepAlive.stop();
        if (m_hostNode)
            while (fm::Node* child = m_hostNode->child())
                m_tree->remove(child);
        m_list->clear();
    };
}

MainWindow::~MainWindow()
{
    m_keepAlive.stop();
    m_ftp.OnDisconnect = nullptr;
    m_disconnecting = true;
    if (m_ftp.Connected())
        m_ftp.Disconnect();
}

void MainWindow::build()
{
    m_form = std::make_unique<fm::Form>("TMainForm");
    fm::Form& f = *m_form;
    f.setCaption(m_full ? kMainCaptionFull : kMainCaption);
    f.setClientSize(m_settings.width, m_settings.height);
    const int treeWidth = std::max(60, m_settings.split);
    const int top = 32, bottom = m_settings.height - 22;

    m_connect = &f.add<fm::CommandButton>("ConnectBtn");
    m_connect->move(3, 3, 60, 26);
    m_connect->setCaption("接続");
    m_connect->on.click = [this](fm::Control&) { connectBtnClick(); };
    m_path = &f.add<fm::Label>("PathName");
    m_path->move(70, 8, 400);
    m_path->setCaption("パス:");

    m_tree = &f.add<fm::TreeView>("DirTree");
    m_tree->move(0, top, treeWidth, bottom - top);
    auto& split = f.add<fm::Splitter>("Splitter1", -1, nullptr, true);
    split.move(treeWidth, top, 3, bottom - top);
    m_list = &f.add<fm::ListView>("FileList");
    m_list->move(treeWidth + 3, top, m_settings.width - treeWidth - 3, bottom - top);
    m_list->addColumn("名前", m_settings.nameWidth);
    m_list->addColumn("サイズ", m_settings.sizeWidth);
    m_list->addColumn("種類", m_settings.typeWidth);
    m_list->addColumn("更新日時", m_settings.dateWidth);
    split.setControls(m_tree, m_list);
    split.moved = [this](fm::Splitter&) { m_settings.split = m_tree->width(); };

    m_status = &f.add<fm::StatusBar>("StatusBar1");
    m_status->move(0, bottom, m_settings.width, 22);
    m_status->addPanel(200);
    m_status->addPanel(120);

    f.on.activate = [this](fm::Form&) { formActivate(); };

    auto& timer2 = f.add<fm::Timer>("Timer2");
    timer2.setEnabled(false);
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

    // Announce the window so that a second start sees it; a failure only loses that test.
    if (auto w = kv::ipc::Window::create("TMainForm", f.caption(), [](const kv::ipc::Message&) { return LRESULT(0); }))
        m_ipc = std::move(*w);
}

void MainWindow::show() { m_form->show(); }

void MainWindow::timer2Timer()
{
    m_timer2->setEnabled(false);
    const int top = m_form->topTwips() / 15 + m_list->height() / 2 + 80;
    const int left = m_form->leftTwips() / 15 + m_tree->width() + m_list->width() / 2 - 10;
    m_dummy->moveTwips(left * 15, top * 15);
    m_dummy->show();
}

bool MainWindow::animationShown() const { return m_dummy->isVisible(); }

bool MainWindow::animationPending() const { return m_timer2->enabled(); }

void MainWindow::stopAnimation()
{
    m_timer2->setEnabled(false);
    m_dummy->hide();
}

// Panel 0 and 1 of the status bar are its first and second panels.
void MainWindow::setStatus(int panel, const std::string& text) { m_status->setPanelText(panel + 1, text); }

void MainWindow::pump(int ms)
{
    QElapsedTimer t;
    t.start();
    const double scaled = ms * fm::timeScale();
    do
        fm::doEvents();
    while (t.elapsed() < scaled);
}

void MainWindow::enableConnectionCommands(bool connected)
{
    m_connect->setEnabled(connected || m_tree->selectedItem() != nullptr);
}

fm::Node* MainWindow::childNamed(fm::Node* parent, const std::string& text) const
{
    for (fm::Node* n = parent ? parent->child() : nullptr; n; n = n->next())
        if (n->text == text)
            return n;
    return nullptr;
}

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
    m_activated = true;
    if (readHostLines(m_home / "TavrinHost.csv").empty()) {
        m_dialogHost.clear();
        m_settings.hst.name.clear();
        connectInfSet(true);
        return;
    }
    m_dialogHost = m_settings.hst.name;
    fillHostTree();
    enableConnectionCommands(false);
}

void MainWindow::fillHostTree()
{
    std::vector<std::string> names;
    for (const auto& line : readHostLines(m_home / "TavrinHost.csv"))
        names.push_back(hostLineName(line));
    std::stable_sort(names.begin(), names.end());
    m_tree->clear();
    m_hostNode = nullptr;
    for (const auto& name : names) {
        fm::Node* n = m_tree->add(nullptr, fm::kTvwLast, {}, name, kHostImage);
        if (n && !m_tree->selectedItem() && mwSameName(name, m_settings.hst.name))
            m_tree->setSelectedItem(n);
    }
}

void MainWindow::connectBtnClick()
{
    fm::Node* selected = m_tree->selectedItem();
    if (!selected) {
        m_dialogHost.clear();
        m_settings.hst.name.clear();
        connectInfSet(true);
        return;
    }
    m_busy = true;
    if (m_connectHint != "切断") {
        // The host is the root of the selected branch.
        fm::Node* host = selected;
        while (host->parent())
            host = host->parent();
        m_tree->setSelectedItem(host);
        selectHost(host->text);
    } else {
        disconnectCommon();
    }
    enableConnectionCommands(m_ftp.Connected());
    m_busy = false;
}

int MainWindow::selectHost(const std::string& displayName)
{
    const auto lines = readHostLines(m_home / "TavrinHost.csv");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!mwSameName(hostLineName(lines[i]), displayName))
            continue;
        const ConnectInput in = inputFromLine(lines[i]);
        HostSlot& h = m_settings.hst;
        h.name = in.name;
        h.address = in.address;
        h.folder = in.folder;
        h.user = in.user;
        h.password = in.password;
        h.port = in.port;
        h.download = in.download;
        h.httpd = in.httpd;
        h.timeIndex = in.timeIndex;
        h.number = int(i);
        m_dialogHost = in.name;
        m_site.tavrin = false;
        break;
    }
    m_hostNode = m_tree->selectedItem();
    return connectCommon(true);
}

int MainWindow::connectCommon(bool fresh)
{
    const HostSlot& h = m_settings.hst;
    if (h.address.empty()) {
        mwInfo("接続情報の設定内容に誤りがあります（ホストアドレス）。設定し直してください。");
        return -1;
    }
    int port = 0;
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
    const bool connected = m_ftp.Connect();
    stopAnimation();
    if (!connected) {
        setStatus(0, m_invalidHost ? "ホスト名無効" : "接続失敗");
        return -1;
    }
    m_startFolder = h.folder.empty() ? "/" : h.folder;
    const std::string rest = m_startFolder.substr(1);
    const auto slash = rest.find('/');
    m_siteRoot = slash != std::string::npos ? "/" + rest.substr(0, slash) : m_startFolder;
    return initPathDsp(fresh) ? 0 : -1;
}

bool MainWindow::initPathDsp(bool fresh)
{
    m_currentFolder = "/";
    std::string below = m_startFolder.substr(1);
    const auto slash = below.find('/');
    below = slash == std::string::npos ? std::string() : below.substr(slash + 1);

    if (!m_ftp.ChangeDir(m_siteRoot) || !m_ftp.LastSucceeded()) {
        mwInfo("接続情報の設定内容に誤りがあります（初期フォルダ）。設定し直してください。");
        m_disconnecting = true;
        m_ftp.Disconnect();
        pump(settleMs);
        m_disconnecting = false;
        setStatus(0, "初期フォルダエラー");
        return false;
    }
    if (m_siteRoot != "/")
        addFolderNode(m_siteRoot.substr(1));
    if (fresh) {
        m_currentFolder = m_siteRoot;
        listFolder(kMarkersOnly);
    }
    m_displayPath = m_currentFolder = m_siteRoot;
    if (m_startFolder != m_siteRoot) {
        if (m_ftp.ChangeDir(m_startFolder) && m_ftp.LastSucceeded()) {
            for (const auto& part : mwParts(below))
                addFolderNode(part);
            m_displayPath = m_currentFolder = m_startFolder;
        } else {
            setStatus(0, "初期フォルダエラー");
        }
    }
    m_list->clear();
    listFolder(kShow);
    if (fm::Node* n = m_tree->selectedItem())
        n->setExpanded(true);

    m_path->setCaption("パス:" + m_displayPath);
    if (m_full)
        setStatus(1, m_site.tavrin ? "Tavrinモード" : "通常モード");
    if (m_settings.trans == 1)
        m_ftp.Mode('I');
    if (m_settings.timeOut == 1)
        m_keepAlive.start(m_settings.timer);
    m_listed = true;
    return true;
}

bool MainWindow::listFolder(int purpose)
{
    ListHandler handler(m_site, DateContext{m_settings.hst.timeIndex, m_site.tavrin, utcToday()});
    handler.setServerIsUnix(m_ftp.serverIsUnix());
    handler.begin(purpose);
    auto previous = m_ftp.OnListItem;
    m_ftp.OnListItem = [&](const std::string& raw) { handler.line(raw); };
    const bool ok = m_ftp.List() && m_ftp.LastSucceeded();
    m_ftp.OnListItem = previous;
    if (!ok || purpose != kShow)
        return ok;
    handler.pairDocumentFolders();
    for (const auto& item : handler.items()) {
        fm::ListItem* row = m_list->add(0, {}, item.caption);
        if (!row)
            continue;
        m_list->setSubItem(*row, 1, item.sizeText);
        m_list->setSubItem(*row, 2, item.typeText);
        m_list->setSubItem(*row, 3, item.date);
    }
    fm::Node* parent = m_tree->selectedItem();
    if (parent)
        for (const auto& folder : handler.treeFolders())
            if (!childNamed(parent, folder))
                m_tree->add(parent, fm::kTvwChild, {}, folder, kFolderImage);
    return true;
}

void MainWindow::disconnectCommon()
{
    m_disconnecting = true;
    if (m_ftp.Connected())
        m_ftp.Disconnect();
    pump(settleMs);
    m_disconnecting = false;
}

void MainWindow::connectInfSet(bool add)
{
    const fs::path file = m_home / "TavrinHost.csv";
    for (;;) {
        const auto lines = readHostLines(file);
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
                                            [this](int t) { m_settings.hst.timeIndex = t; });
        if (result != 1 && result != 6)
            return;
        const std::string oldName = m_dialogHost;
        const bool ok = add ? hostInfoWrite(file, HostWrite::Append, {}, lineFromInput(input))
                            : hostInfoWrite(file, HostWrite::Replace, oldName, lineFromInput(input));
        if (!ok)
            return;
        if (add) {
            m_tree->add(nullptr, fm::kTvwLast, {}, input.name, kHostImage);
        } else {
            for (fm::Node* n : m_tree->roots())
                if (mwSameName(n->text, oldName)) {
                    n->setText(input.name);
                    break;
                }
            if (mwSameName(oldName, m_settings.hst.name)) {
                HostSlot& h = m_settings.hst;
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
        m_busy = true;
        if (m_ftp.Connected())
            disconnectCommon();
        selectHost(input.name);
        enableConnectionCommands(m_ftp.Connected());
        m_busy = false;
        return;
    }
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
    const bool current = mwSameName(m_dialogHost, m_settings.hst.name);
    for (HostSlot* slot : {&m_settings.hst, &m_settings.image, &m_settings.mail})
        if (slot->number == int(index))
            slot->name.clear();
    if (!hostInfoWrite(file, HostWrite::Delete, m_dialogHost, {}))
        return;
    if (current && m_ftp.Connected())
        disconnectCommon();
    for (fm::Node* n : m_tree->roots())
        if (mwSameName(n->text, m_dialogHost)) {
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
    if (fm::Node* n = m_tree->selectedItem()) {
        while (n->parent())
            n = n->parent();
        m_dialogHost = n->text;
    }
    enableConnectionCommands(m_ftp.Connected());
}

bool MainWindow::sendIndexRequest(const std::string& name)
{
    const std::vector<std::string>& memo = name == "$IndexDel.txt" ? infoBox2 : name == "$Indexgo.txt" ? infoBox3 : infoBox;
    const fs::path local = m_home / name;
    {
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        for (const auto& line : memo)
            out << line << "\r\n";
        if (!out.flush())
            return false;
    }
    const auto parts = mwParts(m_currentFolder);
    const std::string top = parts.empty() ? std::string() : "/" + parts.front();
    m_ftp.Mode('A');
    const bool ok = m_ftp.UploadAppend(local.string(), top + "/" + name);
    std::error_code ec;
    fs::remove(local, ec);
    return ok;
}

} // namespace qvftp
