#pragma once
// The grouping tests' fixture: three members (a G4 page, an uncompressed two-colour page and a
// JPEG) made once per run, catalogued in the folder with a keyword on the G4 page.

#include "filing/control/tests/controltest.h"
#include "filing/control/tests/kvppage.h"
#include "filing/control/zuvgroup.h"

#include "companions/DvqpTiff/testing/annotation.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/tests/kvtestutil.h"
#include "platform/com/module.h"
#include "platform/fileops/faultinject.h"
#include "platform/fileops/fileops.h"
#include "platform/registry/registry.h"
#include "platform/base/testing/files.h"

#include <cerrno>
#include <regex>

namespace ctltest {

namespace fo = kv::fileops;

class GroupTest : public ControlTest {
protected:
    // The member images are made once for the whole run.
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/kvgroup-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        s_images = tmpl;
        const std::vector<std::vector<std::string>> makes = {
            {"convert", "-size", "64x48", "pattern:checkerboard", "-monochrome", "-compress", "Group4", s_images + "/g4.tif"},
            {"convert", "-size", "64x48", "pattern:gray50", "-monochrome", "-depth", "1", "-compress", "none",
             s_images + "/raw.tif"},
            {"convert", "-size", "64x48", "gradient:red-blue", s_images + "/photo.jpg"},
        };
        for (const auto& args : makes) {
            std::string out;
            ASSERT_EQ(kv::testing::runProgram(args, &out, true), 0) << out;
        }
        // Both TIFF members carry marks (an annotation block) that go with their pages.
        tiffannotation::annotate(s_images + "/g4.tif", 0, kG4Marks);
        tiffannotation::annotate(s_images + "/raw.tif", 0, kRawMarks);
    }
    static void TearDownTestSuite() { fs::remove_all(s_images); }

    void SetUp() override
    {
        ControlTest::SetUp();
        for (const char* n : kMembers) {
            fs::copy_file(s_images + "/" + n, m_dir + "/" + n);
            fs::copy_file(s_images + "/" + n, m_folder + "/" + n);
        }
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        RecordingView v;
        kvessa::browse(ctrl, v, 1);
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        CZuvKeyword list;
        list.Init();
        list.SetKeyword("分類", "図面");
        ASSERT_GE(cat.GetMode(nullptr, 1, nullptr, 0, 1, 0), 0);
        ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
        ZUV_GDATA g = gdata(m_folder + "/g4.tif", 1, 1);
        ASSERT_EQ(cat.SetKeyCatalog(&g, &list, 1, 0), 0);
        cat.CloseDatabase(1);
        cat.CloseDatabase(0);
        ASSERT_EQ(kv::testing::runProgram({"cp", "-a", m_folder, m_dir + "/F.pristine"}, nullptr, true), 0);
    }
    // The members back as they were, catalogued, g4.tif with a keyword (cp -a keeps the times the
    // rows were made for).
    void reset()
    {
        fs::remove_all(m_folder);
        ASSERT_EQ(kv::testing::runProgram({"cp", "-a", m_dir + "/F.pristine", m_folder}, nullptr, true), 0);
    }
    void fill(ZUV_GROUP2& record, const std::string& target)
    {
        std::snprintf(record.target, sizeof record.target, "%s", target.c_str());
        record.memberCount = 3;
        record.pageCount = 3;
        record.pages = m_pages;
        record.members = m_members;
        for (int i = 0; i < 3; ++i) {
            const std::string path = m_folder + "/" + kMembers[i];
            std::snprintf(m_pages[i].source, 260, "%s", path.c_str());
            m_pages[i].sourceTotal = 1;
            m_pages[i].page = 1;
            m_pages[i].displayPage = 1;
            std::snprintf(m_members[i].path, 260, "%s", path.c_str());
            m_members[i].backup[0] = 0;
            m_members[i].pageCount = 1;
            m_members[i].displayPage = 1;
        }
    }
    std::string keywords()
    {
        return sql(catalogOf(m_folder), "SELECT i.ﾌｧｲﾙ名, i.頁, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i "
                                        "ON i.画像ID = k.画像ID ORDER BY i.ﾌｧｲﾙ名");
    }
    bool same(const std::string& a, const std::string& b)
    {
        return kv::testing::sameBytes(a, b);
    }
    bool membersIntact()
    {
        for (const char* n : kMembers)
            if (!same(m_folder + "/" + n, m_dir + "/" + n)) return false;
        return true;
    }
    // (Compression, StripByteCounts) of every page, from tiffdump.
    std::vector<std::pair<std::string, std::string>> pagesOf(const std::string& file)
    {
        std::string out;
        EXPECT_EQ(kv::testing::runProgram({"tiffdump", file}, &out, true), 0) << out;
        std::vector<std::pair<std::string, std::string>> pages;
        const std::regex compression(R"(Compression \(259\) SHORT \(3\) 1<(\d+)>)");
        const std::regex bytes(R"(StripByteCounts \(279\) (?:LONG|SHORT) \(\d\) 1<(\d+)>)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), compression); it != std::sregex_iterator(); ++it)
            pages.emplace_back((*it)[1], "");
        size_t i = 0;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), bytes); it != std::sregex_iterator(); ++it, ++i)
            if (i < pages.size()) pages[i].second = (*it)[1];
        return pages;
    }

    static constexpr const char* kMembers[3] = {"g4.tif", "raw.tif", "photo.jpg"};
    static inline const tiffannotation::Bytes kG4Marks = tiffannotation::sample(600, 1);
    static inline const tiffannotation::Bytes kRawMarks = tiffannotation::sample(90, 77);
    static inline std::string s_images;
    ZUV_GROUP_PAGE m_pages[3];
    ZUV_GROUP_MEMBER m_members[3];
};

// The KVP class, registered from the build, as the grouping and splitting reach it.
inline void registerKvpClass()
{
    HMODULE module = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
    ASSERT_NE(module, 0);
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"))(), S_OK);
}

// A two-colour page of 64 x 48 (colour kind 1: a set bit is black), T.6-coded as the container
// stores it. Black where blackAt(x, row) holds, rows counted from the bottom.
inline constexpr int kBwWidth = 64, kBwHeight = 48;
inline bool blackAt(int x, int row) { return x < 48 && (x / 8 + row / 6) % 2 == 0; }
inline kvtest::Bytes twoColourPage(uint16_t page)
{
    constexpr int stride = 8;
    std::vector<uint8_t> rows(size_t(stride) * kBwHeight, 0);
    for (int row = 0; row < kBwHeight; ++row)
        for (int x = 0; x < kBwWidth; ++x)
            if (blackAt(x, row)) rows[size_t(row) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    return codedTwoColourPage(page, rows, kBwWidth, kBwHeight, stride);
}

} // namespace ctltest
