/*
 * Checks how EXE_IniLoad turns the [CARDCOMMON] section into the global CardCommon, and how
 * EXE_IniSave writes it back. The fixture first fixes what the results depend on besides the file:
 * the INI path, the install folder, the screen size and the image division mode. load() then
 * writes a section and reads it at once, and the tests compare fields of CardCommon or, after a
 * save, keys of the file. Because all this state is global, SetUp sets it anew for each test.
 */
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "temp_home.h"

#include "platform/paths/paths.h"

namespace {

class Settings : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        IniFilePath = iniFile().string();
        InstallDir = "/opt/kpcard";
        // The window limits follow from this size: WDLEFT=5000 ends at 924, which is 1024 - 100,
        // and WDHEIGHT=2000 ends at 768.
        ScreenWidth = 1024;
        ScreenHeight = 768;
        // With 1 a stored AUTODIV=0 is kept; with 0 it is overruled, as PathRuleAndAutoDiv shows.
        KpcardImgDivMode = 1;
        CardCommon = {};
    }
    void load(const std::string& section)
    {
        writeFile(iniFile(), section);
        (void)kv::profile::flush();
        EXE_IniLoad();
    }
};

TEST_F(Settings, MissingSectionGivesDefaults)
{
    load("[OTHER]\nX=1\n");
    const CardCommonSettings& c = CardCommon;
    EXPECT_EQ(c.TOOLBAR, 0);
    EXPECT_EQ(c.STATSBAR, 0);
    EXPECT_EQ(c.KOHOBAR, 0);
    EXPECT_EQ(c.WINDOW, 2);
    EXPECT_EQ(c.WDTOP, 0);
    EXPECT_EQ(c.WDLEFT, 0);
    EXPECT_EQ(c.WDHEIGHT, 200);
    EXPECT_EQ(c.WDWIDTH, 200);
    EXPECT_EQ(c.IOPENTYPE, 1);
    // The file dialogs start in the person's folders, never in the program's (read-only) one:
    // the card files in the card data folder, images, imports and saves in the documents folder
    // (the home folder while there is none).
    const std::string home = std::getenv("HOME");
    for (const std::string* p : {&c.IOPENPATH, &c.SAVEPATH, &c.IMPORTPATH})
        EXPECT_EQ(*p, fs::is_directory(fs::path(home) / "Documents") ? home + "/Documents" : home);
    EXPECT_EQ(c.EXPORTPATH, kv::paths::dataDir().string());
    EXPECT_EQ(c.READRECOG, 1);
    EXPECT_EQ(c.NAMECHECK, 1);
    EXPECT_EQ(c.AUTOCONNECT, 0);
    EXPECT_EQ(c.SCANBOTH, 0);
    EXPECT_EQ(c.COLWIDTH, "80/60/100/60/45/100/60/45/45/20");
    EXPECT_EQ(c.TREEWIDTH, 120);
    EXPECT_EQ(c.TEXTFONTSIZE, 2);
    EXPECT_EQ(c.COLSORT, 8);
    EXPECT_EQ(c.USETWAIN, 1);
    EXPECT_EQ(c.RECGVIEW, 0);
    EXPECT_EQ(c.LASTVIEWMODE, 2);
    EXPECT_EQ(c.LASTCARDID, 1);
    EXPECT_EQ(c.LASTFOLDSTR, "1/1/0/0/0/0");
    EXPECT_EQ(c.OLSYNCTYPE, 2);
    EXPECT_EQ(c.OLSYNCMSG, 0);
    EXPECT_EQ(c.OLSYNCDEF, 0);
    EXPECT_EQ(c.SPLIT, 50);
    EXPECT_EQ(c.AUTODIV, 0);
}

TEST_F(Settings, StoredValuesAreCheckedAndClamped)
{
    // Two kinds of correction are covered. A value outside a fixed set of choices falls back to
    // the default, so WINDOW=1 gives 2. A value outside a range moves to the nearest limit, so
    // SPLIT=5 gives 10 and SPLIT=95 gives 90. COLSORT=40000 doesn't fit 16 bits and gives 0, and
    // text that is no number gives 0 as well.
    struct Case {
        const char* stored;
        // A function rather than a value, because the field has to be read after load() has run
        // for that row.
        std::function<long()> value;
        long want;
    } cases[] = {
        {"WINDOW=1", [] { return long(CardCommon.WINDOW); }, 2},
        {"WINDOW=0", [] { return long(CardCommon.WINDOW); }, 0},
        {"SPLIT=5", [] { return long(CardCommon.SPLIT); }, 10},
        {"SPLIT=95", [] { return long(CardCommon.SPLIT); }, 90},
        {"WDTOP=-20", [] { return long(CardCommon.WDTOP); }, 0},
        {"WDLEFT=5000", [] { return long(CardCommon.WDLEFT); }, 924},
        {"WDHEIGHT=150", [] { return long(CardCommon.WDHEIGHT); }, 200},
        {"WDHEIGHT=2000", [] { return long(CardCommon.WDHEIGHT); }, 768},
        {"IOPENTYPE=7", [] { return long(CardCommon.IOPENTYPE); }, 1},
        {"IOPENTYPE=3", [] { return long(CardCommon.IOPENTYPE); }, 3},
        {"OLSYNCDEF=3", [] { return long(CardCommon.OLSYNCDEF); }, 0},
        {"OLSYNCTYPE=-1", [] { return long(CardCommon.OLSYNCTYPE); }, 2},
        {"LASTVIEWMODE=3", [] { return long(CardCommon.LASTVIEWMODE); }, 2},
        {"COLSORT=-3", [] { return long(CardCommon.COLSORT); }, -3},
        {"COLSORT=40000", [] { return long(CardCommon.COLSORT); }, 0},
        {"READRECOG=5", [] { return long(CardCommon.READRECOG); }, 1},
        {"TOOLBAR=5", [] { return long(CardCommon.TOOLBAR); }, 0},
        {"TEXTFONTSIZE=abc", [] { return long(CardCommon.TEXTFONTSIZE); }, 0},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so that a field the load failed to set can't pass with the result
        // of the row before.
        CardCommon = {};
        load(std::string("[CARDCOMMON]\n") + c.stored + "\n");
        EXPECT_EQ(c.value(), c.want) << c.stored;
    }
}

TEST_F(Settings, PathRuleAndAutoDiv)
{
    // A fresh home without documents folder, then with one; the program's folder that an older
    // default stored counts as none.
    const char* oldHome = std::getenv("HOME");
    // Copied into a string because setenv() may invalidate the pointer that getenv() returned.
    const std::string keep = oldHome ? oldHome : "";
    ::setenv("HOME", home().c_str(), 1);
    // A closing slash is cut off, except where the slash is the whole path. IOPENPATH names the
    // install folder with a slash at its end and must still be recognised as that folder.
    load("[CARDCOMMON]\nEXPORTPATH=/data/cards/\nIMPORTPATH=/\nSAVEPATH=\nIOPENPATH=/opt/kpcard/\nAUTODIV=0\n");
    EXPECT_EQ(CardCommon.EXPORTPATH, "/data/cards");
    EXPECT_EQ(CardCommon.IMPORTPATH, "/");
    EXPECT_EQ(CardCommon.SAVEPATH, home().string());
    EXPECT_EQ(CardCommon.IOPENPATH, home().string());
    // From here on the documents folder exists, so the same empty SAVEPATH leads to another folder
    // on the next load.
    fs::create_directories(home() / "Documents");
    load("[CARDCOMMON]\nEXPORTPATH=/opt/kpcard\nSAVEPATH=\nAUTODIV=0\n");
    EXPECT_EQ(CardCommon.SAVEPATH, (home() / "Documents").string());
    EXPECT_EQ(CardCommon.EXPORTPATH, kv::paths::dataDir().string());
    ::setenv("HOME", keep.c_str(), 1);
    EXPECT_EQ(CardCommon.AUTODIV, 0);
    // The file content stays the same; only the mode changes, and it alone turns the result from 0
    // to 1.
    KpcardImgDivMode = 0;
    load("[CARDCOMMON]\nAUTODIV=0\n");
    EXPECT_EQ(CardCommon.AUTODIV, 1);
}

TEST_F(Settings, SaveWritesAllButRecgView)
{
    // RECGVIEW is given a value other than its default 0, so a save that wrote the default would
    // be noticed. SPLIT is corrected to 10 while loading, and it is this corrected value that the
    // save stores.
    load("[CARDCOMMON]\nRECGVIEW=1\nSPLIT=5\n");
    CardCommon.COLSORT = -3;
    // The outer blanks must not reach the file.
    CardCommon.DBHIST1 = "  /data/a/KVCARD.MDB ";
    EXE_IniSave();
    (void)kv::profile::flush();
    auto keys = kv::profile::keyNames(iniFile(), "CARDCOMMON");
    EXPECT_EQ(keys.size(), 36u); // the 35 written and the untouched RECGVIEW
    EXPECT_EQ(kv::profile::readString(iniFile(), "CARDCOMMON", "RECGVIEW"), "1");
    EXPECT_EQ(kv::profile::readString(iniFile(), "CARDCOMMON", "SPLIT"), "10");
    EXPECT_EQ(kv::profile::readString(iniFile(), "CARDCOMMON", "COLSORT"), "-3");
    EXPECT_EQ(kv::profile::readString(iniFile(), "CARDCOMMON", "DBHIST1"), "/data/a/KVCARD.MDB");
}

} // namespace
