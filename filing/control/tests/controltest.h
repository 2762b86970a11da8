#pragma once
// The filing control tests' fixture: a folder with a private KELVARA_HOME (the catalog tests'
// fixture), the scripted message sink, image files made by convert, and catalog read-backs.

#include "filing/catalog/tests/catalogtest.h"
#include "filing/control/tests/recordingview.h"
#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvctrl.h"
#include "filing/control/zuvdisp.h"
#include "filing/control/zuvmanage.h"
#include "filing/control/zuvpath.h"
#include "filing/folderview/browse.h"

#include "companions/V7idized/V7idized_testing.h"
#include "platform/base/testing/process.h"

namespace ctltest {

using namespace kvcattest;

class ControlTest : public CatalogTest {
protected:
    // A file made by ImageMagick's convert from its arguments; a bare name goes into m_folder.
    void image(const std::string& name, std::vector<std::string> args)
    {
        const std::string path = name.find('/') == std::string::npos ? m_folder + "/" + name : name;
        args.insert(args.begin(), "convert");
        args.insert(args.end() - 0, {"-depth", "8"});
        args.push_back(path);
        std::string out;
        ASSERT_EQ(kv::testing::runProgram(args, &out, true), 0) << out;
    }
    void text(const std::string& name) { std::ofstream(m_folder + "/" + name) << "text\n"; }

    kvessa::BrowseResult refresh(unsigned long kind, RecordingView* view = nullptr)
    {
        RecordingView local;
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        return kvessa::browse(ctrl, view ? *view : local, kind);
    }

    std::string catalogOf(const std::string& folder) { return folder + "/~IMCatDB.cdb"; }
    // File name, page and total pages of every row, in that order.
    std::string rowsOf(const std::string& folder, const std::string& file = {})
    {
        return sql(file.empty() ? catalogOf(folder) : file,
                   "SELECT ﾌｧｲﾙ名, 頁, 総頁数 FROM 画像V30L10 ORDER BY ﾌｧｲﾙ名, 頁");
    }
    std::string idsOf(const std::string& folder)
    {
        return sql(catalogOf(folder), "SELECT group_concat(画像ID) FROM (SELECT 画像ID FROM 画像V30L10 ORDER BY 画像ID)");
    }

    // A catalog of the older layout holding one.tif's row, as the older release wrote it.
    void writeOldLayoutCatalog(const std::string& folder)
    {
        const std::string script = R"(
PRAGMA application_id = 1263944770; PRAGMA user_version = 2098193;
CREATE TABLE "画像" ("画像ID" INTEGER, "ﾊﾟｽ名" VARCHAR(255), "ﾌｧｲﾙ名" VARCHAR(255), "作成時刻" DATETIME, "更新時刻" DATETIME,
  "総頁数" INTEGER, "頁" INTEGER, "表示頁" INTEGER, "用紙ｻｲｽﾞ" TINYINT, "色数" INTEGER, "元ﾊﾟｽ名" VARCHAR(255), "元ﾌｧｲﾙ名" VARCHAR(255));
CREATE TABLE "ｷｰﾜｰﾄﾞ" ("画像ID" INTEGER, "分類" VARCHAR(255), "ｷｰﾜｰﾄﾞ" VARCHAR(255));
CREATE TABLE "検索" ("ID" INTEGER, "ﾊﾟｽ名" VARCHAR(255), "ﾌｧｲﾙ名" VARCHAR(255), "元ﾊﾟｽ名" VARCHAR(255), "元ﾌｧｲﾙ名" VARCHAR(255),
  "総頁数" INTEGER, "頁番号" INTEGER, "作成日" DATETIME, "更新日" DATETIME, "キー0" VARCHAR(255), "キー1" VARCHAR(255),
  "キー2" VARCHAR(255), "キー3" VARCHAR(255), "キー4" VARCHAR(255));
CREATE TABLE "ﾊﾞｰｼﾞｮﾝ" ("バージョン情報" INTEGER);
INSERT INTO "ﾊﾞｰｼﾞｮﾝ" VALUES (1118208);
INSERT INTO "画像" VALUES (1, 'D', 'one.tif', 100, 200, 1, 1, 1, 2, 1, NULL, NULL);
INSERT INTO "ｷｰﾜｰﾄﾞ" VALUES (1, 'c', 'of one');
INSERT INTO "検索" ("ID", "ﾊﾟｽ名", "ﾌｧｲﾙ名") VALUES (1, 'D', 'one.tif');
)";
        std::ofstream(m_dir + "/old.sql") << script;
        std::string out;
        ASSERT_EQ(kv::testing::runProgram({"sqlite3", catalogOf(folder), ".read " + m_dir + "/old.sql"}, &out, true), 0)
            << out;
    }

    ZuvScriptedMessages m_messages;
};

} // namespace ctltest
