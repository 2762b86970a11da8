/*
 * Exercises the file operations against real files in scratch folders, mostly as tables of cases
 * whose names show up in a failure through SCOPED_TRACE. The FileOps fixture gives each test a
 * folder of its own, and AcrossFileSystems adds a small tmpfs below it so that moves really cross
 * a device border; those tests are skipped where the mount is not possible. errorOf turns results
 * into an errno with 0 for success, so one table column covers both. Listing a folder's names
 * after an operation is how the tests show that no temporary file stays behind. The pattern and
 * volume tests need no fixture.
 */
#include "platform/fileops/fileops.h"
#include "platform/fileops/faultinject.h"
#include "platform/paths/paths.h"

#include "platform/fileops/tests/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace fileops_test {

namespace {

namespace fs = std::filesystem;
namespace fo = kv::fileops;
using kvtest::lstatOf;
using kvtest::namesIn;
using kvtest::readText;
using kvtest::ScratchFolder;
using kvtest::writeText;

// 2001-09-09 01:46:40 UTC plus a fraction, a time no file gets by being written now.
const fo::Clock::time_point kOldTime = fo::Clock::time_point(std::chrono::seconds(1000000000) + std::chrono::milliseconds(250));

// A failed status gives the clock's epoch, which never equals kOldTime, so the comparison fails
// instead of reading an empty result.
fo::Clock::time_point mtimeOf(const fs::path& p)
{
    auto s = fo::status(p);
    return s ? s->modified : fo::Clock::time_point{};
}

int errorOf(const kv::Status& s) { return s ? 0 : s.error().code; }

// The same for calls that return a value; the value itself is dropped.
template <class T>
int errorOf(const kv::Expected<T>& s) { return s ? 0 : s.error().code; }

class FileOps : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so tests can reuse file names freely.
    ScratchFolder scratch;
    fs::path dir() const { return scratch.path(); }
};

// ---- atomic writes -----------------------------------------------------------------------------

TEST_F(FileOps, WriteFileAtomicReplacesContentKeepsModeAndLeavesNothingBehind)
{
    const fs::path f = dir() / "settings.ini";
    // 0600 has no group or other bits, so a usual umask such as 022 takes nothing from it.
    ASSERT_TRUE(fo::writeFileAtomic(f, "first", fs::perms(0600)));
    EXPECT_EQ(readText(f), "first");
    EXPECT_EQ(lstatOf(f).st_mode & 0777, 0600u);

    ::chmod(f.c_str(), 0640);
    // The explicit length 15 (6 + 1 + 8) keeps the text after the NUL; a plain literal would end
    // at "second". No mode is passed, so the 0640 set above has to come from the existing file.
    ASSERT_TRUE(fo::writeFileAtomic(f, std::string("second\0with nul", 15)));
    EXPECT_EQ(readText(f), std::string("second\0with nul", 15));
    EXPECT_EQ(lstatOf(f).st_mode & 0777, 0640u) << "an existing file keeps its mode";
    // The written file is the sole entry, so the temporary sibling is gone after both writes.
    EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"settings.ini"});
}

// A new file written whole or in a batch (staged as new or not) gets the mode asked less the
// umask, whether or not that is the mode its temporary sibling was made with.
TEST_F(FileOps, NewFilesGetTheModeAskedLessTheUmask)
{
    // expected is asked & ~umask: 0666 with 022 gives 0644, and 0600 with 0277 loses the owner's
    // write bit and gives 0400.
    struct Case {
        mode_t asked, umask, expected;
    } const cases[] = {
        {0666, 022, 0644}, {0600, 022, 0600}, {0666, 077, 0600}, {0600, 0277, 0400}, {0644, 0, 0644},
    };
    // umask belongs to the whole process and can be read only by setting it, so the old value is
    // kept and put back at the end.
    const mode_t saved = ::umask(022);
    int n = 0;
    for (const Case& c : cases) {
        // The numbers appear in decimal: 0666 with umask 022 reads "438 umask 18".
        SCOPED_TRACE(std::to_string(c.asked) + " umask " + std::to_string(c.umask));
        ::umask(c.umask);
        const fs::path whole = dir() / ("whole" + std::to_string(n));
        const fs::path staged = dir() / ("staged" + std::to_string(n));
        // n goes up with the last of the three names, so one case's files share a number and no
        // later case finds them existing.
        const fs::path stagedNew = dir() / ("new" + std::to_string(n++));
        ASSERT_TRUE(fo::writeFileAtomic(whole, "x", fs::perms(c.asked)));
        {
            fo::AtomicWriteBatch batch;
            ASSERT_TRUE(batch.stage(staged, "x", fs::perms(c.asked)));
            ASSERT_TRUE(batch.stageNew(stagedNew, "y", fs::perms(c.asked)));
            ASSERT_TRUE(batch.commit());
        }
        EXPECT_EQ(lstatOf(whole).st_mode & 0777, c.expected);
        EXPECT_EQ(lstatOf(staged).st_mode & 0777, c.expected);
        EXPECT_EQ(lstatOf(stagedNew).st_mode & 0777, c.expected);
        EXPECT_EQ(readText(stagedNew), "y");
    }
    ::umask(saved);
}

// A temporary work file (made 0600) put in place of a user's file: the file keeps the mode it
// had; a new file gets the umask's mode, or stays private when the caller asks.
TEST_F(FileOps, ReplaceFileKeepsTheReplacedFilesMode)
{
    // The 0600 work file is the trap: without special care its mode would land on the target. The
    // 0644, 0664 and 0444 rows fail if that happens, the private rows if the mode is widened.
    struct Case {
        const char* name;
        int oldMode;                // -1: no file there yet
        fo::NewFileMode newFile;
        mode_t expected;            // with umask 022
    } const cases[] = {
        {"a 0644 picture saved over", 0644, fo::NewFileMode::Umask, 0644},
        {"a shared 0664 file", 0664, fo::NewFileMode::Umask, 0664},
        {"a private 0600 file stays private", 0600, fo::NewFileMode::Umask, 0600},
        {"a read-only 0444 file", 0444, fo::NewFileMode::Umask, 0444},
        {"a new file", -1, fo::NewFileMode::Umask, 0644},
        {"a new private work file", -1, fo::NewFileMode::Private, 0600},
    };
    // The "a new file" row expects 0666 & ~022 = 0644, which holds only under a known umask.
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir() / (std::string(c.name) + ".tif");
        if (c.oldMode >= 0) {
            ASSERT_TRUE(fo::writeFileAtomic(target, "old"));
            // Sets the old mode exactly, whatever mode the first write gave.
            ASSERT_EQ(::chmod(target.c_str(), mode_t(c.oldMode)), 0);
        }
        auto work = fo::createTempFile(".~work", ".tif", dir());
        ASSERT_TRUE(work);
        // Confirms the starting point; otherwise an expected 0600 or 0644 could come about for
        // another reason.
        ASSERT_EQ(lstatOf(*work).st_mode & 0777, 0600u);
        {
            // The unnamed stream is flushed and closed at the end of the statement, before the
            // file is put in place.
            std::ofstream(*work) << "new";
        }
        ASSERT_TRUE(fo::replaceFile(target, *work, c.newFile));
        EXPECT_EQ(readText(target), "new");
        EXPECT_EQ(lstatOf(target).st_mode & 0777, c.expected);
        // The work file is used up by the replacement, not copied and left.
        EXPECT_FALSE(fs::exists(*work));
    }
    ::umask(saved);
}

TEST_F(FileOps, WriteFileAtomicThroughLinkKeepsTheLink)
{
    fs::create_directories(dir() / "real");
    writeText(dir() / "real/kvpro.ini", "old");
    fs::create_symlink(dir() / "real/kvpro.ini", dir() / "kvpro.ini");
    ASSERT_TRUE(fo::writeFileAtomic(dir() / "kvpro.ini", "new"));
    // A rename onto the link's own name would turn it into a regular file; the content has to
    // reach what the link names.
    EXPECT_TRUE(fs::is_symlink(dir() / "kvpro.ini"));
    EXPECT_EQ(readText(dir() / "real/kvpro.ini"), "new");
}

TEST_F(FileOps, WriteFileAtomicFailuresAreReported)
{
    // The parent folder is not made on the caller's behalf.
    EXPECT_EQ(errorOf(fo::writeFileAtomic(dir() / "missing/x.ini", "x")), ENOENT);
    fs::create_directories(dir() / "folder");
    EXPECT_EQ(errorOf(fo::writeFileAtomic(dir() / "folder", "x")), EISDIR);
    // After both failures just the folder made here remains, so no temporary file was left by
    // either.
    EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"folder"});
}

// Several files written as one: nothing visible changes before commit; commit puts every file in
// place (a target staged twice gets its last content, an existing one keeps its mode); discard,
// destruction or a rename failing half-way leave no staged file behind, the failure keeping the
// targets after the failing one as they were.
TEST_F(FileOps, AtomicWriteBatchIsAllOrTheFilesBeforeAFailure)
{
    // The four ways a batch can end; each case stages the same files and differs in nothing else.
    enum class End { Commit, Discard, Destroy, SecondRenameFails };
    const struct Case {
        const char* name;
        End end;
        int error;
        // For c.txt nullptr stands for a file that must not exist, as it was not there before the
        // batch.
        const char *a, *b, *c; // contents afterwards, nullptr: no such file
    } cases[] = {
        {"commit", End::Commit, 0, "newer a", "new b", "new c"},
        {"discard", End::Discard, 0, "old a", "old b", nullptr},
        {"destroyed uncommitted", End::Destroy, 0, "old a", "old b", nullptr},
        {"second rename fails", End::SecondRenameFails, ENOSPC, "newer a", "old b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the folder name, which keeps the cases apart within one scratch
        // folder.
        const fs::path folder = dir() / c.name;
        fs::create_directories(folder);
        writeText(folder / "a.txt", "old a");
        ::chmod((folder / "a.txt").c_str(), 0640);
        writeText(folder / "b.txt", "old b");
        {
            // The block ends the batch's life before the checks below, which is the whole point of
            // the Destroy case.
            fo::AtomicWriteBatch batch;
            ASSERT_TRUE(batch.stage(folder / "a.txt", "new a"));
            ASSERT_TRUE(batch.stage(folder / "b.txt", "new b"));
            ASSERT_TRUE(batch.stage(folder / "c.txt", "new c", fs::perms(0600)));
            // Staged a second time: its content replaces "new a", yet a.txt keeps its place as the
            // first target.
            ASSERT_TRUE(batch.stage(folder / "a.txt", "newer a"));
            // Staging has put nothing under the final names yet, neither for an existing target
            // nor for a new one.
            EXPECT_EQ(readText(folder / "a.txt"), "old a");
            EXPECT_FALSE(fs::exists(folder / "c.txt"));
            switch (c.end) {
            case End::Commit: EXPECT_EQ(errorOf(batch.commit()), 0); break;
            case End::Discard: batch.discard(); break;
            case End::Destroy: break;
            case End::SecondRenameFails: {
                // The first rename puts a.txt in place, the second, for b.txt, gets ENOSPC and
                // c.txt is never reached. This also shows that the doubly staged a.txt takes a
                // single rename; with two, b.txt would be the third.
                fo::testing::FaultInjector inject(fo::testing::FaultPoint::Rename, 2, ENOSPC);
                EXPECT_EQ(errorOf(batch.commit()), ENOSPC);
                break;
            }
            }
        }
        // Built in the order a, b, c to match the sorted list from namesIn; rows without content
        // are left out of it.
        std::vector<std::string> names;
        for (auto [name, content] : {std::pair{"a.txt", c.a}, {"b.txt", c.b}, {"c.txt", c.c}}) {
            if (content) {
                names.push_back(name);
                EXPECT_EQ(readText(folder / name), content) << name;
            }
        }
        EXPECT_EQ(namesIn(folder), names) << "no staged file is left behind";
        // Holds in every case, whether a.txt was replaced or left alone.
        EXPECT_EQ(lstatOf(folder / "a.txt").st_mode & 0777, 0640u);
        if (c.c) {
            EXPECT_EQ(lstatOf(folder / "c.txt").st_mode & 0777, 0600u);
        }
    }
}

// One batch over several folders, one target a link into another folder: each file takes its
// name in its own folder (the link's in the folder of what it names), none is left staged.
TEST_F(FileOps, AtomicWriteBatchPutsEachFileInItsOwnFolder)
{
    for (const char* f : {"one", "two", "links"})
        fs::create_directories(dir() / f);
    writeText(dir() / "two/named.txt", "old");
    fs::create_symlink(dir() / "two/named.txt", dir() / "links/link.txt");
    {
        fo::AtomicWriteBatch batch;
        // The targets go from "one" to "two", through a link and back to "one", so the folders of
        // a batch need be neither equal nor grouped.
        ASSERT_TRUE(batch.stageNew(dir() / "one/a.txt", "a"));
        ASSERT_TRUE(batch.stage(dir() / "two/b.txt", "b"));
        // The file has to be staged and renamed in "two", where the link points, not in "links".
        ASSERT_TRUE(batch.stage(dir() / "links/link.txt", "through the link"));
        ASSERT_TRUE(batch.stage(dir() / "one/c.txt", "c"));
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(namesIn(dir() / "one"), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(namesIn(dir() / "two"), (std::vector<std::string>{"b.txt", "named.txt"}));
    // Just the link is left in its folder: no staged sibling, and no regular file in the link's
    // place.
    EXPECT_EQ(namesIn(dir() / "links"), std::vector<std::string>{"link.txt"});
    EXPECT_TRUE(fs::is_symlink(dir() / "links/link.txt"));
    EXPECT_EQ(readText(dir() / "one/a.txt"), "a");
    EXPECT_EQ(readText(dir() / "one/c.txt"), "c");
    EXPECT_EQ(readText(dir() / "two/b.txt"), "b");
    EXPECT_EQ(readText(dir() / "two/named.txt"), "through the link");
}

// ---- copy --------------------------------------------------------------------------------------

TEST_F(FileOps, CopyFile)
{
    // targetAfter is the content of the target after the call, so the refused copy also has to
    // prove that the old file is untouched.
    struct Case {
        const char* name;
        bool targetExists;
        fo::Overwrite overwrite;
        int error;
        const char* targetAfter;
    } cases[] = {
        {"new target", false, fo::Overwrite::Fail, 0, "source"},
        {"replace existing", true, fo::Overwrite::Replace, 0, "source"},
        {"fail when existing", true, fo::Overwrite::Fail, EEXIST, "target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scratch folder for each case, so that the list of names at the end can be exact.
        ScratchFolder t;
        const fs::path src = t.path() / "page.tif", dst = t.path() / "copy.tif";
        writeText(src, "source");
        ::chmod(src.c_str(), 0640);
        // An old time set on the source; a copy that merely wrote the file would carry the present
        // time.
        ASSERT_TRUE(fo::setModificationTime(src, kOldTime));
        if (c.targetExists)
            writeText(dst, "target");
        EXPECT_EQ(errorOf(fo::copyFile(src, dst, c.overwrite)), c.error);
        EXPECT_EQ(readText(dst), c.targetAfter);
        EXPECT_EQ(readText(src), "source");
        // Mode and time are compared only after a copy that went through; a refused one leaves the
        // target's own.
        if (c.error == 0) {
            EXPECT_EQ(mtimeOf(dst), kOldTime) << "a copy keeps the modification time";
            EXPECT_EQ(lstatOf(dst).st_mode & 0777, 0640u);
        }
        // Both names exist in every case, including the refused one, and nothing else does.
        EXPECT_EQ(namesIn(t.path()), (std::vector<std::string>{"copy.tif", "page.tif"}));
    }
}

TEST_F(FileOps, CopyFileErrors)
{
    fs::create_directories(dir() / "sub");
    writeText(dir() / "a", "a");
    // Three ways to fail: no source, a folder as source, and a target folder that does not exist.
    EXPECT_EQ(errorOf(fo::copyFile(dir() / "none", dir() / "b")), ENOENT);
    EXPECT_EQ(errorOf(fo::copyFile(dir() / "sub", dir() / "b")), EISDIR);
    EXPECT_EQ(errorOf(fo::copyFile(dir() / "a", dir() / "nofolder/b")), ENOENT);
    // No failed call left "b" or a temporary file behind.
    EXPECT_EQ(namesIn(dir()), (std::vector<std::string>{"a", "sub"}));
}

// ---- move within one file system -----------------------------------------------------------------

TEST_F(FileOps, MoveFileWithinOneFileSystem)
{
    // The last row relies on the source staying whole when the move is refused; the checks branch
    // on error for that reason.
    struct Case {
        const char* name;
        bool targetExists;
        fo::Overwrite overwrite;
        int error;
    } cases[] = {
        {"to a new name", false, fo::Overwrite::Fail, 0},
        {"over an existing file when asked", true, fo::Overwrite::Replace, 0},
        {"refused over an existing file", true, fo::Overwrite::Fail, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder t;
        const fs::path src = t.path() / "a.kvp", dst = t.path() / "b.kvp";
        writeText(src, "moved");
        if (c.targetExists)
            writeText(dst, "kept");
        EXPECT_EQ(errorOf(fo::moveFile(src, dst, c.overwrite)), c.error);
        if (c.error == 0) {
            EXPECT_FALSE(fs::exists(src));
            EXPECT_EQ(readText(dst), "moved");
        } else {
            // A refused move changes neither side.
            EXPECT_EQ(readText(src), "moved");
            EXPECT_EQ(readText(dst), "kept");
        }
    }
    // A missing source is ENOENT, and no target is involved.
    EXPECT_EQ(errorOf(fo::moveFile(dir() / "none", dir() / "x")), ENOENT);
}

// ---- across file systems (tmpfs) ---------------------------------------------------------------

class AcrossFileSystems : public FileOps {
protected:
    // A skip here keeps the test body from running, so bodies may rely on mount holding a value.
    void SetUp() override
    {
        if (auto why = kvtest::TmpfsMount::unavailableReason())
            GTEST_SKIP() << *why;
        // The size of 1 MiB is small enough for the tests to fill it.
        mount.emplace(dir() / "mnt", "1m");
        if (!mount->mounted())
            GTEST_SKIP() << "tmpfs mount refused: " << std::strerror(errno);
        // The devices must differ, or the moves below would be plain renames and prove nothing
        // about copying across.
        ASSERT_NE(lstatOf(dir()).st_dev, lstatOf(mount->path()).st_dev);
    }
    // Drops the mount while the scratch folder holding its mount point still exists. After a
    // skipped SetUp the optional may be empty, and reset does nothing.
    void TearDown() override { mount.reset(); }
    fs::path other() const { return mount->path(); }
    std::optional<kvtest::TmpfsMount> mount;
};

TEST_F(AcrossFileSystems, MoveFileKeepsContentModeAndTime)
{
    // Run both ways, as either side may be the one that has to be written and then cleaned up.
    struct Case {
        const char* name;
        bool toTmpfs;
    } cases[] = {{"disk to tmpfs", true}, {"tmpfs to disk", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = (c.toTmpfs ? dir() : other()) / "page.tif";
        const fs::path dst = (c.toTmpfs ? other() : dir()) / "moved.tif";
        // 100000 bytes, so the content comparison covers more than a tiny file.
        const std::string content(100000, 'x');
        writeText(src, content);
        ::chmod(src.c_str(), 0604);
        // The write above sets the present time, so the old time has to be set after it.
        ASSERT_TRUE(fo::setModificationTime(src, kOldTime));
        ASSERT_TRUE(fo::moveFile(src, dst));
        EXPECT_FALSE(fs::exists(src));
        EXPECT_EQ(readText(dst), content);
        EXPECT_EQ(mtimeOf(dst), kOldTime);
        // 0604 is a mode that creation with a usual umask does not give, so it must have been
        // carried over.
        EXPECT_EQ(lstatOf(dst).st_mode & 0777, 0604u);
        fs::remove(dst);
    }
}

TEST_F(AcrossFileSystems, MoveFolderTreeAcross)
{
    const fs::path src = dir() / "doc.files";
    fs::create_directories(src / "pages");
    writeText(src / "pages/p1.jpg", "one");
    writeText(src / "index.inf", "[P1]");
    // A relative link: its text has to arrive unchanged, not resolved into an absolute path or
    // into a copy of the file.
    fs::create_symlink("pages/p1.jpg", src / "first");
    ASSERT_TRUE(fo::setModificationTime(src / "pages/p1.jpg", kOldTime));
    // Set after the files were written, as adding an entry updates a folder's time. The move has
    // the same duty on the other side: a folder's time can be set only once its content is in.
    ASSERT_TRUE(fo::setModificationTime(src / "pages", kOldTime));

    ASSERT_TRUE(fo::moveFile(src, other() / "doc.files"));
    EXPECT_FALSE(fs::exists(src));
    const fs::path dst = other() / "doc.files";
    EXPECT_EQ(readText(dst / "pages/p1.jpg"), "one");
    EXPECT_EQ(readText(dst / "index.inf"), "[P1]");
    EXPECT_EQ(fs::read_symlink(dst / "first"), "pages/p1.jpg");
    EXPECT_EQ(mtimeOf(dst / "pages/p1.jpg"), kOldTime);
    EXPECT_EQ(mtimeOf(dst / "pages"), kOldTime);
    // No staging name stays beside the moved folder.
    EXPECT_EQ(namesIn(other()), std::vector<std::string>{"doc.files"});
}

TEST_F(AcrossFileSystems, FailedMoveLeavesSourceWholeAndNoDebris)
{
    // size holds the content itself, not a number.
    struct Case {
        const char* name;
        std::string size;
        bool targetExists;
        int error;
    } cases[] = {
        {"target file system full", std::string(2 << 20, 'z'), false, ENOSPC},
        {"existing target refused", "small", true, EEXIST},
    };
    // First 2 << 20 bytes, 2 MiB, go to the 1 MiB tmpfs and run out of space during the copy; then
    // a small file meets an existing name and is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = dir() / "big.kvp";
        writeText(src, c.size);
        if (c.targetExists)
            writeText(other() / "big.kvp", "there");
        EXPECT_EQ(errorOf(fo::moveFile(src, other() / "big.kvp")), c.error);
        // The source may go only after the copy is complete, so after a failure it is still whole.
        EXPECT_EQ(readText(src), c.size);
        // A half-written copy or a temporary name would show up here.
        EXPECT_EQ(namesIn(other()), c.targetExists ? std::vector<std::string>{"big.kvp"} : std::vector<std::string>{});
        if (c.targetExists) {
            EXPECT_EQ(readText(other() / "big.kvp"), "there");
        }
        // In the first case there is nothing to remove; fs::remove then returns false and does not
        // throw.
        fs::remove(other() / "big.kvp");
    }
}

TEST_F(AcrossFileSystems, AtomicWriteThatDoesNotFitKeepsTheOldFile)
{
    const fs::path f = other() / "index.inf";
    // 600 KiB fits in the 1024 KiB file system once, but the new content has to lie beside the old
    // until the rename, and 1200 KiB does not fit.
    ASSERT_TRUE(fo::writeFileAtomic(f, std::string(600 * 1024, 'a')));
    EXPECT_EQ(errorOf(fo::writeFileAtomic(f, std::string(600 * 1024, 'b'))), ENOSPC);
    EXPECT_EQ(readText(f), std::string(600 * 1024, 'a'));
    // The partly written temporary file is gone as well.
    EXPECT_EQ(namesIn(other()), std::vector<std::string>{"index.inf"});
}

TEST_F(AcrossFileSystems, ReplaceFileFromAnotherFileSystem)
{
    const fs::path target = dir() / "doc.kvp", replacement = other() / "~fo1.tmp";
    writeText(target, "old");
    writeText(replacement, "new");
    ASSERT_TRUE(fo::setModificationTime(replacement, kOldTime));
    // A rename cannot reach across the two file systems, so the content has to be copied and the
    // replacement removed afterwards.
    ASSERT_TRUE(fo::replaceFile(target, replacement));
    EXPECT_EQ(readText(target), "new");
    // The time comes from the replacement, not from the old target or the moment of copying.
    EXPECT_EQ(mtimeOf(target), kOldTime);
    EXPECT_FALSE(fs::exists(replacement));
}

TEST_F(AcrossFileSystems, DiskSpaceOfTheFileSystemHoldingThePath)
{
    auto space = fo::diskSpace(other());
    ASSERT_TRUE(space);
    // 1 << 20 is 1048576 bytes, the "1m" given to the mount.
    EXPECT_EQ(space->total, 1u << 20);
    writeText(other() / "f", std::string(256 * 1024, 'x'));
    // Asked through a file this time; the answer concerns the file system holding it.
    auto after = fo::diskSpace(other() / "f");
    ASSERT_TRUE(after);
    // tmpfs hands out whole pages: 262144 bytes are exactly 64 pages of 4 KiB, so the difference
    // comes out exact.
    EXPECT_EQ(space->availableToUser - after->availableToUser, 256u * 1024);
    EXPECT_EQ(errorOf(fo::diskSpace(other() / "none")), ENOENT);
}

// ---- trees ---------------------------------------------------------------------------------------

TEST_F(FileOps, CopyTreeKeepsStructureTimesAndLinks)
{
    const fs::path src = dir() / "src";
    fs::create_directories(src / "a/b");
    writeText(src / "a/b/page.jpg", "jpg");
    writeText(src / "top.htm", "htm");
    fs::create_symlink("a/b/page.jpg", src / "link");
    ASSERT_TRUE(fo::setModificationTime(src / "a/b/page.jpg", kOldTime));
    // After the file inside was made, since creating an entry would set the folder's time anew.
    ASSERT_TRUE(fo::setModificationTime(src / "a/b", kOldTime));

    ASSERT_TRUE(fo::copyTree(src, dir() / "dst"));
    EXPECT_EQ(readText(dir() / "dst/a/b/page.jpg"), "jpg");
    EXPECT_EQ(readText(dir() / "dst/top.htm"), "htm");
    // The copied link holds the same relative text, so it now leads to the file inside dst.
    EXPECT_EQ(fs::read_symlink(dir() / "dst/link"), "a/b/page.jpg");
    EXPECT_EQ(mtimeOf(dir() / "dst/a/b/page.jpg"), kOldTime);
    EXPECT_EQ(mtimeOf(dir() / "dst/a/b"), kOldTime);
    // A copy leaves the source in place.
    EXPECT_EQ(readText(src / "top.htm"), "htm");
}

TEST_F(FileOps, CopyTreeTargets)
{
    // Both EINVAL rows have src as the target's ancestor or the target itself; "onto itself" asks
    // for Replace and is refused all the same.
    struct Case {
        const char* name;
        const char* target;
        bool targetExists;
        fo::Overwrite overwrite;
        int error;
    } cases[] = {
        {"into itself", "src/inner", false, fo::Overwrite::Fail, EINVAL},
        {"onto itself", "src", true, fo::Overwrite::Replace, EINVAL},
        {"existing folder refused", "dst", true, fo::Overwrite::Fail, EEXIST},
        {"existing folder merged", "dst", true, fo::Overwrite::Replace, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder t;
        fs::create_directories(t.path() / "src");
        writeText(t.path() / "src/f.txt", "new");
        // For "onto itself" the existing target is src, which is already made, so only dst needs
        // setting up.
        if (c.targetExists && std::string(c.target) == "dst") {
            fs::create_directories(t.path() / "dst");
            writeText(t.path() / "dst/f.txt", "old");
            writeText(t.path() / "dst/other.txt", "other");
        }
        EXPECT_EQ(errorOf(fo::copyTree(t.path() / "src", t.path() / c.target, c.overwrite)), c.error);
        // A merge overwrites the clashing file and leaves entries that the source does not have.
        if (std::string(c.name) == "existing folder merged") {
            EXPECT_EQ(readText(t.path() / "dst/f.txt"), "new");
            EXPECT_EQ(readText(t.path() / "dst/other.txt"), "other");
        }
        // The refused copy into itself must not even have made its target folder.
        EXPECT_FALSE(fs::exists(t.path() / "src/inner"));
    }
}

TEST_F(FileOps, RemoveTreeNeverFollowsLinks)
{
    fs::create_directories(dir() / "keep");
    writeText(dir() / "keep/precious.tif", "x");
    fs::create_directories(dir() / "victim/sub");
    writeText(dir() / "victim/sub/f", "f");
    // The trap: a removal that went through this link would empty "keep", outside the tree.
    fs::create_directory_symlink(dir() / "keep", dir() / "victim/linked");
    ASSERT_TRUE(fo::removeTree(dir() / "victim"));
    EXPECT_FALSE(fs::exists(dir() / "victim"));
    EXPECT_EQ(readText(dir() / "keep/precious.tif"), "x");
    // Different from removeFile below, which reports ENOENT for a missing path.
    EXPECT_TRUE(fo::removeTree(dir() / "victim")) << "a missing path is success";
    EXPECT_EQ(errorOf(fo::removeFile(dir() / "keep")), EISDIR);
    EXPECT_EQ(errorOf(fo::removeFile(dir() / "none")), ENOENT);
}

// ---- temporary names -----------------------------------------------------------------------------

TEST_F(FileOps, TempFilesAreNewPrivateAndInThePrivateFolder)
{
    kvtest::EnvVar home("KELVARA_HOME", (dir() / "home").string());
    std::set<fs::path> seen;
    for (int i = 0; i < 20; ++i) {
        auto p = fo::createTempFile("~kp", ".txt");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->parent_path(), kv::paths::tempDir());
        EXPECT_TRUE(p->filename().string().starts_with("~kp"));
        EXPECT_TRUE(p->filename().string().ends_with(".txt"));
        EXPECT_EQ(lstatOf(*p).st_mode & 0777, 0600u);
        EXPECT_EQ(fs::file_size(*p), 0u);
        // insert reports false for a path seen before, so a repeated name fails the test.
        EXPECT_TRUE(seen.insert(*p).second);
    }
    auto folder = fo::createTempFolder("~kvtmp", dir());
    ASSERT_TRUE(folder);
    EXPECT_EQ(lstatOf(*folder).st_mode & 0777, 0700u);
    // A slash in either part could lead the new file out of its folder, so both are refused.
    EXPECT_EQ(errorOf(fo::createTempFile("../x")), EINVAL);
    EXPECT_EQ(errorOf(fo::createTempFile("x", "/y")), EINVAL);
}

TEST_F(FileOps, UniqueTempNameInTheWindowsForm)
{
    struct Case {
        const char* prefix;
        // 0 asks the call to find a free number and make the file; any other value just builds the
        // name.
        unsigned unique;
        const char* head;  // the part of the prefix that is kept
        const char* exact; // the whole name when the number is given
    } cases[] = {
        {"~gr", 0, "~gr", nullptr},
        {"~Vessa", 0, "~Ve", nullptr},
        {"", 0, "", nullptr},
        {"~fo", 0x1A, "~fo", "~fo1A.tmp"},
        {"~fo", 0x1001A, "~fo", "~fo1A.tmp"},
        {"~fo", 0x10000, "~fo", "~fo1.tmp"},
        {"a日本", 0x2B, "a", "a2B.tmp"}, // three bytes, but never half a character
    };
    // Three bytes of the prefix are kept, fewer if that would cut a character: in "a日本" the second
    // character takes three bytes, so "a" alone remains. Of the number the low 16 bits count:
    // 0x1001A becomes 1A, and 0x10000, whose low bits are 0, becomes 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto p = fo::uniqueTempName(dir(), c.prefix, c.unique);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->parent_path(), dir());
        const std::string name = p->filename().string();
        if (c.exact) {
            EXPECT_EQ(name, c.exact);
            EXPECT_FALSE(fs::exists(*p)) << "a given number only makes the name";
            continue;
        }
        ASSERT_TRUE(name.starts_with(c.head) && name.ends_with(".tmp")) << name;
        // Cuts out what stands between prefix and ".tmp" (4 characters): "~gr1F.tmp" has 9, and 9
        // - 3 - 4 leaves the two of "1F".
        const std::string number = name.substr(std::strlen(c.head), name.size() - std::strlen(c.head) - 4);
        // One to four digits, as 16 bits end at FFFF and no zeros are put in front.
        EXPECT_TRUE(number.size() >= 1 && number.size() <= 4) << name;
        EXPECT_EQ(number.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
        EXPECT_EQ(fs::file_size(*p), 0u) << "the file is made, empty";
    }
}

TEST_F(FileOps, UniqueTempNameNeverHandsOutATakenName)
{
    // Take every name but one; the call must find that one, and then report that none is left.
    const unsigned spare = 0xBEEF;
    // Takes 65534 of the 65535 possible numbers; 0 is not a valid one.
    for (unsigned n = 1; n <= 0xFFFF; ++n) {
        if (n == spare)
            continue;
        char name[16];
        // %X writes upper-case digits without leading zeros, the same form uniqueTempName uses, so
        // the names really clash.
        std::snprintf(name, sizeof name, "~bk%X.tmp", n);
        int fd = ::open((dir() / name).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "taken", 5), 5);
        ::close(fd);
    }
    // Making the file takes the last free name, so the next call finds none.
    auto last = fo::uniqueTempName(dir(), "~bk");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->filename(), "~bkBEEF.tmp");
    auto none = fo::uniqueTempName(dir(), "~bk");
    EXPECT_EQ(errorOf(none), EEXIST);
    // A sample of the taken files: its content shows that it was neither truncated nor handed out.
    EXPECT_EQ(readText(dir() / "~bk1.tmp"), "taken");
}

// ---- attributes and times ------------------------------------------------------------------------

TEST_F(FileOps, ReadOnlyAttributeMapsToWriteBits)
{
    // Setting read-only clears the write bits of owner, group and others (0666 to 0444); clearing
    // it gives back the owner's bit alone (0444 to 0644, 0400 to 0600).
    struct Case {
        mode_t before;
        bool setReadOnly;
        mode_t after;
    } cases[] = {
        {0644, true, 0444},
        {0666, true, 0444},
        {0444, false, 0644},
        {0400, false, 0600},
        {0664, false, 0664}, // already writable: untouched
        {0444, true, 0444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.before << (c.setReadOnly ? " +ro" : " -ro"));
        const fs::path f = dir() / "f.tif";
        writeText(f, "x");
        ::chmod(f.c_str(), c.before);
        ASSERT_TRUE(fo::setReadOnly(f, c.setReadOnly));
        EXPECT_EQ(lstatOf(f).st_mode & 0777, c.after);
        auto ro = fo::isReadOnly(f);
        ASSERT_TRUE(ro);
        EXPECT_EQ(*ro, c.setReadOnly);
        // The next case writes the same name again, and a file without write bits could not be
        // opened for that by an ordinary user.
        fs::remove(f);
    }
    EXPECT_EQ(errorOf(fo::isReadOnly(dir() / "none")), ENOENT);
}

TEST_F(FileOps, AttributeWriteThatChangesNothingLeavesTheFileUntouched)
{
    // A chmod changes ctime and wakes every folder watcher, so an unchanged attribute is not
    // written at all.
    const fs::path f = dir() / "f.tif";
    writeText(f, "x");
    ::chmod(f.c_str(), 0644);
    const auto before = lstatOf(f).st_ctim;
    // Long enough for the file system's clock to move on; otherwise a needless chmod could leave
    // the same ctime and go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fo::setReadOnly(f, false));
    const auto after = lstatOf(f).st_ctim;
    // Seconds and nanoseconds are both compared, as a change after 20 ms usually shows in the
    // nanoseconds alone.
    EXPECT_EQ(before.tv_sec, after.tv_sec);
    EXPECT_EQ(before.tv_nsec, after.tv_nsec);
}

TEST_F(FileOps, CreationTimeIsStableAcrossAttributeChanges)
{
    const fs::path f = dir() / "page.tif";
    writeText(f, "x");
    ASSERT_TRUE(fo::setModificationTime(f, kOldTime));
    auto before = fo::status(f);
    ASSERT_TRUE(before);
    // The attribute change that follows then gets a ctime clearly later than the creation, so the
    // two cannot be mixed up unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fo::setReadOnly(f, true));
    auto after = fo::status(f);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->created, before->created) << "the creation time must never come from ctime";
    // The new attribute has to show, which proves that the second status was read afresh.
    EXPECT_TRUE(after->readOnly);
    EXPECT_EQ(after->modified, kOldTime);
    EXPECT_EQ(after->size, 1u);
    EXPECT_FALSE(after->isDirectory);
    // An upper bound: the creation time cannot lie in the future.
    EXPECT_LE(after->created, fo::Clock::now());
    EXPECT_EQ(errorOf(fo::status(dir() / "none")), ENOENT);
}

// ---- facts remembered per file -------------------------------------------------------------------

TEST_F(FileOps, FileMemoForgetsAFileOnAnyChange)
{
    // change alters the file and returns whether that worked; recalled says whether the remembered
    // value may still be given out.
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> change;
        bool recalled;
    } const cases[] = {
        {"left alone", [](const fs::path&) { return true; }, true},
        {"rewritten with the same size and its old time",
         [](const fs::path& f) {
             // "other" has five bytes like "pages" and the old time is put back, so size and
             // modification time match and the status change time has to give it away.
             writeText(f, "other");
             return bool(fo::setModificationTime(f, kOldTime));
         },
         false},
        {"grown", [](const fs::path& f) { return writeText(f, "longer text"), true; }, false},
        {"only its time set",
         [](const fs::path& f) { return bool(fo::setModificationTime(f, kOldTime + std::chrono::seconds(1))); }, false},
        {"made read-only", [](const fs::path& f) { return bool(fo::setReadOnly(f, true)); }, false},
        {"replaced by another file",
         [this](const fs::path& f) {
             // Again the same size and time, this time under another inode.
             writeText(dir() / "new", "pages");
             const bool dated = bool(fo::setModificationTime(dir() / "new", kOldTime));
             fs::rename(dir() / "new", f);
             return dated;
         },
         false},
        {"removed", [](const fs::path& f) { return fs::remove(f); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A settling time of 0 lets a file written a moment ago be remembered at once.
        fo::FileMemo memo(std::chrono::seconds(0));
        const fs::path f = dir() / "page.tif";
        // Clears what the previous case left, which may be a read-only file; removing needs write
        // permission on the folder, not on the file.
        fs::remove(f);
        writeText(f, "pages");
        ASSERT_TRUE(fo::setModificationTime(f, kOldTime));
        const auto stamp = fo::FileMemo::stampOf(f.c_str());
        ASSERT_TRUE(stamp.valid);
        memo.keep(f.c_str(), stamp, 3);
        // A fresh stamp of the unchanged file has to equal the first one.
        EXPECT_EQ(memo.recall(f.c_str(), fo::FileMemo::stampOf(f.c_str())), std::optional<std::int64_t>(3));
        // The stamp is valid and still gives nothing, so the path is part of the key.
        EXPECT_EQ(memo.recall((dir() / "other.tif").c_str(), stamp), std::nullopt) << "another path";
        // Status change times advance by the clock's tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(c.change(f));
        // In the "removed" case this is the stamp of a missing file, and recall must not answer
        // for it either.
        const auto now = fo::FileMemo::stampOf(f.c_str());
        EXPECT_EQ(memo.recall(f.c_str(), now).has_value(), c.recalled);
    }
}

TEST_F(FileOps, FileMemoKeepsOnlySettledFiles)
{
    const fs::path f = dir() / "page.tif";
    writeText(f, "pages");
    ASSERT_TRUE(fo::setModificationTime(f, kOldTime));
    fo::FileMemo settling;  // the status change of the write is too recent
    // The old modification time does not help here: setting it was itself a status change of this
    // very moment.
    settling.keep(f.c_str(), fo::FileMemo::stampOf(f.c_str()), 3);
    EXPECT_EQ(settling.recall(f.c_str(), fo::FileMemo::stampOf(f.c_str())), std::nullopt);

    // No settling time, so a refusal must have another cause; the 2 is the number of files kept,
    // which the end of the test uses.
    fo::FileMemo memo(std::chrono::seconds(0), 2);
    // The file could be written again when that time comes and then look unchanged, so it must not
    // be remembered.
    ASSERT_TRUE(fo::setModificationTime(f, fo::Clock::now() + std::chrono::hours(1)));
    memo.keep(f.c_str(), fo::FileMemo::stampOf(f.c_str()), 3);
    EXPECT_EQ(memo.recall(f.c_str(), fo::FileMemo::stampOf(f.c_str())), std::nullopt) << "a time still to come";
    // A null path has to be tolerated; reaching the next line is the check.
    memo.keep(nullptr, fo::FileMemo::stampOf(f.c_str()), 3);
    const fs::path missing = dir() / "missing";
    memo.keep(missing.c_str(), fo::FileMemo::stampOf(missing.c_str()), 3);
    EXPECT_EQ(memo.recall(missing.c_str(), fo::FileMemo::stampOf(missing.c_str())), std::nullopt);

    // A full memo starts afresh.
    std::vector<fs::path> files;
    // a.tif and b.tif fill the two places; c.tif finds the memo full, which empties it, and is
    // then the one file remembered.
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) {
        files.push_back(dir() / name);
        writeText(files.back(), name);
        ASSERT_TRUE(fo::setModificationTime(files.back(), kOldTime));
        memo.keep(files.back().c_str(), fo::FileMemo::stampOf(files.back().c_str()), 1);
    }
    EXPECT_EQ(memo.recall(files[0].c_str(), fo::FileMemo::stampOf(files[0].c_str())), std::nullopt);
    EXPECT_EQ(memo.recall(files[2].c_str(), fo::FileMemo::stampOf(files[2].c_str())), std::optional<std::int64_t>(1));
}

// ---- listing -------------------------------------------------------------------------------------

TEST(Pattern, MatchesIgnoringCaseByCharacter)
{
    // "*.*" matches a name without a dot only as the whole pattern: "~kvtmp*.*" still wants a dot
    // after the prefix. For "abcbc" against "a*bc" the star must give up its first match: "bc" at
    // the second character leaves "bc" over, so it has to stretch to the last two.
    struct Case {
        const char *name, *pattern;
        bool matches;
    } cases[] = {
        {"scan.TIF", "*.?if", true},
        {"scan.gif", "*.?IF", true},
        {"scan.tiff", "*.?if", false},
        {"scan.if", "*.?if", false},
        {"qvimgTIF.so", "qvimg*", true},
        {"QVIMGpdf.so", "qvimg*", true},
        {"xqvimg.so", "qvimg*", false},
        {"README", "*.*", true},     // as on Windows: every name
        {"anything", "*", true},
        {"", "*", true},
        {"~kvtmpAB", "~kvtmp*.*", false},
        {"~kvtmp.AB", "~kvtmp*.*", true},
        {"日本.tif", "??.tif", true}, // '?' is one character, not one byte
        {"日本.tif", "???.tif", false},
        {"ＳＣＡＮ.ｔｉｆ", "ｓｃａｎ.*", true},
        {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false},
        {"a.kbk", "*.KBK", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(fo::matchesPattern(c.name, c.pattern), c.matches);
    }
}

TEST_F(FileOps, GlobListsMatchingEntriesSorted)
{
    // Created out of order, so a sorted result is not just the order of creation. "d.tiff" has one
    // letter too many, and "e.jpg" does not end in "if".
    for (const char* n : {"b.TIF", "a.tif", "c.gif", "d.tiff", "e.jpg"})
        writeText(dir() / n, "x");
    // Folders are listed like files.
    fs::create_directories(dir() / "f.kif");
    auto got = fo::glob(dir(), "*.?if");
    ASSERT_TRUE(got);
    // The entries are full paths, not bare names, and "b.TIF" matches regardless of case.
    EXPECT_EQ(*got, (std::vector<fs::path>{dir() / "a.tif", dir() / "b.TIF", dir() / "c.gif", dir() / "f.kif"}));
    EXPECT_EQ(errorOf(fo::glob(dir() / "none", "*")), ENOENT);
}

} // namespace

TEST(Volumes, MountTableGivesDrivesRootFirst)
{
    // Device, mount point and type all matter: vfat is Removable under /media but Unknown at
    // /boot/efi, and iso9660 is Optical even under /media.
    struct Case {
        const char* name;
        const char* device;
        const char* mountPoint;
        const char* fsType;
        kv::fileops::VolumeKind kind;
    } cases[] = {
        {"root", "/dev/vda1", "/", "ext4", kv::fileops::VolumeKind::Fixed},
        {"second disk", "/dev/sdb1", "/srv/data", "xfs", kv::fileops::VolumeKind::Fixed},
        {"boot partition", "/dev/sda1", "/boot/efi", "vfat", kv::fileops::VolumeKind::Unknown},
        {"usb stick", "/dev/sdc1", "/media/user/STICK", "vfat", kv::fileops::VolumeKind::Removable},
        {"share", "//server/share", "/mnt/share", "cifs", kv::fileops::VolumeKind::Remote},
        {"nfs", "host:/export", "/mnt/nfs", "nfs4", kv::fileops::VolumeKind::Remote},
        {"disc", "/dev/sr0", "/media/user/DISC", "iso9660", kv::fileops::VolumeKind::Optical},
        {"kernel", "proc", "/proc", "proc", kv::fileops::VolumeKind::Unknown},
        {"media folder itself is no prefix match", "/dev/sdd1", "/mediadata", "ext4", kv::fileops::VolumeKind::Fixed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::fileops::classifyMount(c.device, c.mountPoint, c.fsType), c.kind) << c.name;

    // Reads the mounts of the machine running the test, so just general rules can be checked.
    const auto list = kv::fileops::volumes();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().mountPoint, "/");
    // Mounts classed Unknown, such as /proc, have to be left out of the list.
    for (const auto& v : list)
        EXPECT_NE(v.kind, kv::fileops::VolumeKind::Unknown) << v.mountPoint;
}

TEST(Volumes, APathIsOnTheDriveOfItsLongestMount)
{
    using kv::fileops::VolumeKind;
    // Rows in the format of the kernel's mount table, where a space in a path is written \040.
    // /media/usb appears twice: the later mount covers the earlier one, so the disc decides and
    // not the stick.
    const char* table = "/dev/vda1 / ext4 rw 0 0\n"
                        "tmpfs /dev/shm tmpfs rw 0 0\n"
                        "/dev/sdc1 /media/usb vfat rw 0 0\n"
                        "/dev/sr0 /media/usb iso9660 ro 0 0\n"
                        "host:/export /mnt/my\\040share nfs4 rw 0 0\n"
                        "/dev/vdb1 /home ext4 rw 0 0\n";
    // "/media/usbstick" merely begins like "/media/usb"; it belongs to "/" and is Fixed. A
    // relative path has no mount to look up and is Unknown.
    struct Case {
        const char* path;
        VolumeKind kind;
    } cases[] = {
        {"/home/user/tmp", VolumeKind::Fixed},     {"/dev/shm/x", VolumeKind::Unknown},
        {"/media/usb/x", VolumeKind::Optical},     {"/media/usbstick", VolumeKind::Fixed},
        {"/mnt/my share/x", VolumeKind::Remote},   {"relative/x", VolumeKind::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::fileops::volumeKindOf(c.path, table), c.kind) << c.path;
    // Without a table the machine's own mounts are used.
    EXPECT_EQ(kv::fileops::volumeKindOf("/"), VolumeKind::Fixed);
    EXPECT_EQ(kv::fileops::volumeKindOf("/proc/self"), VolumeKind::Unknown);
}

}  // namespace fileops_test
