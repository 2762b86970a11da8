// The load progress window under the offscreen platform: what the user sees while the job runs,
// the job's result in LoadResult, and the window ending itself either way.
#include "card/database/frmload_form.h"
#include "platform/ui/testing/qtenv.h"

#include "card/database/kpdb_apphost.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_layout.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/frmdir.h"
#include "card/frame/kankyou.h"
#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace fs = std::filesystem;
using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

// The load form while it is on screen, found as a user would: the visible top-level window.
FrmLoad_Main* shownLoadForm()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != "frmLoad_Main" || !w->isVisible())
            continue;
        for (QWidget* c : w->findChildren<QWidget*>())
            if (void* p = c->property("kvControl").value<void*>())
                return dynamic_cast<FrmLoad_Main*>(&static_cast<Control*>(p)->form());
    }
    return nullptr;
}

// What the window showed at one moment of its job.
struct Seen {
    std::string step;
    bool shown = false;
    bool modal = false;
    std::string caption, comment;
    int progress = -1;
    QRect frame;
};

class FormHost : public ScriptedHost {
public:
    std::vector<Seen> seen;
    std::vector<int> zipDirections;
    int16_t zipResult = 0, imageResult = 0;
    bool imageThrows = false;
    std::function<void()> duringLvwInit;

    void LvwInit() override
    {
        look("LvwInit");
        if (duringLvwInit)
            duringLvwInit();
    }
    void TreeCreate() override { look("TreeCreate"); }
    int16_t LoadImages() override
    {
        look("LoadImages");
        if (imageThrows)
            throw std::runtime_error("image library failed");
        return imageResult;
    }
    int16_t ChangeZip(int16_t direction) override
    {
        look("ChangeZip");
        zipDirections.push_back(direction);
        return zipResult;
    }

private:
    void look(const std::string& step)
    {
        Seen s;
        s.step = step;
        if (FrmLoad_Main* f = shownLoadForm()) {
            s.shown = true;
            s.modal = f->isModal() && f->window()->isModal();
            s.caption = f->caption();
            s.comment = f->get<Panel3D>("sspnlComment").caption();
            s.progress = f->get<kv::ui::forms::ProgressBar>("pgrLoadbar").value();
            s.frame = f->window()->frameGeometry();
        }
        seen.push_back(s);
    }
};

class LoadFormTest : public CardDbTest {
protected:
    void SetUp() override
    {
        CardDbTest::SetUp();
        m_form.installDir = m_host.installDir;
        m_form.dataParent = m_host.dataParent;
        KpDB_SetHost(&m_form);
        LoadKind = 0;
        LoadFoldKey.clear();
    }
    void TearDown() override
    {
        CardDbTest::TearDown();
        CardDbPath.clear();
        LoadKind = 0;
    }
    // Runs the form as a caller does and checks that it is gone afterwards.
    void run(int16_t mode, int16_t presetResult = -1, const Form* owner = nullptr)
    {
        LoadMode = mode;
        LoadResult = presetResult;
        LoadForm_ShowModal(owner);
        EXPECT_EQ(shownLoadForm(), nullptr) << "the form stays on screen";
    }
    Driver m_driver;
    FormHost m_form;
};

TEST_F(LoadFormTest, OpensTheCardDatabaseInAFixedModalWindow)
{
    CardDbPath = newDb();
    run(1);
    EXPECT_EQ(LoadResult, 0);
    EXPECT_EQ(DbOpened, -1);
    EXPECT_EQ(DbReadOnly, 0);
    EXPECT_TRUE(m_form.shown.empty());

    // The steps after the open run while the window shows its request and the progress so far.
    ASSERT_EQ(m_form.seen.size(), 2u);
    for (const Seen& s : m_form.seen) {
        SCOPED_TRACE(s.step);
        EXPECT_TRUE(s.shown);
        EXPECT_TRUE(s.modal);
        EXPECT_EQ(s.caption, "読込み中");
        EXPECT_EQ(s.comment, "名刺データベースを読込んでいます。");
    }
    EXPECT_EQ(m_form.seen[0].progress, 70);
    EXPECT_EQ(m_form.seen[1].progress, 70);
}

TEST_F(LoadFormTest, TheFrameHasNoSystemButtonsAndCannotBeResized)
{
    std::string path;
    FrmLoad_Main form(path);
    const Qt::WindowFlags flags = form.window()->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.window()->minimumSize(), form.window()->maximumSize());
    EXPECT_FALSE(form.get<TextBox>("txtWork").visible());
    EXPECT_EQ(form.get<Timer>("timLoad").interval(), 500);
}

// A failed open ends the window too, with LoadResult -1 and the open's own messages.
TEST_F(LoadFormTest, FailedOpensEndTheWindow)
{
    struct Case {
        const char* name;
        std::function<std::string()> make;
        std::vector<ShownMessage> messages;
    } cases[] = {
        {"wrong file name", [this] { return newDb("CARDS.DB"); }, {{2501, 1, "KpDB_SetDBPath"}}},
        {"damaged file",
         [this] {
             std::ofstream(path("KVCARD.MDB")) << std::string(4096, 'x');
             return path("KVCARD.MDB");
         },
         {{2516, 3, "KpDB_Open"}, {2513, 3343, "KpDB_Open"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_form.shown.clear();
        CardDbPath = c.make();
        run(1);
        EXPECT_EQ(LoadResult, -1);
        EXPECT_EQ(m_form.shown, c.messages);
        EXPECT_EQ(DbOpened, 0);
    }
}

// The open asks for another file through the form's own dialog, which the user may answer or
// cancel.
TEST_F(LoadFormTest, AnotherFileIsChosenThroughTheFormsDialog)
{
    m_form.tavrin = 1;
    const std::string wrong = newDb("CARDS.DB");
    fs::create_directories(path("other"));
    const std::string good = newDb("other/KVCARD.MDB");

    m_driver.dialogs().answerFile({good});
    CardDbPath = wrong;
    run(1);
    EXPECT_EQ(LoadResult, 0);
    EXPECT_EQ(CardDbPath, good);
    EXPECT_EQ(m_form.fileRequests, 0) << "the program's own dialog was used";
    ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u);
    const kv::ui::FileDialogRequest& r = m_driver.dialogs().fileRequests[0];
    EXPECT_EQ(r.title, "名刺ﾃﾞｰﾀﾍﾞｰｽを開く");
    EXPECT_EQ(r.filter, "名刺ﾃﾞｰﾀﾍﾞｰｽ(*.MDB)|*.mdb");
    EXPECT_EQ(r.initDir, m_dir);
    EXPECT_EQ(r.fileName, "KVCARD.MDB");
    EXPECT_TRUE(r.fileMustExist);
    EXPECT_TRUE(r.pathMustExist);
    KpDB_Close(MainDb);

    // A cancelled dialog leads to the folder step; cancelling that too gives up.
    m_form.shown.clear();
    m_driver.dialogs().cancelFile();
    CardDbPath = wrong;
    run(1);
    EXPECT_EQ(LoadResult, -1);
    EXPECT_EQ(m_form.numbers(), (std::vector<int>{2501, 2510}));
    EXPECT_EQ(m_form.folderRequests, 1);
    EXPECT_EQ(m_driver.dialogs().fileRequests.size(), 2u);
}

// The other jobs: caption and comment by the request, the job's result passed on unchanged.
TEST_F(LoadFormTest, OtherJobsShowTheirRequestAndPassTheirResult)
{
    struct Case {
        int16_t mode, kind;
        const char* caption;
        const char* comment;
        const char* step;
        int16_t jobResult;
        int16_t expected;
    } cases[] = {
        {10, 0, "変換中", "郵便番号を７桁に変換しています。", "ChangeZip", 0, 0},
        {11, 0, "変換中", "郵便番号を５桁に変換しています。", "ChangeZip", 2, 2},
        {0, -2, "追加中", "イメージなしデータを追加しています。", "LoadImages", 0, 0},
        {0, -3, "追加中", "外部ファイルデータを追加しています。", "LoadImages", -1, -1},
        {0, 0, "読込み中", "イメージを読込んでいます。", "LoadImages", -2, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.kind));
        m_form.seen.clear();
        m_form.zipDirections.clear();
        m_form.zipResult = m_form.imageResult = c.jobResult;
        LoadKind = c.kind;
        run(c.mode, c.mode == 1 ? -1 : 0);
        EXPECT_EQ(LoadResult, c.expected);
        ASSERT_EQ(m_form.seen.size(), 1u);
        EXPECT_EQ(m_form.seen[0].step, c.step);
        EXPECT_TRUE(m_form.seen[0].shown);
        EXPECT_EQ(m_form.seen[0].caption, c.caption);
        EXPECT_EQ(m_form.seen[0].comment, c.comment);
        if (c.mode >= 10) {
            EXPECT_EQ(m_form.zipDirections, std::vector<int>{c.mode - 10});
        }
    }
    EXPECT_TRUE(m_form.shown.empty());

    // A failing image load is reported under its own name and still ends the window.
    m_form.imageThrows = true;
    LoadKind = 0;
    run(0, 0);
    EXPECT_EQ(LoadResult, 1);
    EXPECT_EQ(m_form.shown, (std::vector<ShownMessage>{{9999, 0, "Load_IMG"}}));
}

// The window has no close box; a close request that reaches it while the job runs (the job lets
// events through) is refused, and the job still finishes and ends the window.
TEST_F(LoadFormTest, ACloseRequestDuringTheJobIsRefused)
{
    CardDbPath = newDb();
    bool closed = true;
    m_form.duringLvwInit = [&] {
        FrmLoad_Main* f = shownLoadForm();
        ASSERT_NE(f, nullptr);
        closed = f->window()->close();
    };
    run(1);
    EXPECT_FALSE(closed);
    EXPECT_EQ(LoadResult, 0);
    ASSERT_EQ(m_form.seen.size(), 2u);
    EXPECT_TRUE(m_form.seen[1].shown) << "the window went away in the middle of the job";
}

TEST_F(LoadFormTest, CentresOnTheMainWindow)
{
    Form owner("frmNinshiki_Main");
    owner.setClientSize(700, 500);
    owner.window()->move(40, 30);
    owner.show();
    LoadKind = 0;
    run(0, 0, &owner);
    ASSERT_EQ(m_form.seen.size(), 1u);
    const QPoint want = owner.window()->frameGeometry().center();
    EXPECT_LE((m_form.seen[0].frame.center() - want).manhattanLength(), 2);

    // Without a main window it stands in the middle of the screen.
    m_form.seen.clear();
    run(0, 0);
    ASSERT_EQ(m_form.seen.size(), 1u);
    const QPoint screen = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((m_form.seen[0].frame.center() - screen).manhattanLength(), 2);
}

// The program's own host: the layer's messages are the program's numbered messages, its
// questions are answered by the user, and the folder step shows frmDir.
TEST(ProgramHost, MessagesQuestionsAndTheFolderChooserReachTheUser)
{
    struct Boxes : kv::ui::MessagePresenter {
        int present(const kv::ui::MessageRequest& r) override
        {
            shown.push_back(r);
            return (r.flags & 0xF) == MB_YESNO ? IDYES : IDOK;
        }
        std::vector<kv::ui::MessageRequest> shown;
    };
    const std::string tmpl = (fs::temp_directory_path() / "kphost-XXXXXX").string();
    std::string dir = tmpl;
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const char* savedHome = std::getenv("KELVARA_HOME");
    const std::string homeBefore = savedHome ? savedHome : "";
    ::setenv("KELVARA_HOME", (dir + "/home").c_str(), 1);
    const std::string parent = kv::paths::dataDir().string();
    fs::create_directories(parent);
    DirDrive_SetSource([] { return std::vector<DirDrive>{{"/", kDriveFixed}}; });
    Driver driver;   // before the recorder: the driver installs a presenter of its own
    auto boxes = std::make_shared<Boxes>();
    auto previousBoxes = kv::ui::setMessagePresenter(boxes);
    KpDbProgramHost host;
    KpDbHost* previousHost = KpDB_SetHost(&host);
    AppTitle = "Kelvara Pro CARD";
    InstallDir = dir + "/install";
    KpcardTavrin = 2;
    EXPECT_EQ(host.InstallDir(), dir + "/install");
    EXPECT_EQ(host.Tavrin(), 2);

    std::string startedIn;
    driver.onModal("frmDir", [&](Form& f) {
        startedIn = dynamic_cast<FrmDir&>(f).folderPath();
        f.get<CommandButton>("cmdOK").fireClick();
    });
    // The folder step: 2510, then the chooser; OK makes the database in the chosen folder.
    std::string path = "-0";
    EXPECT_EQ(KpDB_SetDBPath(path), 0);
    EXPECT_EQ(startedIn, parent);
    const std::string made = parent + "/" + std::string(kCardDbFileName);
    EXPECT_EQ(path, made);
    EXPECT_TRUE(fs::exists(made));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "名刺データベースを新規作成します。作成フォルダを指定してください。");
    EXPECT_EQ(boxes->shown[0].caption, "Kelvara Pro CARD");

    // Again into the same folder: the 2511 question is the user's, and Yes opens that file.
    driver.onModal("frmDir", [&](Form& f) { f.get<CommandButton>("cmdOK").fireClick(); });
    path = "-0";
    EXPECT_EQ(KpDB_SetDBPath(path), 0);
    EXPECT_EQ(path, made);
    ASSERT_EQ(boxes->shown.size(), 3u);
    EXPECT_EQ(boxes->shown[2].text, "指定されたフォルダに名刺データベースが存在します。既存のファイルをオープンしますか？");
    EXPECT_EQ(boxes->shown[2].flags & 0xF, MB_YESNO);

    KpDB_SetHost(previousHost);
    kv::ui::setMessagePresenter(previousBoxes);
    DirDrive_SetSource(nullptr);
    AppTitle.clear();
    InstallDir.clear();
    KpcardTavrin = 0;
    if (homeBefore.empty())
        ::unsetenv("KELVARA_HOME");
    else
        ::setenv("KELVARA_HOME", homeBefore.c_str(), 1);
    fs::remove_all(dir);
}

} // namespace
