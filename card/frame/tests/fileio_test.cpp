/*
 * Checks the file helpers against real files in a folder made anew under the temporary home. The
 * tests look at the returned code and also at what is left on disk, and at whether an output name
 * is kept, filled or emptied on failure. Several cases differ only in letter case, because the
 * helpers must find a file whatever the case of the name given.
 */
#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "temp_home.h"

#include <sys/stat.h>

namespace {

class FileIo : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        m_dir = home() / "files";
        fs::create_directories(m_dir);
    }
    std::string at(const std::string& name) const { return (m_dir / name).string(); }
    void touch(const std::string& name) const { writeFile(m_dir / name, "x"); }
    fs::path m_dir;
};

TEST_F(FileIo, DirMatchesIgnoringCaseAndMasks)
{
    touch("Sample1.TIF");
    touch(".hidden");
    fs::create_directory(m_dir / "sub");
    // The marker shows that the name is written only on a hit: a failed search must leave it as it
    // was.
    std::string name = "untouched";
    EXPECT_EQ(FileIo_Dir(at("sample1.tif"), 0, name), 0);
    EXPECT_EQ(name, "Sample1.TIF");
    EXPECT_EQ(FileIo_Dir(at("*.tif"), 0, name), 0);
    name = "untouched";
    EXPECT_EQ(FileIo_Dir(at("nothing*"), 0, name), -1);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(FileIo_Dir(at(".hidden"), 0, name), -1);
    EXPECT_EQ(FileIo_Dir(at(".hidden"), kAttrHidden, name), 0);
    EXPECT_EQ(FileIo_Dir(at("sub"), 0, name), -1);
    EXPECT_EQ(FileIo_Dir(at("sub"), 22, name), 0);
    EXPECT_EQ(FileIo_Dir((home() / "missing" / "x").string(), 0, name), -1);
}

TEST_F(FileIo, KillAndKillDirect)
{
    // A missing file counts as success for FileIo_Kill, but FileIo_KillDirect reports it as 53.
    EXPECT_EQ(FileIo_Kill(at("missing")), 0);
    EXPECT_EQ(FileIo_KillDirect(at("missing")), 53);
    touch("ro.tif");
    ASSERT_EQ(FileIo_SetAttr(at("ro.tif"), kAttrReadOnly), 0);
    // One call covers three things at once: blanks around the path, a different letter case and a
    // read-only file.
    EXPECT_EQ(FileIo_Kill("  " + at("RO.TIF") + "  "), 0);
    EXPECT_FALSE(fs::exists(m_dir / "ro.tif"));
}

TEST_F(FileIo, RenameNeverReplaces)
{
    touch("a");
    touch("b");
    EXPECT_EQ(FileIo_Rename(at("a"), at("b")), 58);
    EXPECT_TRUE(fs::exists(m_dir / "a"));
    EXPECT_EQ(FileIo_Rename(at("a"), at("c")), 0);
}

TEST_F(FileIo, ChangeExt)
{
    // The dot in the folder name must not be taken for the start of an extension, so a.b/file
    // becomes a.b/file.kbk.
    fs::create_directory(m_dir / "a.b");
    writeFile(m_dir / "a.b" / "file", "1");
    std::string path = at("a.b/file");
    std::string newPath;
    EXPECT_EQ(FileIo_ChangeExt(path, "kbk", newPath), 0);
    EXPECT_EQ(newPath, at("a.b/file.kbk"));

    touch("dot.");
    // The target already exists here, and the change must still succeed, unlike FileIo_Rename,
    // which refuses with 58.
    touch("dot.kbk");
    path = at("dot.");
    EXPECT_EQ(FileIo_ChangeExt(path, "kbk", newPath), 0);
    EXPECT_EQ(newPath, at("dot.kbk"));
    EXPECT_FALSE(fs::exists(m_dir / "dot."));

    path = at("missing.tif");
    newPath = "x";
    EXPECT_EQ(FileIo_ChangeExt(path, "kbk", newPath), 1);
    EXPECT_EQ(newPath, "");
}

TEST_F(FileIo, TempNameNeverTakesAnothersFile)
{
    writeFile(m_dir / "~KV000.tif", "someone's work");
    std::string name;
    EXPECT_EQ(FileIo_GetTempName(m_dir.string(), "tif", name), 0);
    EXPECT_EQ(name, at("~KV001.tif"));
    // The file is created along with the name, so the next call cannot hand out the same one.
    EXPECT_TRUE(fs::exists(name));
    std::ifstream in(m_dir / "~KV000.tif");
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "someone's work");

    // Together with 000 and 001 this takes all thousand numbers, so the next call has to fail and
    // empty the name.
    for (int i = 2; i <= 999; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "~KV%03d.tif", i);
        touch(n);
    }
    EXPECT_EQ(FileIo_GetTempName(m_dir.string(), "tif", name), -1);
    EXPECT_EQ(name, "");
}

TEST_F(FileIo, MakeDirFindsAFreeName)
{
    std::string used;
    EXPECT_EQ(FileIo_MakeDir(m_dir.string() + "/", "Card", used), 0);
    EXPECT_EQ(used, "Card");
    EXPECT_EQ(FileIo_MakeDir(m_dir.string(), "Card", used), 0);
    EXPECT_EQ(used, "Card0");
    // Card and Card0 are taken by now, so with number 1 blocked the next free name is Card2.
    touch("card1"); // a file of the name, in another letter case, takes it too
    EXPECT_EQ(FileIo_MakeDir(m_dir.string(), "Card", used), 0);
    EXPECT_EQ(used, "Card2");
    // A missing parent folder is an error and is not created on the way.
    EXPECT_EQ(FileIo_MakeDir(at("missing"), "Card", used), -1);
    EXPECT_EQ(FileIo_MakeDir("", "Card", used), -1);
}

TEST_F(FileIo, CopyKeepsOldTargetOnFailureAndDbDirFileName)
{
    touch("src");
    writeFile(m_dir / "dst", "old");
    EXPECT_EQ(FileIo_Copy(at("src"), at("dst")), 0);
    // A copy without a source must fail before the existing target is lost.
    EXPECT_EQ(FileIo_Copy(at("missing"), at("dst")), -1);
    EXPECT_TRUE(fs::exists(m_dir / "dst"));
    EXPECT_EQ(FileIo_CopyApi(at("missing"), at("new")), -1);
    EXPECT_FALSE(fs::exists(m_dir / "new"));

    CardDbPath = "/data/Card/KVCARD.MDB";
    EXPECT_EQ(KpDB_DbDirFileName("1A2B.tif"), "/data/Card/1A2B.tif");
    EXPECT_EQ(KpDB_DbDirFileName(""), "");
    // The path is a global, so it is cleared for the tests that follow.
    CardDbPath.clear();
}

} // namespace
