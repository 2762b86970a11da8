/*
 * Runs the trash operations on real files in a scratch folder and checks what they leave on disk:
 * the moved item under files, its description under info, and what a restore brings back. The
 * fixture puts the home trash inside the scratch folder, so a test starts with an empty one. The
 * usual path is to write files, move them to the trash, look them up by original path in a fresh
 * listing, then restore or purge them. Tests that need a second file system mount a tmpfs and skip
 * where that is not possible.
 */
#include "platform/fileops/fileops.h"
#include "platform/fileops/shellop.h"

#include "platform/fileops/tests/support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cctype>

namespace trash_test {

namespace {

namespace fs = std::filesystem;
namespace fo = kv::fileops;
using kvtest::readText;
using kvtest::ScratchFolder;
using kvtest::writeText;

class Trash : public ::testing::Test {
protected:
    // The home trash path follows from this variable: with it at home in the scratch folder,
    // homeTrashDir gives home/Trash there. No folder is created here, so a test that needs the
    // trash folders beforehand makes them itself.
    void SetUp() override { home.emplace("KELVARA_HOME", (scratch.path() / "home").string()); }
    fs::path dir() const { return scratch.path(); }
    fs::path trash() const { return fo::homeTrashDir(); }

    // Items of this test only: the machine's own trash folders may hold anything.
    std::vector<fo::TrashItem> list()
    {
        // A failed listing is recorded without ending the test, because the fatal ASSERT macros
        // need a function that returns void. The loop then runs over an empty vector.
        auto items = fo::listTrash();
        EXPECT_TRUE(items);
        std::vector<fo::TrashItem> ours;
        // The added slash ends the match at a folder boundary: for /tmp/s1 it accepts
        // /tmp/s1/home/Trash/files/x but not a path in /tmp/s10. The filter looks at where an item
        // lies now, so one with an original path such as /srv/crlf.tif is kept.
        for (const auto& item : items ? *items : std::vector<fo::TrashItem>{})
            if (item.trashedPath.string().starts_with(dir().string() + "/"))
                ours.push_back(item);
        return ours;
    }
    // Lists the trash anew on each call, so the answer reflects the latest move, restore or purge.
    // If several items share an original path, the first one listed wins.
    std::optional<fo::TrashItem> find(const fs::path& original)
    {
        for (const auto& item : list())
            if (item.originalPath == original)
                return item;
        return std::nullopt;
    }

    // Must stay ahead of home: members are destroyed in reverse order, so the environment variable
    // gets its old value back before the folder it points into is removed.
    ScratchFolder scratch;
    std::optional<kvtest::EnvVar> home;
};

TEST_F(Trash, PutListRestoreRoundTrip)
{
    EXPECT_EQ(trash(), dir() / "home/Trash");
    // The path holds a space, a non-ASCII character and a percent sign, which the info file must
    // escape and the listing must turn back.
    const fs::path file = dir() / "images/2024 春/scan%01.tif";
    const fs::path folder = dir() / "images/doc.files";
    fs::create_directories(file.parent_path());
    fs::create_directories(folder / "p");
    writeText(file, "page");
    writeText(folder / "p/1.jpg", "jpg");

    // The info file keeps whole seconds. A file trashed at 10.7 s is listed with 10 s, which would
    // lie before a start taken at 10.5 s; the two seconds of slack absorb that.
    const auto before = fo::Clock::now() - std::chrono::seconds(2);
    auto a = fo::moveToTrash(file);
    ASSERT_TRUE(a) << a.error().message;
    auto b = fo::moveToTrash(folder);
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(a->trashedPath.parent_path(), trash() / "files");

    // The info file as other desktop programs read it.
    const std::string info = readText(a->infoPath);
    EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
    // Slashes stay, other special bytes are escaped one by one: the space becomes %20, the three
    // UTF-8 bytes of 春 become %E6%98%A5, and the percent sign becomes %25, so that %01 in the name
    // is not read back as a single byte.
    EXPECT_NE(info.find("Path=" + dir().string() + "/images/2024%20%E6%98%A5/scan%2501.tif\n"), std::string::npos) << info;
    const std::size_t at = info.find("\nDeletionDate=");
    ASSERT_NE(at, std::string::npos) << info;
    // Skips the 14 characters of the search text, its leading newline included. The rest runs to
    // the end of the file, so the size check below also shows that the date is the last line.
    const std::string date = info.substr(at + 14);
    const std::string shape = "####-##-##T##:##:##\n";
    // Fatal, because the loop indexes date by the length of shape. In shape a # stands for a digit
    // and other characters for themselves.
    ASSERT_EQ(date.size(), shape.size()) << info;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(date[i])) != 0 : date[i] == shape[i]) << date;

    auto listedFile = find(file);
    auto listedFolder = find(folder);
    ASSERT_TRUE(listedFile);
    ASSERT_TRUE(listedFolder);
    EXPECT_EQ(listedFile->trashedPath, a->trashedPath);
    EXPECT_GE(listedFile->deletedAt, before);
    EXPECT_LE(listedFile->deletedAt, fo::Clock::now());

    // Restore into a folder that has gone meanwhile: it is made again.
    fs::remove_all(dir() / "images");
    ASSERT_TRUE(fo::restoreFromTrash(*listedFile));
    ASSERT_TRUE(fo::restoreFromTrash(*listedFolder));
    EXPECT_EQ(readText(file), "page");
    EXPECT_EQ(readText(folder / "p/1.jpg"), "jpg");
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(kvtest::namesIn(trash() / "files").empty());
    EXPECT_TRUE(kvtest::namesIn(trash() / "info").empty());
}

// Both files are called page.tif, so one of them needs another name in the trash. The original
// path still tells them apart, and each restore must bring back its own content.
TEST_F(Trash, SameNameTwiceKeepsBothApart)
{
    fs::create_directories(dir() / "a");
    fs::create_directories(dir() / "b");
    writeText(dir() / "a/page.tif", "from a");
    writeText(dir() / "b/page.tif", "from b");
    auto first = fo::moveToTrash(dir() / "a/page.tif");
    auto second = fo::moveToTrash(dir() / "b/page.tif");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->trashedPath, second->trashedPath);
    EXPECT_EQ(list().size(), 2u);
    for (const char* which : {"a", "b"}) {
        auto item = find(dir() / which / "page.tif");
        ASSERT_TRUE(item) << which;
        ASSERT_TRUE(fo::restoreFromTrash(*item));
        EXPECT_EQ(readText(dir() / which / "page.tif"), std::string("from ") + which);
    }
}

TEST_F(Trash, RestoreNeverOverwrites)
{
    writeText(dir() / "page.tif", "deleted");
    auto item = fo::moveToTrash(dir() / "page.tif");
    ASSERT_TRUE(item);
    writeText(dir() / "page.tif", "new file meanwhile");
    EXPECT_EQ(fo::restoreFromTrash(*item).error().code, EEXIST);
    EXPECT_EQ(readText(dir() / "page.tif"), "new file meanwhile");
    EXPECT_TRUE(find(dir() / "page.tif")) << "the item stays in the trash";
    // The same item still works after the refused attempt; the second argument names another
    // target, which is free.
    ASSERT_TRUE(fo::restoreFromTrash(*item, dir() / "page (restored).tif"));
    EXPECT_EQ(readText(dir() / "page (restored).tif"), "deleted");
}

TEST_F(Trash, PurgeDeletesForGood)
{
    // A folder with content, so the purge has to delete recursively.
    fs::create_directories(dir() / "doc.files");
    writeText(dir() / "doc.files/x", "x");
    auto item = fo::moveToTrash(dir() / "doc.files");
    ASSERT_TRUE(item);
    ASSERT_TRUE(fo::purgeFromTrash(*item));
    EXPECT_FALSE(fs::exists(item->trashedPath));
    EXPECT_FALSE(fs::exists(item->infoPath));
    EXPECT_TRUE(list().empty());
}

TEST_F(Trash, ReadsItemsOtherProgramsPutThere)
{
    // Made by hand, because no moveToTrash call has run in this test to create them.
    fs::create_directories(trash() / "files");
    fs::create_directories(trash() / "info");
    struct Case {
        const char* name;
        const char* info;
        // No value means that the listing must leave the item out.
        std::optional<std::string> original;
    } cases[] = {
        {"escaped.tif", "[Trash Info]\nPath=/srv/%E5%90%8D%E5%88%BA/a%20b.tif\nDeletionDate=2023-04-05T06:07:08\n",
         "/srv/名刺/a b.tif"},
        {"crlf.tif", "[Trash Info]\r\nPath=/srv/crlf.tif\r\nDeletionDate=2023-04-05T06:07:08\r\n", "/srv/crlf.tif"},
        {"nopath.tif", "[Trash Info]\nDeletionDate=2023-04-05T06:07:08\n", std::nullopt},
        {"othersection.tif", "[Other]\nPath=/srv/x.tif\n", std::nullopt},
    };
    // The two files belong together by name alone: files/escaped.tif goes with
    // info/escaped.tif.trashinfo.
    for (const Case& c : cases) {
        writeText(trash() / "files" / c.name, "x");
        writeText(trash() / "info" / (std::string(c.name) + ".trashinfo"), c.info);
    }
    writeText(trash() / "info/orphan.tif.trashinfo", "[Trash Info]\nPath=/srv/orphan.tif\n");
    const auto items = list();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const fo::TrashItem& i) { return i.trashedPath.filename() == c.name; });
        // Fatal, so that the iterator is valid wherever a case with an original path dereferences
        // it below.
        ASSERT_EQ(it != items.end(), c.original.has_value());
        if (c.original) {
            EXPECT_EQ(it->originalPath, *c.original);
            std::tm tm{};
            // The date in the info file has no zone and counts as local time. A tm counts years
            // from 1900 and months from 0, so 2023-04 becomes 123 and 3; tm_isdst of -1 lets
            // mktime work out daylight saving.
            tm.tm_year = 123, tm.tm_mon = 3, tm.tm_mday = 5, tm.tm_hour = 6, tm.tm_min = 7, tm.tm_sec = 8, tm.tm_isdst = -1;
            EXPECT_EQ(it->deletedAt, fo::Clock::from_time_t(std::mktime(&tm)));
        }
    }
    EXPECT_EQ(items.size(), 2u) << "an info file without its item is left out";
}

TEST_F(Trash, OtherFileSystemUsesItsOwnTrash)
{
    if (auto why = kvtest::TmpfsMount::unavailableReason())
        GTEST_SKIP() << *why;
    // The mount lies inside the scratch folder, so list() accepts items from its trash too. As a
    // local of the test it is unmounted before the fixture removes the scratch folder.
    kvtest::TmpfsMount mount(dir() / "mnt", "1m");
    if (!mount.mounted())
        GTEST_SKIP() << "tmpfs mount refused";
    fs::create_directories(mount.path() / "scans");
    writeText(mount.path() / "scans/page.tif", "on tmpfs");

    auto item = fo::moveToTrash(mount.path() / "scans/page.tif");
    ASSERT_TRUE(item) << item.error().message;
    // This trash sits at the top of the mounted file system and carries the effective user id,
    // which makes it .Trash-0 here, since the test gets this far only as root.
    const fs::path own = mount.path() / (".Trash-" + std::to_string(::geteuid()));
    EXPECT_EQ(item->trashedPath, own / "files/page.tif");
    EXPECT_NE(readText(item->infoPath).find("Path=scans/page.tif\n"), std::string::npos) << "relative to the top";

    // The info file holds a relative path, yet the lookup uses the absolute one: the listing has
    // to join it with the top of the mount again.
    auto listed = find(mount.path() / "scans/page.tif");
    ASSERT_TRUE(listed);
    ASSERT_TRUE(fo::restoreFromTrash(*listed));
    EXPECT_EQ(readText(mount.path() / "scans/page.tif"), "on tmpfs");
    EXPECT_TRUE(kvtest::namesIn(own / "files").empty());
}

// A file on a read-only file system cannot be trashed: the call says so and the home trash gets
// no copy of it (a move across file systems copies before it removes the source).
TEST_F(Trash, ReadOnlyFileSystemRefusesAndLeavesNoCopy)
{
    if (auto why = kvtest::TmpfsMount::unavailableReason())
        GTEST_SKIP() << *why;
    kvtest::TmpfsMount mount(dir() / "mnt", "1m");
    if (!mount.mounted())
        GTEST_SKIP() << "tmpfs mount refused";
    fs::create_directories(mount.path() / "scans");
    writeText(mount.path() / "scans/page.tif", "on a read-only disk");
    // Turns the mounted file system read-only in place, so the page written above stays. Done any
    // earlier, the setup itself could not write.
    ASSERT_EQ(::mount("tmpfs", mount.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    auto item = fo::moveToTrash(mount.path() / "scans/page.tif");
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().code, EROFS) << item.error().message;
    EXPECT_EQ(readText(mount.path() / "scans/page.tif"), "on a read-only disk");
    // namesIn gives an empty list for a missing folder too, so this holds whether or not the call
    // created the home trash folders.
    EXPECT_TRUE(kvtest::namesIn(fo::homeTrashDir() / "files").empty());
    EXPECT_TRUE(kvtest::namesIn(fo::homeTrashDir() / "info").empty());
}

// A web page put in the trash by the shell operation takes its "<name>.files" folder along; a
// restore (also the undo of a delete) brings the folder back with the page, under the page's new
// name, and the trash keeps neither. Each trashing of the same page keeps its own folder.
TEST_F(Trash, RestoredWebPageBringsItsPagesBack)
{
    const fs::path page = dir() / "docs/album.htm";
    // Writes the same text into the page and its folder, so that the two can be matched later. The
    // request names the page alone; that album.files is gone afterwards shows it was taken along.
    auto trashPage = [&](const std::string& text) {
        fs::create_directories(dir() / "docs/album.files");
        writeText(page, "<html>" + text);
        writeText(dir() / "docs/album.files/page1.jpg", text);
        fo::ShellRequest rq;
        rq.op = fo::ShellOp::Trash;
        rq.sources = {page};
        const fo::ShellResult r = fo::runShellOperation(rq);
        EXPECT_EQ(r.code, 0);
        EXPECT_FALSE(fs::exists(dir() / "docs/album.files"));
    };
    auto pageEntries = [&] {
        std::vector<fo::TrashItem> pages;
        for (const auto& item : list())
            if (item.originalPath == page)
                pages.push_back(item);
        return pages;
    };
    trashPage("first");
    trashPage("second");
    // Two pages and two folders: a folder that goes along is listed as an item of its own.
    ASSERT_EQ(list().size(), 4u);

    // Each page comes back with the folder that left with it, whichever is restored first.
    struct Case {
        const char* name;
        const char* restoreTo;   // empty: where it came from
        const char* pages;       // the folder that must come back with the page
    } const cases[] = {
        {"back where it came from", "", "docs/album.files"},
        {"under another name", "docs/album (2).htm", "docs/album (2).files"},
    };
    // The first pass restores one of the two pages and the second pass the one left over, so the
    // entries are listed again each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pages = pageEntries();
        ASSERT_FALSE(pages.empty());
        const fs::path to = *c.restoreTo ? dir() / c.restoreTo : fs::path();
        // Drops the six characters of the html tag, which leaves "first" or "second". This has to
        // be read before the restore moves the file out of the trash.
        const std::string text = readText(pages.front().trashedPath).substr(6);
        ASSERT_TRUE(fo::restoreFromTrash(pages.front(), to));
        EXPECT_EQ(readText(*c.restoreTo ? to : page), "<html>" + text);
        EXPECT_EQ(readText(dir() / c.pages / "page1.jpg"), text);
    }
    EXPECT_TRUE(list().empty());
    // Unlike namesIn, is_empty throws on a missing folder, so this also shows that the trash
    // folders themselves remain.
    EXPECT_TRUE(fs::is_empty(trash() / "files"));
    EXPECT_TRUE(fs::is_empty(trash() / "info"));

    // A folder whose name is taken again stays in the trash; the page is back all the same.
    trashPage("third");
    // The shell operation has just moved the folder away; an empty one now occupies its name
    // before the page is restored.
    fs::create_directories(dir() / "docs/album.files");
    const auto pages = pageEntries();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_TRUE(fo::restoreFromTrash(pages.front()));
    EXPECT_EQ(readText(page), "<html>third");
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list().front().originalPath, dir() / "docs/album.files");

    // Deleted for good, a page takes its own folder along and leaves the other page's.
    trashPage("fourth");
    // The folder left from the third page, plus the fourth page and its folder.
    ASSERT_EQ(list().size(), 3u);
    ASSERT_EQ(pageEntries().size(), 1u);
    ASSERT_TRUE(fo::purgeFromTrash(pageEntries().front()));
    ASSERT_EQ(list().size(), 1u);
    // Both folders had the same original path, so the content has to tell which one was left.
    EXPECT_EQ(readText(list().front().trashedPath / "page1.jpg"), "third");
}

TEST_F(Trash, Errors)
{
    EXPECT_EQ(fo::moveToTrash(dir() / "none").error().code, ENOENT);
    writeText(dir() / "x", "x");
    // Also makes the trash folders, so the next call is refused for what it names and not because
    // the source is missing.
    ASSERT_TRUE(fo::moveToTrash(dir() / "x"));
    EXPECT_EQ(fo::moveToTrash(trash() / "files").error().code, EINVAL);
    EXPECT_TRUE(fs::is_directory(trash() / "files"));
}

} // namespace

}  // namespace trash_test
