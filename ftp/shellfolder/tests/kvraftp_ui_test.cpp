// The FTP folder's windows and user-interface objects against a scripted FTP server on a loopback
// socket: context menus, the drag data object and its formats, the drop source and target, icon
// and info-tip objects, dialogs, the toolbar band and the folder view, under the offscreen driver.
#include "companions/Z7ADERUR/z7aderur.h"
#include "ftp/shellfolder/dialogs.h"
#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/pidl.h"
#include "ftp/shellfolder/tests/kvraftp_testutil.h"
#include "ftp/shellfolder/uiobjects.h"
#include "ftp/shellfolder/view.h"
#include "platform/base/testing/loopback.h"
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/paths/paths.h"
#include "platform/ui/progressdlg.h"
#include "platform/memory/memory.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/secrets/secrets.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/mfc/docview.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <QLabel>

#include <QHeaderView>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using kv::ftp::testing::ScriptedServer;
using namespace kvraftp;
using namespace kvraftp_test;

namespace {

// Owns one reference to a COM-style object. The constructor does not call AddRef: it takes over
// the count a factory such as newContextMenu or newDataObject hands out, and the destructor gives
// it back once. A null pointer is accepted and skipped at the end. Copying is deleted because two
// copies would release the same reference twice.
template <class T>
struct Ref {
    T* p = nullptr;
    explicit Ref(T* q = nullptr) : p(q) {}
    ~Ref()
    {
        if (p)
            p->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return p; }
    T* get() const { return p; }
};

// Makes a movable, zero-filled global block of exactly the given length and copies the bytes in,
// embedded zeros included. The handle belongs to the caller; put passes it on inside a storage
// medium.
HGLOBAL blockOf(const std::string& bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Copies the block by its GlobalSize and does not stop at a zero byte, so the tests can compare
// binary formats and notice surplus bytes at the end. The handle stays the caller's, who still has
// to release it.
std::string bytesOf(HGLOBAL h)
{
    auto* p = static_cast<const char*>(GlobalLock(h));
    std::string s(p, GlobalSize(h));
    GlobalUnlock(h);
    return s;
}

// Builds a format request with no target device, the content aspect and index -1, which stands for
// the whole data. Tests that need another aspect or medium change the returned copy.
FORMATETC fmt(UINT cf, DWORD tymed = TYMED_HGLOBAL)
{
    return FORMATETC{static_cast<CLIPFORMAT>(cf), nullptr, DVASPECT_CONTENT, -1, tymed};
}

// Stores one format in a data object. TRUE as the last argument of SetData hands the block over to
// the object, so nothing is freed here. A failed ASSERT leaves this helper alone; the calling test
// carries on.
void put(IDataObject* d, UINT cf, const std::string& bytes)
{
    FORMATETC f = fmt(cf);
    STGMEDIUM m{TYMED_HGLOBAL, blockOf(bytes), nullptr};
    ASSERT_EQ(d->SetData(&f, &m, TRUE), S_OK);
}

// A data object as the file manager hands it over: a CIDA of local files under their folder.
IDataObject* droppedFiles(const std::string& parent, const std::vector<std::string>& paths)
{
    // The object comes back with one reference, which the caller adopts in a Ref. The 1 matches
    // the single format set below, as the 3 does in the format test.
    IDataObject* d = newDataObject(1);
    // An empty parent puts a host item where a file system folder belongs, which gives the drop
    // target test a parent that has no local path.
    List p(parent.empty() ? makeHostItem("not-a-file") : ILCreateFromPath(parent.c_str()));
    std::vector<List> items;
    // The bare pointers in raw borrow from the lists that items owns, so items has to stay alive
    // until makeCida has built its block.
    std::vector<LPCITEMIDLIST> raw;
    for (const auto& path : paths) {
        items.emplace_back(ILCreateFromPath(path.c_str()));
        raw.push_back(items.back().get());
    }
    put(d, shellIdListFormat(), makeCida(p.get(), raw));
    return d;
}

// Stands in for a folder view and counts what it is asked to do, so the item menu and the drop
// source can be tested without a window. The counters start at zero and are not reset: a test that
// runs several cases compares the difference.
class RecordingView : public FtpViewLink {
public:
    void fetchDragged() override { ++fetches; }
    void refreshView() override { ++refreshes; }
    void editFirstSelected() override { ++edits; }
    int fetches = 0, refreshes = 0, edits = 0;
};

// Gives each test a home folder of its own and a recorder in place of the message boxes. The order
// matters: the environment variables are set before a test writes hosts or settings, so that those
// land under m_home, where the password test also searches for them.
class KvraFtpUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the template has to be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/kvraftp-ui-XXXXXX";
        m_home = mkdtemp(tmpl);
        // The variables stay set after TearDown. That does no harm between tests of this fixture,
        // since the next SetUp overwrites them with its own folder.
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        setenv("HOME", m_home.c_str(), 1);
        // The desktop's MIME database is the test's own (empty unless a test writes one).
        setenv("XDG_DATA_HOME", (m_home / "share").c_str(), 1);
        // This folder is not created, so no system-wide database can add type names and the
        // expected ones depend on the test's files alone.
        setenv("XDG_DATA_DIRS", (m_home / "no-system-share").c_str(), 1);
        m_boxes = std::make_shared<Boxes>();
        // The presenter is shared by the whole process. The old one is kept for TearDown, while
        // m_boxes stays in the fixture so that tests can queue answers and read what was shown.
        m_previous = kv::ui::setMessagePresenter(m_boxes);
        m_local = m_home / "local";
        fs::create_directories(m_local);
    }
    void TearDown() override
    {
        // Without this the next code to show a message in this process would still reach the
        // finished test's recorder.
        kv::ui::setMessagePresenter(m_previous);
        fs::remove_all(m_home);
    }
    // Writes a host entry that points at a scripted server on the loopback address, using the port
    // that server was given. The name is written as the bytes it is passed, which lets the CP932
    // test store a name in that encoding. Writing an existing name again replaces its entry, as
    // the time difference test does in its loop.
    void addHost(const std::string& name, const ScriptedServer& server, const char* folder = "/")
    {
        // Zeroing the structure leaves the fields not set below empty in place of random stack
        // bytes.
        FtpHostEntry e{};
        std::strcpy(e.address, "127.0.0.1");
        std::strcpy(e.initialFolder, folder);
        std::strcpy(e.user, "alice");
        std::strcpy(e.password, "secret");
        std::snprintf(e.port, sizeof e.port, "%u", server.port());
        // The field holds an index into the dialog's list from -23 to +23 hours, not a number of
        // hours. Hours are index minus 23: 23 gives 0, 32 gives +9 and 14 gives -9.
        std::strcpy(e.timeDifference, "23");
        ASSERT_EQ(WriteHostEntry(name.c_str(), &e), 1);
    }
    // Writes a file under the local folder and returns its full path. Missing parent folders are
    // made first, so a name such as "a.files/pic.png" works without preparation.
    std::string localFile(const std::string& name, const std::string& content)
    {
        fs::create_directories((m_local / name).parent_path());
        // The stream is a temporary that is destroyed at the end of this statement, so the content
        // is flushed and the file closed before its path is returned.
        std::ofstream(m_local / name, std::ios::binary) << content;
        return (m_local / name).string();
    }

    fs::path m_home, m_local;
    std::shared_ptr<Boxes> m_boxes;
    std::shared_ptr<kv::ui::MessagePresenter> m_previous;
};

// Checks which commands of the folder menu are grayed at a host's top, in a folder below it, and
// at the same places of a filer site, then the shorter menu for selected items.
TEST_F(KvraFtpUiTest, FolderMenuEntriesByPlace)
{
    ScriptedServer server;
    server.addFolder("/pub");
    server.addFolder("/pub/sub");
    // This empty file in /pub is what sets the two hosts apart. Both use the same server, but
    // "filer" starts in /pub, where the file lies, while "plain" starts in "/", where there is
    // none.
    server.addFile("/pub/IndexInfo.txt", "");
    addHost("plain", server);
    addHost("filer", server, "/pub");
    const struct {
        const char* label;
        List list;
        bool newGrayed, deleteGrayed, renameGrayed;
    } cases[] = {
        {"a host", listOf("plain", {}), true, true, true},
        {"a folder below a host", listOf("plain", {"pub"}), false, false, false},
        {"a filer site's host top", listOf("filer", {}), true, true, true},
        {"a folder of a filer site", listOf("filer", {"pub"}), false, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        Ref<IContextMenu2> menu(newContextMenu(k.list.get(), kMenuFolder));
        ASSERT_TRUE(menu.get());
        // One entry is there beforehand, and the menu is told to insert at position 1. It has to
        // stay first and unchanged while the four new ones follow it.
        std::vector<FtpMenuEntry> entries{{"before", 7, false}};
        // Four entries are added but the result is 3, because the separator uses no id. The
        // commands get 100, 101 and 102, so the highest offset is 2 and the result is that plus
        // one, from which the caller can number its next entries.
        EXPECT_EQ(menu->QueryContextMenu(&entries, 1, 100, 200, 0), 3);
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[0].text, "before");
        EXPECT_EQ(entries[1].text, "フォルダの新規作成");
        EXPECT_EQ(entries[1].id, 100u);
        EXPECT_EQ(entries[2].text, "");
        EXPECT_EQ(entries[3].text, "削除");
        EXPECT_EQ(entries[3].id, 101u);
        EXPECT_EQ(entries[4].text, "名前の変更");
        EXPECT_EQ(entries[4].id, 102u);
        EXPECT_EQ(entries[1].grayed, k.newGrayed);
        EXPECT_EQ(entries[3].grayed, k.deleteGrayed);
        EXPECT_EQ(entries[4].grayed, k.renameGrayed);
    }
    // The menu for selected items has neither the new-folder command nor the separator, so its
    // delete command sits at offset 0 where the folder menu has "new".
    Ref<IContextMenu2> items(newContextMenu(listOf("plain", {"pub"}).get(), kMenuItems));
    std::vector<FtpMenuEntry> entries;
    EXPECT_EQ(items->QueryContextMenu(&entries, 0, 1, 100, 0), 2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "削除");
    EXPECT_EQ(entries[1].text, "名前の変更");
    EXPECT_FALSE(entries[0].grayed || entries[1].grayed);
    // A menu of an unknown kind can be made; it is refused when it is asked for its entries.
    Ref<IContextMenu2> odd(newContextMenu(listOf("plain", {"pub"}).get(), 3));
    EXPECT_EQ(odd->QueryContextMenu(&entries, 0, 1, 100, 0), E_INVALIDARG);
}

// Checks the mapping between offsets and verbs and the commands called by verb. No host is written
// for this test, so what it calls has to finish without reaching a server.
TEST_F(KvraFtpUiTest, MenuVerbs)
{
    List folder = listOf("h", {"pub"});
    Ref<IContextMenu2> fm(newContextMenu(folder.get(), kMenuFolder));
    Ref<IContextMenu2> im(newContextMenu(folder.get(), kMenuItems));
    // An offset means a different command in each menu: 1 is "delete" in the folder menu but
    // "rename" in the item menu. The first offset past the end, 3 or 2, is an invalid argument.
    const struct {
        IContextMenu2* menu;
        uintptr_t offset;
        HRESULT hr;
        const char* verb;
    } cases[] = {
        {fm.get(), 0, S_OK, "new"},   {fm.get(), 1, S_OK, "delete"}, {fm.get(), 2, S_OK, "rename"},
        {fm.get(), 3, E_INVALIDARG, ""}, {im.get(), 0, S_OK, "delete"}, {im.get(), 1, S_OK, "rename"},
        {im.get(), 2, E_INVALIDARG, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.verb);
        char ansi[16] = "x";
        EXPECT_EQ(k.menu->GetCommandString(k.offset, GCS_VERBA, nullptr, ansi, sizeof ansi), k.hr);
        if (k.hr == S_OK) {
            EXPECT_STREQ(ansi, k.verb);
        }
        // For the wide form the buffer goes through a char pointer, but its length is counted in
        // characters: 16 for this array, not 32 bytes.
        char16_t wide[16] = {u'x'};
        EXPECT_EQ(k.menu->GetCommandString(k.offset, GCS_VERBW, nullptr, reinterpret_cast<char*>(wide), 16), k.hr);
        if (k.hr == S_OK) {
            EXPECT_EQ(std::u16string(wide), utf8ToUtf16(k.verb));
        }
    }
    // A short buffer gets as much as fits, terminated.
    char small[4];
    // Four bytes hold three letters and the closing zero, so "rename" becomes "ren" and the call
    // still succeeds.
    EXPECT_EQ(fm->GetCommandString(2, GCS_VERBA, nullptr, small, sizeof small), S_OK);
    EXPECT_STREQ(small, "ren");

    CMINVOKECOMMANDINFO info{};
    // "Properties" is not among the verbs that GetCommandString gave above, yet it can be invoked
    // and shows one message. The check below finds that single message after both calls, so the
    // unknown verb "open" fails without showing anything.
    info.lpVerb = "Properties";
    EXPECT_EQ(fm->InvokeCommand(&info), S_OK);
    info.lpVerb = "open";
    EXPECT_EQ(fm->InvokeCommand(&info), E_FAIL);
    EXPECT_EQ(m_boxes->shown, std::vector<std::string>{"このフォルダは、Kelvara Pro FTPのFTPフォルダです。"});
    // Deleting by verb at a host's top is refused before any server is asked.
    Ref<IContextMenu2> top(newContextMenu(listOf("h", {}).get(), kMenuFolder));
    // The capitals show that a verb given as text is matched without regard to case: it reaches
    // the same delete command that reports itself as "delete".
    info.lpVerb = "DELETE";
    m_boxes->shown.clear();
    EXPECT_EQ(top->InvokeCommand(&info), E_FAIL);
    EXPECT_EQ(m_boxes->shown, std::vector<std::string>{"このフォルダでは使用できない操作です。"});
}

// Runs the item menu's delete on one and on several files, with No and Yes as answers, then its
// rename command.
TEST_F(KvraFtpUiTest, ItemMenuDeleteAsksAndDeletes)
{
    ScriptedServer server;
    server.addFolder("/w");
    for (const char* f : {"/w/a.txt", "/w/b.txt", "/w/c.txt", "/w/d.txt"})
        server.addFile(f, "x");
    addHost("h", server);
    RecordingView view;
    const struct {
        const char* label;
        std::vector<std::string> names;
        int answer;
        const char* question;
        std::vector<std::string> left;
    } cases[] = {
        {"one file, No", {"a.txt"}, IDNO, "'a.txt'を削除しますか？", {"/w/a.txt", "/w/b.txt", "/w/c.txt", "/w/d.txt"}},
        {"one file", {"a.txt"}, IDYES, "'a.txt'を削除しますか？", {"/w/b.txt", "/w/c.txt", "/w/d.txt"}},
        {"three files", {"b.txt", "c.txt", "d.txt"}, IDYES, "3個のファイルを削除しますか？", {}},
    };
    // The cases share one server and build on each other. After No all four files are left, after
    // the first Yes three are, and the last case deletes those. Changing the order would make the
    // expected remainders wrong.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        Ref<IContextMenu2> m(newContextMenu(listOf("h", {"w"}).get(), kMenuItems));
        setMenuItems(m.get(), k.names, &view);
        m_boxes->shown.clear();
        // The answer is queued before the command runs, because the question comes up and is
        // answered inside InvokeCommand.
        m_boxes->answers = {k.answer};
        int refreshes = view.refreshes;
        CMINVOKECOMMANDINFO info{};
        info.lpVerb = nullptr;   // offset 0
        EXPECT_EQ(m->InvokeCommand(&info), S_OK);
        EXPECT_EQ(m_boxes->shown, std::vector<std::string>{k.question});
        std::vector<std::string> left;
        for (const auto& [path, body] : server.files())
            left.push_back(path);
        EXPECT_EQ(left, k.left);
        // The view is refreshed once for the whole command, also when three files were deleted,
        // and not at all after No. The difference is taken since the recorder counts across the
        // cases.
        EXPECT_EQ(view.refreshes - refreshes, k.answer == IDYES ? 1 : 0);
    }
    Ref<IContextMenu2> m(newContextMenu(listOf("h", {"w"}).get(), kMenuItems));
    setMenuItems(m.get(), {"a.txt"}, &view);
    CMINVOKECOMMANDINFO info{};
    // A verb pointer with a small value is a command offset, not the address of a string. Offset 1
    // of the item menu is rename, which asks the view to edit the first selected label and leaves
    // the actual renaming to it.
    info.lpVerb = reinterpret_cast<const char*>(uintptr_t{1});
    EXPECT_EQ(m->InvokeCommand(&info), S_OK);
    EXPECT_EQ(view.edits, 1);
}

// Follows three formats through the data object: what is stored, how much of it is given back,
// which requests are refused, and in which order the enumerator lists them.
TEST_F(KvraFtpUiTest, DataObjectAndFormatEnumerator)
{
    Ref<IDataObject> d(newDataObject(3));
    const UINT ids = shellIdListFormat(), effect = preferredDropEffectFormat();
    // A CF_HDROP block with room to spare after its double zero: only the list is handed out.
    std::string hdrop(20, '\0');
    // The first byte is the offset of the file list in the block, here 20, the length of the
    // header. The list is 8+1+10+1+1 = 21 bytes long, so 41 bytes are expected back out of the 51
    // stored; the ten letters after the double zero are dropped.
    hdrop[0] = 20;
    hdrop += std::string("/w/a.htm\0/w/a.files\0\0", 21) + std::string(10, 'z');
    put(d.get(), ids, "cida-bytes");
    put(d.get(), CF_HDROP, hdrop);
    // The drop effect is a four-byte number with the low byte first: 5 is copy plus link. The
    // three extra bytes must not come back, so four of the seven are expected.
    put(d.get(), effect, std::string("\x05\0\0\0pad", 7));
    const struct {
        UINT cf;
        std::string expected;
    } gets[] = {
        {ids, "cida-bytes"},
        {CF_HDROP, hdrop.substr(0, 41)},
        {effect, std::string("\x05\0\0\0", 4)},
    };
    for (const auto& g : gets) {
        SCOPED_TRACE(g.cf);
        FORMATETC f = fmt(g.cf, 0);   // only the format number is compared
        STGMEDIUM m{};
        ASSERT_EQ(d->GetData(&f, &m), S_OK);
        EXPECT_EQ(m.tymed, TYMED_HGLOBAL);
        EXPECT_EQ(bytesOf(m.hGlobal), g.expected);
        // The medium filled in by GetData is the caller's to release.
        ReleaseStgMedium(&m);
    }
    FORMATETC text = fmt(CF_TEXT);
    STGMEDIUM m{};
    EXPECT_EQ(d->GetData(&text, &m), DV_E_FORMATETC);
    FORMATETC f = fmt(CF_HDROP);
    // QueryGetData is stricter than GetData, which took a request with no medium above. Here a
    // missing medium or the icon aspect (4) is refused even though the clipboard format itself is
    // held.
    EXPECT_EQ(d->QueryGetData(&f), S_OK);
    f.tymed = TYMED_NULL;
    EXPECT_EQ(d->QueryGetData(&f), DV_E_FORMATETC);
    f = fmt(CF_HDROP);
    f.dwAspect = 4;
    EXPECT_EQ(d->QueryGetData(&f), DV_E_FORMATETC);
    EXPECT_EQ(d->QueryGetData(&text), DV_E_FORMATETC);
    FORMATETC out = fmt(CF_HDROP);
    // The address only has to be non-null, so that the check below can see that the call cleared
    // it.
    out.ptd = reinterpret_cast<DVTARGETDEVICE*>(&out);
    EXPECT_EQ(d->GetCanonicalFormatEtc(&f, &out), DATA_S_SAMEFORMATETC);
    EXPECT_EQ(out.ptd, nullptr);
    EXPECT_EQ(d->GetDataHere(&f, &m), S_OK);
    DWORD cookie = 0;
    // There are no change notifications: setting one up, removing one and listing them all give
    // the same answer, so a caller has to ask again to see new data.
    EXPECT_EQ(d->DAdvise(&f, 0, nullptr, &cookie), OLE_E_ADVISENOTSUPPORTED);
    EXPECT_EQ(d->DUnadvise(0), OLE_E_ADVISENOTSUPPORTED);
    EXPECT_EQ(d->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);

    // Formats can be listed for reading but not for writing.
    IEnumFORMATETC* none = nullptr;
    EXPECT_EQ(d->EnumFormatEtc(DATADIR_SET, &none), E_NOTIMPL);
    IEnumFORMATETC* raw = nullptr;
    ASSERT_EQ(d->EnumFormatEtc(DATADIR_GET, &raw), S_OK);
    Ref<IEnumFORMATETC> e(raw);
    FORMATETC got[4];
    ULONG fetched = 0;
    // The formats come in the order in which they were set: id list, file list, drop effect.
    EXPECT_EQ(e->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].cfFormat, ids);
    EXPECT_EQ(got[1].cfFormat, CF_HDROP);
    IEnumFORMATETC* rawClone = nullptr;
    // The clone is made after two formats have been read, so it starts at the third. It keeps a
    // position of its own, which the next lines show by advancing the original first.
    ASSERT_EQ(e->Clone(&rawClone), S_OK);
    Ref<IEnumFORMATETC> clone(rawClone);
    // One format is left of the two asked for. S_FALSE reports the shortfall, while the count
    // tells how many entries of the array are valid.
    EXPECT_EQ(e->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0].cfFormat, effect);
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);   // the clone stayed at the third format
    EXPECT_EQ(got[0].cfFormat, effect);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(10), S_OK);   // never past the end
    EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(KvraFtpUiTest, DropSourceFetchesOnlyAtTheDrop)
{
    RecordingView view;
    Ref<IDropSource> s(newDropSource(&view));
    // The three answers in order: with the button still down the drag goes on, Escape ends it even
    // though the button is down, and a released button means a drop. The fetch is asked for inside
    // that last call, so the files can be there before the target reads them.
    EXPECT_EQ(s->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
    EXPECT_EQ(s->QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);
    EXPECT_EQ(view.fetches, 0);
    EXPECT_EQ(s->QueryContinueDrag(FALSE, 0), DRAGDROP_S_DROP);
    EXPECT_EQ(view.fetches, 1);
    EXPECT_EQ(s->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
}

// Checks that the target offers a copy unless there is no id list or a folder is among the items,
// and that it decides this on entry.
TEST_F(KvraFtpUiTest, DropTargetEffectAtDragEnter)
{
    const std::string a = localFile("a.txt", "a"), b = localFile("b.txt", "b");
    fs::create_directories(m_local / "dir");
    // With HOME pointing at the test's folder this is the user's desktop folder.
    fs::create_directories(m_home / "Desktop");
    // With an empty selection nothing speaks against a copy, so it is offered. A parent without a
    // path does not prevent it either.
    const struct {
        const char* label;
        std::string parent;
        std::vector<std::string> items;
        bool withCida;
        DWORD effect;
    } cases[] = {
        {"no id list", "", {}, false, DROPEFFECT_NONE},
        {"files only", m_local.string(), {a, b}, true, DROPEFFECT_COPY},
        {"a folder among files", m_local.string(), {a, (m_local / "dir").string()}, true, DROPEFFECT_NONE},
        {"the desktop itself", m_home.string(), {(m_home / "Desktop").string()}, true, DROPEFFECT_NONE},
        {"a parent with no path", "", {a}, true, DROPEFFECT_COPY},
        {"an empty selection", m_local.string(), {}, true, DROPEFFECT_COPY},
    };
    // One target serves all the cases, so each DragEnter has to replace the decision of the one
    // before. The id list given here is a temporary that is gone after this statement.
    Ref<IDropTarget> t(newDropTarget(listOf("h", {"w"}).get()));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        Ref<IDataObject> d(k.withCida ? droppedFiles(k.parent, k.items) : newDataObject(1));
        // This object does offer a file list, 20 header bytes and an empty list of two zeros. The
        // refusal therefore comes from the missing id list and not from an empty object.
        if (!k.withCida)
            put(d.get(), CF_HDROP, std::string(22, '\0'));
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        EXPECT_EQ(t->DragEnter(d.get(), MK_LBUTTON, {0, 0}, &effect), S_OK);
        EXPECT_EQ(effect, k.effect);
        // The value is overwritten first, to show that DragOver writes back the effect settled at
        // DragEnter and does not leave the caller's value standing.
        effect = 0xFF;
        EXPECT_EQ(t->DragOver(MK_LBUTTON, {0, 0}, &effect), S_OK);
        EXPECT_EQ(effect, k.effect);
    }
}

// Drops one web page on four places and checks which of them take it, where the files end up, and
// what a filer site is told about them.
TEST_F(KvraFtpUiTest, DropUploadsPagesWithTheirFolders)
{
    ScriptedServer server;
    for (const char* f : {"/pub", "/pub/sub", "/w"})
        server.addFolder(f);
    server.addFile("/pub/IndexInfo.txt", "");
    addHost("filer", server, "/pub");
    addHost("plain", server);
    const std::string page = localFile("a.htm", "page");
    // This folder is not part of the dropped selection. It has to travel along because its name is
    // that of the page with ".files" in place of the extension.
    localFile("a.files/pic.png", "png");
    const struct {
        const char* label;
        List target;
        HRESULT hr;
        bool refused;
        const char* folder;
        const char* requests;   // the site's $IndexAdd.txt afterwards
    } cases[] = {
        {"a host's top", listOf("plain", {}), S_FALSE, true, nullptr, ""},
        {"a filer site's top folder", listOf("filer", {"pub"}), S_FALSE, true, nullptr, ""},
        {"a plain folder", listOf("plain", {"w"}), S_OK, false, "/w", ""},
        {"below a filer site's top", listOf("filer", {"pub", "sub"}), S_OK, false, "/pub/sub",
         "/pub/sub/a.htm\r\n/pub/sub/a.files\r\n"},
    };
    // The filer case that succeeds has to come last: it writes the request file on the shared
    // server, and the cases before it expect that file to be empty or absent.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        m_boxes->shown.clear();
        Ref<IDropTarget> t(newDropTarget(k.target.get()));
        Ref<IDataObject> d(droppedFiles(m_local.string(), {page}));
        DWORD effect = DROPEFFECT_COPY;
        // A refused drop is S_FALSE and not an error code; the user learns the reason from the
        // single message box.
        EXPECT_EQ(t->Drop(d.get(), 0, {0, 0}, &effect), k.hr);
        EXPECT_EQ(m_boxes->shown.size(), k.refused ? 1u : 0u);
        if (k.refused) {
            EXPECT_EQ(m_boxes->shown[0], "このフォルダでは使用できない操作です。");
        }
        if (k.folder) {
            EXPECT_EQ(server.file(std::string(k.folder) + "/a.htm"), "page");
            EXPECT_EQ(server.file(std::string(k.folder) + "/a.files/pic.png"), "png");
        }
        // A filer site gets one line for the page and one for its folder, each ending in CR LF, in
        // the file at its top folder. A plain host gets no such file, although the upload itself
        // is the same.
        EXPECT_EQ(server.file("/pub/$IndexAdd.txt"), k.requests);
    }
    // The refused drop at the host's top must not have left the page in the server's root.
    EXPECT_FALSE(server.hasFile("/a.htm"));
}

// A password typed in the host dialog: the secret store keeps it when one runs (the program then
// runs on a private bus), else the private host list, scrambled; either way the folder logs in
// with it, the dialog shows it again, a rename takes it along and a delete takes it away.
TEST_F(KvraFtpUiTest, HostPasswordFromTheDialogIsKeptAndFollowsTheHost)
{
    // The environment decides which of the two ways is tested. Without a store the session bus
    // address is removed, so that a store running on the desktop is not reached and the host list
    // has to keep the password.
    const bool store = std::getenv("KV_TEST_SECRET_STORE") != nullptr;
    if (!store)
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string password = "Zq7-kagi-5512";
    kv::ftp::testing::ServerConfig config;
    // The scripted server is set to expect this very password, so a finished upload shows that the
    // folder logged in with the password that was kept.
    config.password = password;
    ScriptedServer server(config);
    server.addFolder("/w");
    // Searches each regular file under the home folder for a run of bytes and returns the path of
    // the first that holds it, or an empty string. Files are read as binary, so the text is found
    // wherever in a file it stands, and a failed check names the file.
    auto fileHolding = [&](const std::string& text) {
        for (const auto& e : fs::recursive_directory_iterator(m_home))
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                if (body.find(text) != std::string::npos)
                    return e.path().string();
            }
        return std::string();
    };
    // Returns the fifth field of a host's line, index 4 counted from zero, as it stands in the
    // file. A missing host gives "(no line)", which cannot be mistaken for a host with an empty
    // password.
    auto field5 = [&](const std::string& name) {
        char path[260] = {};
        GetHostListPath(path);
        std::ifstream in(path, std::ios::binary);
        const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const auto& l : splitHostLines(body))
            if (hostLineField(l, 0) == name)
                return std::string(hostLineField(l, 4));
        return std::string("(no line)");
    };
    // Looks the password up under the service, the host's name and the user. Any outcome but Done
    // gives "(none)", so a deleted entry and a store that does not run look alike here.
    auto stored = [&](const std::string& name) {
        std::string s;
        return kv::secrets::lookup({kHostListService, name, "alice"}, s) == kv::secrets::Status::Done ? s : std::string("(none)");
    };
    // A file dropped on the host's folder: the folder logs in with the kept password.
    auto uploads = [&](const std::string& host) {
        // The file is named after the host, so the upload check for the new name cannot be met by
        // the file that the old name left on the server.
        const std::string name = host + ".txt";
        Ref<IDropTarget> t(newDropTarget(listOf(host, {"w"}).get()));
        Ref<IDataObject> d(droppedFiles(m_local.string(), {localFile(name, "text")}));
        DWORD effect = DROPEFFECT_COPY;
        return t->Drop(d.get(), 0, {0, 0}, &effect) == S_OK && server.file("/w/" + name) == "text";
    };

    kv::ui::mfc::testing::MfcDriver driver;
    {
        CFtpHostDlg dlg(1, "");
        // The handler is registered before DoModal, because DoModal returns only after the dialog
        // has ended and the handler works the controls meanwhile.
        driver.onDialog(kTmplHost, [&](kv::ui::mfc::Dialog& d) {
            // The port field belongs to the detail part, which may be switched off; it is pressed
            // only if it is not already on.
            if (d.IsDlgButtonChecked(1010) != BST_CHECKED)
                driver.press(d, 1010);
            driver.type(d, 1001, "keyhost");
            driver.type(d, 1002, "127.0.0.1");
            driver.type(d, 1003, "/");
            driver.type(d, 1004, "alice");
            driver.type(d, 1005, password);
            driver.type(d, 1006, std::to_string(server.port()));
            driver.press(d, IDOK);
            // If the dialog refused its content it is still open. Ending it here lets DoModal
            // return, so that the test fails at the assertion below and does not hang.
            if (d.isRunning())
                d.EndDialog(IDCANCEL);
        });
        ASSERT_EQ(dlg.DoModal(), IDOK);
    }
    // With a store the host line holds a marker in place of the password, and not even the
    // scrambled form may be in a file. Without one the scrambled form is what the line holds.
    if (store) {
        EXPECT_EQ(field5("keyhost"), kPasswordInStore);
        EXPECT_EQ(stored("keyhost"), password);
        EXPECT_EQ(fileHolding(scramblePassword(password)), "");
    } else {
        EXPECT_EQ(field5("keyhost"), scramblePassword(password));
    }
    // In both ways the plain password must not be in any file under the home folder.
    EXPECT_EQ(fileHolding(password), "");
    EXPECT_TRUE(uploads("keyhost"));

    // Opened again, the dialog shows the password; a new name takes it along.
    {
        // Mode 0 opens an existing host by name, where mode 1 above made a new one. Only the name
        // is typed anew, so the password stored under "renamed" has to come from the old entry.
        CFtpHostDlg dlg(0, "keyhost");
        driver.onDialog(kTmplHost, [&](kv::ui::mfc::Dialog& d) {
            EXPECT_EQ(d.GetDlgItemText(1005), password);
            driver.type(d, 1001, "renamed");
            driver.press(d, IDOK);
            if (d.isRunning())
                d.EndDialog(IDCANCEL);
        });
        ASSERT_EQ(dlg.DoModal(), IDOK);
    }
    EXPECT_EQ(field5("keyhost"), "(no line)");
    if (store) {
        // The store is keyed by host name, so a rename has to write the new key and remove the old
        // one.
        EXPECT_EQ(stored("keyhost"), "(none)");
        EXPECT_EQ(stored("renamed"), password);
    }
    EXPECT_TRUE(uploads("renamed"));

    // Deleted in the settings dialog: nothing of it is left.
    CFtpEnvDlg env;
    driver.onDialog(kTmplEnv, [&](kv::ui::mfc::Dialog& d) {
        auto* tree = d.treeCtrl(1007);
        ASSERT_TRUE(tree);
        // The selection is set by the program, and the notice a user's click would cause is sent
        // by hand after it.
        tree->SelectItem(tree->GetRootItem());
        d.notify(1007, TVN_SELCHANGED);
        // The answer is queued first: pressing the delete button shows the question and waits for
        // it before press returns.
        driver.messages().answer(IDYES);
        ASSERT_TRUE(driver.press(d, 1010));
        EXPECT_EQ(tree->GetCount(), 0);
        d.EndDialog(IDCANCEL);
    });
    env.DoModal();
    EXPECT_EQ(field5("renamed"), "(no line)");
    // This holds in both ways: without a store the lookup gives "(none)" anyway.
    EXPECT_EQ(stored("renamed"), "(none)");
}

TEST_F(KvraFtpUiTest, FileTypeNamesFromTheDesktop)
{
    fs::create_directories(m_home / "share/mime/text");
    // Each line gives a weight, a type and a name pattern. Two types are declared, but a
    // description file is written for the first alone, so the second has to fall back on its
    // extension.
    std::ofstream(m_home / "share/mime/globs2") << "50:text/plain:*.txt\n50:text/x-odd:*.odd\n";
    // The Japanese comment has to win over the one without a language, and the entity in it has to
    // come out as a plain ampersand.
    std::ofstream(m_home / "share/mime/text/plain.xml")
        << "<?xml version=\"1.0\"?>\n<mime-type type=\"text/plain\">\n  <comment>plain text document</comment>\n"
           "  <comment xml:lang=\"ja\">平文テキスト &amp; 文書</comment>\n</mime-type>\n";
    const struct {
        const char* name;
        const char* type;
        bool known;
    } cases[] = {
        {"a.txt", "平文テキスト & 文書", true},
        {"b.odd", "ODD ファイル", true},   // a type the database names without a comment file
        {"c.zzz", "ZZZ ファイル", false},
        {"noext", "ファイル", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string type;
        // The result says whether the database knows the type; the text is filled in either way.
        // An unknown extension is put in capitals before the general word, so "c.zzz" gives "ZZZ
        // ファイル", and a name without an extension gets the general word alone.
        EXPECT_EQ(GetFileTypeInfo(k.name, type), k.known);
        EXPECT_EQ(type, k.type);
    }
}

TEST_F(KvraFtpUiTest, IconAndInfoTipObjects)
{
    FILETIME t{};
    List file(makeFileItem("a.txt", "a.txt", 1, t));
    List host = listOf("h", {});
    List folder = listOf("h", {"pub"});
    // The file's item is relative to its folder. Joined to the folder's list it forms the full
    // path, from which the tip "h/pub/a.txt" is made.
    List inFolder(joinLists(folder.get(), file.get()));
    const struct {
        const char* label;
        LPCITEMIDLIST list;
        UINT flags;
        int index;
        const char16_t* tip;
    } cases[] = {
        {"a file", inFolder.get(), 0, 5, u"h/pub/a.txt"},
        {"a host", host.get(), 0, 4, u"h"},
        {"a folder", folder.get(), 0, 2, u"h/pub"},
        {"an open folder", folder.get(), GIL_OPENICON, 3, u"h/pub"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        Ref<IExtractIconA> icon(newExtractIcon(k.list));
        // The icon is named by its index alone, as GIL_NOTFILENAME says. The buffer is filled
        // beforehand to show that the call leaves it untouched.
        char file[8] = "keep";
        int index = -1;
        UINT out = 0;
        EXPECT_EQ(icon->GetIconLocation(k.flags, file, sizeof file, &index, &out), S_OK);
        EXPECT_EQ(index, k.index);
        EXPECT_EQ(out, GIL_NOTFILENAME);
        EXPECT_STREQ(file, "keep");
        Ref<IQueryInfo> info(newQueryInfo(k.list));
        WCHAR* tip = nullptr;
        ASSERT_EQ(info->GetInfoTip(0, &tip), S_OK);
        EXPECT_EQ(std::u16string(tip), k.tip);
        // The tip is allocated for the caller, who frees it with the COM task allocator.
        CoTaskMemFree(tip);
        DWORD flags;
        EXPECT_EQ(info->GetInfoFlags(&flags), E_NOTIMPL);
    }
    // The folder hands these out for exactly one item.
    IShellFolder* root = newShellFolder(folder.get(), nullptr);
    // Here the item is given relative to the folder that is asked. The tip still has to show the
    // full path, so the folder must add its own list in front.
    LPCITEMIDLIST one[] = {file.get()};
    void* out = nullptr;
    ASSERT_EQ(root->GetUIObjectOf(0, 1, one, IID_IQueryInfo, nullptr, &out), S_OK);
    WCHAR* tip = nullptr;
    static_cast<IQueryInfo*>(out)->GetInfoTip(0, &tip);
    EXPECT_EQ(std::u16string(tip), u"h/pub/a.txt");
    CoTaskMemFree(tip);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(root->GetUIObjectOf(0, 1, one, IID_IDropTarget, nullptr, &out), E_NOINTERFACE);   // no window 0
    // The variable still held the address of the released tip object, so a null here shows that a
    // failed request clears the caller's pointer.
    EXPECT_EQ(out, nullptr);
    root->Release();
}

// Reduces recorded messages to their texts, so that a whole sequence can be compared in one step
// and a surplus message fails the comparison as well.
std::vector<std::string> texts(const std::vector<kv::ui::MessageRequest>& shown)
{
    std::vector<std::string> out;
    for (const auto& r : shown)
        out.push_back(r.text);
    return out;
}

// Types names into the new-folder dialog with and without filer mode and checks the message, the
// result and the stored name.
TEST_F(KvraFtpUiTest, NewFolderDialogNameRules)
{
    const std::string blank = "フォルダ名が指定されていません。フォルダ名を指定してください。";
    // A filer site's rule extends the general one, and its longer text is shown there even for a
    // slash, which both rules forbid.
    const std::string shortRule = "ファイル名には次の文字は使えません。\n     \\/:,;*?\"<>|";
    const std::string longRule = shortRule + "(半角空白)#.%& ";
    const struct {
        const char* label;
        DWORD filerMode;
        const char* name;
        const std::string* message;   // nullptr: accepted and stored
    } cases[] = {
        {"blank name", 0, "", &blank},
        {"period on a filer site", 1, "a.b", &longRule},
        {"space on a filer site", 1, "a b", &longRule},
        {"ampersand on a filer site", 1, "a&b", &longRule},
        {"slash on a filer site", 1, "a/b", &longRule},
        {"period elsewhere", 0, "a.b", nullptr},
        {"space elsewhere", 0, "a b", nullptr},
        {"slash elsewhere", 0, "a/b", &shortRule},
        {"colon elsewhere", 0, "a:b", &shortRule},
        {"plain name on a filer site", 1, "ab", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // The dialog takes the mode and the place for its result from these stored settings.
        // "before" marks the state in which nothing was accepted; it must survive a refused name.
        ASSERT_TRUE(writeFtpDword("FILERMODE", k.filerMode));
        ASSERT_TRUE(writeFtpString("NewDirName", "before"));
        kv::ui::mfc::testing::MfcDriver driver;
        CNewFDLG dlg;
        driver.onDialog(kTmplNewFolder, [&](kv::ui::mfc::Dialog& d) {
            // The stored name is not offered again: the field starts empty although "before" is in
            // the settings.
            EXPECT_EQ(d.GetDlgItemText(1012), "");
            ASSERT_TRUE(driver.type(d, 1012, k.name));
            ASSERT_TRUE(driver.press(d, IDOK));
            // A refused name leaves the dialog open, so it is closed here and DoModal gives
            // IDCANCEL. An accepted name has already ended it with IDOK.
            if (d.isRunning())
                d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), k.message ? IDCANCEL : IDOK);
        EXPECT_EQ(texts(driver.messages().shown), k.message ? std::vector<std::string>{*k.message} : std::vector<std::string>{});
        EXPECT_EQ(readFtpString("NewDirName"), k.message ? "before" : k.name);
    }
    // Cancel leaves the stored name alone.
    ASSERT_TRUE(writeFtpString("NewDirName", "before"));
    kv::ui::mfc::testing::MfcDriver driver;
    CNewFDLG dlg;
    driver.onDialog(kTmplNewFolder, [&](kv::ui::mfc::Dialog& d) {
        driver.type(d, 1012, "typed");
        driver.press(d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(readFtpString("NewDirName"), "before");
}

TEST_F(KvraFtpUiTest, HostDialogChecks)
{
    ScriptedServer server;
    addHost("Alpha", server);
    addHost("Beta", server);
    // The cases run in order on one host list, and the last column is that list after each of
    // them. A changed host moves to the end: "BETA" follows Gamma after its change, and "Delta"
    // follows BETA. Names are compared without regard to case, but a host may take its own name in
    // another case.
    const struct {
        const char* label;
        int mode;
        const char* opened;
        const char* name;
        const char* folder;
        const char* port;
        const char* message;   // nullptr: written
        std::vector<std::string> hosts;
    } cases[] = {
        {"comma in the name", 1, "", "a,b", "/", "21", "接続情報の設定内容に誤りがあります(ホスト名称)。設定し直してください。",
         {"Alpha", "Beta"}},
        {"folder without a slash", 1, "", "n", "a", "21", "接続情報の設定内容に誤りがあります(初期フォルダ)。設定し直してください。",
         {"Alpha", "Beta"}},
        {"folder ending in a slash", 1, "", "n", "/a/", "21",
         "接続情報の設定内容に誤りがあります(初期フォルダ)。設定し直してください。", {"Alpha", "Beta"}},
        {"port 0", 1, "", "n", "/", "0", "接続情報の設定内容に誤りがあります(ポート番号)。設定し直してください。",
         {"Alpha", "Beta"}},
        {"port 70000", 1, "", "n", "/", "70000", "接続情報の設定内容に誤りがあります(ポート番号)。設定し直してください。",
         {"Alpha", "Beta"}},
        {"a duplicate in other case", 1, "", "ALPHA", "/", "21",
         "'ALPHA'の接続情報は既に存在します。別のホスト名を指定してください。", {"Alpha", "Beta"}},
        {"renamed onto another host", 0, "Beta", "alpha", "/", "21",
         "'alpha'の接続情報は既に存在します。別のホスト名を指定してください。", {"Alpha", "Beta"}},
        {"a name with no CP932 form", 1, "", "host\xf0\x9f\x98\x80", "/", "21",
         "接続情報の設定内容に誤りがあります(ホスト名称)。設定し直してください。", {"Alpha", "Beta"}},
        {"root folder and port 21", 1, "", "Gamma", "/", "21", nullptr, {"Alpha", "Beta", "Gamma"}},
        {"its own name in other case", 0, "Beta", "BETA", "/x", "21", nullptr, {"Alpha", "Gamma", "BETA"}},
        {"renamed", 0, "Gamma", "Delta", "/", "2121", nullptr, {"Alpha", "BETA", "Delta"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // A new driver for each case starts with no recorded messages, so the comparison after the
        // dialog sees this case's alone.
        kv::ui::mfc::testing::MfcDriver driver;
        CFtpHostDlg dlg(k.mode, k.opened);
        driver.onDialog(kTmplHost, [&](kv::ui::mfc::Dialog& d) {
            if (k.mode == 1) {
                EXPECT_EQ(d.GetDlgItemText(1006), "21");
                // The list has 47 entries and entry i stands for i minus 23 hours, so a new host
                // starts at entry 23 with no difference and the ends are -23 and +23.
                EXPECT_EQ(d.GetCurSel(1011), 23);
                EXPECT_EQ(d.GetLBText(1011, 23), "時差なし");
                EXPECT_EQ(d.GetLBText(1011, 0), "-23:00");
                EXPECT_EQ(d.GetLBText(1011, 46), "+23:00");
            } else {
                EXPECT_EQ(d.GetDlgItemText(1001), k.opened);
            }
            // The switch ends up on whatever its stored state was: from off one press is enough,
            // from on the first press turns it off and the second turns it on again.
            driver.press(d, 1010);   // the detail part holds the port
            if (d.IsDlgButtonChecked(1010) != BST_CHECKED)
                driver.press(d, 1010);
            driver.type(d, 1001, k.name);
            driver.type(d, 1002, "127.0.0.1");
            driver.type(d, 1003, k.folder);
            driver.type(d, 1004, "alice");
            driver.type(d, 1006, k.port);
            driver.press(d, IDOK);
            if (d.isRunning())
                d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), k.message ? IDCANCEL : IDOK);
        EXPECT_EQ(texts(driver.messages().shown), k.message ? std::vector<std::string>{k.message} : std::vector<std::string>{});
        std::vector<std::string> hosts;
        // Reads the names back through the list's own interface and in its order, so a host in the
        // wrong place fails the check as well as a missing one.
        for (int i = 0; i < CountHosts(); ++i) {
            char n[260] = {};
            GetHostNameAt(static_cast<std::uint16_t>(i), n);
            hosts.push_back(n);
        }
        EXPECT_EQ(hosts, k.hosts);
    }
    FtpHostEntry e{};
    // The last case changed the port along with the name, so this reads back whether the new line
    // carries both.
    ASSERT_EQ(ReadHostEntry("Delta", &e), 1);
    EXPECT_STREQ(e.port, "2121");
    // The state of the detail switch is remembered for the next dialog, separately from the host
    // entries.
    EXPECT_EQ(readFtpDword("ENV_DETAIL"), 1u);
}

// Checks the two switches of the host dialog: the anonymous box, which fills and clears the login
// fields, and the detail switch, which shows and hides rows.
TEST_F(KvraFtpUiTest, HostDialogAnonymousBox)
{
    kv::ui::mfc::testing::MfcDriver driver;
    CFtpHostDlg dlg(1, "");
    driver.onDialog(kTmplHost, [&](kv::ui::mfc::Dialog& d) {
        driver.type(d, 1005, "pw");
        // Ticking the box fills in the user name and leaves the typed password alone. Removing the
        // tick empties both fields, so the password typed before is not brought back.
        driver.press(d, 1009);
        EXPECT_EQ(d.GetDlgItemText(1004), "anonymous");
        EXPECT_EQ(d.GetDlgItemText(1005), "pw");
        driver.press(d, 1009);
        EXPECT_EQ(d.GetDlgItemText(1004), "");
        EXPECT_EQ(d.GetDlgItemText(1005), "");
        // The detail switch shows and hides the port and time-difference rows.
        // A row goes with its label: no label is left without its field.
        const auto labelShown = [&d](const char* text) {
            // isHidden tells whether the label itself was hidden. isVisible would also be false
            // when a window around it is not shown, so it would not answer the question asked
            // here.
            for (QLabel* l : d.widget()->findChildren<QLabel*>())
                if (l->text() == QString::fromUtf8(text) && !l->isHidden())
                    return true;
            return false;
        };
        // The starting state is a stored setting, so it is read and not assumed; after one press
        // the opposite is expected.
        const bool detail = d.IsDlgButtonChecked(1010) == BST_CHECKED;
        EXPECT_EQ(d.IsItemVisible(1006), detail);
        for (const char* label : {"ポート番号", "時差設定"})
            EXPECT_EQ(labelShown(label), detail) << label;
        driver.press(d, 1010);
        EXPECT_EQ(d.IsItemVisible(1006), !detail);
        EXPECT_EQ(d.IsItemVisible(1011), !detail);
        for (const char* label : {"ポート番号", "時差設定"})
            EXPECT_EQ(labelShown(label), !detail) << label;
        d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
}

// The list holds CP932 as the client writes it: a name typed in the dialog is stored as CP932,
// and the folder, the settings tree and the dialog show the file's CP932 names as text.
TEST_F(KvraFtpUiTest, HostNamesAreStoredAsCp932AndShownAsText)
{
    ScriptedServer server;
    // The host is written directly with the bytes of the file's encoding, so no conversion by the
    // dialog is involved for this first name.
    const std::string cp932Test = "\x83\x65\x83\x58\x83\x67";   // "テスト" as the client stores it
    addHost(cp932Test, server);
    {
        kv::ui::mfc::testing::MfcDriver driver;
        CFtpHostDlg dlg(1, "");
        // This name and folder go in as UTF-8 and must come out of the file as CP932, which the
        // search below checks byte for byte.
        driver.onDialog(kTmplHost, [&](kv::ui::mfc::Dialog& d) {
            driver.type(d, 1001, "社内サーバ");
            driver.type(d, 1002, "127.0.0.1");
            driver.type(d, 1003, "/共有");
            driver.type(d, 1004, "alice");
            driver.press(d, IDOK);
            if (d.isRunning())
                d.EndDialog(IDCANCEL);
        });
        ASSERT_EQ(dlg.DoModal(), IDOK);
        EXPECT_TRUE(driver.messages().shown.empty());
    }
    char path[260] = {};
    GetHostListPath(path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    // The leading line break pins the match to the start of a line after the first one. The fields
    // follow in the order name, address, initial folder and user; the comma after the user shows
    // that the field ends there.
    EXPECT_NE(body.str().find("\r\n\x8e\xd0\x93\xe0\x83\x54\x81\x5b\x83\x6f,127.0.0.1,/\x8b\xa4\x97\x4c,alice,"),
              std::string::npos);

    // The folder's names (the filing tree's too) are text; the ids keep the file's bytes.
    IShellFolder* root = newShellFolder(nullptr, nullptr);
    std::vector<std::string> shown, ids;
    IEnumIDList* e = nullptr;
    ASSERT_EQ(root->EnumObjects(0, SHCONTF_FOLDERS, &e), S_OK);
    LPITEMIDLIST item;
    ULONG got;
    // Two names are taken from each item: the display name, which is converted to text, and the
    // bytes in the id, which have to match the host list so that the host can be found by them.
    // The item is the caller's to free.
    while (e->Next(1, &item, &got) == S_OK) {
        STRRET s{};
        EXPECT_EQ(root->GetDisplayNameOf(item, SHGDN_INFOLDER, &s), S_OK);
        shown.push_back(strretToUtf8(&s, item));
        ids.push_back(shownName(item));
        CoTaskMemFree(item);
    }
    e->Release();
    root->Release();
    EXPECT_EQ(shown, (std::vector<std::string>{"テスト", "社内サーバ"}));
    EXPECT_EQ(ids, (std::vector<std::string>{cp932Test, "\x8e\xd0\x93\xe0\x83\x54\x81\x5b\x83\x6f"}));

    // The settings tree shows the texts, and changing a host opens it by its stored name.
    kv::ui::mfc::testing::MfcDriver driver;
    // This handler is set up first, because the host dialog opens from within the settings
    // dialog's handler when the change button is pressed there.
    driver.onDialog(kTmplHost, [&](kv::ui::mfc::Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(1001), "テスト");
        d.EndDialog(IDCANCEL);
    });
    CFtpEnvDlg env;
    driver.onDialog(kTmplEnv, [&](kv::ui::mfc::Dialog& d) {
        auto* tree = d.treeCtrl(1007);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), "テスト");
        EXPECT_EQ(tree->GetItemText(tree->GetNextSiblingItem(tree->GetRootItem())), "社内サーバ");
        tree->SelectItem(tree->GetRootItem());
        d.notify(1007, TVN_SELCHANGED);
        // The button opens the selected host. That the nested dialog shows "テスト" means the lookup
        // used the stored CP932 bytes, since the file has no line with the UTF-8 text.
        ASSERT_TRUE(driver.press(d, 1009));
        d.EndDialog(IDCANCEL);
    });
    env.DoModal();
    EXPECT_TRUE(driver.messages().shown.empty());
}

// Follows the selection while hosts are deleted, and the mode switch, within one open dialog.
TEST_F(KvraFtpUiTest, SettingsDialogSelectionAndMode)
{
    ScriptedServer server;
    for (const char* h : {"A", "B", "C", "D"})
        addHost(h, server);
    kv::ui::mfc::testing::MfcDriver driver;
    CFtpEnvDlg dlg;
    driver.onDialog(kTmplEnv, [&](kv::ui::mfc::Dialog& d) {
        auto* tree = d.treeCtrl(1007);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->GetCount(), 4);
        EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), "A");
        // Deleting a middle host selects the one that followed it.
        kv::ui::mfc::HTREEITEM b = tree->GetNextSiblingItem(tree->GetRootItem());
        tree->SelectItem(b);
        d.notify(1007, TVN_SELCHANGED);
        driver.messages().answer(IDYES);
        ASSERT_TRUE(driver.press(d, 1010));
        EXPECT_EQ(texts(driver.messages().shown), std::vector<std::string>{"接続情報を削除しますか？"});
        EXPECT_EQ(tree->GetCount(), 3);
        // From A, B, C, D the second is deleted, which leaves A, C, D with C selected. Deleting D
        // then leaves A and C, and the selection falls back to C because nothing follows.
        EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), "C");
        // Deleting the last selects the new last.
        kv::ui::mfc::HTREEITEM last = tree->GetRootItem();
        while (tree->GetNextSiblingItem(last))
            last = tree->GetNextSiblingItem(last);
        tree->SelectItem(last);
        d.notify(1007, TVN_SELCHANGED);
        driver.messages().answer(IDYES);
        ASSERT_TRUE(driver.press(d, 1010));
        EXPECT_EQ(tree->GetCount(), 2);
        EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), "C");
        // The mode switch is stored at once.
        ASSERT_TRUE(driver.press(d, 1013));
        EXPECT_EQ(readFtpDword("ENV_MODECHECK"), 1u);
        // A second settings dialog while this one is open closes at once.
        CFtpEnvDlg second;
        EXPECT_TRUE(second.closesAtOnce());
        EXPECT_EQ(second.DoModal(), IDCANCEL);
        ASSERT_TRUE(driver.press(d, 1013));
        EXPECT_EQ(readFtpDword("ENV_MODECHECK"), 0u);
        ASSERT_TRUE(driver.press(d, 1013));
        d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    // The dialog was left with Cancel, yet both deletions and the mode stay: they were carried out
    // when the buttons were pressed and are not undone.
    EXPECT_EQ(CountHosts(), 2);
    EXPECT_EQ(readFtpDword("ENV_MODECHECK"), 1u);
}

// The settings dialog is refused in a second program while one is open in another, and opens
// there again once it is closed.
TEST_F(KvraFtpUiTest, SettingsDialogRefusedInASecondProgram)
{
    // Starts the helper as a separate process and waits for its exit code; -1 means it could not
    // be run at all, so that cannot be taken for either expected code.
    auto otherProgram = [] {
        auto r = kv::process::run({KV_NEWFOLDER_HELPER, "--settings-dialog"});
        return r ? *r : -1;
    };
    kv::ui::mfc::testing::MfcDriver driver;
    {
        // The dialog lives in a block of its own, so that the object itself and not just its modal
        // loop is gone when the helper runs for the second time.
        CFtpEnvDlg dlg;
        driver.onDialog(kTmplEnv, [&](kv::ui::mfc::Dialog& d) {
            // The helper is started from inside the handler, the time when this process has its
            // dialog open. Exit code 2 is the refusal; 0 after the block is the normal run.
            EXPECT_EQ(otherProgram(), 2);
            d.EndDialog(IDCANCEL);
        });
        dlg.DoModal();
    }
    EXPECT_EQ(otherProgram(), 0);
}

// A frame's docking site as the view's browser gives it: records the border it is asked for.
class DockSite final : public IDockingWindowSite, public IInputObjectSite {
public:
    explicit DockSite(HWND window) : m_window(window) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The class inherits IUnknown twice, so each cast names the base whose table is wanted.
        // IUnknown has to give the same pointer whenever it is asked for, which is why it shares a
        // branch with the docking interface.
        if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IDockingWindowSite)
            *ppv = static_cast<IDockingWindowSite*>(this);
        else if (riid == IID_IInputObjectSite)
            *ppv = static_cast<IInputObjectSite*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // The object lives on the test's stack, so reaching zero deletes nothing. The count is kept to
    // let the test see at the end that the band gave back each reference it took.
    ULONG Release() override { return --refs; }
    HRESULT GetWindow(HWND* w) override
    {
        *w = m_window;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT GetBorderDW(IUnknown*, RECT* r) override
    {
        *r = RECT{10, 20, 410, 320};
        return S_OK;
    }
    HRESULT RequestBorderSpaceDW(IUnknown*, const RECT* w) override
    {
        // What was asked for and what was finally set are kept in separate lists, since showing
        // the band is checked by the first and hiding it by the second.
        requested.push_back(*w);
        return S_OK;
    }
    HRESULT SetBorderSpaceDW(IUnknown*, const RECT* w) override
    {
        set.push_back(*w);
        return S_OK;
    }
    HRESULT OnFocusChangeIS(IUnknown*, BOOL focus) override
    {
        focusChanges.push_back(focus);
        return S_OK;
    }
    ULONG refs = 1;
    std::vector<RECT> requested, set;
    std::vector<BOOL> focusChanges;

private:
    HWND m_window;
};

// Compares the four edges one by one, as the structure brings no comparison of its own.
bool sameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Takes the toolbar band through its life in order: without a site, with one, shown, shown again,
// hidden, resized and closed, and counts the references at the end.
TEST_F(KvraFtpUiTest, ToolbarBandBorderAndWindow)
{
    kv::ui::mfc::View frame;
    ASSERT_TRUE(frame.Create(nullptr));
    frame.ShowWindow(SW_SHOW);
    std::vector<WPARAM> commands;
    // The handler's result of 7 has no meaning of its own. It lets the test see that the band's
    // window passes the command on and also returns the answer.
    frame.onMessage(WM_COMMAND, [&](WPARAM w, LPARAM) -> LRESULT {
        commands.push_back(w);
        return 7;
    });
    IDockingWindow* band = newToolbar(nullptr, frame.GetSafeHwnd(), nullptr);
    ASSERT_TRUE(band);
    // Its three tables.
    const struct {
        const IID* iid;
        HRESULT hr;
    } qis[] = {{&IID_IUnknown, S_OK},       {&IID_IOleWindow, S_OK},      {&IID_IDockingWindow, S_OK},
               {&IID_IInputObject, S_OK},   {&IID_IObjectWithSite, S_OK}, {&IID_IShellView, E_NOINTERFACE}};
    for (const auto& q : qis) {
        // The pointer is cleared for each interface, so a refused one stays null and only a
        // granted reference is released.
        void* out = nullptr;
        EXPECT_EQ(band->QueryInterface(*q.iid, &out), q.hr);
        if (out)
            static_cast<IUnknown*>(out)->Release();
    }
    IInputObject* input = nullptr;
    IObjectWithSite* withSite = nullptr;
    band->QueryInterface(IID_IInputObject, reinterpret_cast<void**>(&input));
    band->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite));
    EXPECT_EQ(input->HasFocusIO(), S_FALSE);
    EXPECT_EQ(input->TranslateAcceleratorIO(nullptr), S_FALSE);
    void* none = nullptr;
    EXPECT_EQ(withSite->GetSite(IID_IDockingWindowSite, &none), E_FAIL);

    // Without a site nothing happens.
    EXPECT_EQ(band->ShowDW(TRUE), S_OK);
    // The variable starts as a non-zero handle, so the check notices if GetWindow left it alone
    // instead of writing zero.
    HWND w = 1;
    band->GetWindow(&w);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(band->ResizeBorderDW(nullptr, nullptr, FALSE), E_FAIL);

    DockSite site(frame.GetSafeHwnd());
    // The cast chooses one of the site's two IUnknown bases; without it the conversion would be
    // ambiguous.
    EXPECT_EQ(withSite->SetSite(static_cast<IDockingWindowSite*>(&site)), S_OK);
    EXPECT_EQ(band->ShowDW(TRUE), S_OK);
    band->GetWindow(&w);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(site.requested.size(), 1u);
    // The rectangle holds widths for the four edges, not a position: 50 at the top and nothing
    // elsewhere. The band's window is placed accordingly, 50 high across the full 400 of the
    // border.
    EXPECT_TRUE(sameRect(site.requested[0], RECT{0, 50, 0, 0}));
    auto* window = kv::ui::mfc::Wnd::FromHandle(w);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->IsWindowVisible());
    RECT placed = window->GetWindowRect();
    EXPECT_EQ(placed.left, 10);
    EXPECT_EQ(placed.top, 20);
    EXPECT_EQ(placed.right - placed.left, 400);
    EXPECT_EQ(placed.bottom - placed.top, 50);
    // A second show makes no second window.
    EXPECT_EQ(band->ShowDW(TRUE), S_OK);
    HWND again = 0;
    band->GetWindow(&again);
    EXPECT_EQ(again, w);
    // Commands go to the command window; focus changes to the site.
    EXPECT_EQ(window->SendMessage(WM_COMMAND, 1280, 0), 7);
    EXPECT_EQ(commands, std::vector<WPARAM>{1280});
    // The band hears about focus through its window. It notes it for HasFocusIO and reports both
    // the gain and the loss to the site, in that order.
    window->SendMessage(WM_SETFOCUS, 0, 0);
    EXPECT_EQ(input->HasFocusIO(), S_OK);
    window->SendMessage(WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(site.focusChanges, (std::vector<BOOL>{TRUE, FALSE}));
    // Hiding gives the border back.
    EXPECT_EQ(band->ShowDW(FALSE), S_OK);
    EXPECT_FALSE(window->IsWindowVisible());
    // Four zero widths release the strip at the top that showing the band had claimed.
    EXPECT_TRUE(sameRect(site.set.back(), RECT{0, 0, 0, 0}));
    // Resizing with a given rectangle shows it again there.
    RECT border{0, 5, 300, 200};
    // With a rectangle given, the band does not ask the site for its border: the window goes to
    // the rectangle's top at 5 and takes its width of 300.
    EXPECT_EQ(band->ResizeBorderDW(&border, nullptr, FALSE), S_OK);
    placed = window->GetWindowRect();
    EXPECT_EQ(placed.top, 5);
    EXPECT_EQ(placed.right - placed.left, 300);
    // Closing removes the window and also lets go of the site, so asking for the site fails again
    // as it did before SetSite.
    EXPECT_EQ(band->CloseDW(0), S_OK);
    band->GetWindow(&w);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(withSite->GetSite(IID_IDockingWindowSite, &none), E_FAIL);
    input->Release();
    withSite->Release();
    // With the two extra interfaces released, this is the last reference and the result has to be
    // 0. The site's count must be back at the 1 it started with; a higher one would mean the band
    // kept a reference.
    EXPECT_EQ(band->Release(), 0u);
    EXPECT_EQ(site.refs, 1u);
}

// The browser a view lives in: a window, a status bar, menus it merges into and a docking frame.
class TestBrowser final : public IShellBrowser, public IServiceProvider, public IDockingWindowFrame {
public:
    TestBrowser()
    {
        // The window has the same size as the rectangle OpenView passes for the view, so the view
        // fills the browser in the grabbed picture.
        window.Create(nullptr);
        window.MoveWindow(0, 0, 640, 300);
        window.ShowWindow(SW_SHOW);
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Three bases bring three IUnknown parts, so identity is settled by answering IUnknown
        // through the shell browser part each time.
        if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IShellBrowser)
            *ppv = static_cast<IShellBrowser*>(this);
        else if (riid == IID_IServiceProvider)
            *ppv = static_cast<IServiceProvider*>(this);
        else if (riid == IID_IDockingWindowFrame)
            *ppv = static_cast<IDockingWindowFrame*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Counts without deleting, because the browser is a local object of the test and outlives the
    // views opened in it.
    ULONG Release() override { return --refs; }
    HRESULT GetWindow(HWND* w) override
    {
        *w = window.GetSafeHwnd();
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS*) override
    {
        // Replaces the shared menu's content with the browser's two titles. The view then has to
        // add its own between them, which menuTitles makes visible.
        shared->items = {ShellMenuItem{"ファイル", 0, false, false, {}}, ShellMenuItem{"ヘルプ", 0, false, false, {}}};
        return S_OK;
    }
    HRESULT SetMenuSB(HMENU shared, void*, HWND) override
    {
        // Keeps the pointer without owning it. The view passes null when it is deactivated, which
        // the menu test checks.
        menu = shared;
        return S_OK;
    }
    HRESULT RemoveMenusSB(HMENU) override { return S_OK; }
    HRESULT SetStatusTextSB(const WCHAR* text) override
    {
        status.push_back(utf16ToUtf8(text));
        return S_OK;
    }
    HRESULT EnableModelessSB(BOOL) override { return S_OK; }
    HRESULT TranslateAcceleratorSB(MSG*, WORD) override { return S_FALSE; }
    HRESULT BrowseObject(LPCITEMIDLIST pidl, UINT flags) override
    {
        // Records where the view wants to go without navigating there.
        browsed.push_back(shownName(pidl));
        browseFlags = flags;
        return S_OK;
    }
    HRESULT GetViewStateStream(DWORD, IStream**) override { return E_NOTIMPL; }
    HRESULT GetControlWindow(UINT, HWND*) override { return E_NOTIMPL; }
    HRESULT SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }
    HRESULT QueryActiveShellView(IShellView**) override { return E_NOTIMPL; }
    HRESULT OnViewWindowActive(IShellView*) override { return S_OK; }
    HRESULT SetToolbarItems(void*, UINT, UINT) override { return S_OK; }
    HRESULT QueryService(REFGUID service, REFIID riid, void** out) override
    {
        // The top-level browser is the one service on offer. The request is passed to
        // QueryInterface, through which the view can reach the docking frame.
        if (!(service == SID_STopLevelBrowser))
            return E_NOINTERFACE;
        return QueryInterface(riid, out);
    }
    HRESULT AddToolbar(IUnknown*, const WCHAR* name, DWORD) override
    {
        toolbars.push_back(utf16ToUtf8(name));
        return S_OK;
    }
    HRESULT RemoveToolbar(IUnknown*, DWORD) override
    {
        // A removal is noted in the same list as the additions, as "-", so a test can check the
        // order of both in one comparison.
        toolbars.push_back("-");
        return S_OK;
    }
    HRESULT FindToolbar(const WCHAR*, REFIID, void**) override { return E_NOTIMPL; }

    // Joins the titles with a bar after each, so the merged menu can be compared as one string. No
    // menu gives an empty string.
    std::string menuTitles() const
    {
        std::string out;
        if (menu)
            for (const auto& m : menu->items)
                out += m.text + "|";
        return out;
    }

    kv::ui::mfc::View window;
    ULONG refs = 1;
    HMENU menu = nullptr;
    std::vector<std::string> status, browsed, toolbars;
    UINT browseFlags = 0;
};

// A view of host/folders in the test browser; released at the end of the scope.
struct OpenView {
    OpenView(TestBrowser& browser, const List& list)
    {
        folder = newShellFolder(list.get(), nullptr);
        void* out = nullptr;
        // If the folder cannot be shown, the pointer stays null, no window is made and the
        // destructor has less to undo. A constructor cannot stop the test, so tests check v.view
        // themselves before going on.
        EXPECT_EQ(folder->CreateViewObject(0, IID_IShellView, &out), S_OK);
        view = static_cast<IShellView*>(out);
        if (!view)
            return;
        // The view mode is 4, the details view with columns; the interface test reads it back
        // through GetCurrentInfo.
        FOLDERSETTINGS fs{4, 0};
        RECT r{0, 0, 640, 300};
        EXPECT_EQ(view->CreateViewWindow(nullptr, &fs, &browser, &r, &window), S_OK);
    }
    ~OpenView()
    {
        if (view) {
            // The window is destroyed before the view that serves it is released, and the folder
            // from which the view was made goes last.
            view->DestroyViewWindow();
            view->Release();
        }
        folder->Release();
    }
    // Sends the window the notice its list control would send. The structure is passed by address,
    // which is sound because SendMessage returns only after it has been handled, while the
    // parameter still exists.
    LRESULT notify(FtpListNotify n) const
    {
        return kv::ui::mfc::Wnd::FromHandle(window)->SendMessage(WM_NOTIFY, kFtpListId, reinterpret_cast<LPARAM>(&n));
    }
    IShellFolder* folder = nullptr;
    IShellView* view = nullptr;
    HWND window = 0;
};

// Builds one line of a Unix style listing. Size and date are plain text, so a test decides exactly
// what the parser is given.
std::string unixLine(const char* name, const char* size, const char* date)
{
    return std::string("-rw-r--r--   1 alice    users ") + size + " " + date + " " + name + "\r\n";
}

// Checks the four cells of each row for three time differences, then sorts the rows by date and by
// size.
TEST_F(KvraFtpUiTest, ViewCellsByHostTimeDifference)
{
    kv::ftp::testing::ServerConfig config;
    // The sizes probe the rounding: 0 and 1023 bytes both show as 1KB and 2048 bytes as 2KB, while
    // the .mof document shows a dash in place of its 99999 bytes. The dates carry a year and no
    // time, so they count as midnight.
    config.listing = unixLine("a.txt", "0", "Nov  1  2001") + unixLine("b.txt", "1023", "Oct 15  2001") +
                     unixLine("c.dat", "2048", "Jan  1  2002") + unixLine("report.mof", "99999", "Nov  1  2001");
    ScriptedServer server(config);
    server.addFolder("/w");
    const struct {
        const char* label;
        const char* index;
        const char* expected;
    } cases[] = {
        {"no difference", "23",
         "a.txt\t1KB\tTXT ファイル\t2001/11/01 00:00\nb.txt\t1KB\tTXT ファイル\t2001/10/15 00:00\n"
         "c.dat\t2KB\tDAT ファイル\t2002/01/01 00:00\nreport.mof\t-\tMOF ファイル\t2001/11/01 00:00\n"},
        {"nine hours ahead", "32",
         "a.txt\t1KB\tTXT ファイル\t2001/11/01 09:00\nb.txt\t1KB\tTXT ファイル\t2001/10/15 09:00\n"
         "c.dat\t2KB\tDAT ファイル\t2002/01/01 09:00\nreport.mof\t-\tMOF ファイル\t2001/11/01 09:00\n"},
        {"nine hours behind rolls back a month and a year", "14",
         "a.txt\t1KB\tTXT ファイル\t2001/10/31 15:00\nb.txt\t1KB\tTXT ファイル\t2001/10/14 15:00\n"
         "c.dat\t2KB\tDAT ファイル\t2001/12/31 15:00\nreport.mof\t-\tMOF ファイル\t2001/10/31 15:00\n"},
    };
    TestBrowser browser;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        addHost("h", server);
        // The entry is read back, changed in one field and written again, so the cases differ in
        // nothing but the time difference. It has to be written before the view is opened.
        FtpHostEntry e{};
        ReadHostEntry("h", &e);
        std::strcpy(e.timeDifference, k.index);
        WriteHostEntry("h", &e);
        OpenView v(browser, listOf("h", {"w"}));
        ASSERT_TRUE(v.view);
        EXPECT_EQ(viewRowsText(v.view), k.expected);
    }
    // Sorting by date: newest first, then oldest first.
    OpenView v(browser, listOf("h", {"w"}));
    // Reduces the rows to their names in display order, each followed by a space. Each row ends in
    // a line break, so the search for the next one succeeds and the loop stops at the end of the
    // text.
    auto firstNames = [&] {
        std::string rows = viewRowsText(v.view), out;
        for (std::size_t pos = 0; pos < rows.size(); pos = rows.find('\n', pos) + 1)
            out += rows.substr(pos, rows.find('\t', pos) - pos) + " ";
        return out;
    };
    // The first click on the date column puts the newest first, and a second click on the same
    // column turns the order round. The checks compare six characters because "c.dat " and "b.txt
    // " with their space are that long.
    v.notify({LVN_COLUMNCLICK, -1, 3});
    EXPECT_EQ(firstNames().substr(0, 6), "c.dat ");
    EXPECT_EQ(firstNames().substr(firstNames().size() - 6), "b.txt ");
    v.notify({LVN_COLUMNCLICK, -1, 3});
    EXPECT_EQ(firstNames().substr(0, 6), "b.txt ");
    EXPECT_EQ(firstNames().substr(firstNames().size() - 6), "c.dat ");
    // By size, forward on the next first click of a column.
    v.notify({LVN_COLUMNCLICK, -1, 1});
    // Smallest first: 0, 1023, 2048 and 99999 bytes. The order follows the real sizes, as the
    // first two both show 1KB and the last shows a dash.
    EXPECT_EQ(firstNames(), "a.txt b.txt c.dat report.mof ");
    // A real click on the list's header reaches the view the same way: the size column again.
    auto* list = kv::ui::mfc::Wnd::FromHandle(v.window)->widget()->findChild<QTreeWidget*>();
    ASSERT_TRUE(list);
    QHeaderView* header = list->header();
    // The click lands ten pixels inside the section, clear of the border where a drag would resize
    // the column. It is the second click on the size column, so the order is reversed.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    EXPECT_EQ(firstNames(), "report.mof c.dat b.txt a.txt ");
}

// The same cells from a real server (vsftpd) listing a tree the test made: sizes and times as the
// files have them on disk. The server is not shut in its folder, so the view's path is the
// folder's full path on the server.
TEST_F(KvraFtpUiTest, ViewCellsFromARealServer)
{
    kv::ftp::testing::VsftpdServer server;
    // Skips the test where the server cannot be started, so nothing below can assume that it runs
    // everywhere.
    KV_START_VSFTPD_OR_SKIP(server);
    const fs::path w = server.root() / "w";
    fs::create_directory(w);
    // The times are midnight because an ls style listing gives the year in place of the time for
    // old files. A time of day on the disk would not reach the view.
    const struct {
        const char* name;
        std::size_t size;
        std::time_t utc;
    } files[] = {
        {"a.txt", 0, 1004572800},        // 2001-11-01 00:00 UTC
        {"b.txt", 1023, 1003104000},     // 2001-10-15 00:00
        {"c.dat", 2048, 1009843200},     // 2002-01-01 00:00
        {"report.mof", 99999, 1004572800},
    };
    for (const auto& f : files) {
        std::ofstream(w / f.name, std::ios::binary) << std::string(f.size, 'x');
        const timespec times[2] = {{f.utc, 0}, {f.utc, 0}};
        // The times are set after the stream has been closed, since writing the content would set
        // them to the present again.
        ASSERT_EQ(::utimensat(AT_FDCWD, (w / f.name).c_str(), times, 0), 0);
    }
    const struct {
        const char* index;
        const char* expected;
    } cases[] = {
        {"23", "a.txt\t1KB\tTXT ファイル\t2001/11/01 00:00\nb.txt\t1KB\tTXT ファイル\t2001/10/15 00:00\n"
               "c.dat\t2KB\tDAT ファイル\t2002/01/01 00:00\nreport.mof\t-\tMOF ファイル\t2001/11/01 00:00\n"},
        {"14", "a.txt\t1KB\tTXT ファイル\t2001/10/31 15:00\nb.txt\t1KB\tTXT ファイル\t2001/10/14 15:00\n"
               "c.dat\t2KB\tDAT ファイル\t2001/12/31 15:00\nreport.mof\t-\tMOF ファイル\t2001/10/31 15:00\n"},
    };
    TestBrowser browser;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.index);
        ASSERT_EQ(writeRealHost("real", server, k.index), 1);
        // The server path is split into one folder per level, which is how the id list describes
        // it.
        OpenView v(browser, listOf("real", serverFolders(server.serverPath("w"))));
        ASSERT_TRUE(v.view);
        EXPECT_EQ(viewRowsText(v.view), k.expected) << server.log();
    }
}

// The desktop's single-click hint as a style gives it, for the click-setting test.
class OneClickStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* ret) const override
    {
        if (hint == SH_ItemView_ActivateItemOnSingleClick)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// The list follows the desktop's click setting: one click activates a row and the row under the
// mouse is underlined only when the desktop activates by a single click; a setting change is
// followed.
TEST_F(KvraFtpUiTest, ViewFollowsTheDesktopClickSetting)
{
    // The name is kept and not the pointer: setStyle deletes the style it replaces, so the
    // original has to be made afresh from its name when the test goes back to it.
    const QString styleName = QApplication::style()->name();
    // Gives the middle of a row in the coordinates of the list's viewport, which is also the
    // widget the mouse events are sent to.
    auto rowPoint = [](QTreeWidget* list, int row) {
        return list->visualItemRect(list->topLevelItem(row)).center();
    };
    // The list control on its own: what one click, a Shift click and a double click report.
    for (bool oneClick : {false, true}) {
        SCOPED_TRACE(oneClick);
        kv::ui::mfc::ListCtrl list;
        list.InsertColumn(0, "名前", 100);
        list.InsertItem(0, "a.txt");
        list.InsertItem(1, "b.txt");
        list.widget()->resize(200, 100);
        list.widget()->show();
        list.SetOneClickActivate(oneClick);
        EXPECT_EQ(list.OneClickActivate(), oneClick);
        std::vector<std::pair<UINT, int>> got;
        list.notify = [&](UINT code, int item) {
            // Clicks also change the selection, and those notices come in both settings. They are
            // left out so that only the activations are compared.
            if (code != LVN_ITEMCHANGED)
                got.emplace_back(code, item);
        };
        auto* tree = static_cast<QTreeWidget*>(list.widget());
        // A plain click on row 1 is reported when one click activates. The Shift click on row 0 is
        // reported in neither setting, as it extends the selection.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rowPoint(tree, 1));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(tree, 0));
        std::vector<std::pair<UINT, int>> expected;
        if (oneClick)
            expected.emplace_back(LVN_ONECLICK, 1);
        EXPECT_EQ(got, expected);
        // The mouse passes over row 0 before it rests on row 1, so the check also shows that the
        // underline moves along and does not stay on the row it left.
        QTest::mouseMove(tree->viewport(), rowPoint(tree, 0));
        QTest::mouseMove(tree->viewport(), rowPoint(tree, 1));
        EXPECT_EQ(tree->topLevelItem(1)->font(0).underline(), oneClick);
        EXPECT_FALSE(tree->topLevelItem(0)->font(0).underline());
    }

    // The folder's view reads the setting when it makes its list and again on WM_SETTINGCHANGE.
    ScriptedServer server;
    server.addFolder("/w");
    server.addFile("/w/a.txt", "x");
    addHost("h", server);
    TestBrowser browser;
    // The style is set before the view exists, because the view reads the setting while it makes
    // its list.
    QApplication::setStyle(new OneClickStyle(QStyleFactory::create(styleName)));
    {
        OpenView v(browser, listOf("h", {"w"}));
        ASSERT_TRUE(v.view);
        auto* list = kv::ui::mfc::Wnd::FromHandle(v.window)->widget()->findChild<QTreeWidget*>();
        ASSERT_TRUE(list);
        // Mouse tracking serves as the outward sign of the single-click setting: the row under the
        // mouse can be underlined only if moves without a pressed button are reported.
        EXPECT_TRUE(list->hasMouseTracking());
        QApplication::setStyle(QStyleFactory::create(styleName));
        // Changing the style alone is not what the view is expected to react to; the message tells
        // it to read the setting again, and tracking has to be off after it.
        kv::ui::mfc::Wnd::FromHandle(v.window)->SendMessage(0x001A /* WM_SETTINGCHANGE */, 0, 0);
        EXPECT_FALSE(list->hasMouseTracking());
    }
    QApplication::setStyle(QStyleFactory::create(styleName));
}

// A picture of the view in its browser, kept as a test artifact; OCR must read the names back.
TEST_F(KvraFtpUiTest, ViewGrabShowsTheNamesLegibly)
{
    kv::ftp::testing::ServerConfig config;
    config.listing = unixLine("kelvara.htm", "4096", "Nov  1  2001") + unixLine("報告書.txt", "10", "Nov  1  2001");
    ScriptedServer server(config);
    server.addFolder("/w");
    addHost("h", server);
    TestBrowser browser;
    OpenView v(browser, listOf("h", {"w"}));
    ASSERT_TRUE(v.view);
    // The artifact folder lies outside the test's home folder, so TearDown does not take the
    // picture away.
    fs::create_directories(KV_TEST_ARTIFACTS);
    const std::string png = std::string(KV_TEST_ARTIFACTS) + "/kvraftp_view.png";
    kv::ui::mfc::testing::MfcDriver driver;
    // The picture is made before the text reader is looked for, so it is kept even where the rest
    // of the test is skipped.
    ASSERT_TRUE(driver.grab(browser.window, png));
    if (kv::process::findProgram("tesseract").empty())
        GTEST_SKIP() << "tesseract is not installed; the picture is in " << png;
    // One thread: the reader's parallel start costs more than the page takes to read.
    kv::process::StartOptions one;
    one.env = {{"OMP_THREAD_LIMIT", "1"}};
    // Mode 6 has the reader take the picture as one even block of text, which suits rows of cells.
    auto ocr = kv::process::capture({"tesseract", png, "stdout", "-l", "jpn", "--psm", "6"}, one);
    ASSERT_TRUE(ocr);
    // Short pieces are searched for, among them part of a column title and of a date. A misread
    // character elsewhere in the picture then does not fail the test.
    for (const char* expected : {"kelvara", "報告", "ファイルの種類", "2001/11"})
        EXPECT_NE(ocr->text.find(expected), std::string::npos) << expected << " in:\n" << ocr->text;
}

// Checks what the view does to its browser when it becomes active and inactive, how its menu
// entries are enabled, which commands it answers, and how its display settings are stored.
TEST_F(KvraFtpUiTest, ViewMenuStatusCommandsAndSettings)
{
    ScriptedServer server;
    server.addFolder("/w");
    server.addFile("/w/a.txt", "x");
    addHost("h", server);
    TestBrowser browser;
    OpenView v(browser, listOf("h", {"w"}));
    ASSERT_TRUE(v.view);
    // A new user: four columns of 150, no band.
    auto* w = kv::ui::mfc::Wnd::FromHandle(v.window);
    ASSERT_TRUE(w);
    // Making the window does not touch the browser's menu. The view merges its own title, between
    // the browser's two, when it is activated, and takes the menu away when it is deactivated.
    EXPECT_EQ(browser.menuTitles(), "");
    EXPECT_EQ(v.view->UIActivate(SVUIA_ACTIVATE_FOCUS), S_OK);
    EXPECT_EQ(browser.status, std::vector<std::string>{"Kelvara Pro FTP h/w"});
    EXPECT_EQ(browser.menuTitles(), "ファイル|FTPオプション|ヘルプ|");
    ASSERT_EQ(browser.menu->items[1].items.size(), 1u);
    EXPECT_EQ(browser.menu->items[1].items[0].text, "接続環境設定");
    EXPECT_EQ(browser.menu->items[1].items[0].id, 1280u);
    EXPECT_TRUE(browser.toolbars.empty());
    EXPECT_EQ(v.view->UIActivate(SVUIA_DEACTIVATE), S_OK);
    EXPECT_EQ(browser.menu, nullptr);
    // With the toolbar flag the band is docked while the view is active.
    displaySettings().toolbar = 1;
    EXPECT_EQ(v.view->UIActivate(SVUIA_ACTIVATE_NOFOCUS), S_OK);
    EXPECT_EQ(browser.toolbars, std::vector<std::string>{"KelvaraFTP"});
    EXPECT_EQ(v.view->UIActivate(SVUIA_DEACTIVATE), S_OK);
    EXPECT_EQ(browser.toolbars, (std::vector<std::string>{"KelvaraFTP", "-"}));
    displaySettings().toolbar = 0;
    // The menu's items wait for a host.
    const struct {
        const char* label;
        bool rootView;
        bool grayed;
    } popups[] = {{"in a host's folder", false, false}, {"at the root", true, true}};
    for (const auto& k : popups) {
        SCOPED_TRACE(k.label);
        // The first two entries start with a check mark to show that the handler removes it. The
        // message carries the address of this structure in place of a menu handle, so it has to
        // live until SendMessage returns.
        ShellMenuItem popup{"FTPオプション", 0, false, false,
                            {ShellMenuItem{"a", 1280, false, true, {}}, ShellMenuItem{"b", 1281, false, true, {}},
                             ShellMenuItem{"c", 1283, false, false, {}}}};
        std::unique_ptr<OpenView> root;
        HWND target = v.window;
        if (k.rootView) {
            // An empty list opens the root, which lists the hosts. There the settings entry stays
            // usable while the two others are grayed.
            root = std::make_unique<OpenView>(browser, List(nullptr));
            ASSERT_TRUE(root->view);
            target = root->window;
        }
        kv::ui::mfc::Wnd::FromHandle(target)->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(&popup), 0);
        EXPECT_FALSE(popup.items[0].checked || popup.items[1].checked);
        EXPECT_FALSE(popup.items[0].grayed);
        EXPECT_EQ(popup.items[1].grayed, k.grayed);
        EXPECT_EQ(popup.items[2].grayed, k.grayed);
    }

    // Command 1280 only within the folder's own group.
    IOleCommandTarget* target = nullptr;
    ASSERT_EQ(v.view->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target)), S_OK);
    // An unrelated id serves as a foreign command group. A foreign group and none at all are
    // refused alike, before the command number counts.
    const GUID foreign = IID_IShellView;
    EXPECT_EQ(target->Exec(&foreign, 1280, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
    EXPECT_EQ(target->Exec(nullptr, 1280, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
    OLECMD cmds[2] = {{1280, 0}, {1281, 0}};
    EXPECT_EQ(target->QueryStatus(&foreign, 2, cmds, nullptr), OLECMDERR_E_UNKNOWNGROUP);
    // The group is right here, so the missing array is what is refused.
    EXPECT_EQ(target->QueryStatus(&CLSID_FtpShellFolder, 2, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(target->QueryStatus(&CLSID_FtpShellFolder, 2, cmds, nullptr), S_OK);
    // 3 is supported plus enabled. Command 1281 belongs to the same menu but is not offered
    // through this interface, so its flags stay 0.
    EXPECT_EQ(cmds[0].cmdf, 3u);
    EXPECT_EQ(cmds[1].cmdf, 0u);
    target->Release();

    // A widened column is stored.
    auto* list = dynamic_cast<kv::ui::mfc::View*>(w);
    ASSERT_TRUE(list);
    // Nothing has been stored so far: opening and activating the view must not write the settings
    // by itself.
    EXPECT_FALSE(kv::registry::readValue(kv::registry::Hive::CurrentUser, "Software\\Ostrel\\Kelvara Pro\\V5.5L10",
                                         "Display Settings"));
    EXPECT_EQ(displaySettings().widths, (std::array<int32_t, 4>{150, 150, 150, 150}));
    displaySettings().widths[1] = 222;
    WriteDisplaySettings();
    auto stored = kv::registry::readValue(kv::registry::Hive::CurrentUser, "Software\\Ostrel\\Kelvara Pro\\V5.5L10",
                                          "Display Settings");
    ASSERT_TRUE(stored);
    // The stored value is six 32-bit numbers, 24 bytes in all. The first four are the column
    // widths in order, so the changed second width is n[1].
    ASSERT_EQ(stored->data.size(), 24u);
    int32_t n[6];
    std::memcpy(n, stored->data.data(), 24);
    EXPECT_EQ(n[1], 222);
    EXPECT_EQ(n[4], 1);
    EXPECT_EQ(n[5], 0);
    // Puts the shared settings back to their defaults, because they outlive this test and its
    // registry folder.
    displaySettings() = DisplaySettings{};
}

// Deletes three files of which the second is already gone, and checks how far the deletion gets
// and what the list then shows.
TEST_F(KvraFtpUiTest, ViewDeletionStopsAtTheFirstFailure)
{
    ScriptedServer server;
    server.addFolder("/w");
    for (const char* f : {"/w/a.txt", "/w/b.txt", "/w/c.txt"})
        server.addFile(f, "x");
    addHost("h", server);
    TestBrowser browser;
    OpenView v(browser, listOf("h", {"w"}));
    ASSERT_TRUE(v.view);
    {
        // The second file goes away behind the view's back: its deletion fails.
        FtpConnection c;
        ASSERT_EQ(c.open("h"), 0);
        ASSERT_TRUE(DeleteServerFile(c.connect(), "/w/b.txt"));
    }
    const std::string before = viewRowsText(v.view);
    selectViewRows(v.view, {0, 1, 2});
    m_boxes->answers = {IDYES};
    // Traced through: a.txt is deleted, b.txt fails because it is gone, and c.txt is not tried.
    // The list is left as it was, so it still shows a.txt until it is refreshed.
    v.notify({LVN_KEYDOWN, -1, -1, VK_DELETE});
    EXPECT_EQ(m_boxes->shown, std::vector<std::string>{"これら3個のファイルを削除しますか？"});
    EXPECT_FALSE(server.hasFile("/w/a.txt"));
    EXPECT_TRUE(server.hasFile("/w/c.txt"));
    EXPECT_EQ(viewRowsText(v.view), before);   // not refreshed

    // One file: its own question, then the list is refreshed.
    v.view->Refresh();
    selectViewRows(v.view, {0});
    m_boxes->shown.clear();
    m_boxes->answers = {IDYES};
    v.notify({LVN_KEYDOWN, -1, -1, VK_DELETE});
    EXPECT_EQ(m_boxes->shown, std::vector<std::string>{"'c.txt'を削除しますか？"});
    EXPECT_EQ(viewRowsText(v.view), "");
}

// Renames a file through its label and checks the server, the new order of the rows and the
// selection, then that a change of case is no rename.
TEST_F(KvraFtpUiTest, ViewRenameRefreshesAndSelects)
{
    ScriptedServer server;
    server.addFolder("/w");
    for (const char* f : {"/w/a.txt", "/w/m.txt"})
        server.addFile(f, "x");
    addHost("h", server);
    TestBrowser browser;
    OpenView v(browser, listOf("h", {"w"}));
    ASSERT_TRUE(v.view);
    // The edit is begun before it is ended, as the list control would do it, so the view knows
    // which row and which old name are meant.
    v.notify({LVN_BEGINLABELEDIT, 0});
    v.notify({LVN_ENDLABELEDIT, 0, -1, 0, "z.txt"});
    EXPECT_TRUE(server.hasFile("/w/z.txt"));
    EXPECT_FALSE(server.hasFile("/w/a.txt"));
    std::string rows = viewRowsText(v.view);
    EXPECT_EQ(rows.substr(0, 5), "m.txt");
    // The line break in front shows that z.txt is no longer the first row: the list was sorted
    // again after the rename.
    EXPECT_NE(rows.find("\nz.txt"), std::string::npos);
    // The renamed row is the selected one.
    FtpListNotify probe{LVN_KEYDOWN, -1, -1, VK_DELETE};
    m_boxes->answers = {IDNO};
    v.notify(probe);
    EXPECT_EQ(m_boxes->shown, std::vector<std::string>{"'z.txt'を削除しますか？"});
    // The same text in other case is no rename.
    std::size_t commands = server.commands().size();
    v.notify({LVN_BEGINLABELEDIT, 0});
    v.notify({LVN_ENDLABELEDIT, 0, -1, 0, "M.TXT"});
    EXPECT_EQ(server.commands().size(), commands);
}

// Covers what the browser asks of the view directly: its interfaces, its settings, which keys it
// claims, and the menu for the selection.
TEST_F(KvraFtpUiTest, ViewKeysContextMenuAndInterfaces)
{
    ScriptedServer server;
    server.addFolder("/w");
    server.addFile("/w/a.txt", "x");
    addHost("h", server);
    TestBrowser browser;
    OpenView v(browser, listOf("h", {"w"}));
    ASSERT_TRUE(v.view);
    const struct {
        const IID* iid;
        HRESULT hr;
    } qis[] = {{&IID_IUnknown, S_OK},          {&IID_IOleWindow, S_OK},       {&IID_IShellView, S_OK},
               {&IID_IOleCommandTarget, S_OK}, {&IID_IShellFolder, E_NOINTERFACE}};
    for (const auto& q : qis) {
        void* out = nullptr;
        EXPECT_EQ(v.view->QueryInterface(*q.iid, &out), q.hr);
        if (out)
            static_cast<IUnknown*>(out)->Release();
    }
    FOLDERSETTINGS fs{};
    EXPECT_EQ(v.view->GetCurrentInfo(&fs), S_OK);
    EXPECT_EQ(fs.ViewMode, 4u);
    // Starts with some address, so that the check can see a refused request clear it.
    void* item = &fs;
    EXPECT_EQ(v.view->GetItemObject(0, IID_IUnknown, &item), E_NOTIMPL);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(v.view->SaveViewState(), S_OK);
    EXPECT_EQ(v.view->SelectItem(nullptr, 0), E_NOTIMPL);

    // Delete and F2 are the browser's to deliver; Backspace goes to a label being edited.
    MSG keyDown{v.window, WM_KEYDOWN, VK_DELETE, 0, 0, {0, 0}};
    EXPECT_EQ(v.view->TranslateAccelerator(&keyDown), E_NOTIMPL);
    MSG character{v.window, WM_CHAR, 'a', 0, 0, {0, 0}};
    EXPECT_EQ(v.view->TranslateAccelerator(&character), E_NOTIMPL);
    MSG back{v.window, WM_KEYDOWN, VK_BACK, 0, 0, {0, 0}};
    EXPECT_EQ(v.view->TranslateAccelerator(&back), E_NOTIMPL);
    // F2 needs a selected row to edit. The same Backspace message that was refused before is
    // accepted afterwards, because a label is now open; otherwise the browser would take the key
    // away from it.
    selectViewRows(v.view, {0});
    v.notify({LVN_KEYDOWN, -1, -1, 0x71});   // F2
    EXPECT_EQ(v.view->TranslateAccelerator(&back), S_OK);

    // The context menu of the selection: its delete asks for the file by name.
    std::vector<std::string> shownMenu;
    // The hook takes the place of the popup menu: it notes the entries and returns the id of the
    // first, as if the user had picked delete.
    kv::ui::mfc::setPopupMenuHook([&](const std::vector<kv::ui::mfc::MenuItem>& items) -> UINT {
        for (const auto& i : items)
            shownMenu.push_back(i.text);
        return items.at(0).id;
    });
    m_boxes->answers = {IDNO};
    v.notify({NM_RCLICK, 0});
    // The hook refers to local variables of this test and is shared by the process, so it is
    // removed as soon as the menu has been used.
    kv::ui::mfc::setPopupMenuHook({});
    EXPECT_EQ(shownMenu, (std::vector<std::string>{"削除", "名前の変更"}));
    EXPECT_EQ(m_boxes->shown, std::vector<std::string>{"'a.txt'を削除しますか？"});
    EXPECT_TRUE(server.hasFile("/w/a.txt"));
}

// A drop target standing in for the desktop's file manager: it copies the dropped files into its
// folder, as a copy drop does.
class CopyingTarget final : public IDropTarget {
public:
    explicit CopyingTarget(fs::path into) : m_into(std::move(into)) {}
    // Gives out no other interface. The desk uses the target through the pointer it registers.
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed numbers: DropDesk holds the target as a member, so its lifetime does
    // not depend on references.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (SUCCEEDED(data->GetData(&f, &m))) {
            for (const auto& p : kv::ui::dragdrop::readDropFiles(m.hGlobal))
                existedAtEnter = existedAtEnter || fs::exists(p);
            ReleaseStgMedium(&m);
        }
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override
    {
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (FAILED(data->GetData(&f, &m)))
            return E_FAIL;
        for (const auto& p : kv::ui::dragdrop::readDropFiles(m.hGlobal)) {
            // The name is noted before the copy is tried, so dropped tells what was offered and
            // the files in the folder tell what arrived.
            dropped.push_back(fs::path(p).filename().string());
            std::error_code ec;
            // Errors go to ec and are not thrown through the drag code that calls this; a failed
            // copy shows up when the test compares the files. The recursive option is needed for
            // the page's folder.
            fs::copy(p, m_into / fs::path(p).filename(), fs::copy_options::recursive, ec);
        }
        ReleaseStgMedium(&m);
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    bool existedAtEnter = false;
    std::vector<std::string> dropped;

private:
    fs::path m_into;
};

// The desk a drag-out ends on: a window whose drop target copies what it is given into a folder;
// it stops taking drops when it goes.
struct DropDesk {
    // The members are initialised in the order of their declaration, so into has to stay declared
    // before target, which is built from it.
    explicit DropDesk(fs::path folder) : into(std::move(folder)), target(into) {}
    // The destructor's body runs before the members are destroyed, so the window stops taking
    // drops while the registered target and the window still exist.
    ~DropDesk() { RevokeDragDrop(window.GetSafeHwnd()); }
    // Kept apart from the constructor because the ASSERT macros return from the function and so
    // cannot stand in a constructor. Callers wrap it to stop the test if it fails.
    void open()
    {
        ASSERT_TRUE(window.Create(nullptr));
        fs::create_directories(into);
        ASSERT_EQ(RegisterDragDrop(window.GetSafeHwnd(), &target), S_OK);
    }
    HWND hwnd() const { return window.GetSafeHwnd(); }
    kv::ui::mfc::View window;
    const fs::path into;
    CopyingTarget target;
};

// Drags a .mof document out of the view twice, first cancelled with Escape and then dropped, and
// compares what arrives with what the server holds.
TEST_F(KvraFtpUiTest, DraggingADocumentOutFetchesItAtTheDrop)
{
    ScriptedServer server;
    server.addFolder("/w");
    server.addFolder("/w/report.files");
    server.addFile("/w/report.mof", "mof");
    server.addFile("/w/report.htm", "<html>page</html>");
    server.addFile("/w/report.files/pic.png", std::string("\x89PNG\0\1", 6));
    addHost("h", server);
    TestBrowser browser;
    OpenView v(browser, listOf("h", {"w"}));
    ASSERT_TRUE(v.view);
    std::string rows = viewRowsText(v.view);
    // The row is worked out for a list of at most two rows: if the text begins with the document
    // it is row 0, otherwise row 1. The assertion below makes sure the document is there at all.
    int mofRow = rows.find("report.mof") == 0 ? 0 : 1;
    ASSERT_NE(rows.find("report.mof"), std::string::npos);

    DropDesk desk(m_home / "desk");
    ASSERT_NO_FATAL_FAILURE(desk.open());

    // Escape during the drag: nothing is fetched or dropped.
    kv::ui::dragdrop::setDragHand({{desk.hwnd(), MK_LBUTTON}, {desk.hwnd(), MK_LBUTTON, true}});
    std::size_t commands = server.commands().size();
    selectViewRows(v.view, {mofRow});
    v.notify({LVN_BEGINDRAG, mofRow});
    EXPECT_TRUE(desk.target.dropped.empty());
    // Only the commands sent since the drag began are looked at. The view may well talk to the
    // server, but none of the commands may be a RETR, which is what fetches a file.
    for (std::size_t i = commands; i < server.commands().size(); ++i)
        EXPECT_NE(server.commands()[i].rfind("RETR", 0), 0u) << server.commands()[i];
    EXPECT_TRUE(fs::is_empty(desk.into));

    // Released over the target: the page and its folder arrive, as the server has them.
    kv::ui::dragdrop::setDragHand({{desk.hwnd(), MK_LBUTTON}, {desk.hwnd(), 0}});
    v.notify({LVN_BEGINDRAG, mofRow});
    kv::ui::dragdrop::setDragHand({});
    // Neither drag offered a file that was already on disk when it reached the target, so the
    // fetch did not take place ahead of the drop.
    EXPECT_FALSE(desk.target.existedAtEnter);
    // The user drags report.mof, but the page of the same name and its folder are delivered in its
    // place.
    EXPECT_EQ(desk.target.dropped, (std::vector<std::string>{"report.htm", "report.files"}));
    std::ifstream page(desk.into / "report.htm", std::ios::binary);
    std::stringstream body;
    body << page.rdbuf();
    EXPECT_EQ(body.str(), server.file("/w/report.htm"));
    std::ifstream pic(desk.into / "report.files" / "pic.png", std::ios::binary);
    std::stringstream picBody;
    picBody << pic.rdbuf();
    EXPECT_EQ(picBody.str(), server.file("/w/report.files/pic.png"));
    EXPECT_FALSE(fs::exists(desk.into / "report.mof"));
}

// The same drag from a real server (vsftpd): the page and its folder fetched at the drop equal the
// files on the server's disk; Escape fetches nothing (the server's log shows no download).
TEST_F(KvraFtpUiTest, DraggingADocumentOutOfARealServer)
{
    kv::ftp::testing::VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    const fs::path w = server.root() / "w";
    fs::create_directories(w / "report.files");
    std::string picture("\x89PNG\r\n\x1a\n", 8);
    // The picture runs through the byte values 0 to 250 again and again, so it contains zeros,
    // line breaks and bytes above 127. A transfer in text mode, or one cut short at a zero, would
    // not give back the same content.
    for (int i = 0; i < 40000; ++i)
        picture.push_back(static_cast<char>(i % 251));
    const std::map<std::string, std::string> files = {
        {"report.mof", "mof"}, {"report.htm", "<html>page\r\n</html>"}, {"report.files/pic.png", picture}};
    for (const auto& [name, bytes] : files)
        std::ofstream(w / name, std::ios::binary) << bytes;
    ASSERT_EQ(writeRealHost("real", server), 1);
    TestBrowser browser;
    OpenView v(browser, listOf("real", serverFolders(server.serverPath("w"))));
    ASSERT_TRUE(v.view);
    const std::string rows = viewRowsText(v.view);
    ASSERT_NE(rows.find("report.mof"), std::string::npos) << rows;
    const int mofRow = rows.find("report.mof") == 0 ? 0 : 1;
    DropDesk desk(m_home / "desk");
    ASSERT_NO_FATAL_FAILURE(desk.open());
    // Counts the finished downloads in the server's log. Each search starts one character after
    // the last hit, so the loop moves on and ends when nothing more is found.
    auto downloads = [&] {
        const std::string log = server.log();
        std::size_t n = 0;
        for (std::size_t p = 0; (p = log.find("OK DOWNLOAD", p)) != std::string::npos; ++p)
            ++n;
        return n;
    };

    kv::ui::dragdrop::setDragHand({{desk.hwnd(), MK_LBUTTON}, {desk.hwnd(), MK_LBUTTON, true}});
    selectViewRows(v.view, {mofRow});
    v.notify({LVN_BEGINDRAG, mofRow});
    EXPECT_EQ(downloads(), 0u);
    EXPECT_TRUE(fs::is_empty(desk.into));

    kv::ui::dragdrop::setDragHand({{desk.hwnd(), MK_LBUTTON}, {desk.hwnd(), 0}});
    v.notify({LVN_BEGINDRAG, mofRow});
    kv::ui::dragdrop::setDragHand({});
    EXPECT_EQ(desk.target.dropped, (std::vector<std::string>{"report.htm", "report.files"}));
    for (const char* name : {"report.htm", "report.files/pic.png"}) {
        SCOPED_TRACE(name);
        std::ifstream in(desk.into / name, std::ios::binary);
        std::stringstream got;
        got << in.rdbuf();
        // The contents are compared inside EXPECT_TRUE so that a failure prints the length
        // received and not some 40,000 bytes of picture.
        EXPECT_TRUE(got.str() == files.at(name)) << got.str().size();
    }
    EXPECT_FALSE(fs::exists(desk.into / "report.mof"));
}

// A drag-out that takes a while (2.5 MB from a server that sends 1 MB a second) shows its
// progress while the file comes down: the file's name, the bytes so far of its size, a bar that
// moves. Cancel in that window stops the fetch: nothing half-fetched is left or dropped.
TEST_F(KvraFtpUiTest, ALongDragOutShowsItsProgressAndCancelStopsIt)
{
    kv::ftp::testing::VsftpdOptions o;
    o.extraConfig = {"anon_max_rate=1000000", "local_max_rate=1000000"};
    kv::ftp::testing::VsftpdServer server(o);
    KV_START_VSFTPD_OR_SKIP(server);
    const fs::path w = server.root() / "w";
    fs::create_directories(w);
    // 2500 times 1024 is 2,560,000 bytes. At the server's limit of 1,000,000 bytes a second this
    // takes about two and a half seconds, long enough for several progress reports.
    const std::string bytes(2500 * 1024, 'p');
    std::ofstream(w / "scan.bin", std::ios::binary) << bytes;
    ASSERT_EQ(writeRealHost("real", server), 1);
    TestBrowser browser;
    OpenView v(browser, listOf("real", serverFolders(server.serverPath("w"))));
    ASSERT_TRUE(v.view);
    ASSERT_NE(viewRowsText(v.view).find("scan.bin"), std::string::npos);
    DropDesk desk(m_home / "desk");
    ASSERT_NO_FATAL_FAILURE(desk.open());
    const fs::path work = kv::paths::tempDir() / "~kftpexp";

    struct Case {
        const char* name;
        bool cancel;
    };
    // The full run comes first and the cancelled one second, over the same view, desk and file
    // name. What one run leaves behind therefore has to be cleared before the next.
    for (const Case c : {Case{"to the end", false}, Case{"cancelled", true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> titles, statuses;
        std::vector<int> positions;
        bool pressed = false;
        // The hook is handed the progress window and notes its title, status and position. It
        // refers to variables of this loop turn, so the earlier hook is put back before the turn
        // ends.
        auto previous = kv::ui::setProgressHook([&](kv::ui::CProgressDlg& d) {
            titles.push_back(d.title());
            statuses.push_back(d.status());
            // The position is noted in thousandths of the upper end, whatever unit the window
            // counts in. The maximum with 1 avoids a division by zero while no size is set.
            positions.push_back(d.pos() * 1000 / std::max(d.upper(), 1));
            // Cancel is pressed once, when a fifth of the file has come down, so the fetch is
            // stopped in the middle and not before it has begun.
            if (c.cancel && !pressed && positions.back() >= 200) {
                pressed = true;
                d.Cancel();
            }
        });
        // The desk is emptied because the first run's copy would otherwise look like a file
        // dropped by the cancelled one.
        desk.target.dropped.clear();
        fs::remove_all(desk.into);
        fs::create_directories(desk.into);
        selectViewRows(v.view, {0});
        kv::ui::dragdrop::setDragHand({{desk.hwnd(), MK_LBUTTON}, {desk.hwnd(), 0}});
        v.notify({LVN_BEGINDRAG, 0});
        kv::ui::dragdrop::setDragHand({});
        kv::ui::setProgressHook(previous);

        ASSERT_FALSE(titles.empty()) << "no progress shown";
        EXPECT_EQ(titles.back(), "ダウンロードしています");
        // One matching status is enough: the file's name at the start and the full size at the
        // end, 2,560,000 / 1024 = 2500KB. Earlier reports may come before the size is known.
        bool counted = false;
        for (const auto& st : statuses)
            counted = counted || (st.starts_with("scan.bin  ") && st.ends_with("／2500KB"));
        EXPECT_TRUE(counted) << statuses.front();
        EXPECT_GT(positions.back(), positions.front()) << "the bar moves";
        std::error_code ec;
        // With an error code given, a missing work folder makes an empty loop and no exception.
        // That is fine here, as then no partial file can be in it.
        for (const auto& e : fs::directory_iterator(work, ec))
            EXPECT_EQ(e.path().filename().string().find(".~kvftp"), std::string::npos)
                << e.path() << " is left in the work folder";
        if (c.cancel) {
            EXPECT_TRUE(pressed);
            // The work folder is not emptied between the runs, so a copy left there by the first
            // run would fail this check too.
            EXPECT_FALSE(fs::exists(work / "scan.bin")) << "a cancelled fetch leaves no file";
            EXPECT_FALSE(fs::exists(desk.into / "scan.bin")) << "nothing half-fetched is dropped";
        } else {
            EXPECT_EQ(fs::file_size(desk.into / "scan.bin", ec), bytes.size());
        }
    }
}

// A folder that cannot be shown says why: the host out of reach (nobody listens on its port),
// or a folder the server no longer has.
TEST_F(KvraFtpUiTest, AFolderThatCannotBeShownSaysWhy)
{
    kv::ftp::testing::VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    ASSERT_EQ(writeRealHost("real", server), 1);
    // A port that was free a moment ago and that nobody listens on makes the connection fail at
    // once, with no wait for a timeout.
    const int closed = kv::testing::freeLoopbackPort();
    ASSERT_NE(closed, 0);
    const std::string port = std::to_string(closed);
    // Address and port are enough for this host, since the connection fails before a login is
    // tried.
    FtpHostEntry dead{};
    std::strcpy(dead.address, "127.0.0.1");
    std::snprintf(dead.port, sizeof dead.port, "%s", port.c_str());
    ASSERT_EQ(WriteHostEntry("dead", &dead), 1);
    struct Case {
        const char* name;
        std::string host;
        std::vector<std::string> folders;
        std::string told;
    };
    const Case cases[] = {
        {"host out of reach", "dead", {}, "このフォルダにはアクセスできません。\nサーバ 127.0.0.1:" + port + " に接続できませんでした。"},
        {"folder gone", "real", serverFolders(server.serverPath("gone")),
         "このフォルダにはアクセスできません。\nサーバにこのフォルダがありません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver is made for each case, so the count of one message below refers to this
        // folder alone.
        kv::ui::mfc::testing::MfcDriver driver;
        const List list = listOf(c.host, c.folders);
        IShellFolder* folder = newShellFolder(list.get(), nullptr);
        void* out = nullptr;
        // OpenView cannot be used here, as it expects the view to be made. The folder object
        // itself is made without trouble; the failure comes when a view is asked for.
        EXPECT_EQ(folder->CreateViewObject(0, IID_IShellView, &out), E_FAIL);
        folder->Release();
        ASSERT_EQ(driver.messages().shown.size(), 1u);
        EXPECT_EQ(driver.messages().shown[0].text, c.told);
        EXPECT_EQ(driver.messages().shown[0].caption, "Kelvara Pro FTP");
    }
}

// Runs the folder menu's first command with a helper in place of the new-folder program and checks
// the folder made, the change events and the settings passed between the two programs.
TEST_F(KvraFtpUiTest, NewFolderCommandRunsTheNewFolderProgram)
{
    ScriptedServer server;
    server.addFolder("/w");
    addHost("h", server);
    // The FTP component's programs are found beside its program file.
    const fs::path programs = m_home / "programs";
    fs::create_directories(programs);
    // This file is empty and is not run; its folder is what counts. The link beside it carries the
    // name of the program that the command starts.
    std::ofstream(programs / "qv_ftp") << "";
    fs::create_symlink(KV_NEWFOLDER_HELPER, programs / "KvraNewF");
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine,
                                          "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\FTP", "ProgramPath",
                                          (programs / "qv_ftp").string()));
    std::vector<LONG> events;
    // The listener keeps the event numbers in the order in which they come and ignores the items
    // they are about.
    int cookie = kv::shell::subscribeChanges([&](LONG e, UINT, const void*, const void*) { events.push_back(e); });
    const struct {
        const char* label;
        const char* typed;   // nullptr: the user cancels
        const char* made;
    } cases[] = {
        {"a name", "neu", "/w/neu"},
        // A name left from an earlier run makes no folder when the user cancels this one.
        {"cancelled", nullptr, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // A name is left in the setting on purpose. If the command did not clear it before
        // starting the program, the cancelled case would make a folder called "stale".
        ASSERT_TRUE(writeFtpString("NewDirName", "stale"));
        // The environment variable is handed on to the helper process and stands for what the user
        // types; without it the helper behaves as if the dialog was cancelled.
        if (k.typed)
            setenv("KVRAFTP_TEST_NEWDIR", k.typed, 1);
        else
            unsetenv("KVRAFTP_TEST_NEWDIR");
        events.clear();
        auto folders = server.folders();
        Ref<IContextMenu2> m(newContextMenu(listOf("h", {"w"}).get(), kMenuFolder));
        // The zeroed structure has a null verb, which is offset 0, and that is the new-folder
        // command in the folder menu.
        CMINVOKECOMMANDINFO info{};
        EXPECT_EQ(m->InvokeCommand(&info), S_OK);
        // The default of 7 would come back if the setting were missing, so a 0 shows that the
        // command wrote the mode for this plain host.
        EXPECT_EQ(readFtpDword("FILERMODE", 7), 0u);
        EXPECT_EQ(readFtpString("NewDirName"), k.typed ? k.typed : "");
        if (k.made) {
            EXPECT_TRUE(server.hasFolder(k.made));
            // The new folder is announced first and the change of its parent second.
            EXPECT_EQ(events, (std::vector<LONG>{SHCNE_MKDIR, SHCNE_UPDATEDIR}));
        } else {
            EXPECT_EQ(server.folders(), folders);
            EXPECT_TRUE(events.empty());
        }
    }
    unsetenv("KVRAFTP_TEST_NEWDIR");
    // The listener refers to the local vector, so it has to be removed before the test returns.
    kv::shell::unsubscribeChanges(cookie);
}

// The filing manager's folder view hosts the FTP folder's view window: made by class id from the
// registered COM server, moved into a folder, with the status text it set.
TEST_F(KvraFtpUiTest, FolderViewHostsTheFtpView)
{
    ScriptedServer server;
    server.addFolder("/w");
    server.addFolder("/w/sub");
    server.addFile("/w/a.txt", "x");
    addHost("h", server);
    // The module is loaded and its registration function called before the other module is opened,
    // so that the view module can make the folder by class id. Its handle is not closed here.
    void* ftp = dlopen(KV_KVRAFTP_MODULE, RTLD_NOW);
    ASSERT_NE(ftp, nullptr) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(ftp, "DllRegisterServer"));
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg(), S_OK);
    void* viewModule = dlopen(KV_Q7RMVIEW_MODULE, RTLD_NOW);
    ASSERT_NE(viewModule, nullptr) << dlerror();
    auto open = reinterpret_cast<HRESULT (*)(void*, const char*, const char*, IShellView**)>(
        dlsym(viewModule, "KvessaOpenFtpFolder"));
    auto status = reinterpret_cast<HRESULT (*)(IShellView*, char*, unsigned long)>(
        dlsym(viewModule, "KvessaFtpStatusText"));
    auto hosts = reinterpret_cast<HRESULT (*)(char*, unsigned long, unsigned long*)>(
        dlsym(viewModule, "KvessaFtpHostNames"));
    // The three functions are looked up by name, so a renamed export is noticed here and not as a
    // call through a null pointer.
    ASSERT_TRUE(open && status && hosts);

    // The hosts as the folder tree lists them, in the list's order; a short buffer gets nothing.
    addHost("社内サーバ", server);
    // The names follow each other with a zero after each and one more zero at the end: 1+1+15+1+1
    // = 19 bytes, as the second name takes three bytes for each of its five characters.
    const std::string all = std::string("h") + '\0' + "社内サーバ" + '\0' + '\0';
    unsigned long needed = 0;
    char names[64];
    std::memset(names, 'x', sizeof names);
    // Five bytes would have room for the first name, but nothing is copied in part. S_FALSE and
    // the needed size let the caller try again with a larger buffer, and the fill letter shows
    // that this one was not touched.
    EXPECT_EQ(hosts(names, 5, &needed), S_FALSE);
    EXPECT_EQ(needed, all.size());
    EXPECT_EQ(names[0], 'x');
    ASSERT_EQ(hosts(names, sizeof names, &needed), S_OK);
    EXPECT_EQ(std::string(names, needed), all);

    kv::ui::mfc::View pane;
    ASSERT_TRUE(pane.Create(nullptr));
    IShellView* view = nullptr;
    // An unknown host fails without a view, so the same variable can be used for the call that
    // succeeds.
    EXPECT_EQ(open(pane.widget(), "nohost", "", &view), E_FAIL);
    ASSERT_EQ(open(pane.widget(), "h", "w", &view), S_OK);
    ASSERT_TRUE(view);
    HWND window = 0;
    view->GetWindow(&window);
    EXPECT_NE(window, 0u);
    char text[300];
    ASSERT_EQ(status(view, text, sizeof text), S_OK);
    EXPECT_STREQ(text, "Kelvara Pro FTP h/w");
    // The view's window and last reference go before the module is unloaded, because the view is
    // used through code of that module and could not be released after it.
    view->DestroyViewWindow();
    view->Release();
    dlclose(viewModule);
}

} // namespace
