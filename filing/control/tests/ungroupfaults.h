#pragma once
// The split fault tests' fixture: a three-page G4 TIFF file, catalogued with a keyword on its
// second page, kept as a pristine folder that each round starts from.

#include "filing/control/tests/pagetest.h"
#include "filing/control/zuvgroup.h"

namespace ctltest {

class UngroupFaultTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        multi("p.tif", 3);
        fs::copy_file(m_folder + "/p.tif", m_dir + "/p.pristine");
        catalogue();
        keyword("p.tif", 2, 3, "二頁");
        m_rowsBefore = rowsOf(m_folder);
        m_keywordsBefore = keywords();
        run({"cp", "-a", m_folder, m_dir + "/F.pristine"});
    }
    // The folder as it was after SetUp (cp -a keeps the times the rows were made for).
    void reset()
    {
        fs::remove_all(m_folder);
        run({"cp", "-a", m_dir + "/F.pristine", m_folder});
    }
    ZUV_UNGROUP2 record()
    {
        m_pieces = std::make_unique<ZUV_UNGROUP_PIECE[]>(3);
        ZUV_UNGROUP2 r {};
        std::snprintf(r.source, sizeof r.source, "%s/p.tif", m_folder.c_str());
        r.pageCount = 3;
        r.displayPage = 1;
        r.pieces = m_pieces.get();
        return r;
    }
    bool sourceIntact() { return same(m_folder + "/p.tif", m_dir + "/p.pristine"); }
    // Names of the pieces in the folder, sorted, separated by blanks.
    std::string piecesLeft()
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_folder))
            if (e.path().filename().string().starts_with("p_")) names.insert(e.path().filename().string());
        std::string out;
        for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
        return out;
    }

    std::unique_ptr<ZUV_UNGROUP_PIECE[]> m_pieces;
    std::string m_rowsBefore;
    std::string m_keywordsBefore;
};

} // namespace ctltest
