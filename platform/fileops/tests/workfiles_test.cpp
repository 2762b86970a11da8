#include "platform/fileops/fileops.h"

#include "platform/fileops/tests/support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace workfiles_test {

namespace {

namespace fs = std::filesystem;
namespace fo = kv::fileops;
using kvtest::ScratchFolder;
using kvtest::writeText;

// A writer in a process of its own: it makes its work file or folder (held, or by a name carrying
// its pid), says its name through a pipe and waits to be killed, as a save killed in the middle.
struct Writer {
    pid_t pid = 0;
    fs::path file;
};

// Runs make() in a child process, which reports the name make() returns and waits to be killed.
template <class Make>
Writer startChild(Make make)
{
    int p[2];
    if (::pipe(p) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        const std::string name = make() + '\n';
        (void)!::write(p[1], name.data(), name.size());
        for (;;)
            ::pause();
    }
    ::close(p[1]);
    std::string got;
    char c;
    while (::read(p[0], &c, 1) == 1 && c != '\n')
        got += c;
    ::close(p[0]);
    return {pid, got};
}

Writer startWriter(const fs::path& folder, bool withPid)
{
    return startChild([&] {
        if (withPid) {
            const std::string name = (folder / (".~KV" + std::to_string(::getpid()) + "_1_page.tif")).string();
            writeText(name, "half");
            return name;
        }
        auto made = fo::createWorkFile(".~qvgd", ".tif", folder);
        if (!made)
            ::_exit(1);
        // The lock stays held until the process ends.
        new fo::WorkFileLock(std::move(made->lock));
        return made->path.string();
    });
}

void kill9(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

const fo::WorkFileNaming kHeld{[](const std::string& n) { return n.rfind(".~qvgd", 0) == 0; }, {}};
const fo::WorkFileNaming kByPid{[](const std::string& n) { return n.rfind(".~KV", 0) == 0; },
                                [](const std::string& n) { return std::atoi(n.c_str() + 4); }};

// A writer killed in the middle of its save leaves its work file; the next sweep there removes
// it. A live writer's file (another process's or this one's) and the person's own files stay.
TEST(WorkFiles, AKilledWritersFileGoesALiveWritersStays)
{
    for (bool withPid : {false, true}) {
        SCOPED_TRACE(withPid ? "pid in the name" : "held file");
        ScratchFolder scratch;
        const fs::path dir = scratch.path();
        const fo::WorkFileNaming& naming = withPid ? kByPid : kHeld;
        const Writer killed = startWriter(dir, withPid);
        const Writer live = startWriter(dir, withPid);
        ASSERT_GT(killed.pid, 0);
        ASSERT_TRUE(fs::exists(killed.file));
        ASSERT_TRUE(fs::exists(live.file));
        // The person's files: one of another name, one of the owner's naming as a link to theirs.
        writeText(dir / "page.tif", "person");
        fs::create_symlink(dir / "page.tif", dir / (withPid ? ".~KV1_1_link.tif" : ".~qvgdlink.tif"));

        EXPECT_EQ(fo::removeStaleWorkFiles(dir, naming), 0u) << "both writers live";
        kill9(killed.pid);
        EXPECT_EQ(fo::removeStaleWorkFiles(dir, naming), 1u);
        EXPECT_FALSE(fs::exists(killed.file));
        EXPECT_TRUE(fs::exists(live.file));
        EXPECT_TRUE(fs::exists(dir / "page.tif"));
        EXPECT_TRUE(fs::is_symlink(dir / (withPid ? ".~KV1_1_link.tif" : ".~qvgdlink.tif")));
        kill9(live.pid);
        EXPECT_EQ(fo::removeStaleWorkFiles(dir, naming), 1u);
    }
}

// This process's own work file, held, is never swept; let go, it is.
TEST(WorkFiles, OwnHeldFileStaysUntilLetGo)
{
    ScratchFolder scratch;
    auto made = fo::createWorkFile(".~qvgd", ".tif", scratch.path());
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->lock.held());
    EXPECT_EQ(fo::removeStaleWorkFiles(scratch.path(), kHeld), 0u);
    EXPECT_TRUE(fs::exists(made->path));
    made->lock.release();
    EXPECT_EQ(fo::removeStaleWorkFiles(scratch.path(), kHeld), 1u);
    // A name taken by a sweep before its writer held it is no file to fill.
    writeText(scratch.path() / ".~qvgdgone.tif", "");
    const fs::path gone = scratch.path() / ".~qvgdgone.tif";
    fs::remove(gone);
    EXPECT_FALSE(fo::holdWorkFile(gone));
}

// A work folder whose maker was killed goes with the pictures in it; the folders of a maker that
// lives (another process or this one) stay, and so do the person's: a folder of another name, and
// a link of the owner's naming to one of theirs.
TEST(WorkFolders, AKilledMakersFolderGoesALiveMakersStays)
{
    ScratchFolder scratch;
    const fs::path dir = scratch.path();
    auto startMaker = [&] {
        return startChild([&] {
            auto made = fo::createWorkFolder("~Ol", dir);
            if (!made)
                ::_exit(1);
            writeText(made->path / "~thumb1.bmp", "picture");
            new fo::WorkFileLock(std::move(made->lock));
            return made->path.string();
        });
    };
    const fo::WorkFileNaming naming{[](const std::string& n) { return n.rfind("~Ol", 0) == 0; }, {}};
    const Writer killed = startMaker();
    const Writer live = startMaker();
    ASSERT_TRUE(fs::exists(killed.file / "~thumb1.bmp"));
    ASSERT_TRUE(fs::exists(live.file / "~thumb1.bmp"));
    auto own = fo::createWorkFolder("~Ol", dir);
    ASSERT_TRUE(own);
    fs::create_directories(dir / "pictures");
    writeText(dir / "pictures" / "mine.bmp", "person");
    fs::create_directory_symlink(dir / "pictures", dir / "~Ollink");

    EXPECT_EQ(fo::removeStaleWorkFolders(dir, naming), 0u) << "every maker lives";
    kill9(killed.pid);
    EXPECT_EQ(fo::removeStaleWorkFolders(dir, naming), 1u);
    EXPECT_FALSE(fs::exists(killed.file));
    EXPECT_TRUE(fs::exists(live.file / "~thumb1.bmp"));
    EXPECT_TRUE(fs::exists(own->path));
    EXPECT_TRUE(fs::exists(dir / "pictures" / "mine.bmp"));
    EXPECT_TRUE(fs::is_symlink(dir / "~Ollink"));
    kill9(live.pid);
    own->lock.release();
    EXPECT_EQ(fo::removeStaleWorkFolders(dir, naming), 2u);
    EXPECT_TRUE(fs::exists(dir / "pictures" / "mine.bmp"));
}

} // namespace

} // namespace workfiles_test
