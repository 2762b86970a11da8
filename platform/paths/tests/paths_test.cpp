/*
 * Exercises the path helpers against real files in scratch folders, mostly through tables of cases
 * that each loop runs under a SCOPED_TRACE naming the case. The folder tests set environment
 * variables before calling, since the functions read them on every call and create what they
 * return, so the checks cover both the path and its state on disk. The last test seeds sample
 * documents through the state folder, and its steps build on one another: the mark left by one
 * call decides what the next call does.
 */
#include "platform/paths/paths.h"
#include "platform/paths/samples.h"

#include "platform/fileops/tests/support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>

namespace {

namespace fs = std::filesystem;
namespace paths = kv::paths;
using kvtest::EnvVar;
using kvtest::ScratchFolder;

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so comparing with
// 0700 also rules those out.
mode_t modeOf(const fs::path& p)
{
    return kvtest::lstatOf(p).st_mode & 07777;
}

// The cases fill this by position, so the order of the members matters. An absent value and an
// empty string are kept distinct, which lets a case set a variable to "".
struct Env {
    std::optional<std::string> kelvaraHome, xdgConfig, xdgData, xdgCache, xdgState, home;
};

// Each step down the order of precedence has a case in which the higher choices are absent or
// unusable, while the lower ones are still set where they exist. The first case sets everything,
// so only KELVARA_HOME's priority can explain its result.
TEST(Paths, UserFoldersFollowKelvaraHomeThenXdgThenHome)
{
    ScratchFolder t;
    const std::string r = t.path().string();
    struct Case {
        const char* name;
        Env env;
        const char *config, *data, *cache, *state; // relative to the scratch folder
    } cases[] = {
        {"kelvara home wins over XDG", {r + "/kh", r + "/xc", r + "/xd", r + "/xk", r + "/xs", r + "/h"},
         "kh/config", "kh/data", "kh/cache", "kh/state"},
        {"XDG folders", {std::nullopt, r + "/xc", r + "/xd", r + "/xk", r + "/xs", r + "/h"},
         "xc/kelvara", "xd/kelvara", "xk/kelvara", "xs/kelvara"},
        {"defaults under HOME", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, r + "/h"},
         "h/.config/kelvara", "h/.local/share/kelvara", "h/.cache/kelvara", "h/.local/state/kelvara"},
        {"relative XDG values are ignored", {std::nullopt, "rel/c", "rel/d", "", "rel/s", r + "/h"},
         "h/.config/kelvara", "h/.local/share/kelvara", "h/.cache/kelvara", "h/.local/state/kelvara"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These objects need names: a temporary would be destroyed at the end of its own
        // statement, before the folder functions read the environment.
        EnvVar a("KELVARA_HOME", c.env.kelvaraHome), b("XDG_CONFIG_HOME", c.env.xdgConfig),
            d("XDG_DATA_HOME", c.env.xdgData), e("XDG_CACHE_HOME", c.env.xdgCache),
            f("XDG_STATE_HOME", c.env.xdgState), g("HOME", c.env.home);
        // Building this array calls all four functions, which creates the folders that the loop
        // below inspects. The last case resolves to the same folders as the one before it, so
        // there the functions meet existing folders.
        const std::pair<fs::path, const char*> got[] = {
            {paths::configDir(), c.config}, {paths::dataDir(), c.data},
            {paths::cacheDir(), c.cache}, {paths::stateDir(), c.state}};
        for (const auto& [dir, expected] : got) {
            EXPECT_EQ(dir, t.path() / expected);
            EXPECT_TRUE(fs::is_directory(dir));
            EXPECT_EQ(modeOf(dir), 0700u);
        }
    }
}

// Checks where the two private folders land for each source of their parent. TMPDIR is set in
// every case, so nothing is created directly in /tmp.
TEST(Paths, PrivateFoldersAreCreatedOwnerOnly)
{
    ScratchFolder t;
    const std::string r = t.path().string();
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char* name;
        std::optional<std::string> kelvaraHome, runtime, tmpdir;
        std::string expectRuntime, expectTemp;
    } cases[] = {
        {"under kelvara home", r + "/kh", r + "/run", r, "kh/runtime", "kh/temp"},
        {"XDG runtime, TMPDIR temp", std::nullopt, r + "/run", r, "run/kelvara", "kelvara-" + uid},
        {"no runtime dir: private fallback", std::nullopt, std::nullopt, r, "kelvara-runtime-" + uid, "kelvara-" + uid},
    };
    fs::create_directories(t.path() / "run");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvVar a("KELVARA_HOME", c.kelvaraHome), b("XDG_RUNTIME_DIR", c.runtime), d("TMPDIR", c.tmpdir);
        const fs::path runtime = paths::runtimeDir(), temp = paths::tempDir();
        EXPECT_EQ(runtime, t.path() / c.expectRuntime);
        EXPECT_EQ(temp, t.path() / c.expectTemp);
        EXPECT_EQ(modeOf(runtime), 0700u);
        EXPECT_EQ(modeOf(temp), 0700u);
        // The second call finds the folder present, so mkdir fails with EEXIST and the result
        // depends on the ownership and mode checks accepting it.
        EXPECT_EQ(paths::tempDir(), temp) << "a second call accepts the folder it made";
    }
}

// Puts an unacceptable entry at the exact path each function will choose, then expects an empty
// path from both. Every case breaks one rule while meeting the others as far as it can, so each
// check is tried separately.
TEST(Paths, PrivateFolderPreparedByOthersIsRefused)
{
    struct Case {
        const char* name;
        // The folder for others to write in gets its mode from chmod, since the umask would filter
        // the mode given to mkdir. The link points to a folder that is itself 0700 and owned by
        // this user, so only examining the link itself reveals the problem.
        std::function<void(const fs::path& where, const fs::path& scratch)> prepare;
        bool needsRoot;
    } cases[] = {
        {"group and others may enter", [](const fs::path& w, const fs::path&) { ::mkdir(w.c_str(), 0755); }, false},
        {"others may write", [](const fs::path& w, const fs::path&) { ::mkdir(w.c_str(), 0700); ::chmod(w.c_str(), 0703); }, false},
        {"a symbolic link to a private folder",
         [](const fs::path& w, const fs::path& s) { ::mkdir((s / "elsewhere").c_str(), 0700); fs::create_directory_symlink(s / "elsewhere", w); }, false},
        {"a plain file", [](const fs::path& w, const fs::path&) { kvtest::writeText(w, "x"); }, false},
        {"owned by another user", [](const fs::path& w, const fs::path&) { ::mkdir(w.c_str(), 0700); [[maybe_unused]] int rc = ::chown(w.c_str(), 65534, 65534); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a folder away with chown; for another user the folder would remain
        // their own and rightly be accepted.
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // A fresh folder for each case is needed because all cases prepare the same two names.
        ScratchFolder t;
        EnvVar a("KELVARA_HOME", std::nullopt), b("XDG_RUNTIME_DIR", std::nullopt), d("TMPDIR", t.path().string());
        const std::string uid = std::to_string(::geteuid());
        // The names repeat those built by tempDir and runtimeDir. If they differed, the functions
        // would create new folders of their own and the refusal would go untested.
        c.prepare(t.path() / ("kelvara-" + uid), t.path());
        c.prepare(t.path() / ("kelvara-runtime-" + uid), t.path());
        EXPECT_EQ(paths::tempDir(), fs::path());
        EXPECT_EQ(paths::runtimeDir(), fs::path());
    }
}

// Its address serves as one that surely lies in this executable and not in a shared library.
int functionInThisProgram() { return 42; }

TEST(Paths, ProgramAndModuleFolders)
{
    const fs::path program = paths::programDir();
    // Comparing file identity proves that the folder really holds the running program; it also
    // ties this test to an executable named platform_paths_test.
    EXPECT_TRUE(fs::equivalent(program / "platform_paths_test", "/proc/self/exe"));
    EXPECT_EQ(paths::moduleDir(reinterpret_cast<const void*>(&functionInThisProgram)), program);

    // A function of a shared library: its folder, not the program's.
    void* inLibc = ::dlsym(RTLD_DEFAULT, "strlen");
    ASSERT_NE(inLibc, nullptr);
    const fs::path libcDir = paths::moduleDir(inLibc);
    EXPECT_NE(libcDir, program);
    // The C library's file name is the one used on Linux with glibc, so this check expects that
    // platform.
    EXPECT_TRUE(fs::exists(libcDir / "libc.so.6")) << libcDir;

    EXPECT_EQ(paths::moduleDir(nullptr), fs::path());
}

// Covers the edges of the dot rule: only the last dot counts, a leading dot starts no extension,
// and a dot in a folder name is ignored. A trailing slash leaves an empty name and therefore no
// extension.
TEST(Paths, NameParts)
{
    struct Case {
        const char* path;
        const char* fileName;
        const char* extension;
    } cases[] = {
        {"/data/scan/Page01.TIF", "Page01.TIF", ".TIF"},
        {"Page01.tif", "Page01.tif", ".tif"},
        {"/data/archive.tar.gz", "archive.tar.gz", ".gz"},
        {"/data/README", "README", ""},
        {"/home/u/.profile", ".profile", ""},
        {"/data/dir.d/file", "file", ""},
        {"/data/folder/", "", ""},
        {"/data/名刺.kvp", "名刺.kvp", ".kvp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths::fileName(c.path), c.fileName);
        EXPECT_EQ(paths::extension(c.path), c.extension);
    }
}

// Comparison covers the whole extension, so ".tif" and ".tiff" differ in both directions. An empty
// ext compares equal only to an empty extension, so it matches "a/noext" but not "a/x.tif".
TEST(Paths, ExtensionsMatchIgnoringCase)
{
    struct Case {
        const char* path;
        const char* ext;
        bool matches;
    } cases[] = {
        {"a/KVCARD.MDB", ".mdb", true},
        {"a/sample1.TIF", "tif", true},
        {"a/sample1.tif", ".TIF", true},
        {"a/sample1.tiff", ".tif", false},
        {"a/sample1.tif", ".tiff", false},
        {"a/x.tif/name", ".tif", false},
        {"a/noext", "", true},
        {"a/noext", ".tif", false},
        {"a/x.tif", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " ~ " + c.ext);
        EXPECT_EQ(paths::hasExtension(c.path, c.ext), c.matches);
    }
}

// For "/d/.hidden" no extension is found, so nothing is cut and ".ini" is appended after the whole
// name.
TEST(Paths, ChangeExtension)
{
    struct Case {
        const char *path, *ext, *expected;
    } cases[] = {
        {"/d/doc.htm", ".files", "/d/doc.files"},
        {"/d/doc.htm", "files", "/d/doc.files"},
        {"/d/doc", ".tif", "/d/doc.tif"},
        {"/d/doc.tar.gz", ".zip", "/d/doc.tar.zip"},
        {"/d/doc.tif", "", "/d/doc"},
        {"/d.x/doc", ".tif", "/d.x/doc.tif"},
        {"/d/.hidden", ".ini", "/d/.hidden.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths::changeExtension(c.path, c.ext), c.expected);
    }
}

TEST(Paths, SamePathComparesFilesNotSpellings)
{
    ScratchFolder t;
    const fs::path d = t.path();
    fs::create_directories(d / "db");
    // The two names differ only in case, so the scratch folder must be on a case-sensitive file
    // system; elsewhere the second write would replace the first file.
    kvtest::writeText(d / "db/KVCARD.MDB", "card");
    kvtest::writeText(d / "db/kvcard.mdb", "another file");
    fs::create_symlink(d / "db/KVCARD.MDB", d / "link.mdb");
    fs::create_hard_link(d / "db/KVCARD.MDB", d / "hard.mdb");
    fs::create_directory_symlink(d / "db", d / "dblink");
    // For the missing file both spellings reduce to db/new.mdb: one by resolving the link dblink,
    // the other by dropping "x/.." as text, since x does not exist.
    struct Case {
        const char* name;
        fs::path a, b;
        bool same;
    } cases[] = {
        {"identical", d / "db/KVCARD.MDB", d / "db/KVCARD.MDB", true},
        {"dot and dot-dot", d / "db/./../db/KVCARD.MDB", d / "db/KVCARD.MDB", true},
        {"symbolic link to the file", d / "link.mdb", d / "db/KVCARD.MDB", true},
        {"through a linked folder", d / "dblink/KVCARD.MDB", d / "db/KVCARD.MDB", true},
        {"hard link", d / "hard.mdb", d / "db/KVCARD.MDB", true},
        {"two files differing in case", d / "db/kvcard.mdb", d / "db/KVCARD.MDB", false},
        {"missing file, two spellings", d / "dblink/new.mdb", d / "db/x/../new.mdb", true},
        {"missing against existing", d / "db/none.mdb", d / "db/KVCARD.MDB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths::samePath(c.a, c.b), c.same);
        // The swapped call checks that the answer does not depend on the order of the arguments.
        EXPECT_EQ(paths::samePath(c.b, c.a), c.same);
    }
}

TEST(Paths, FindIgnoringCase)
{
    ScratchFolder t;
    const fs::path d = t.path();
    for (const char* name : {"Sample1.TIF", "KVCARD.MDB", "ＡＢＣ.txt", "dup.tif", "DUP.TIF", "Mixed"})
        kvtest::writeText(d / name, name);
    // "Dup.Tif" has no exact match but two case variants; 'D' (0x44) sorts before 'd' (0x64), so
    // DUP.TIF is expected whatever order the folder is read in.
    struct Case {
        const char* query;
        std::optional<std::string> found;
    } cases[] = {
        {"sample1.tif", "Sample1.TIF"},
        {"Sample1.TIF", "Sample1.TIF"},
        {"kvcard.MDB", "KVCARD.MDB"},
        {"ａｂｃ.TXT", "ＡＢＣ.txt"},        // full-width Latin folds too
        {"dup.tif", "dup.tif"},              // the exact spelling wins
        {"DUP.TIF", "DUP.TIF"},
        {"Dup.Tif", "DUP.TIF"},              // otherwise the first by bytes
        {"mixed", "Mixed"},
        {"sample1.tiff", std::nullopt},
        {"../x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto got = paths::findIgnoringCase(d, c.query);
        // This must be an ASSERT: a result where none was expected would otherwise reach the
        // dereference of an empty c.found below.
        ASSERT_EQ(got.has_value(), c.found.has_value());
        if (got) {
            EXPECT_EQ(*got, d / *c.found);
        }
    }
    // An unreadable folder counts as no match: the exact lookup fails first, then opendir.
    EXPECT_FALSE(paths::findIgnoringCase(d / "missing", "x"));
}

TEST(Paths, EqualsIgnoringCase)
{
    struct Case {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"ABC", "abc", true},
        {"ＡＢＣ", "ａｂｃ", true},
        {"ABC", "ＡＢＣ", false}, // width differs: different names
        {"ab", "abc", false},
        {"名刺", "名刺", true},
        {"ä", "Ä", false},        // only ASCII and full-width Latin fold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(paths::equalsIgnoringCase(c.a, c.b), c.equal);
    }
}

} // namespace

namespace {

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a mismatch
// with the expected text.
std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& p, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, which closes the file, so the
    // next step sees its full contents.
    std::ofstream(p, std::ios::binary) << text;
}

} // namespace

// A first start fills the user's folder once; the user's own files and later deletions stand.
TEST(Paths, SamplesSeedAFolderOncePerUser)
{
    ScratchFolder t;
    // Places the state folder, and with it the seeding marks, inside the scratch folder, so the
    // test neither sees nor leaves marks in the user's real one.
    EnvVar home("KELVARA_HOME", (t.path() / "home").string());
    const fs::path source = t.path() / "samples";
    fs::create_directories(source / "sub");
    writeAll(source / "letter.tif", "tiff");
    writeAll(source / "photo.jpg", "jpeg");
    const fs::path folder = t.path() / "user" / "Sample";

    // No samples installed: nothing happens and nothing is remembered.
    EXPECT_EQ(kv::paths::seedSamplesFrom(t.path() / "missing", folder, "filing"), 0);
    // The call returned before making the folder or the mark, which is why the same key "filing"
    // can still seed below.
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(folder);
    writeAll(folder / "photo.jpg", "the user's own");
    // Only letter.tif counts: photo.jpg already exists in the folder, and sub is skipped because
    // it is not a regular file.
    EXPECT_EQ(kv::paths::seedSamplesFrom(source, folder, "filing"), 1);
    EXPECT_EQ(readAll(folder / "letter.tif"), "tiff");
    EXPECT_EQ(readAll(folder / "photo.jpg"), "the user's own");
    EXPECT_FALSE(fs::exists(folder / "sub"));
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().rfind(".part-", 0), std::string::npos) << e.path();

    // Deleted by the user: not brought back by the next start.
    fs::remove(folder / "letter.tif");
    // The mark samples-filing from the previous call ends this one before it looks at either
    // folder.
    EXPECT_EQ(kv::paths::seedSamplesFrom(source, folder, "filing"), 0);
    EXPECT_FALSE(fs::exists(folder / "letter.tif"));

    // Another program's folder is seeded on its own first start, with the kinds it takes.
    const fs::path desk = t.path() / "user" / "KvraDesk";
    // The key "desk" has its own mark, so the earlier seeding does not block it. ".JPG" selects
    // photo.jpg regardless of case and leaves letter.tif out, which gives 1.
    EXPECT_EQ(kv::paths::seedSamplesFrom(source, desk, "desk", {".JPG"}), 1);
    EXPECT_EQ(readAll(desk / "photo.jpg"), "jpeg");
    EXPECT_FALSE(fs::exists(desk / "letter.tif"));
}
