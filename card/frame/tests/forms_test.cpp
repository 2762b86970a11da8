// The frame's forms under the offscreen platform, answered through the test driver: the file
// dialog host, the folder chooser, the about box, the toolbar picture refresh and the node scroll.
#include "card/frame/cmndlg.h"
#include "platform/ui/testing/qtenv.h"
#include "card/frame/errmsg_tree.h"
#include "card/frame/frmdir.h"
#include "card/frame/frmver.h"
#include "platform/ui/forms/image.h"
#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "card/frame/startup.h"
#include "temp_home.h"
#include "card/frame/toolimage.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

// Owns one fresh directory for the life of a test object and deletes the whole tree on
// destruction, so the tests can create files and links freely without cleaning up themselves.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array; a pointer to the literal would not do.
        char tmpl[] = "/tmp/kpcard-forms-XXXXXX";
        if (::mkdtemp(tmpl))
            m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code form reports a failed removal through ec. The throwing form could let an
        // exception out of a destructor, which ends the whole test program.
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    // Joins by the rules of fs::path, where an absolute rel would replace the temporary folder, so
    // pass relative names. It returns a string because the request globals and the expectations
    // are compared as strings.
    std::string operator/(const std::string& rel) const { return (m_path / rel).string(); }

private:
    fs::path m_path;
};

// Creates the parent folders first, since ofstream opens files but makes no directories. A file
// that already exists is cut down to the one byte.
void touch(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// ---- frmCmndlg ------------------------------------------------------------------------------

class CmnDlg : public ::testing::Test {
protected:
    // The request record is a global and would carry fields from one test into the next, so it
    // starts blank here. The help path is padded with blanks on purpose: the request test expects
    // it without them.
    void SetUp() override
    {
        HelpFilePath = " /opt/kpcard/kpcard.hlp ";
        CmnDlgRequest = CmnDlgRecord{};
    }
    TempDir m_dir;
};

// One row pairs the fields a caller fills in with what the recorded dialog request must then
// contain.
struct RequestCase {
    const char* title;
    int16_t mode;
    // The expectations follow the bits in these rows: 0x2 goes with the overwrite prompt, 0x10
    // with help, 0x1000 with an existing file and 0x800, set in each row, with an existing path.
    // So 0x816 is 0x800 + 0x10 + 0x4 + 0x2: prompt and help, but no demand that the file exists.
    int32_t flags;
    const char* fileName;     // as the caller offers it
    bool save;
    bool overwritePrompt;
    bool fileMustExist;
    // A pattern such as "*.csv" is not offered as a name and becomes empty, while a plain name
    // such as KVCARD.MDB passes through unchanged.
    const char* offeredName;  // what the dialog is given as the initial name
    bool help;
};

TEST_F(CmnDlg, RequestsReachTheDialogAsAsked)
{
    // The casts are needed for values with the top bit set: 0x80200804 does not fit a signed
    // 32-bit integer, and brace initialisation rejects the narrowing.
    const RequestCase cases[] = {
        {"名前を付けて保存", 1, 0x816, "*.csv", true, true, false, "", true},
        {"自動ファイル出力", 1, 0x814, "*.csv", true, false, false, "", true},
        {"名刺ﾃﾞｰﾀﾍﾞｰｽの複写", 1, int32_t(0x80200804u), "KVCARD.MDB", true, false, false, "KVCARD.MDB", false},
        {"連携するｱﾌﾟﾘｹｰｼｮﾝを選択", 0, 0x1814, "*.exe", false, false, true, "", true},
        {"ﾌｧｲﾙを開く", 0, 0x201814, "", false, false, true, "", true},
        {"名刺ﾃﾞｰﾀﾍﾞｰｽを開く", 0, int32_t(0x80201804u), "KVCARD.MDB", false, false, true, "KVCARD.MDB", false},
        // Any Mode but 1 is an open dialog.
        {"mode 2", 2, 0x1804, "", false, false, true, "", false},
    };
    // The chosen file really exists, which the open rows ask for and which gives the overwrite row
    // something to ask about.
    std::string chosen = m_dir / "folder/KVCARD.MDB";
    touch(chosen);
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A new driver for each row keeps the recorded requests and messages apart, so the counts
        // checked below belong to this row alone.
        Driver d;
        d.dialogs().answerFile({chosen});
        d.messages().answer(IDYES);   // replace it, where the request asks first
        CmnDlgRequest.DialogTitle = c.title;
        CmnDlgRequest.Mode = c.mode;
        CmnDlgRequest.Flags = c.flags;
        CmnDlgRequest.FileName = c.fileName;
        CmnDlgRequest.Filter = "KVCARD.MDB(名刺ﾃﾞｰﾀﾍﾞｰｽﾌｧｲﾙ)|KVCARD.MDB||";
        CmnDlgRequest.FilterIndex = 0;
        CmnDlgRequest.InitDir = m_dir.path().string();
        CmnDlgRequest.HelpCommand = 1;
        CmnDlgRequest.HelpContext = 46240;
        // Cleared beforehand, so the -1 expected after the call can't be left over from the
        // previous row.
        CmnDlgRequest.Result = 0;
        CmnDlgRequest.FileTitle.clear();
        CmnDlg_ShowModal();

        // Stops here on a wrong count, because the next line reads element 0.
        ASSERT_EQ(d.dialogs().fileRequests.size(), 1u);
        const kv::ui::FileDialogRequest& r = d.dialogs().fileRequests[0];
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.mode == kv::ui::FileDialogRequest::Mode::Save, c.save);
        EXPECT_EQ(r.overwritePrompt, c.overwritePrompt);
        EXPECT_EQ(r.fileMustExist, c.fileMustExist);
        EXPECT_TRUE(r.pathMustExist);
        EXPECT_EQ(r.fileName, c.offeredName);
        EXPECT_EQ(r.initDir, m_dir.path().string());
        // The caller's FilterIndex of 0 arrives as 1, the first filter.
        EXPECT_EQ(r.filterIndex, 1);
        // Help file and context travel together: with the help bit the trimmed path and 46240 are
        // passed, without it an empty path and 0.
        EXPECT_EQ(r.helpFile, c.help ? "/opt/kpcard/kpcard.hlp" : "");
        EXPECT_EQ(r.helpContext, c.help ? 46240u : 0u);

        // Just the 0x816 row produces a question. In the other rows the queued Yes has nothing to
        // answer.
        EXPECT_EQ(d.messages().shown.size(), c.overwritePrompt ? 1u : 0u);
        EXPECT_EQ(CmnDlgRequest.Result, -1);
        // A choice comes back in three forms: the full path in FileName, the last component in
        // FileTitle, and the containing folder, without a closing slash, in Folder.
        EXPECT_EQ(CmnDlgRequest.FileName, chosen);
        EXPECT_EQ(CmnDlgRequest.FileTitle, "KVCARD.MDB");
        EXPECT_EQ(CmnDlgRequest.Folder, m_dir / "folder");
    }
}

// On a cancel the result becomes 0 while the name and folder stay as the caller set them, so a
// caller has to look at Result before it uses FileName.
TEST_F(CmnDlg, CancelReportsNoChoiceAndKeepsTheCallersFields)
{
    Driver d;
    d.dialogs().cancelFile();
    CmnDlgRequest.Mode = 0;
    CmnDlgRequest.FileName = "*.tif";
    CmnDlgRequest.Folder = "/earlier/folder";
    CmnDlgRequest.FileTitle = "";
    CmnDlgRequest.Result = -1;   // a caller that forgot to clear it still learns of the cancel
    CmnDlg_ShowModal();
    EXPECT_EQ(d.dialogs().fileRequests.size(), 1u);
    EXPECT_EQ(CmnDlgRequest.Result, 0);
    EXPECT_EQ(CmnDlgRequest.FileName, "*.tif");
    EXPECT_EQ(CmnDlgRequest.Folder, "/earlier/folder");
    EXPECT_TRUE(d.messages().shown.empty());
}

// Runs the same record twice. The first run ends in a cancel after the refused overwrite, the
// second in a choice, which also shows that a cancelled record can be used again.
TEST_F(CmnDlg, SaveOverAnExistingFileAsksAndNoCancels)
{
    std::string existing = m_dir / "out.csv";
    touch(existing);
    Driver d;
    d.messages().answer(IDNO);
    d.dialogs().answerFile({existing});   // refused by No: the dialog stays open, then is cancelled
    CmnDlgRequest.Mode = kCmnDlgSave;
    CmnDlgRequest.Flags = 0x816;
    CmnDlgRequest.FileName = "*.csv";
    CmnDlgRequest.DefaultExt = ".csv";
    CmnDlg_ShowModal();
    EXPECT_EQ(d.messages().shown.size(), 1u);
    EXPECT_EQ(CmnDlgRequest.Result, 0);
    EXPECT_EQ(CmnDlgRequest.FileName, "*.csv");

    // A typed name without extension gets the default one, relative to the start folder.
    d.dialogs().answerFile({"neu"});
    CmnDlgRequest.InitDir = m_dir.path().string();
    // Mode, Flags and DefaultExt are still those of the first run; InitDir is the one field added.
    CmnDlg_ShowModal();
    EXPECT_EQ(CmnDlgRequest.Result, -1);
    // DefaultExt already starts with a dot and the result still has a single one: "neu" and ".csv"
    // give neu.csv inside InitDir.
    EXPECT_EQ(CmnDlgRequest.FileName, m_dir / "neu.csv");
}

TEST_F(CmnDlg, HostStandsRightOfAndBelowTheCaller)
{
    Driver d;
    d.dialogs().cancelFile();
    CmnDlgRequest.CallerLeft = 1500;
    CmnDlgRequest.CallerTop = 3000;
    FrmCmndlg host;
    host.showModal();
    EXPECT_FALSE(host.loaded());
    // The offset from the caller is 4000 twips across and 2500 down, so the left edge is due at
    // 5500. One pixel of tolerance covers the rounding from twips to whole pixels. The position is
    // read after the form has unloaded.
    EXPECT_NEAR(host.leftTwips(), 1500 + 4000, kv::ui::twipsPerPixelX());
    EXPECT_NEAR(host.topTwips(), 3000 + 2500, kv::ui::twipsPerPixelY());
}

// ---- frmDir ---------------------------------------------------------------------------------

class Dir : public ::testing::Test {
protected:
    // Builds a small tree with a made-up drive list over it, so the results don't depend on the
    // disks of the machine running the test.
    void SetUp() override
    {
        for (const char* f : {"disk2/cards/old", "disk2/cards/new", "disk2/.hidden", "usb/x", "net/share", "home/me"})
            fs::create_directories(m_dir / f);
        // The link lies outside disk2 but leads into it, so a comparison of path text alone would
        // put it on the root drive.
        fs::create_directory_symlink(m_dir / "disk2/cards", m_dir / "link");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        // The root drive's current folder is expected to be the home folder, so HOME has to point
        // into the temporary tree for that answer to be known.
        setenv("HOME", (m_dir / "home/me").c_str(), 1);
        // The whole tree also lies below "/", so a folder in disk2 matches two fixed drives, and
        // the tests expect the deeper root to win.
        m_drives = {{"/", kDriveFixed},
                    {m_dir / "disk2", kDriveFixed},
                    {m_dir / "usb", kDriveRemovable},
                    {m_dir / "net", kDriveRemote}};
        // The source captures this and reads m_drives when it is called, so a test may replace the
        // list after SetUp. TearDown has to remove the source before the fixture is destroyed.
        DirDrive_SetSource([this] { return m_drives; });
        HelpFilePath = "/opt/kpcard/kpcard.hlp";
    }
    void TearDown() override
    {
        DirDrive_SetSource(nullptr);
        setenv("HOME", m_oldHome.c_str(), 1);
    }
    // Shows the chooser on path and runs script on it, as a user would.
    void choose(const std::string& path, std::function<void(FrmDir&)> script)
    {
        // Starts as cancelled, so a 0 afterwards shows that OK was pressed during this call.
        DirRequestCancel = 1;
        DirRequestPath = path;
        // The handler has to be in place before FrmDir_ShowModal, which returns once the form has
        // closed. For that reason a script ends by closing the form, through a button, unload or
        // Escape. The reference cast throws if the form is of another type.
        m_driver.onModal("frmDir", [script](Form& f) { script(dynamic_cast<FrmDir&>(f)); });
        FrmDir_ShowModal();
    }
    // Reads the drive list in display order, since the tests compare order as well as content.
    static std::vector<std::string> drives(FrmDir& f)
    {
        std::vector<std::string> out;
        auto& cmb = f.get<ComboBox>("cmbDrive");
        for (int i = 0; i < cmb.listCount(); ++i)
            out.push_back(cmb.list(i));
        return out;
    }
    Driver m_driver;
    TempDir m_dir;
    std::vector<DirDrive> m_drives;
    std::string m_oldHome;
};

TEST_F(Dir, StartsOnTheRequestedFolderAndItsFixedDrive)
{
    struct Case {
        const char* name;
        std::string request;
        std::string drive;    // selected in the drive list
        std::string folder;   // shown by the folder list and returned by an unchanged OK
    };
    // The spelling row expects "disk2/./cards/" to come back as disk2/cards. The link row expects
    // the drive of the link's target but the folder under the link's own name.
    const Case cases[] = {
        {"on a second fixed drive", m_dir / "disk2/cards", m_dir / "disk2", m_dir / "disk2/cards"},
        {"another spelling of it", m_dir / "disk2/./cards/", m_dir / "disk2", m_dir / "disk2/cards"},
        {"through a link onto that drive", m_dir / "link", m_dir / "disk2", m_dir / "link"},
        {"on the root drive", m_dir / "home", "/", m_dir / "home"},
        // Removable and network drives are not offered: the first fixed drive and its current
        // folder stand in.
        {"on removable media", m_dir / "usb/x", "/", m_dir / "home/me"},
        {"on a network share", m_dir / "net/share", "/", m_dir / "home/me"},
        // The drive matches but the folder is gone: the drive's current folder stays.
        {"missing folder", m_dir / "disk2/gone", m_dir / "disk2", m_dir / "disk2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> offered;
        std::string selected;
        std::string shown;
        choose(c.request, [&](FrmDir& f) {
            // The values are copied out while the form is up and checked after choose returns,
            // when the dialog is closed.
            offered = drives(f);
            selected = f.get<ComboBox>("cmbDrive").text();
            shown = f.folderPath();
            f.get<CommandButton>("cmdOK").fireClick();
        });
        // Of the four drives in the fixture, the removable and the remote one are left out in each
        // case, whatever folder was asked for.
        EXPECT_EQ(offered, (std::vector<std::string>{"/", m_dir / "disk2"}));
        EXPECT_EQ(selected, c.drive);
        EXPECT_EQ(shown, c.folder);
        EXPECT_EQ(DirRequestCancel, 0);
        EXPECT_EQ(DirRequestPath, c.folder);
    }
}

// The chooser stands over the window that opened it (the database path settler's), not at the
// screen's top left.
TEST_F(Dir, StandsOverTheWindowThatOpenedIt)
{
    QWidget opener;
    opener.setGeometry(200, 150, 600, 500);
    opener.show();
    // choose hands over no opener, so the window is made the active one before the call.
    QApplication::setActiveWindow(&opener);
    QRect at;
    choose(m_dir / "disk2/cards", [&](FrmDir& f) {
        at = f.window()->frameGeometry();
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    // Compares the centres by horizontal plus vertical distance; 4 pixels leave room for rounding
    // and for the frame.
    EXPECT_LE((at.center() - opener.frameGeometry().center()).manhattanLength(), 4)
        << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
}

TEST_F(Dir, FolderListShowsAncestorsAndVisibleSubfolders)
{
    std::vector<std::string> items;
    std::string label;
    choose(m_dir / "disk2/cards", [&](FrmDir& f) {
        items = f.folderItems();
        label = f.get<Label>("lblPath").caption();
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    // At least four entries are needed: the root, which is checked first, and the last three,
    // which are reached by counting back from the end.
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items.front(), "/");
    // The list ends with the open folder followed by its subfolders in name order, new before old,
    // each as a full path.
    EXPECT_EQ(std::vector<std::string>(items.end() - 3, items.end()),
              (std::vector<std::string>{m_dir / "disk2/cards", m_dir / "disk2/cards/new", m_dir / "disk2/cards/old"}));
    EXPECT_EQ(label, m_dir / "disk2/cards");
}

// Tries three ways out without OK: the button, unloading the form and the Escape key. Each has to
// leave the 1 that choose stored beforehand.
TEST_F(Dir, CancelAndClosingLeaveTheRequestCancelled)
{
    choose(m_dir / "disk2/cards", [](FrmDir& f) { f.get<CommandButton>("cmdCancel").fireClick(); });
    EXPECT_EQ(DirRequestCancel, 1);
    EXPECT_EQ(DirRequestPath, m_dir / "disk2/cards");
    choose(m_dir / "disk2/cards", [](FrmDir& f) { f.unload(); });
    EXPECT_EQ(DirRequestCancel, 1);
    choose(m_dir / "disk2/cards", [](FrmDir& f) {
        int escape = 27;
        f.dispatchKeyDown(nullptr, escape, 0, 0);
    });
    EXPECT_EQ(DirRequestCancel, 1);
}

TEST_F(Dir, UserMovesThroughFoldersAndDrives)
{
    // Double-click a subfolder, then OK: that folder is returned.
    choose(m_dir / "disk2/cards", [&](FrmDir& f) {
        auto& list = f.get<ListBox>("lstDir");
        const auto& items = f.folderItems();
        auto it = std::find(items.begin(), items.end(), m_dir / "disk2/cards/old");
        ASSERT_NE(it, items.end());
        // The position found in folderItems is used directly as the list row, so the two must keep
        // the same order.
        list.setListIndex(int(it - items.begin()));
        EXPECT_EQ(f.folderPath(), m_dir / "disk2/cards");   // a single click only selects
        list.fireDblClick();
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_EQ(DirRequestCancel, 0);
    EXPECT_EQ(DirRequestPath, m_dir / "disk2/cards/old");

    // Choosing the other drive moves to its current folder; choosing the same drive again does not.
    choose(m_dir / "disk2/cards", [&](FrmDir& f) {
        auto& cmb = f.get<ComboBox>("cmbDrive");
        // Row 0 is "/", whose current folder is home/me because of the HOME set in SetUp.
        cmb.setListIndex(0);
        EXPECT_EQ(f.folderPath(), m_dir / "home/me");
        // Steps away from the drive's current folder first. If the repeated change event below
        // reset the folder, it would jump back to home/me and be noticed.
        f.setFolderPath(m_dir / "home");
        cmb.fireChange();
        EXPECT_EQ(f.folderPath(), m_dir / "home");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_EQ(DirRequestPath, m_dir / "home");
}

// OK without a drive still counts as accepted: the cancel flag is 0 and the path is empty. Callers
// need to test the path as well as the flag.
TEST_F(Dir, NoFixedDriveOffersNothingAndReturnsNoFolder)
{
    m_drives = {{m_dir / "usb", kDriveRemovable}};
    // Starts with a dummy entry, so an empty list at the end must have come from the form.
    std::vector<std::string> offered{"x"};
    choose(m_dir / "usb/x", [&](FrmDir& f) {
        offered = drives(f);
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(DirRequestCancel, 0);
    EXPECT_EQ(DirRequestPath, "");
}

TEST_F(Dir, LongPathIsShortenedForDisplayOnly)
{
    std::string deep = m_dir / "disk2/cards/a-rather-long-folder-name/and-another-long-one/and-the-last-one-here";
    fs::create_directories(deep);
    std::string shown;
    choose(deep, [&](FrmDir& f) {
        shown = f.get<Label>("lblPathDummy").caption();
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_NE(shown, deep);
    // rfind with position 0 can match at the very start only, so this is a test for the prefix
    // "...". The returned path below is still the full one.
    EXPECT_EQ(shown.rfind("...", 0), 0u) << shown;
    EXPECT_EQ(DirRequestPath, deep);
}

TEST(DirDrives, MountTableClassification)
{
    struct Case {
        const char* device;
        const char* mountPoint;
        const char* fsType;
        int type;
    };
    // The file system type alone does not decide: vfat below /media is removable, while vfat on
    // /boot/efi is unknown. The network and CD rows, by contrast, keep their type although they
    // are mounted under /mnt.
    const Case cases[] = {
        {"overlay", "/", "overlay", kDriveFixed},
        {"/dev/sda2", "/home", "ext4", kDriveFixed},
        {"/dev/nvme0n1p3", "/srv/data", "xfs", kDriveFixed},
        {"/dev/sdb1", "/media/user/USBSTICK", "vfat", kDriveRemovable},
        {"/dev/sdc1", "/run/media/user/CARD", "exfat", kDriveRemovable},
        {"/dev/sr0", "/mnt/cdrom", "iso9660", kDriveCdrom},
        {"server:/export", "/mnt/nfs", "nfs4", kDriveRemote},
        {"//server/share", "/mnt/smb", "cifs", kDriveRemote},
        {"proc", "/proc", "proc", kDriveUnknown},
        {"tmpfs", "/run", "tmpfs", kDriveUnknown},
        {"/dev/sda1", "/boot/efi", "vfat", kDriveUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirDrive_Type(c.device, c.mountPoint, c.fsType), c.type) << c.mountPoint;
    // No source is set in this test, so just the first entry is checked; further drives may differ
    // from machine to machine.
    auto list = DirDrive_List();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().root, "/");
    EXPECT_EQ(list.front().type, kDriveFixed);
}

// ---- frmVer_Main ----------------------------------------------------------------------------

class Ver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProductName = "CARD";
        ProductVersion = "V1.1L10";
        MakerName = "Ostrel Limited";
        // The callbacks stand in for the two windows that can open the box and report their left
        // and top in twips. They are kept in a global registry, so TearDown clears them again.
        VerAnchor_Register(kVerCallerMain, [](int32_t& l, int32_t& t) { l = 1500; t = 750; });
        VerAnchor_Register(kVerCallerOutputList, [](int32_t& l, int32_t& t) { l = 6000; t = 3000; });
    }
    void TearDown() override
    {
        VerAnchor_Register(kVerCallerMain, nullptr);
        VerAnchor_Register(kVerCallerOutputList, nullptr);
        KpcardEng = 0;
        VerCaller = kVerCallerMain;
    }
    Driver m_driver;
};

TEST_F(Ver, ShowsTheEnvironmentAndEngineCreditsBySetting)
{
    struct Seen {
        std::string title, version, maker;
        bool credits = false;
        int height = 0;
        QImage icon;
    };
    // Runs the box once with the given engine setting and returns what it showed. The handler may
    // capture s by reference because it runs inside FrmVer_ShowModal, before s is returned.
    auto show = [&](int16_t eng) {
        KpcardEng = eng;
        Seen s;
        m_driver.onModal("frmVer_Main", [&](Form& f) {
            s.title = f.get<Label>("lblVer_Title").caption();
            s.version = f.get<Label>("lblVer_Version").caption();
            s.maker = f.get<Label>("lblVer_Limited").caption();
            s.credits = f.get<Label>("lblVer_Limited3", 0).visible() && f.get<Label>("lblVer_Limited3", 2).visible();
            s.height = f.window()->height();
            s.icon = f.get<Image>("imgVer_Icon").picture();
            f.get<CommandButton>("Command1").fireClick();
        });
        FrmVer_ShowModal();
        return s;
    };
    Seen with = show(1);
    Seen without = show(0);
    // The box appends one ideographic space, U+3000, to each of the three texts taken from the
    // globals.
    EXPECT_EQ(with.title, "CARD\u3000");
    EXPECT_EQ(with.version, "V1.1L10\u3000");
    EXPECT_EQ(with.maker, "Ostrel Limited\u3000");
    EXPECT_TRUE(with.credits);
    EXPECT_FALSE(without.credits);
    // The program's icon, 32 x 32, drawn (not an empty square).
    ASSERT_FALSE(with.icon.isNull());
    EXPECT_EQ(with.icon.size(), QSize(32, 32));
    // Counts the pixels that are more than half opaque. More than 512 of the 1024 must be, which
    // an empty or nearly transparent picture can't reach.
    int inked = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            inked += qAlpha(with.icon.pixel(x, y)) > 128;
    EXPECT_GT(inked, 32 * 32 / 2);
    // The credits take 800 twips of height, about 53 pixels at 15 twips each. The comparison of
    // two runs cancels out whatever the window frame adds.
    EXPECT_NEAR(with.height - without.height, kv::ui::twipsToPixelsY(800), 1);
    // Any ENG but 1 hides them too.
    EXPECT_FALSE(show(2).credits);
}

TEST_F(Ver, StandsByTheWindowWhoseCommandOpenedIt)
{
    struct Case {
        int16_t caller;
        int left, top;
    };
    // The box is due 1000 twips right of and 1400 below the caller's reported corner: 2500 and
    // 2150 for the main window, 7000 and 4400 for the output list.
    for (const Case& c : {Case{kVerCallerMain, 1500 + 1000, 750 + 1400}, Case{kVerCallerOutputList, 6000 + 1000, 3000 + 1400}}) {
        VerCaller = c.caller;
        FrmVer_Main box;
        m_driver.onModal("frmVer_Main", [](Form& f) { f.get<CommandButton>("Command1").fireClick(); });
        box.showModal();
        EXPECT_FALSE(box.loaded());
        EXPECT_NEAR(box.leftTwips(), c.left, kv::ui::twipsPerPixelX()) << c.caller;
        EXPECT_NEAR(box.topTwips(), c.top, kv::ui::twipsPerPixelY()) << c.caller;
    }
}

// ---- every form ------------------------------------------------------------------------------

TEST(Forms, PlainF1IsSwallowedShiftF1PassesOn)
{
    FrmCmndlg host;
    FrmDir chooser;
    FrmVer_Main about;
    for (Form* f : std::initializer_list<Form*>{&host, &chooser, &about}) {
        // 112 is the key code of F1 and the argument after it is the shift state. A returned code
        // of 0 means the form has used up the key. The forms are never shown here; the dispatch
        // works without that.
        EXPECT_EQ(f->dispatchKeyDown(nullptr, 112, 0, 0).keyCode, 0) << f->name();
        EXPECT_EQ(f->dispatchKeyDown(nullptr, 112, 1, 0).keyCode, 112) << f->name();
    }
}

// ---- Kankyou_ToolImageRefresh ---------------------------------------------------------------

QImage swatch(QRgb colour, int w = 16, int h = 15)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    // One odd pixel in the corner makes the picture asymmetric, so a mirrored copy or a plain
    // refill with the same colour would not compare equal.
    img.setPixel(0, 0, qRgb(1, 2, 3));
    return img;
}

TEST(ToolImage, RefreshKeepsOrderKeysAndPictures)
{
    KvImageList tool, large, small, other;
    tool.add(1, "open", swatch(qRgb(255, 0, 0)));
    tool.add(2, "", swatch(qRgb(0, 255, 0)));   // an item without a key stays without one
    // A different size from its neighbours, so a refresh that forced one size on the whole list
    // would be noticed.
    tool.add(3, "save", swatch(qRgb(0, 0, 255), 24, 22));
    large.add(1, "folder", swatch(qRgb(9, 9, 9), 32, 32));
    small.add(1, "folder", swatch(qRgb(8, 8, 8)));
    other.add(1, "print", swatch(qRgb(7, 7, 7)));
    // Lists are registered by address under a group number. They are locals of this test, which is
    // why both groups are emptied at its end.
    ToolImage_Register(0, {&tool, &large, &small});
    ToolImage_Register(1, {&other});

    int16_t which = 0;
    Kankyou_ToolImageRefresh(which);

    ASSERT_EQ(tool.count(), 3);
    EXPECT_EQ(tool.key(1), "open");
    EXPECT_EQ(tool.key(2), "");
    EXPECT_EQ(tool.key(3), "save");
    EXPECT_EQ(tool.picture(1), swatch(qRgb(255, 0, 0)));
    EXPECT_EQ(tool.picture(2), swatch(qRgb(0, 255, 0)));
    EXPECT_EQ(tool.picture(3), swatch(qRgb(0, 0, 255), 24, 22));
    EXPECT_EQ(large.picture(1), swatch(qRgb(9, 9, 9), 32, 32));
    EXPECT_EQ(small.key(1), "folder");
    // Refreshing group 0 must leave the list of group 1 as it was.
    EXPECT_EQ(other.count(), 1);

    which = 1;
    Kankyou_ToolImageRefresh(which);
    EXPECT_EQ(other.key(1), "print");
    EXPECT_EQ(other.picture(1), swatch(qRgb(7, 7, 7)));

    // Nothing registered: nothing happens.
    which = 5;
    Kankyou_ToolImageRefresh(which);
    ToolImage_Register(0, {});
    ToolImage_Register(1, {});
}

TEST(ToolImage, ListRefusesBadIndexesAndTakenKeys)
{
    KvImageList list;
    list.add(1, "a", swatch(qRgb(1, 1, 1)));
    EXPECT_THROW(list.add(1, "a", swatch(qRgb(1, 1, 1))), std::exception);
    // With one item present the valid places are 1 and 2; place 3 would leave a gap and is
    // refused.
    EXPECT_THROW(list.add(3, "b", swatch(qRgb(1, 1, 1))), std::exception);
    EXPECT_THROW(list.remove(0), std::exception);
    EXPECT_THROW((void)list.picture(2), std::exception);
    // Adding at place 1 pushes the later items back. After two such additions "a" has moved from 1
    // to 3, which the find below confirms.
    list.add(1, "", swatch(qRgb(2, 2, 2)));
    list.add(1, "", swatch(qRgb(3, 3, 3)));   // any number of items without keys
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.find("a"), 3);
    // An empty key means no key, so looking for it gives 0, the answer for not found, although two
    // items have none.
    EXPECT_EQ(list.find(""), 0);
}

// ---- ErrMsg_EnsureVisible -------------------------------------------------------------------

TEST(EnsureVisible, ExpandsTheParentsOfADeepNode)
{
    Form f("frmT");
    auto& tree = f.add<TreeView>("tvTreeView");
    tree.move(0, 0, 200, 100);
    Node* root = tree.add(nullptr, kTvwLast, "r", "ﾃﾞｽｸﾄｯﾌﾟ");
    Node* mid = tree.add(root, kTvwChild, "m", "会社");
    Node* leaf = tree.add(mid, kTvwChild, "l", "営業部");
    // Nodes start collapsed, so the expansion seen afterwards must come from the call.
    ASSERT_FALSE(root->expanded());
    ErrMsg_EnsureVisible(leaf);
    EXPECT_TRUE(root->expanded());
    EXPECT_TRUE(mid->expanded());
    // The ancestors are opened but the node itself is not, since its own children need not show.
    EXPECT_FALSE(leaf->expanded());
    // A null node is accepted; the check is that the call returns.
    ErrMsg_EnsureVisible(nullptr);
}

// ---- The start trap ---------------------------------------------------------------------------

class StartTrap : public TempHome {
protected:
    void SetUp() override
    {
        // The base class goes first because home() and the settings folder rest on what it sets
        // up. TearDown runs in the reverse order.
        TempHome::SetUp();
        fs::create_directories(home() / "install");
        m_ini = q7rmcom::settingsFolder() / "KVPROCD.INI";
        writeFile(m_ini, "[KPCARD]\nINSTALL=" + (home() / "install").string() + "\nTAVRIN=1\n");
        // The message routine records the failures it reports in the program's settings file.
        IniFilePath = m_ini.string();
    }
    void TearDown() override
    {
        IniFilePath.clear();
        TempHome::TearDown();
    }
    fs::path m_ini;
    Driver m_driver;
};

// A run-time error while the main window loads ends the start with the message its number calls
// for (error number 1), or with the number itself and the general message; no setting is written.
TEST_F(StartTrap, RunTimeErrorsOfTheLoadEndTheStartWithTheirMessage)
{
    const std::string memory = "システムメモリが不足しているため処理を行うことができません。";
    const std::string environment = "名刺環境異常のため処理できません。";
    const std::string disk = "ディスク容量が不足するため、処理を行うことができません。";
    // The texts are matched as parts of the messages, in order. Number 5 gives two messages, the
    // number and then the general text, and 364 ends the start without any.
    const struct {
        int number;
        std::vector<std::string> shown;
    } cases[] = {
        {7, {memory}},       {48, {environment}}, {49, {environment}},         {53, {environment}},
        {453, {environment}}, {322, {disk}},       {5, {"Error 5", "プログラムが誤動作しました。"}},
        {364, {}},
    };
    // A copy of the settings file before any failure, compared at the end to show that the
    // existing text is untouched.
    const std::string before = [this] {
        std::ifstream in(m_ini);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // The driver lives for the whole loop, so the messages of the previous number have to be
        // dropped first.
        m_driver.messages().shown.clear();
        std::unique_ptr<NinMainWindow> window;
        // The callback throws in place of building the window. The start must catch that, return
        // Ended and leave window null.
        const StartOutcome outcome = Kankyou_StartRoad(
            "", [&c]() -> std::unique_ptr<NinMainWindow> { throw kpcard::RuntimeError(c.number, "load"); }, window);
        EXPECT_EQ(outcome, StartOutcome::Ended);
        EXPECT_EQ(window, nullptr);
        std::vector<std::string> shown;
        for (const auto& m : m_driver.messages().shown)
            shown.push_back(m.text);
        // Equal sizes are required before the loop below, which indexes both lists with the same
        // counter.
        ASSERT_EQ(shown.size(), c.shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_NE(shown[i].find(c.shown[i]), std::string::npos) << shown[i];
    }
    (void)kv::profile::flush();
    std::ifstream in(m_ini);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* key : {"MDB=", "WDWIDTH", "LASTVIEWMODE", "USRDIC"})
        EXPECT_EQ(after.find(key), std::string::npos) << key;
    // The old text must still be the beginning of the file, so anything recorded about the
    // failures may come after it but not change it.
    EXPECT_EQ(after.substr(0, before.size()), before);
}

} // namespace
