/*
 * Runs copy, move, trash and permanent delete on real files in a scratch folder, then checks both
 * the returned result and what is left on disk. Most tests build a small tree under src and dst,
 * fill a ShellRequest, hand it to runShellOperation and compare items, error code and files.
 * Overwrites and permanent deletes are decided through a confirm callback, in several tests a
 * scripted one that records what it was asked. Tests that loop over cases share one fixture, so
 * each round rebuilds the files it needs first. The last two tests inject failing file calls and
 * exercise the verified backups directly.
 */
#include "platform/fileops/shellop.h"
#include "platform/fileops/faultinject.h"
#include "platform/fileops/undo.h"

#include "platform/fileops/tests/support.h"
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace {

namespace fs = std::filesystem;
namespace fo = kv::fileops;
using fo::ItemOutcome;
using fo::ShellAnswer;
using fo::ShellOp;
using fo::ShellQuestion;
using kvtest::namesIn;
using kvtest::readText;
using kvtest::ScratchFolder;
using kvtest::writeText;

// GoogleTest builds a new fixture for each test, so no test sees another's files. Both folders
// exist and are empty when a test body starts.
class ShellOperation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points KELVARA_HOME into the scratch folder before any operation runs; the backup test
        // relies on this when it expects its files under home/state/undo.
        home.emplace("KELVARA_HOME", (scratch.path() / "home").string());
        fs::create_directories(src());
        fs::create_directories(dst());
    }
    fs::path src() const { return scratch.path() / "src"; }
    fs::path dst() const { return scratch.path() / "dst"; }

    ScratchFolder scratch;
    // Optional because its value needs the scratch path and is set in SetUp. Declared after
    // scratch, so it is destroyed before the folder it points into.
    std::optional<kvtest::EnvVar> home;
};

// Every question answered from a script, in order; the questions asked are recorded.
struct ScriptedConfirm {
    // One entry per expected question. A request that asks more often than this gets No, so an
    // unexpected question shows up as a skipped item rather than an out-of-range read.
    std::vector<ShellAnswer> answers;
    std::vector<std::pair<ShellQuestion, std::string>> asked;
    auto fn()
    {
        // The lambda holds a pointer to this object, so the ScriptedConfirm must stay alive and in
        // place while the request can still call it.
        return [this](ShellQuestion q, const fs::path& item, const fs::path&) {
            asked.emplace_back(q, item.filename().string());
            // The question was recorded just above, so the size is the one-based number of the
            // current question: with one answer, the first question gives 1 > 1, false, and
            // returns answers[0]; a second gives 2 > 1 and falls back to No.
            if (asked.size() > answers.size())
                return ShellAnswer::No;
            return answers[asked.size() - 1];
        };
    }
};

TEST_F(ShellOperation, CopyAndMoveCollisions)
{
    struct Case {
        const char* name;
        ShellOp op;
        // With this set, a collision is solved by a new name and no question, so the answer in
        // those rows goes unused.
        bool rename;
        ShellAnswer answer;
        ItemOutcome outcome;
        const char* destName;      // where the item ended up in dst
        const char* destContent;   // content of "a.tif" in dst afterwards
        bool sourceKept;
    };
    const Case cases[] = {
        {"copy renames on collision", ShellOp::Copy, true, ShellAnswer::No, ItemOutcome::Done, "a (2).tif", "old", true},
        {"copy overwrite yes", ShellOp::Copy, false, ShellAnswer::Yes, ItemOutcome::Done, "a.tif", "new", true},
        {"copy overwrite no", ShellOp::Copy, false, ShellAnswer::No, ItemOutcome::Skipped, "a.tif", "old", true},
        {"copy overwrite cancel", ShellOp::Copy, false, ShellAnswer::Cancel, ItemOutcome::NotRun, "a.tif", "old", true},
        {"move renames on collision", ShellOp::Move, true, ShellAnswer::No, ItemOutcome::Done, "a (2).tif", "old", false},
        {"move overwrite yes", ShellOp::Move, false, ShellAnswer::Yes, ItemOutcome::Done, "a.tif", "new", false},
        {"move overwrite no", ShellOp::Move, false, ShellAnswer::No, ItemOutcome::Skipped, "a.tif", "old", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only dst is emptied, since a renamed copy such as "a (2).tif" from an earlier row would
        // shift the next free number. In src, rewriting a.tif is enough, also after a row that
        // moved it away.
        fs::remove_all(dst());
        fs::create_directories(dst());
        writeText(src() / "a.tif", "new");
        writeText(dst() / "a.tif", "old");
        // Set three hours back so that a copy stamped with the current time cannot match by
        // accident.
        const auto mtime = fs::last_write_time(src() / "a.tif") - std::chrono::hours(3);
        fs::last_write_time(src() / "a.tif", mtime);
        ScriptedConfirm confirm{{c.answer}, {}};
        fo::ShellRequest rq{c.op, {src() / "a.tif"}, dst(), c.rename, confirm.fn(), {}};
        const fo::ShellResult r = fo::runShellOperation(rq);
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0].outcome, c.outcome);
        // The destination is also reported for skipped and cancelled items; there it names the
        // colliding a.tif that was left alone.
        EXPECT_EQ(r.items[0].destination, dst() / c.destName);
        // Reads a.tif itself, not the item's destination: in the rename rows the old file must
        // survive beside the new "a (2).tif".
        EXPECT_EQ(readText(dst() / "a.tif"), c.destContent);
        EXPECT_EQ(fs::exists(src() / "a.tif"), c.sourceKept);
        EXPECT_EQ(confirm.asked.size(), c.rename ? 0u : 1u) << "renaming asks nothing";
        if (c.outcome == ItemOutcome::Done) {
            EXPECT_EQ(readText(r.items[0].destination), "new");
            EXPECT_EQ(fs::last_write_time(r.items[0].destination), mtime) << "copies keep the modification time";
        }
        // A mapping from old to new name is recorded only when the item got a different name; an
        // overwrite keeps a.tif and records none.
        EXPECT_EQ(r.nameMappings.size(), c.rename ? 1u : 0u);
        EXPECT_EQ(r.aborted, c.answer == ShellAnswer::Cancel && !c.rename);
    }
}

// The three sources cover a name with an extension, one without and a folder. The number goes
// before the extension, and taken numbers are passed over: "a (2).tif" exists, so a.tif becomes "a
// (3).tif", while notes and box get "(2)".
TEST_F(ShellOperation, CopyWithinOneFolderTakesTheFirstFreeName)
{
    writeText(src() / "a.tif", "A");
    writeText(src() / "a (2).tif", "taken");
    writeText(src() / "notes", "N");
    fs::create_directories(src() / "box");
    writeText(src() / "box" / "x", "X");
    // Copy onto itself renames even without the flag, as the shell does for a paste in place.
    fo::ShellRequest rq{ShellOp::Copy, {src() / "a.tif", src() / "notes", src() / "box"}, src(), false, {}, {}};
    const fo::ShellResult r = fo::runShellOperation(rq);
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[0].destination, src() / "a (3).tif");
    EXPECT_EQ(r.items[1].destination, src() / "notes (2)");
    EXPECT_EQ(r.items[2].destination, src() / "box (2)");
    EXPECT_TRUE(r.items[2].isFolder);
    EXPECT_EQ(readText(src() / "box (2)" / "x"), "X");
    ASSERT_EQ(r.nameMappings.size(), 3u);
    EXPECT_EQ(r.nameMappings[0], std::make_pair(src() / "a.tif", src() / "a (3).tif"));
    EXPECT_EQ(readText(src() / "a (2).tif"), "taken");
}

// A web page travels with its "<name>.files" folder, under the page's new name.
TEST_F(ShellOperation, ConnectedFolderFollowsItsPage)
{
    fs::create_directories(src() / "doc.files");
    writeText(src() / "doc.htm", "page");
    writeText(src() / "doc.files" / "p1.jpg", "1");
    fs::create_directories(src() / "doc (2).files"); // taken: the copy must skip "(2)"
    fo::ShellRequest rq{ShellOp::Copy, {src() / "doc.htm"}, src(), true, {}, {}};
    fo::ShellResult r = fo::runShellOperation(rq);
    ASSERT_EQ(r.items[0].outcome, ItemOutcome::Done);
    // "doc (2).htm" itself is free, but its folder name is taken. One number must be free for both
    // page and folder, so both become "(3)".
    EXPECT_EQ(r.items[0].destination, src() / "doc (3).htm");
    EXPECT_EQ(r.items[0].companion, src() / "doc (3).files");
    EXPECT_EQ(readText(src() / "doc (3).files" / "p1.jpg"), "1");

    // In dst nothing collides, so page and folder keep their names. The request names just the
    // page; the folder must come along by itself.
    rq = {ShellOp::Move, {src() / "doc.htm"}, dst(), false, {}, {}};
    r = fo::runShellOperation(rq);
    EXPECT_EQ(r.items[0].companionError, 0);
    EXPECT_EQ(namesIn(dst()), (std::vector<std::string>{"doc.files", "doc.htm"}));
    EXPECT_FALSE(fs::exists(src() / "doc.files"));

    rq = {ShellOp::Delete, {dst() / "doc.htm"}, {}, false,
          [](ShellQuestion, const fs::path&, const fs::path&) { return ShellAnswer::Yes; }, {}};
    r = fo::runShellOperation(rq);
    // Deleting the page alone must also take doc.files, so dst ends up empty.
    EXPECT_TRUE(namesIn(dst()).empty());
}

// Deleted for good from the trash (the trash view's delete), a page, its folder and a file leave
// no record behind: the trash then lists nothing.
TEST_F(ShellOperation, DeletedFromTheTrashTakesTheRecordsAlong)
{
    fs::create_directories(src() / "doc.files");
    writeText(src() / "doc.htm", "page");
    writeText(src() / "doc.files" / "p1.jpg", "1");
    writeText(src() / "memo.txt", "memo");
    fo::ShellRequest rq{ShellOp::Trash, {src() / "doc.htm", src() / "memo.txt"}, {}, false, {}, {}};
    fo::ShellResult r = fo::runShellOperation(rq);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.items.size(), 2u);
    auto listed = fo::listTrash();
    ASSERT_TRUE(listed);
    // Two items were requested but three entries are listed, because the page's folder has an
    // entry of its own.
    ASSERT_EQ(listed->size(), 3u);

    // The trashed paths from the first result become the sources of a permanent delete, which
    // needs the Yes callback. The page's folder is again not named.
    rq = {ShellOp::Delete, {r.items[0].destination, r.items[1].destination}, {}, false,
          [](ShellQuestion, const fs::path&, const fs::path&) { return ShellAnswer::Yes; }, {}};
    r = fo::runShellOperation(rq);
    ASSERT_EQ(r.code, 0);
    listed = fo::listTrash();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    // Two levels up from a trashed item is the trash folder itself, whose info folder holds the
    // records. It is checked directly, so a leftover record is caught even if the listing would
    // not show it.
    const fs::path info = rq.sources.front().parent_path().parent_path() / "info";
    EXPECT_TRUE(namesIn(info).empty());
}

// Moving a folder onto one of the same name merges them. Questions come up just for files present
// on both sides: one and two are asked about, while box itself and sub/three go through unasked.
TEST_F(ShellOperation, FolderMergeAsksPerFileAndRefusesItself)
{
    fs::create_directories(src() / "box" / "sub");
    writeText(src() / "box" / "one", "1new");
    writeText(src() / "box" / "two", "2new");
    writeText(src() / "box" / "sub" / "three", "3");
    fs::create_directories(dst() / "box");
    writeText(dst() / "box" / "one", "1old");
    writeText(dst() / "box" / "two", "2old");
    ScriptedConfirm confirm{{ShellAnswer::Yes, ShellAnswer::No}, {}};
    fo::ShellRequest rq{ShellOp::Move, {src() / "box"}, dst(), false, confirm.fn(), {}};
    fo::ShellResult r = fo::runShellOperation(rq);
    EXPECT_EQ(r.items[0].outcome, ItemOutcome::Skipped) << "one file was kept back";
    EXPECT_EQ(confirm.asked.size(), 2u);
    std::map<std::string, std::string> got;
    for (const char* n : {"one", "two"})
        got[n] = readText(dst() / "box" / n);
    // The order of the questions follows the listing; one file was replaced, the other kept.
    const std::string yesFile = confirm.asked[0].second, noFile = confirm.asked[1].second;
    // Written for either listing order. If two is asked about first, it gets Yes and reads "2new",
    // while one gets No and keeps "1old".
    EXPECT_EQ(got[yesFile], yesFile == "one" ? "1new" : "2new");
    EXPECT_EQ(got[noFile], noFile == "one" ? "1old" : "2old");
    EXPECT_EQ(readText(dst() / "box" / "sub" / "three"), "3");
    EXPECT_TRUE(fs::exists(src() / "box" / noFile)) << "the refused file stays at the source";

    fs::create_directories(src() / "deep");
    // The target lies inside the folder being copied, so the copy would contain itself; it is
    // refused with EINVAL.
    rq = {ShellOp::Copy, {src() / "deep"}, src() / "deep" / "inner", false, {}, {}};
    r = fo::runShellOperation(rq);
    EXPECT_EQ(r.items[0].outcome, ItemOutcome::Failed);
    EXPECT_EQ(r.code, EINVAL);
}

// A permanent delete needs a Yes for an item before removing it, and without a callback it removes
// nothing. Each row also requests a file that does not exist, to show how a missing item ranks
// against a cancel.
TEST_F(ShellOperation, PermanentDeleteIsAlwaysConfirmed)
{
    struct Case {
        const char* name;
        std::vector<ShellAnswer> answers;
        bool hasCallback;
        std::vector<std::string> left;
        // Zero means no error apart from the missing "gone", so the check below then expects
        // ENOENT. ECANCELED takes precedence over it.
        int code;
    };
    // "yes to all" scripts a single answer. A further question would get No and leave files
    // behind, so the empty remainder also shows that nothing was asked again.
    const Case cases[] = {
        {"no callback deletes nothing", {}, false, {"a", "b", "c"}, 0},
        {"yes, no, yes", {ShellAnswer::Yes, ShellAnswer::No, ShellAnswer::Yes}, true, {"b"}, 0},
        {"yes to all", {ShellAnswer::YesToAll}, true, {}, 0},
        {"cancel at the second", {ShellAnswer::Yes, ShellAnswer::Cancel}, true, {"b", "c"}, ECANCELED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src());
        fs::create_directories(src() / "c");
        writeText(src() / "a", "a");
        writeText(src() / "b", "b");
        writeText(src() / "c" / "inside", "c");
        ScriptedConfirm confirm{c.answers, {}};
        fo::ShellRequest rq{ShellOp::Delete, {src() / "a", src() / "b", src() / "c", src() / "gone"}, {}, false,
                            {}, {}};
        if (c.hasCallback)
            rq.confirm = confirm.fn();
        const fo::ShellResult r = fo::runShellOperation(rq);
        EXPECT_EQ(namesIn(src()), c.left);
        EXPECT_EQ(r.code, c.code == 0 ? ENOENT : c.code) << "a missing item is reported once nothing else went wrong";
        // The cancel at b stops the run before "gone" is reached, so it counts as NotRun rather
        // than Missing.
        EXPECT_EQ(r.items[3].outcome, c.code == ECANCELED ? ItemOutcome::NotRun : ItemOutcome::Missing);
    }
}

TEST_F(ShellOperation, ProgressSeesEveryItemAndAborts)
{
    for (const char* n : {"1", "2", "3"})
        writeText(src() / n, n);
    std::vector<std::size_t> seen;
    fo::ShellRequest rq{ShellOp::Copy, {src() / "1", src() / "2", src() / "3"}, dst(), false, {},
                        [&](std::size_t done, std::size_t total, const fs::path&) {
                            EXPECT_EQ(total, 3u);
                            seen.push_back(done);
                            // Returning false stops the run. Calls with 0 and 1 go on and copy "1"
                            // and "2"; the call with 2 stops it, so "3" is never started.
                            return done < 2;
                        }};
    const fo::ShellResult r = fo::runShellOperation(rq);
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.code, ECANCELED);
    EXPECT_EQ(r.items[1].outcome, ItemOutcome::Done);
    EXPECT_EQ(r.items[2].outcome, ItemOutcome::NotRun);
    EXPECT_EQ(namesIn(dst()), (std::vector<std::string>{"1", "2"}));
}

// Two same-named files of two folders go to the trash apart; each item knows its trashed path,
// which another freedesktop client lists with the original path.
TEST_F(ShellOperation, TrashKeepsEachItemsTrashedPath)
{
    if (kv::process::findProgram("trash-list").empty())
        GTEST_SKIP() << "trash-list (trash-cli) is not installed";
    const fs::path data = scratch.path() / "data";
    kvtest::EnvVar xdg("XDG_DATA_HOME", data.string());
    // Takes away the fixture's KELVARA_HOME for this test, so that XDG_DATA_HOME decides where the
    // trash goes and trash-list can look in the same place.
    kvtest::EnvVar noHome("KELVARA_HOME", std::nullopt);
    writeText(src() / "same.tif", "first");
    writeText(dst() / "same.tif", "second");
    fo::ShellRequest rq{ShellOp::Trash, {src() / "same.tif", dst() / "same.tif"}, {}, false, {}, {}};
    const fo::ShellResult r = fo::runShellOperation(rq);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_NE(r.items[0].destination, r.items[1].destination);
    EXPECT_EQ(readText(r.items[0].destination), "first");
    EXPECT_EQ(readText(r.items[1].destination), "second");
    EXPECT_FALSE(fs::exists(src() / "same.tif"));

    kv::process::StartOptions opts;
    opts.env = {{"XDG_DATA_HOME", data.string()}};
    auto out = kv::process::capture({"trash-list"}, opts);
    ASSERT_TRUE(out);
    EXPECT_NE(out->text.find((src() / "same.tif").string()), std::string::npos) << out->text;
    EXPECT_NE(out->text.find((dst() / "same.tif").string()), std::string::npos) << out->text;
}

// An injected failure at every write, rename and copy the operation meets leaves every source
// intact and the destination without partial files.
TEST_F(ShellOperation, InjectedFaultsLeaveFilesIntact)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    // Long enough that a partly written a.tif differs clearly from both "old" and the full text.
    const std::string big(300000, 'x');
    for (ShellOp op : {ShellOp::Copy, ShellOp::Move}) {
        for (FaultPoint point : {FaultPoint::Write, FaultPoint::Rename, FaultPoint::Copy}) {
            int nth = 1;
            // Fails the first matching call, then in a fresh run the second, and so on. The loop
            // ends with the first run in which the fault never fired, meaning that the operation
            // made fewer than nth such calls; that run passes the same checks without a fault.
            for (;; ++nth) {
                SCOPED_TRACE(testing::Message() << "op " << int(op) << " point " << int(point) << " nth " << nth);
                fs::remove_all(src());
                fs::remove_all(dst());
                fs::create_directories(src() / "box");
                fs::create_directories(dst());
                writeText(src() / "a.tif", big);
                writeText(src() / "box" / "b", "b");
                writeText(dst() / "a.tif", "old");
                fo::ShellRequest rq{op, {src() / "a.tif", src() / "box"}, dst(), false,
                                    [](ShellQuestion, const fs::path&, const fs::path&) { return ShellAnswer::Yes; }, {}};
                fo::ShellResult r;
                bool fired;
                {
                    // The inner block ends the injector before the checks and the next round's
                    // setup touch files, and fired() has to be read while it still exists.
                    FaultInjector inject(point, nth, ENOSPC);
                    r = fo::runShellOperation(rq);
                    fired = inject.fired();
                }
                for (const fo::ShellItem& item : r.items) {
                    const fs::path d = item.destination;
                    const std::string name = item.source.filename().string();
                    if (item.outcome == ItemOutcome::Done) {
                        EXPECT_EQ(fs::exists(item.source), op == ShellOp::Copy);
                    } else {
                        // An item that did not finish must carry the injected error and still have
                        // its source, whichever call failed.
                        EXPECT_EQ(item.error, ENOSPC);
                        EXPECT_TRUE(fs::exists(item.source)) << name << " lost";
                    }
                }
                // Whatever happened, a.tif is either the old one or the complete new one.
                const std::string a = readText(dst() / "a.tif");
                EXPECT_TRUE(a == "old" || a == big);
                // After a completed move the source is gone. If it is still there, it must be
                // whole.
                if (fs::exists(src() / "a.tif")) {
                    EXPECT_EQ(readText(src() / "a.tif"), big);
                }
                for (const std::string& n : namesIn(dst()))
                    EXPECT_FALSE(n.starts_with(".kvtmp-")) << "work file left: " << n;
                if (!fired)
                    break;
            }
            // A move within one file system only renames.
            if (op == ShellOp::Copy || point == FaultPoint::Rename) {
                // At the end nth is one more than the number of calls met: with two calls, rounds
                // 1 and 2 fire and round 3 does not, leaving nth at 3. A single call would end at
                // 2 and fail here.
                EXPECT_GT(nth, 2) << "the operation meets this kind of call more than once";
            }
        }
    }
}

// Covers a backup's whole life: made, compared, restored, and cleaned up when making it fails.
TEST_F(ShellOperation, BackupsAreVerifiedCopiesInThePrivateUndoFolder)
{
    writeText(src() / "page.tif", "pages");
    auto backup = fo::makeVerifiedBackup(src() / "page.tif", "~gr");
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_EQ(backup->parent_path(), scratch.path() / "home" / "state" / "undo");
    // Access is for the owner alone: masked to the permission bits, the mode must be exactly 0700.
    EXPECT_EQ(fs::status(backup->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fo::sameContents(*backup, src() / "page.tif"));
    // The original is changed first, so reading "pages" again proves that the content came from
    // the backup.
    writeText(src() / "page.tif", "changed");
    ASSERT_TRUE(fo::restoreBackup(*backup, src() / "page.tif"));
    EXPECT_EQ(readText(src() / "page.tif"), "pages");
    EXPECT_TRUE(fs::exists(*backup)) << "the backup stays until the caller drops it";

    // A backup that cannot be copied or written completely is not left behind, whether it is put
    // on disk at once or later with the others.
    for (bool durable : {true, false})
        for (fo::testing::FaultPoint point : {fo::testing::FaultPoint::Copy, fo::testing::FaultPoint::Write}) {
            SCOPED_TRACE(testing::Message() << "durable " << durable << " point " << int(point));
            fo::testing::FaultInjector inject(point, 1, EIO);
            auto failed = fo::makeVerifiedBackup(src() / "page.tif", "~gr", durable);
            EXPECT_FALSE(failed);
            EXPECT_TRUE(inject.fired());
            // The one remaining entry is the successful backup from above, so each failed attempt
            // must have removed its own file.
            EXPECT_EQ(namesIn(backup->parent_path()).size(), 1u);
        }

    // Backups put on disk together are verified copies all the same.
    auto later = fo::makeVerifiedBackup(src() / "page.tif", "~gr", false);
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_TRUE(fo::sameContents(*later, src() / "page.tif"));
    // Backups made with durable set to false are put on disk by this call, so it has to succeed
    // before they can be relied on.
    EXPECT_TRUE(fo::flushBackups());
}

} // namespace
