/*
 * Checks what the program's start makes of its command line, product manifest and settings file.
 * Kankyou_CmdLineCheck is fed plain text and answers with a kind, while it cuts the text down to
 * its argument. The other tests write files under a temporary home, run the start functions and
 * read the globals these fill. After a settings file is rewritten, kv::profile::flush has to run
 * before the next EXE_Init.
 */
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "temp_home.h"

namespace {

TEST(CmdLine, Classifier)
{
    // Without quotes an argument ends at the first blank, so /home/u/My Cards/a.tif yields
    // /home/u/My. Quotes keep the blank, even if the closing one is absent.
    struct Case {
        const char* line;
        int kind;
        const char* argument;
    } cases[] = {
        {"", 0, ""},
        {"   ", 0, ""},
        {"\"/home/u/My Cards/a.tif\"", 1, "/home/u/My Cards/a.tif"},
        {"/home/u/My Cards/a.tif", 1, "/home/u/My"},
        {"-d \"/tmp/scan 1.tif\"", 2, "/tmp/scan 1.tif"},
        {"-D", 2, ""},
        {"-D /tmp/a.tif trailing words", 2, "/tmp/a.tif"},
        {"-stiScanner", 3, ""},
        {"/Sti", 3, ""},
        {"-STX", 1, "-STX"},
        {"/f1", 3, ""},
        {"-ls", 3, ""},
        {"\"/a b", 1, "/a b"},
        {"\"/ab", 1, "/ab"},
        {"\"\" x", 0, ""},
        {"\"-LS\"", 1, "-LS"},
        {"\"-LS\" x", 3, ""},
    };
    for (const Case& c : cases) {
        // The classifier rewrites its argument, so it gets a copy and the row stays intact.
        std::string text = c.line;
        EXPECT_EQ(Kankyou_CmdLineCheck(text), c.kind) << c.line;
        EXPECT_EQ(text, c.argument) << c.line;
    }
}

class Environment : public TempHome {};

TEST_F(Environment, ProductInfoFromManifestAndDefaults)
{
    writeFile(m_manifest, "[CARD]\nTITLE=名刺ファイリング\nPRODUCT=P\nVERSION=V9\nMAKER=M\n");
    ASSERT_EQ(Kankyou_GetProductInfo(), 0);
    EXPECT_EQ(AppTitle, "名刺ファイリング");
    EXPECT_EQ(IniFilePath, iniFile().string());
    EXPECT_EQ(HelpFilePath, "kpcard.hlp");
    EXPECT_EQ(ProductVersion, "V9");

    // A manifest without entries still succeeds, with defaults for the texts; the absent manifest
    // further down gives -1.
    writeFile(m_manifest, "[CARD]\n");
    ASSERT_EQ(Kankyou_GetProductInfo(), 0);
    EXPECT_EQ(AppTitle, "CARD");
    EXPECT_EQ(ProductName, "CARD");
    EXPECT_EQ(ProductVersion, "V1.1L10");
    EXPECT_EQ(MakerName, "Ostrel Limited");

    fs::remove(m_manifest);
    EXPECT_EQ(Kankyou_GetProductInfo(), -1);
    EXPECT_EQ(ProductVersion, "V1.1L10");
}

TEST_F(Environment, InitReadsInstallDatabaseAndHistory)
{
    // The first start of a user writes the data folder named by the manifest.
    ASSERT_EQ(EXE_Init(), 0);
    EXPECT_EQ(InstallDir, (home() / "data" / "kpcard").string());
    EXPECT_EQ(HelpFilePath, InstallDir + "/kpcard.hlp");
    EXPECT_EQ(CardKoumokuTable().Count, 30);

    // A bare drive letter or an empty INSTALL fails. A closing slash is dropped, and an MDB of
    // "-0" gives way to the first history entry, taken without its blanks.
    struct Case {
        const char* kpcard;
        const char* cardcommon;
        int result;
        const char* db;
    } cases[] = {
        {"INSTALL=C:\n", "", -1, ""},
        {"INSTALL=\n", "", -1, ""},
        {"INSTALL=/opt/kp/\nMDB=/d/KVCARD.MDB\n", "DBHIST1=/h/KVCARD.MDB\n", 0, "/d/KVCARD.MDB"},
        {"INSTALL=/opt/kp\nMDB=-0\n", "DBHIST1= /h/KVCARD.MDB \n", 0, "/h/KVCARD.MDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kpcard);
        writeFile(iniFile(), std::string("[KPCARD]\n") + c.kpcard + "[CARDCOMMON]\n" + c.cardcommon);
        (void)kv::profile::flush();
        // Emptied so that the path checked below must come from this run.
        CardDbPath.clear();
        EXPECT_EQ(EXE_Init(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(InstallDir, "/opt/kp");
            EXPECT_EQ(CardDbPath, c.db);
        }
    }
}

TEST_F(Environment, TavrinKeepsOnlyOneAndTwo)
{
    // A number out of range and a text that is no number both end as 0.
    for (auto [stored, want] : {std::pair{"1", 1}, {"2", 2}, {"3", 0}, {"x", 0}}) {
        writeFile(iniFile(), std::string("[KPCARD]\nINSTALL=/opt/kp\nTAVRIN=") + stored + "\n");
        (void)kv::profile::flush();
        ASSERT_EQ(EXE_Init(), 0);
        EXPECT_EQ(KpcardTavrin, want) << stored;
    }
}

} // namespace
