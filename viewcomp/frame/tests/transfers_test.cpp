// The frame's ways of bringing pages in and handing them out, driven as a host and a user drive
// them: folders opened, appended and inserted; files dropped on the window; the page limit of an
// opening by path; the hand-over to another program; the save to the desk; uploads to an FTP
// server.
#include "viewcomp/frame/ostcimgi.h"
#include "viewcomp/frame/tests/frame_testing.h"

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/com/com.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace transfers_test {

namespace fs = std::filesystem;
using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::testing::MfcDriver;

// A little-endian TIFF of uncompressed pages, one width per page (8 rows each): bilevel, or grey
// with bits 8.
void writePages(const fs::path& path, const std::vector<uint16_t>& widths, uint16_t bits = 1)
{
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    size_t link = 4;
    for (const uint16_t w : widths) {
        const uint32_t bytes = (bits == 1 ? uint32_t((w + 7) / 8) : uint32_t(w)) * 8;
        const size_t data = out.size();
        out.resize(out.size() + bytes + (bytes & 1), 0);
        const size_t ifd = out.size();
        put(link, uint32_t(ifd), 4);
        const uint32_t tags[][2] = {
            {256, w}, {257, 8}, {258, bits}, {259, 1}, {262, 0}, {273, 0}, {277, 1}, {278, 8}, {279, bytes}};
        out.resize(out.size() + 2 + std::size(tags) * 12 + 4, 0);
        put(ifd, uint32_t(std::size(tags)), 2);
        for (size_t i = 0; i < std::size(tags); ++i) {
            const size_t e = ifd + 2 + i * 12;
            const bool isLong = tags[i][0] == 273 || tags[i][0] == 279;
            put(e, tags[i][0], 2);
            put(e + 2, isLong ? 4 : 3, 2);
            put(e + 4, 1, 4);
            put(e + 8, tags[i][0] == 273 ? uint32_t(data) : tags[i][1], isLong ? 4 : 2);
        }
        link = ifd + 2 + std::size(tags) * 12;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// Files dropped from another program: CF_HDROP only.
class DroppedFiles final : public IDataObject {
public:
    explicit DroppedFiles(std::vector<std::string> paths) : m_paths(std::move(paths)) { }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* medium) override
    {
        if (QueryGetData(f) != S_OK)
            return DV_E_FORMATETC;
        *medium = {TYMED_HGLOBAL, kv::ui::dragdrop::makeDropFiles(m_paths), nullptr};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override
    {
        return f != nullptr && f->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override
    {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    std::vector<std::string> m_paths;
};

class TransfersTest : public frame_test::ComponentTest {
protected:
    // The image program's frame, shown at 800 x 600.
    FrameWnd& openFrame() { return *ComponentTest::openFrame(); }
    std::string pages(const std::string& name, const std::vector<uint16_t>& widths, uint16_t bits = 1)
    {
        const fs::path path = m_dir / name;
        fs::create_directories(path.parent_path());
        writePages(path, widths, bits);
        return path.string();
    }
    // The widths of the document's pages, each page shown in turn; the current page is kept.
    std::vector<int> widths(FrameWnd& w)
    {
        const std::string pane = w.GetStatusBar()->GetPaneText(3);
        const int current = std::atoi(pane.c_str());
        const int count = std::atoi(pane.substr(pane.find('/') + 1).c_str());
        std::vector<int> out;
        for (int i = 1; i <= count; ++i) {
            m_frame->SetPage(i);
            out.push_back(std::atoi(w.GetStatusBar()->GetPaneText(1).substr(std::string("幅 ").size()).c_str()));
        }
        m_frame->SetPage(current);
        return out;
    }
    // Registers `name` as an installed program of the suite's component.
    void install(int component, const char* subKey, const fs::path& program)
    {
        const std::string key = std::string(kZuvSuiteKey) + "\\" + subKey;
        ASSERT_TRUE(kv::registry::createKey(kv::registry::Hive::LocalMachine, key));
        ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, key, "ProgramPath", program.string()));
        char path[260] = {};
        ASSERT_EQ(kv::zuvreg::getExePath(component, path), 0) << subKey;
    }
    // A program that writes its arguments, one a line, into `record`.
    fs::path recorder(const fs::path& record)
    {
        const fs::path script = record.string() + ".sh";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                              << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

};

TEST_F(TransfersTest, FolderOpenedAppendedAndInsertedInNameOrder)
{
    MfcDriver driver;
    FrameWnd& w = openFrame();
    const std::string a = pages("scans/A.tif", {10});
    pages("scans/b.tif", {20});
    pages("scans/c.TIF", {30});
    pages("scans/d.bmp", {40}); // another type
    const std::string folder = (m_dir / "scans").string();

    driver.dialogs().answerFolder(folder, 1);
    ASSERT_TRUE(driver.runCommand(w, 32825));
    ASSERT_EQ(driver.dialogs().folderRequests.size(), 1u);
    const kv::ui::FolderRequest& asked = driver.dialogs().folderRequests[0];
    EXPECT_EQ(asked.title, "オープンするフォルダを指定してください。");
    ASSERT_EQ(asked.choices.size(), 15u);
    EXPECT_EQ(asked.choices[1], "TIFFファイル");
    EXPECT_EQ(asked.choices[14], "すべてのファイル");
    EXPECT_EQ(w.GetWindowText(), a + " - Kelvara Pro Image");
    EXPECT_EQ(w.GetStatusBar()->GetPaneText(3), "1 / 3 ページ");
    EXPECT_EQ(widths(w), (std::vector<int>{10, 20, 30}));

    driver.dialogs().answerFolder(folder); // the type chosen last time stays
    ASSERT_TRUE(driver.runCommand(w, 32826));
    EXPECT_EQ(driver.dialogs().folderRequests.back().initialDir, folder);
    EXPECT_EQ(driver.dialogs().folderRequests.back().choice, 1);
    EXPECT_EQ(w.GetStatusBar()->GetPaneText(3), "4 / 6 ページ") << "the first appended page";

    m_frame->SetPage(2);
    driver.dialogs().answerFolder(folder);
    ASSERT_TRUE(driver.runCommand(w, 32827));
    EXPECT_EQ(w.GetStatusBar()->GetPaneText(3), "2 / 9 ページ") << "the first inserted page";
    EXPECT_EQ(widths(w), (std::vector<int>{10, 10, 20, 30, 20, 30, 10, 20, 30}));
    EXPECT_TRUE(driver.messages().shown.empty());

    // The browser as a slot: cancel empties the folder; OK gives the folder without its closing
    // separator and, with the type list, the chosen type.
    char chosen[260] = "/start";
    int32_t type = 4;
    driver.dialogs().answerFolder(std::nullopt);
    EXPECT_EQ(m_frame->FolderDialog(0, "title", chosen, 1, &type), 1);
    EXPECT_STREQ(chosen, "");
    EXPECT_EQ(driver.dialogs().folderRequests.back().choice, 4);
    driver.dialogs().answerFolder(folder + "/", 8);
    EXPECT_EQ(m_frame->FolderDialog(0, "title", chosen, 1, &type), 1);
    EXPECT_EQ(chosen, folder);
    EXPECT_EQ(type, 8);
    driver.dialogs().answerFolder(folder);
    EXPECT_EQ(m_frame->FolderDialog(0, "title", chosen, 0, &type), 1);
    EXPECT_TRUE(driver.dialogs().folderRequests.back().choices.empty()) << "no type list";

    // A folder without pages of the type: the document stays as it was.
    fs::create_directories(m_dir / "empty");
    driver.dialogs().answerFolder((m_dir / "empty").string());
    ASSERT_TRUE(driver.runCommand(w, 32826));
    ASSERT_EQ(driver.messages().shown.size(), 1u);
    EXPECT_NE(driver.messages().shown[0].text.find("指定された形式のファイルが含まれていません"), std::string::npos);
    EXPECT_EQ(w.GetStatusBar()->GetPaneText(3), "2 / 9 ページ");
}

// Files chosen in the file dialog and a scan go before the current page; the chosen files join the
// recent files, newest first, and opening a recent file moves it to the top.
TEST_F(TransfersTest, InsertedFilesAndScansGoBeforeTheCurrentPage)
{
    vscn::ScanEnv scan; // SANE's test device: one small grey page a scan
    scan.source = "Flatbed";
    scan.mode = 1;
    scan.resolution = 50;
    scan.area = true;
    scan.width = 100;
    scan.height = 150;
    ASSERT_TRUE(vscn::saveScanEnv(scan));
    MfcDriver driver;
    driver.onDialog(1086, [&driver](kv::ui::mfc::Dialog& d) { driver.press(d, 698); }); // do not save
    FrameWnd& w = openFrame();
    ASSERT_EQ(m_frame->OpenFile(pages("doc.tif", {10, 20}).c_str()), S_OK);
    const std::string x = pages("x.tif", {30}), y = pages("y.tif", {40, 50});
    m_frame->SetPage(2);
    driver.dialogs().answerFile({x, y});
    ASSERT_TRUE(driver.runCommand(w, 32815));
    EXPECT_EQ(w.GetStatusBar()->GetPaneText(3), "2 / 5 ページ");
    EXPECT_EQ(widths(w), (std::vector<int>{10, 30, 40, 50, 20}));

    ASSERT_TRUE(driver.runCommand(w, 32816));
    EXPECT_EQ(w.GetStatusBar()->GetPaneText(3), "2 / 6 ページ") << "the page before which the scan went";
    const std::vector<int> scanned = widths(w);
    ASSERT_EQ(scanned.size(), 6u);
    EXPECT_EQ(std::vector<int>(scanned.begin() + 2, scanned.end()), (std::vector<int>{30, 40, 50, 20}));
    EXPECT_NE(scanned[1], 10);
    EXPECT_TRUE(driver.messages().shown.empty());

    // Recent files: y (entry 1), x (entry 2). Entry 2 opens x and moves it up, so entry 2 is y.
    ASSERT_TRUE(driver.runCommand(w, 57617));
    EXPECT_EQ(w.GetWindowText(), x + " - Kelvara Pro Image");
    EXPECT_EQ(widths(w), std::vector<int>{30});
    ASSERT_TRUE(driver.runCommand(w, 57617));
    EXPECT_EQ(w.GetWindowText(), y + " - Kelvara Pro Image");
    EXPECT_EQ(widths(w), (std::vector<int>{40, 50}));
    EXPECT_TRUE(driver.messages().shown.empty());
}

TEST_F(TransfersTest, DropAddsAllItsFilesOrNone)
{
    MfcDriver driver;
    FrameWnd& w = openFrame();
    const std::string doc = pages("doc.tif", {10, 20});
    ASSERT_EQ(m_frame->OpenFile(doc.c_str()), S_OK);
    IDropTarget* target = kv::ui::dragdrop::targetOf(m_hwnd);
    ASSERT_NE(target, nullptr) << "the image program's window takes dropped files";

    const std::string good = pages("drop/one.tif", {30}), other = pages("drop/two.tif", {40, 50});
    const fs::path bad = m_dir / "drop/notes.tif";
    std::ofstream(bad) << "not an image";
    // The effects a drag allows, as the drag layer hands them to the target.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    DroppedFiles refused({good, bad.string(), other});
    ASSERT_EQ(target->Drop(&refused, 0, {0, 0}, &effect), S_OK);
    EXPECT_EQ(widths(w), (std::vector<int>{10, 20})) << "the pages before the failure are taken back";
    EXPECT_EQ(w.GetWindowText(), doc + " - Kelvara Pro Image");
    EXPECT_FALSE(driver.messages().shown.empty());

    // The host adds a file the same way, one by one; a file that is no image is refused.
    driver.messages().shown.clear();
    EXPECT_EQ(m_frame->SetFileName(0, bad.c_str(), 1), 0);
    ASSERT_EQ(driver.messages().shown.size(), 1u);
    EXPECT_EQ(widths(w), (std::vector<int>{10, 20}));

    DroppedFiles taken({good, other});
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(target->Drop(&taken, 0, {0, 0}, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    EXPECT_EQ(w.GetStatusBar()->GetPaneText(3), "3 / 5 ページ") << "the first dropped page";
    EXPECT_EQ(widths(w), (std::vector<int>{10, 20, 30, 40, 50}));
    EXPECT_EQ(w.GetWindowText(), doc + " - Kelvara Pro Image") << "the pages joined the open document";
}

TEST_F(TransfersTest, OpeningByPathKeepsToTheThousandPages)
{
    MfcDriver driver;
    FrameWnd& w = openFrame();
    // 998 pages in short files: the page list reads a file's pages one by one from its start.
    const std::string fifty = pages("fifty.tif", std::vector<uint16_t>(50, 8));
    for (int i = 0; i < 19; ++i)
        ASSERT_EQ(m_frame->OpenFileAs(3, fifty.c_str()), S_OK);
    ASSERT_EQ(m_frame->OpenFileAs(3, pages("rest.tif", std::vector<uint16_t>(48, 8)).c_str()), S_OK);
    EXPECT_EQ(m_frame->OpenFileAs(1, pages("three.tif", {8, 8, 8}).c_str()), E_FAIL) << "998 + 3 pages";
    ASSERT_EQ(driver.messages().shown.size(), 1u);
    EXPECT_NE(driver.messages().shown[0].text.find("ページ数が１０００ページを超えてしまいます"), std::string::npos);
    driver.messages().shown.clear();

    ASSERT_EQ(m_frame->OpenFileAs(0, pages("two.tif", {8, 8}).c_str()), S_OK) << "998 + 2 pages";
    EXPECT_EQ(w.GetStatusBar()->GetPaneText(3), "1 / 1000 ページ");
    EXPECT_TRUE(driver.messages().shown.empty());
}

// The number of pages (IFDs) of a little-endian TIFF.
int tiffPages(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | (at + size_t(i) < b.size() ? b[at + size_t(i)] : 0);
        return v;
    };
    int count = 0;
    for (uint32_t ifd = get(4, 4); ifd != 0 && ifd + 2 < b.size() && count < 10000; ++count)
        ifd = get(ifd + 2 + get(ifd, 2) * 12, 4);
    return count;
}

TEST_F(TransfersTest, HandOverStartsTheProgramWithEveryPage)
{
    MfcDriver driver;
    openFrame();
    const fs::path ocrRecord = m_dir / "ocr.txt", editRecord = m_dir / "edit.txt";
    install(kZuvOcr, "OCR", recorder(ocrRecord));
    install(kZuvImageTool, "ImageTool", recorder(editRecord));
    // The card program named where none is (the build's own would be found beside the component).
    const std::string card = std::string(kZuvSuiteKey) + "\\Card";
    ASSERT_TRUE(kv::registry::createKey(kv::registry::Hive::LocalMachine, card));
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, card, "ProgramPath",
                                          (m_dir / "no-card-program").string()));
    EXPECT_EQ(m_frame->ExecConnectOcr(3, 1), 0) << "no card program installed";
    auto arguments = [&](const fs::path& record) {
        std::vector<std::string> args;
        if (!driver.waitFor([&] { return fs::exists(record); }, 20000))
            return args;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            args.push_back(line);
        return args;
    };

    // Grey pages go to the image-processing program as one file per page.
    const std::string fifty = pages("fifty.tif", std::vector<uint16_t>(50, 8), 8);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(m_frame->OpenFileAs(3, fifty.c_str()), S_OK);
    ASSERT_EQ(m_frame->ExecConnectOcr(1, 1), 1);
    std::vector<std::string> args = arguments(editRecord);
    ASSERT_EQ(args.size(), 300u);
    std::sort(args.begin(), args.end());
    EXPECT_EQ(std::unique(args.begin(), args.end()), args.end()) << "300 different files";
    for (const std::string& file : args)
        EXPECT_TRUE(fs::is_regular_file(file)) << file;

    // The OCR program gets "-d" and one TIFF of all pages.
    ASSERT_EQ(m_frame->ExecConnectOcr(2, 1), 1);
    args = arguments(ocrRecord);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "-d");
    EXPECT_EQ(tiffPages(args[1]), 300);
    EXPECT_TRUE(driver.messages().shown.empty());
}

TEST_F(TransfersTest, DeskSaveTakesAFreeNameBetweenTheManagersNotices)
{
    MfcDriver driver;
    FrameWnd& w = openFrame();
    const fs::path desk = m_dir / "desk";
    fs::create_directories(desk);
    std::ofstream(desk / "report.tif") << "an earlier save";
    char key[260] = {};
    ASSERT_EQ(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, key, "UF0", desk.string()));
    install(kZuvDeskProgram, "Desk", recorder(m_dir / "desk-started.txt"));
    std::vector<UINT> notices;
    auto manager =
        kv::ipc::Window::create(kZuvManagerWindow.className, kZuvManagerWindow.title, [&](const kv::ipc::Message& m) {
            notices.push_back(m.msg);
            return LRESULT(1);
        });
    ASSERT_TRUE(manager.has_value());
    // The manager answers from this thread while the frame waits for it.
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop)
            (*manager)->dispatch(20);
    });
    ASSERT_EQ(m_frame->OpenFile(pages("scans/report.tif", {10, 20}).c_str()), S_OK);
    ASSERT_TRUE(driver.runCommand(w, 32962));
    stop = true;
    pump.join();

    EXPECT_EQ(std::ifstream(desk / "report.tif").get(), 'a') << "the earlier save stays";
    EXPECT_TRUE(fs::is_regular_file(desk / "report_1.tif"));
    EXPECT_EQ(
        kv::registry::readString(kv::registry::Hive::CurrentUser, key, "Desk View Folder").value_or(""), desk.string());
    EXPECT_EQ(notices, (std::vector<UINT>{kZuvMsgViewerWriteBegin, kZuvMsgViewerWriteEnd}));
    EXPECT_TRUE(driver.waitFor([&] { return fs::exists(m_dir / "desk-started.txt"); }, 10000));
    EXPECT_TRUE(driver.messages().shown.empty());
}

TEST_F(TransfersTest, UploadsReachTheFtpServer)
{
    if (kv::ftp::testing::VsftpdServer::program().empty())
        GTEST_SKIP() << "vsftpd is not installed";
    kv::ftp::testing::VsftpdOptions options;
    options.anonymous = true;
    kv::ftp::testing::VsftpdServer server(options);
    std::string why;
    ASSERT_EQ(server.start(&why), kv::ftp::testing::VsftpdServer::StartResult::Started) << why;
    MfcDriver driver;
    FrameWnd& wnd = openFrame();
    const std::string host = "ftp://" + server.host();

    int32_t count = -1;
    EXPECT_EQ(m_frame->UploadData(host.c_str(), server.port(), "", 0, "", &count), 0) << "nothing to upload";
    EXPECT_EQ(count, 0);
    ASSERT_EQ(m_frame->OpenFile(pages("doc.tif", {8, 16, 24}).c_str()), S_OK);
    auto temporaryFolders = [] {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
            found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<fs::path> folders = temporaryFolders();
    ASSERT_EQ(m_frame->UploadData(host.c_str(), server.port(), "", 0, "", &count), 0) << server.log();
    EXPECT_EQ(count, 1) << "one TIFF of the bilevel pages";
    EXPECT_EQ(m_frame->GetState96(), 1);
    EXPECT_TRUE(fs::is_regular_file(server.root() / "ScanImage.tif"));
    EXPECT_EQ(temporaryFolders(), folders) << "the exported pages are removed";

    // The host's target and its message, on the next document of the same frame: the second upload
    // sends its own pages, not the first upload's removed files.
    ASSERT_EQ(m_frame->OpenFile(pages("next.tif", {8, 16}).c_str()), S_OK);
    fs::create_directories(server.root() / "in");
    EXPECT_EQ(m_frame->SetFtpTarget(host.c_str(), server.port(), "in", 7, "doc"), 1);
    EXPECT_EQ(wnd.GetWindowText(), "in/doc");
    EXPECT_EQ(wnd.SendMessage(0x1400), 0) << server.log();
    EXPECT_EQ(wnd.SendMessage(0x1401), 1);
    std::vector<std::string> in;
    for (const auto& e : fs::directory_iterator(server.root() / "in"))
        in.push_back(e.path().filename().string());
    EXPECT_EQ(in, std::vector<std::string>{"ScanImage.tif"});
    EXPECT_TRUE(driver.messages().shown.empty());
    server.stop();
}

} // namespace transfers_test
