#pragma once
// The page-operation tests' fixture (HTML documents, page edits, rotation, taking pages out): the
// control fixture with a catalogue pass, keywords set by the test, and read-backs.

#include "filing/control/tests/controltest.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/fileops/faultinject.h"
#include "platform/fileops/fileops.h"
#include "platform/registry/registry.h"

#include <cerrno>
#include <set>

namespace ctltest {

namespace fo = kv::fileops;

class PageTest : public ControlTest {
protected:
    // The folder's rows made as the view's refresh makes them.
    void catalogue()
    {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        RecordingView v;
        kvessa::browse(ctrl, v, 1);
    }
    void keyword(const std::string& file, uint32_t page, uint32_t total, const char* word)
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        CZuvKeyword list;
        list.Init();
        list.SetKeyword("分類", word);
        ASSERT_GE(cat.GetMode(nullptr, 1, nullptr, 0, 1, 0), 0);
        ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
        ZUV_GDATA g = gdata(m_folder + "/" + file, page, total);
        ASSERT_EQ(cat.SetKeyCatalog(&g, &list, 1, 0), 0);
        cat.CloseDatabase(1);
        cat.CloseDatabase(0);
    }
    std::string keywords()
    {
        return sql(catalogOf(m_folder), "SELECT i.ﾌｧｲﾙ名, i.頁, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i "
                                        "ON i.画像ID = k.画像ID ORDER BY i.ﾌｧｲﾙ名, i.頁");
    }
    int countRows(const std::string& folder, const std::string& file)
    {
        return std::stoi("0" + sql(catalogOf(folder), "SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file + "'"));
    }
    // "page/total" of each row of the file, in page order.
    std::string pagesOf(const std::string& file)
    {
        return sql(catalogOf(m_folder), "SELECT group_concat(頁 || '/' || 総頁数) FROM (SELECT 頁, 総頁数 FROM 画像V30L10 "
                                        "WHERE ﾌｧｲﾙ名 = '" + file + "' ORDER BY 頁)");
    }
    // Rows of the file that hold a thumbnail.
    int thumbRows(const std::string& file)
    {
        return std::stoi("0" + sql(catalogOf(m_folder), "SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file +
                                                            "' AND length(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ) > 0"));
    }
    std::string lastMessage()
    {
        if (m_messages.shown.empty()) return "no message";
        return std::to_string(m_messages.shown.back().number) + " " + m_messages.shown.back().context;
    }
    bool same(const std::string& a, const std::string& b)
    {
        return kv::testing::runProgram({"cmp", "-s", a, b}, nullptr, true) == 0;
    }
    std::string run(const std::vector<std::string>& args)
    {
        std::string out;
        EXPECT_EQ(kv::testing::runProgram(args, &out, true), 0) << out;
        return out;
    }
};

} // namespace ctltest
