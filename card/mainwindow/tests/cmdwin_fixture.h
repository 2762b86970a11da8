#pragma once
// The card main window over a fixture card database for the command tests, on the offscreen
// platform: ﾃﾞｽｸﾄｯﾌﾟ with two cards (the first with its image files), 取引先 with one card, 営業
// with its child 東京. The database is made once per test program and copied for every test.
#include "card/database/kpdb_apphost.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/startup.h"
#include "card/frame/viewstate.h"
#include "card/mainwindow/entries.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"
#include "card/views/mdllistview.h"
#include "card/KV5CARD/kvedit.h"
#include "card/q7rmcom/q7rmcom.h"
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/base/testing/process.h"
#include "platform/fileops/faultinject.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace kv::ui::forms;

namespace cmdwin_test {

namespace fs = std::filesystem;

inline const char* const kCards =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (2, '取引先', 0, 0);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID, 名前, 名前ﾖﾐ, 会社, 確認, ｲﾒｰｼﾞ)"
    " VALUES (26, 1, 0, 0, 0, 0, '青木', 'ｱｵｷ', 'A社', 0, '1A.tif'), (27, 1, 0, 0, 0, 0, '馬場', 'ﾊﾞﾊﾞ', 'B社', 0, NULL),"
    " (33, 2, 0, 0, 0, 0, '佐藤', 'ｻﾄｳ', 'D社', 0, NULL);"
    // 営業 (level 1) with its child 東京 (level 2), for the moves.
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (3, '営業', 1, 0);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ2 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, '東京', 0, 3);";

// The text tesseract reads from each PNG grab, with the blanks it puts between Japanese
// characters taken out. One run for all (the reader's start costs more than a page): it takes a
// file listing the pictures and ends each page with a form feed.
inline std::vector<std::string> readPictures(const std::vector<std::string>& pngs, const fs::path& listFile)
{
    // Window text is 9 pt, about 12 pixels high: Tesseract reads that unevenly (a line of two
    // lists merges, a kanji turns into a look-alike), and reads it reliably at twice the size.
    std::ofstream list(listFile);
    for (const std::string& p : pngs) {
        const std::string big = (listFile.parent_path() / (fs::path(p).stem().string() + "-x2.png")).string();
        if (kv::testing::runProgram({"convert", p, "-resize", "200%", big}) != 0)
            return {};
        list << big << "\n";
    }
    list.close();
    std::string text;
    if (kv::testing::runProgram({"tesseract", listFile.string(), "stdout", "-l", "jpn", "--psm", "6"}, &text) != 0)
        return {};
    std::vector<std::string> pages(1);
    for (char c : text) {
        if (c == '\f')
            pages.emplace_back();
        else if (c != ' ' && c != '\n')
            pages.back() += c;
    }
    return pages;
}

// The point of a node in the tree (tree: in the tree's own units; client: in the form's client).
struct NodePoint {
    int x = 0, y = 0, clientX = 0, clientY = 0;
};
inline NodePoint nodePoint(Form& f, TreeView& tree, const std::string& text)
{
    auto* t = static_cast<QTreeWidget*>(tree.widget());
    t->expandAll();
    for (QTreeWidgetItemIterator it(t); *it; ++it) {
        if ((*it)->text(0).toStdString() != text)
            continue;
        const QPoint c = t->visualItemRect(*it).center();
        const QPoint inTree = t->viewport()->mapTo(t, c);
        const QPoint inClient = t->viewport()->mapTo(f.client(), c);
        return {inTree.x(), inTree.y(), inClient.x(), inClient.y()};
    }
    ADD_FAILURE() << "no node " << text;
    return {};
}

// A folder made immutable (chattr +i, which holds for root too) until this goes; made() is false
// where the file system does not allow it, and the folder is then left as it was.
class ImmutableFolder {
public:
    explicit ImmutableFolder(fs::path folder)
        : m_folder(std::move(folder)), m_made(kv::testing::runProgram({"chattr", "+i", m_folder.string()}) == 0)
    {
    }
    ~ImmutableFolder()
    {
        if (m_made)
            (void)kv::testing::runProgram({"chattr", "-i", m_folder.string()});
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool made() const { return m_made; }

private:
    fs::path m_folder;
    bool m_made;
};

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kpmainwin-cmd-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        ::setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        (void)kv::profile::flush();
        q7rmcom::setManifestPath(KV_TEST_MANIFEST);
        fs::create_directories(m_dir / "db");
        m_db = (m_dir / "db" / "KVCARD.MDB").string();
        // Made once per test program, copied for every test.
        static struct Template {
            fs::path dir;
            ~Template()
            {
                std::error_code ec;
                if (!dir.empty())
                    fs::remove_all(dir, ec);
            }
        } made;
        if (made.dir.empty()) {
            char t[] = "/tmp/kpmainwin-tmpl-XXXXXX";
            ASSERT_NE(::mkdtemp(t), nullptr);
            made.dir = t;
            ASSERT_EQ(KpDB_Create((made.dir / "KVCARD.MDB").string(), 0, ""), 0);
            kv::testing::sqlite3Tool((made.dir / "KVCARD.MDB").string(), kCards);
        }
        fs::copy_file(made.dir / "KVCARD.MDB", m_db);
        for (const char* f : {"1A.tif", "1A_B.tif", "1A.rif"})
            std::ofstream(m_dir / "db" / f) << "image " << f;
        m_ini = q7rmcom::settingsFolder() / "KVPROCD.INI";
        fs::create_directories(m_ini.parent_path());
        ASSERT_TRUE(kv::profile::writeString(m_ini, "KPCARD", "MDB", m_db).has_value());
        ASSERT_TRUE(kv::profile::writeString(m_ini, "CARDCOMMON", "LASTVIEWMODE", "0").has_value());
        // The import command is offered.
        ASSERT_TRUE(kv::profile::writeString(m_ini, "KPCARD", "IMPORT", "1").has_value());
        (void)kv::profile::flush();
        KpDB_InstallProgramHost();
        NinEntries_Reset();
        m_window = std::make_unique<FrmNinshiki_Main>();
        ASSERT_TRUE(NinMain_FormLoad(*m_window, ""));
        m_window->startFinished();
    }
    void TearDown() override
    {
        if (m_window) {
            bool wasOpen = false, wasReadOnly = false;
            m_window->close();
            m_window->closeDatabase(wasOpen, wasReadOnly);
            NinMain_FormUnload(*m_window);
            m_window.reset();
        }
        NinEntries_Reset();
        q7rmcom::setManifestPath({});
        (void)kv::profile::flush();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    Form& form() { return m_window->form(); }
    NinSurface& surface() { return m_window->surface(); }
    TreeView& tree() { return form().get<TreeView>("tvTreeView"); }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const auto& m : m_driver.messages().shown)
            out.push_back(m.text);
        return out;
    }
    std::string recent(int i) { return surface().tag("mnuNin_T_OpenDataBaseFile(" + std::to_string(i) + ")"); }
    // Runs a menu command (the Tool menu's rule first) with the file dialog answered by path.
    void run(const std::string& menu, int index, const std::string& path)
    {
        m_driver.messages().shown.clear();
        if (path.empty())
            m_driver.dialogs().cancelFile();
        else
            m_driver.dialogs().answerFile({path});
        ASSERT_TRUE(m_driver.clickMenu(form(), menu, index)) << menu;
        EXPECT_TRUE(NinBusyProc.empty());
    }
    std::string cards(const std::string& db)
    {
        return kv::testing::sqlite3Tool(db, "SELECT 名前, ｷｬﾋﾞﾈｯﾄID FROM 名刺ﾃﾞｰﾀ ORDER BY 名前ﾖﾐ;");
    }

    kv::ui::testing::Driver m_driver;
    fs::path m_dir;
    fs::path m_ini;
    std::string m_db;
    std::unique_ptr<FrmNinshiki_Main> m_window;
};


inline const char* const kBadName = "名刺ﾃﾞｰﾀﾍﾞｰｽのﾌｧｲﾙ名が適切ではありません。\"KVCARD.MDB\"を指定してください。";

} // namespace cmdwin_test
