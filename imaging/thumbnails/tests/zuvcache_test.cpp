#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/tests/zuvservice.h"

#include "platform/process/process.h"
#include "platform/profile/profile.h"

#include <chrono>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace prof = kv::profile;

// The view's frame as the cache sees it: only the remake flag is read.
class FakeFrame : public CKvessaFrame {
public:
    IMG_SVC_OPENPARAM* ServiceOpenRecord() override { return &open; }
    QvgdFileEntryProc ServiceEntry() override { return nullptr; }
    int32_t& RemakeFlag() override { return remake; }
    IMG_SVC_OPENPARAM open{};
    int32_t remake = 0;
};

std::string text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ThumbnailCache : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "zuvcache_test_"; }
    void SetUp() override
    {
        ServiceFixture::SetUp();
        images = dir / "Scan";
        root = dir / "Thumb";
        fs::create_directories(images);
        fs::create_directories(root);
    }
    std::string rootText() const { return root.string(); }
    std::string index() const { return (root / "kvfolder.inf").string(); }

    fs::path images, root;
};

TEST_F(ThumbnailCache, MakesFilesAndIndexesAndUsesThemAgain)
{
    const fs::path doc = makeTiff(images / "Doc.tif", 3, 400, 300);
    FakeFrame frame;
    std::string rootPath = rootText();
    CZuvThumb thumbs(&frame, rootPath.data(), ZUV_AREA{160, 160}, nullptr);
    std::string path = doc.string();
    CZuvImage out;
    ZUV_FILEINF_KP info{};
    ASSERT_EQ(thumbs.zuv_THM_MkThumbData_Kp(path.data(), 3, &out, &info, 0, nullptr, nullptr), 0);
    EXPECT_EQ(info.colour, 1);

    // kvfolder.inf: one entry for the folder and the box; index.inf: the file's section.
    EXPECT_EQ(prof::readInt(index(), "FOLDERINF", "TotalNum", -1), 1);
    EXPECT_EQ(prof::readString(index(), "thum1", "Path"), images.string());
    EXPECT_EQ(prof::readString(index(), "thum1", "Size"), "160");
    const std::string time = prof::readString(index(), "thum1", "Time");
    EXPECT_EQ(std::count(time.begin(), time.end(), '/'), 2) << time;
    const fs::path sub = root / "thum1";
    EXPECT_EQ(thumbs.SubFolder(), sub.string());
    const fs::path idx = sub / "index.inf";
    const auto modified = std::chrono::duration_cast<std::chrono::seconds>(
                              fs::last_write_time(doc).time_since_epoch() -
                              fs::file_time_type::clock::now().time_since_epoch() +
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    EXPECT_NEAR(double(prof::readInt(idx, "DOC.TIF", "Time", -1)), double(modified), 2.0);
    EXPECT_EQ(prof::readInt(idx, "DOC.TIF", "Total", -1), 3);
    EXPECT_EQ(prof::readInt(idx, "DOC.TIF", "Page", -1), 3);
    EXPECT_EQ(prof::readInt(idx, "DOC.TIF", "3", -1), 1);

    // The thumbnail: page 3 of Doc.tif is "3$_Doc.tif.jpg", dated like its source.
    const fs::path jpg = sub / "3$_Doc.tif.jpg";
    ASSERT_TRUE(fs::exists(jpg));
    EXPECT_EQ(fs::last_write_time(jpg), fs::last_write_time(doc));
    EXPECT_EQ(text(jpg).substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(thumbs.zuv_CheckThumbFileExist(path.data(), 3, 0), 1);
    EXPECT_EQ(thumbs.zuv_CheckThumbFileExist(path.data(), 2, 1), 0);

    // Cached: a thumbnail whose content is spoilt but whose date still matches is used as it is
    // (and so fails to load), until the source is touched or the frame asks for a remake.
    const auto dated = fs::last_write_time(jpg);
    std::ofstream(jpg, std::ios::binary) << "not a picture";
    fs::last_write_time(jpg, dated);
    EXPECT_NE(thumbs.zuv_THM_MkThumbData_Kp(path.data(), 3, &out, &info, 0, nullptr, nullptr), 0);
    frame.remake = 1;
    EXPECT_EQ(thumbs.zuv_CheckThumbFileExist(path.data(), 3, 1), 0);
    ASSERT_EQ(thumbs.zuv_THM_MkThumbData_Kp(path.data(), 3, &out, &info, 0, nullptr, nullptr), 0);
    EXPECT_EQ(text(jpg).substr(0, 2), "\xFF\xD8");
    frame.remake = 0;
    std::ofstream(jpg, std::ios::binary) << "not a picture";
    fs::last_write_time(jpg, dated);
    fs::last_write_time(doc, dated + std::chrono::seconds(5));
    EXPECT_EQ(thumbs.zuv_CheckThumbFileExist(path.data(), 3, 0), 0);
    ASSERT_EQ(thumbs.zuv_THM_MkThumbData_Kp(path.data(), 3, &out, &info, 0, nullptr, nullptr), 0);
    EXPECT_EQ(fs::last_write_time(jpg), fs::last_write_time(doc));
    EXPECT_EQ(text(jpg).substr(0, 2), "\xFF\xD8");
    IMVESSA_ERR e{};
    unsigned long size = 0;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(out.GetAddress(CZuvImage::kHeaderBlock, size, e));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->biWidth, 160);
    EXPECT_NEAR(h->biHeight, 120, 1);  // the service's own rounding

    // Cached only: a page never made answers -5 and makes nothing.
    EXPECT_EQ(thumbs.zuv_THM_MkThumbData_Kp(path.data(), 1, &out, &info, 1, nullptr, nullptr), -5);
    EXPECT_FALSE(fs::exists(sub / "1$_Doc.tif.jpg"));

    // A file that is no image: -5, colour 0.
    const fs::path notes = images / "notes.txt";
    std::ofstream(notes) << "text";
    std::string notesPath = notes.string();
    info.colour = 9;
    EXPECT_EQ(thumbs.zuv_THM_MkThumbData_Kp(notesPath.data(), 1, &out, &info, 0, nullptr, nullptr), -5);
    EXPECT_EQ(info.colour, 0);

    // A second box width gets an entry and a sub-folder of its own.
    CZuvThumb small(&frame, rootPath.data(), ZUV_AREA{50, 50}, nullptr);
    ASSERT_EQ(small.zuv_THM_MkThumbData_Kp(path.data(), 1, &out, &info, 0, nullptr, nullptr), 0);
    EXPECT_EQ(small.SubFolder(), (root / "thum2").string());
    EXPECT_EQ(prof::readInt(index(), "FOLDERINF", "TotalNum", -1), 2);
    EXPECT_EQ(prof::readString(index(), "thum2", "Size"), "50");
    EXPECT_TRUE(fs::exists(root / "thum2" / "1$_Doc.tif.jpg"));
}

TEST_F(ThumbnailCache, IndexValuesAndFileInformation)
{
    const fs::path doc = makeTiff(images / "two.tif", 2);
    std::string rootPath = rootText(), path = doc.string();
    CZuvThumb thumbs(nullptr, rootPath.data(), ZUV_AREA{100, 100}, nullptr);
    std::string sub = (root / "thumX").string();
    fs::create_directories(sub);
    std::string bare = "two.tif";  // no folder: nothing written, missing values
    EXPECT_EQ(thumbs.imsf_SetThumbTotalPage(sub.data(), bare.data(), 4), 0);
    EXPECT_EQ(thumbs.imsf_GetThumbTotalPage(sub.data(), bare.data()), -1);
    struct Case {
        const char* stored;  // colour of page 2 as written, null for none
        short colour;
    } const cases[] = {{"24", 24}, {"0", 0}, {"8", 8}, {"2", -100}, {"x", -100}, {nullptr, -100}};
    for (const Case& c : cases) {
        (void)prof::deleteKey(fs::path(sub) / "index.inf", "TWO.TIF", "2");
        if (c.stored)
            (void)prof::writeString(fs::path(sub) / "index.inf", "TWO.TIF", "2", c.stored);
        EXPECT_EQ(thumbs.imsf_GetThumbColor(sub.data(), path.data(), 2), c.colour) << (c.stored ? c.stored : "-");
    }
    EXPECT_EQ(thumbs.imsf_SetThumbTime(sub.data(), path.data(), int64_t(1) << 33), 1);  // after 2038
    EXPECT_EQ(thumbs.imsf_GetThumbTime(sub.data(), path.data()), int64_t(1) << 33);

    // File information: times, size, and pages and colour from the cache's index, brought up to date.
    ZUV_FILEINF_KP info{};
    ASSERT_EQ(thumbs.zuv_GetFileInf_Kp(path.data(), 2, &info, rootPath.data()), 0);
    EXPECT_EQ(info.size, int32_t(fs::file_size(doc)));
    EXPECT_EQ(info.totalPages, 2);
    EXPECT_EQ(info.page, 1);
    EXPECT_EQ(info.colour, 1);
    const fs::path idx = root / "thum1" / "index.inf";
    EXPECT_EQ(prof::readInt(idx, "TWO.TIF", "Total", -1), 2);
    // A stored page beyond the total is put back to 1.
    (void)prof::writeString(idx, "TWO.TIF", "Page", "7");
    ASSERT_EQ(thumbs.zuv_GetFileInf_Kp(path.data(), 2, &info, rootPath.data()), 0);
    EXPECT_EQ(info.page, 1);
    EXPECT_EQ(prof::readInt(idx, "TWO.TIF", "Page", -1), 1);
    // Without a root: one page, colour 0.
    ASSERT_EQ(thumbs.zuv_GetFileInf_Kp(path.data(), 2, &info, nullptr), 0);
    EXPECT_EQ(info.totalPages, 1);
    EXPECT_EQ(info.colour, 0);
    EXPECT_EQ(thumbs.zuv_GetFileInf_Kp(nullptr, 1, &info, rootPath.data()), -1);
}

// A cache root on a disk that is full: -3, and the thumbnail's blocks released. Needs a small
// memory file system of its own, which only the superuser can mount.
TEST_F(ThumbnailCache, FullDiskIsReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs the superuser";
    const fs::path small = dir / "small";
    fs::create_directories(small);
    kv::process::StartOptions quiet;
    quiet.stderrPath = "/dev/null";
    auto mounted = kv::process::run({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", small.string()}, quiet);
    if (!mounted || *mounted != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)kv::process::run({"umount", at.string()}); }
    } unmount{small};
    std::string rootPath = small.string();
    const fs::path doc = makeTiff(images / "Doc.tif", 1, 400, 300);
    std::string path = doc.string();
    CZuvThumb thumbs(nullptr, rootPath.data(), ZUV_AREA{160, 160}, nullptr);
    CZuvImage out;
    // The entry's sub-folder is made while there is room; then the disk fills up.
    ASSERT_EQ(thumbs.zuv_GetThumbSubFolder(path.data(), rootPath.data(), std::vector<char>(260).data()), 0);
    {
        std::ofstream fill(small / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
        }
    }
    EXPECT_EQ(thumbs.zuv_THM_MkThumbData_Kp(path.data(), 1, &out, nullptr, 0, nullptr, nullptr), -3);
    unsigned long size = 0;
    IMVESSA_ERR e{};
    EXPECT_EQ(out.GetAddress(CZuvImage::kHeaderBlock, size, e), nullptr);
    for (const auto& entry : fs::recursive_directory_iterator(small))
        EXPECT_NE(entry.path().filename().string().substr(0, 1), "~") << entry.path();
}

// kvfolder.inf with one entry per image folder img<i> (i = 1..n), each sub-folder holding a marker
// file that names the entry it was made for.
void writeEntries(const fs::path& root, const fs::path& images, int n)
{
    const fs::path index = root / "kvfolder.inf";
    prof::WriteScope scope(index);
    (void)prof::writeString(index, "FOLDERINF", "TotalNum", std::to_string(n));
    for (int i = 1; i <= n; ++i) {
        const fs::path folder = images / ("img" + std::to_string(i));
        fs::create_directories(folder);
        const std::string section = "thum" + std::to_string(i);
        (void)prof::writeString(index, section, "Path", folder.string());
        (void)prof::writeString(index, section, "Size", "160");
        (void)prof::writeString(index, section, "Time", "2026/1/" + std::to_string(1 + i % 28));
        fs::create_directories(root / section);
        std::ofstream(root / section / "marker") << i;
    }
    ASSERT_TRUE(scope.close());
}

TEST_F(ThumbnailCache, RefreshPrunesAndKeepsWithinTheLimit)
{
    const std::string rootPath = rootText();
    EXPECT_EQ(ZuvRefreshThumbFolder((dir / "none").c_str()), -1);

    struct Case {
        const char* name;
        int entries;
        std::vector<int> deleted;  // image folders removed before the refresh
        std::vector<int> kept;     // old numbers of the entries left, in their new order
    };
    std::vector<int> newest50;
    for (int i = 52; i <= 101; ++i)
        newest50.push_back(i);
    const Case cases[] = {
        {"a deleted folder is pruned and the numbers closed up", 3, {2}, {1, 3}},
        {"nothing to do", 2, {}, {1, 2}},
        {"101 entries, limit 100: the newest 50 stay", 101, {}, newest50},
        {"pruned first, then within the limit", 102, {60}, [] {
             std::vector<int> v;
             for (int i = 52; i <= 102; ++i)
                 if (i != 60)
                     v.push_back(i);
             return v;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::remove_all(images);
        fs::create_directories(root);
        writeEntries(root, images, c.entries);
        for (int i : c.deleted)
            fs::remove_all(images / ("img" + std::to_string(i)));
        ASSERT_EQ(ZuvRefreshThumbFolder(rootPath.c_str()), 0);
        EXPECT_EQ(prof::readInt(index(), "FOLDERINF", "TotalNum", -1), int(c.kept.size()));
        for (size_t k = 0; k < c.kept.size(); ++k) {
            const std::string section = "thum" + std::to_string(k + 1);
            EXPECT_EQ(prof::readString(index(), section, "Path"), (images / ("img" + std::to_string(c.kept[k]))).string());
            EXPECT_EQ(prof::readString(index(), section, "Size"), "160");
            EXPECT_EQ(text(root / section / "marker"), std::to_string(c.kept[k])) << section;
        }
        const std::string beyond = "thum" + std::to_string(c.kept.size() + 1);
        EXPECT_FALSE(prof::find(index(), beyond, "Path").has_value());
        EXPECT_FALSE(fs::exists(root / beyond));
        EXPECT_FALSE(fs::exists(root / "kvfolder.bak"));
    }
}

TEST_F(ThumbnailCache, AnObjectFollowsItsEntryAcrossARenumbering)
{
    writeEntries(root, images, 2);
    const fs::path doc = makeTiff(images / "img2" / "Doc.tif", 1);
    std::string rootPath = rootText(), path = doc.string();
    CZuvThumb thumbs(nullptr, rootPath.data(), ZUV_AREA{160, 160}, nullptr);
    CZuvImage out;
    ASSERT_EQ(thumbs.zuv_THM_MkThumbData_Kp(path.data(), 1, &out, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(thumbs.SubFolder(), (root / "thum2").string());
    fs::remove_all(images / "img1");
    ASSERT_EQ(ZuvRefreshThumbFolder(rootPath.c_str()), 0);
    ASSERT_EQ(prof::readString(index(), "thum1", "Path"), (images / "img2").string());
    // A new entry made by another object takes number 2, which this object held before.
    const fs::path other = images / "other";
    fs::create_directories(other);
    const fs::path otherDoc = makeTiff(other / "Else.tif", 1);
    std::string otherPath = otherDoc.string();
    CZuvThumb second(nullptr, rootPath.data(), ZUV_AREA{160, 160}, nullptr);
    ASSERT_EQ(second.zuv_THM_MkThumbData_Kp(otherPath.data(), 1, &out, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(second.SubFolder(), (root / "thum2").string());
    // The first object writes into its entry's new folder, never into the other folder's.
    fs::remove(root / "thum1" / "1$_Doc.tif.jpg");
    ASSERT_EQ(thumbs.zuv_THM_MkThumbData_Kp(path.data(), 1, &out, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(thumbs.SubFolder(), (root / "thum1").string());
    EXPECT_TRUE(fs::exists(root / "thum1" / "1$_Doc.tif.jpg"));
    EXPECT_FALSE(fs::exists(root / "thum2" / "1$_Doc.tif.jpg"));
}

}  // namespace
