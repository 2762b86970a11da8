#pragma once
// The copy tests' fixture: two folders (F and B), the view's folder shown through a control
// object, the shell's questions answered by a script, catalogs and keywords read back.

#include "filing/control/tests/controltest.h"
#include "filing/control/zuvcopy.h"

#include "platform/fileops/faultinject.h"
#include "platform/fileops/undo.h"
#include "platform/process/process.h"
#include "platform/ui/testing/driver.h"
#include "platform/base/testing/files.h"

#include <cerrno>

namespace ctltest {

namespace fo = kv::fileops;

class CopyTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        m_other = m_dir + "/B";
        fs::create_directories(m_other);
        m_boxes = std::make_shared<kv::ui::testing::ScriptedMessages>();
        m_previous = kv::ui::setMessagePresenter(m_boxes);
    }
    void TearDown() override
    {
        kv::ui::setMessagePresenter(m_previous);
        ControlTest::TearDown();
    }

    // The folder the view shows: refreshed once, so its catalog holds every file's rows.
    void show(const std::string& folder)
    {
        m_ctrl.reset();
        m_ctrl = std::make_unique<CZuvCtrl>(folder.c_str(), &m_manage);
        kvessa::browse(*m_ctrl, m_view, 1);
        m_view.log.clear();
    }
    // Rows of a folder that is not shown: catalogued by a refresh of its own.
    void catalogue(const std::string& folder)
    {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(folder.c_str(), &manage);
        RecordingView v;
        kvessa::browse(ctrl, v, 1);
    }
    void keyword(const std::string& folder, const std::string& file, const char* word)
    {
        CZuvCatalog cat;
        openCatalog(cat, folder);
        CZuvKeyword list;
        list.Init();
        list.SetKeyword("分類", word);
        ASSERT_EQ(cat.GetMode(nullptr, 1, nullptr, 0, 1, 0) >= 0, true);
        ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
        ZUV_GDATA g = gdata(folder + "/" + file, 1, 1);
        ASSERT_EQ(cat.SetKeyCatalog(&g, &list, 1, 0), 0);
        cat.CloseDatabase(1);
        cat.CloseDatabase(0);
    }
    std::string keywordsOf(const std::string& folder)
    {
        return sql(catalogOf(folder), "SELECT i.ﾌｧｲﾙ名, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON i.画像ID = k.画像ID "
                                      "ORDER BY i.ﾌｧｲﾙ名");
    }
    // Registrations (row sets) of a name.
    std::string registrations(const std::string& folder, const std::string& file)
    {
        return sql(catalogOf(folder), "SELECT count(DISTINCT 作成時刻) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file + "'");
    }
    long run(long kind, const std::string& destination, std::vector<std::string> items, int fromTrash = 0,
             std::vector<ZUV_COPYINF>* info = nullptr)
    {
        std::vector<const char*> list;
        for (const std::string& s : items) list.push_back(s.c_str());
        CZuvCopy copy(kind, destination.empty() ? nullptr : destination.c_str(), fromTrash, list.size(), list.data(),
                      &m_manage, &m_view, 0, 0);
        const long r = copy.Execute();
        if (info && copy.GetFileInfAdr()) info->assign(copy.GetFileInfAdr(), copy.GetFileInfAdr() + copy.GetDataNum());
        return r;
    }
    bool same(const std::string& a, const std::string& b)
    {
        return kv::testing::sameBytes(a, b);
    }

    std::string m_other;
    CZuvManage m_manage {nullptr};
    std::unique_ptr<CZuvCtrl> m_ctrl;
    RecordingView m_view;
    std::shared_ptr<kv::ui::testing::ScriptedMessages> m_boxes;
    std::shared_ptr<kv::ui::MessagePresenter> m_previous;
};

} // namespace ctltest
