// [KPCARD] and [CARDAPP]: what the card program reads at start, the start failures, and what it
// writes at exit reading back the same.

#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "temp_home.h"

#include <cstring>
#include <functional>

namespace {

// Each test works on the INI of its own home folder. read() replaces that file, resets the globals
// and runs NinshikiIniGet; the tests then look at the globals and at install and db, the two
// strings the read fills.
class NinshikiIni : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // This has to follow TempHome::SetUp(), which points the manifest path at the test's own
        // manifest. ASSERT ends the set-up here when the product info can't be read, so no test
        // body runs on a half-prepared state.
        ASSERT_EQ(Kankyou_GetProductInfo(), 0);
    }
    // Reads the settings from an INI holding text: the result, or the run-time error number as
    // 1000 + number when the read raised one.
    int read(const std::string& text)
    {
        // writeFile() truncates the file, so a key from an earlier case can't leak into the next
        // one.
        writeFile(iniFile(), text);
        (void)kv::profile::flush();
        // The settings live in globals that outlast a single read. Without this reset a value left
        // by the previous case could satisfy a check of the next one. KpcardTavrin, KpcardEng and
        // KpcardImgDivMode are not reset here.
        KoumokuTableInit(CardKoumokuTable());
        KpcardIni = KpcardSettings{};
        CardApp = CardAppSettings{};
        // Marker texts that no INI in these tests contains: if they are still there afterwards,
        // the read ended without touching its outputs.
        install = "unchanged";
        db = "unchanged";
        try {
            return NinshikiIniGet(install, db);
        } catch (const kpcard::RuntimeError& e) {
            // The offset keeps raised errors apart from the plain results 0 and -1.
            return 1000 + e.number();
        }
    }
    std::string install;
    std::string db;
};

std::vector<int> ids(const KoumokuList& list)
{
    return koumokuListToIds(list);
}

// Each number must be followed by a slash, the last one included, because the search for the next
// number starts behind that slash. "0/1/" gives {0, 1}, and an empty text gives an empty list.
std::vector<int> idsOf(const char* text)
{
    std::vector<int> out;
    for (const char* p = text; *p;) {
        out.push_back(std::atoi(p));
        p = std::strchr(p, '/') + 1;
    }
    return out;
}

int listWidthOfId(int id)
{
    // Ids and table positions differ: 19 names no field, so id 30 sits at index 29. An id
    // therefore has to go through koumokuIdToIndex before it is used with item().
    return CardKoumokuTable().item(koumokuIdToIndex(id)).ListWidth;
}

TEST_F(NinshikiIni, ReadCasesAndStartFailures)
{
    // A separately initialised table supplies the untouched width of id 2, so the LWID case can
    // compare with it instead of with a fixed number.
    KoumokuTable fresh;
    KoumokuTableInit(fresh);
    const int initialWidth2 = fresh.item(koumokuIdToIndex(2)).ListWidth;

    // In a list an element counts only with its closing slash, so NIN=0/1/2 gives 0 and 1. NIN=0
    // alone is too short and gives the default list. Of //1/123/1/-1/ only the two 1s remain:
    // repeats are kept, while empty, over-long and unknown elements are dropped. A list takes 36
    // fields; the 37th raises the subscript error.
    struct Case {
        const char* name;
        std::string kpcard;  // lines of [KPCARD] after INSTALL
        std::string cardapp; // lines of [CARDAPP]
        int result;          // 0, -1, or 1000 + run-time error
        // Runs only after a read that returned 0, so the start failures can leave it null.
        std::function<void()> check;
    } cases[] = {
        {"defaults", "", "", 0,
         [&] {
             EXPECT_EQ(ids(KpcardIni.NinList), idsOf(kDefaultNinList));
             EXPECT_EQ(ids(KpcardIni.LstList), idsOf(kDefaultLstList));
             EXPECT_EQ(ids(KpcardIni.ExlList), idsOf(kDefaultExlList));
             EXPECT_EQ(KpcardIni.LinkFlag, 0);
             EXPECT_EQ(CardKoumokuTable().ListLines, 1);
             EXPECT_EQ(listWidthOfId(0), 16);
             EXPECT_EQ(CardKoumokuTable().item(koumokuIdToIndex(2)).ExplWidth, 100);
             EXPECT_EQ(KpcardIni.UsrDic, 1);
             EXPECT_EQ(KpcardIni.RecogSv, 1);
             EXPECT_EQ(KpcardIni.SelCursor, 1);
             EXPECT_EQ(CardApp.MODEL, 0);
             EXPECT_EQ(install, "/opt/kp");
             EXPECT_EQ(db, "");
         }},
        {"NIN without a closing slash", "NIN=0/1/2\n", "", 0,
         [&] { EXPECT_EQ(ids(KpcardIni.NinList), (std::vector<int>{0, 1})); }},
        {"NIN of one character", "NIN=0\n", "", 0,
         [&] { EXPECT_EQ(ids(KpcardIni.NinList), idsOf(kDefaultNinList)); }},
        {"NIN empty", "NIN=\n", "", 0, [&] { EXPECT_EQ(ids(KpcardIni.NinList), idsOf(kDefaultNinList)); }},
        {"NIN with ids naming no field", "NIN=19/0/30/31/\n", "", 0,
         [&] {
             EXPECT_EQ(ids(KpcardIni.NinList), (std::vector<int>{0, 30}));
             // Item holds table indexes, not ids.
             EXPECT_EQ(KpcardIni.NinList.Item[1], 29);
         }},
        {"NIN with empty, long and repeated elements", "NIN=//1/123/1/-1/\n", "", 0,
         [&] { EXPECT_EQ(ids(KpcardIni.NinList), (std::vector<int>{1, 1})); }},
        {"LWID drops a value out of range", "LWID=16/200/20/\n", "", 0,
         [&] {
             // The value 200 lies outside 1..119 and is dropped without leaving a gap. The 20
             // behind it moves up to id 1, and id 2 gets no value from the text.
             EXPECT_EQ(listWidthOfId(0), 16);
             EXPECT_EQ(listWidthOfId(1), 20);
             EXPECT_EQ(listWidthOfId(2), initialWidth2);
         }},
        {"MODEL 2, LLIN 7", "LLIN=7\n", "MODEL=2\n", 0,
         [&] {
             // MODEL=2 is not an accepted value and reads as 0, whereas 2048 in the next case is
             // kept. LLIN=7 is likewise replaced by 1.
             EXPECT_EQ(CardApp.MODEL, 0);
             EXPECT_EQ(CardKoumokuTable().ListLines, 1);
         }},
        {"LLIN empty, MODEL 2048", "LLIN=\n", "MODEL=2048\nTEXT=1\nTITLE=2\nAUTO=5\nAUTOMODE=1\n", 0,
         [&] {
             EXPECT_EQ(CardKoumokuTable().ListLines, 1);
             EXPECT_EQ(CardApp.MODEL, 2048);
             EXPECT_EQ(CardApp.TEXT, 1);
             // TITLE is a switch, so 2 reads as 0, while AUTO in the same section keeps its 5.
             EXPECT_EQ(CardApp.TITLE, 0);
             EXPECT_EQ(CardApp.AUTO, 5);
             EXPECT_EQ(CardApp.AUTOMODE, 1);
         }},
        {"LLIN longer than 2 bytes", "LLIN=123\n", "", 0, [&] { EXPECT_EQ(CardKoumokuTable().ListLines, 1); }},
        {"LLIN 3, LINK", "LLIN=3\nLINK=LINK\n", "", 0,
         [&] {
             EXPECT_EQ(CardKoumokuTable().ListLines, 3);
             EXPECT_EQ(KpcardIni.LinkFlag, 1);
         }},
        {"LINK other than LINK", "LINK=link\n", "", 0, [&] { EXPECT_EQ(KpcardIni.LinkFlag, 0); }},
        {"USRDIC 00 counts as on", "USRDIC=00\n", "", 0, [&] { EXPECT_EQ(KpcardIni.UsrDic, 1); }},
        {"USRDIC 0 switches it off", "USRDIC=0\n", "", 0, [&] { EXPECT_EQ(KpcardIni.UsrDic, 0); }},
        {"integer keys", "TAVRIN=3\nIMPORT=2\nRECOGSV=5\nSELCURSOR=2\nW3PAIN=1\nENGAUTOREC=1\n", "", 0,
         [&] {
             // TAVRIN=3 reads as 0, and so do RECOGSV=5 and SELCURSOR=2, although those two are 1
             // when their keys are missing. A bad value is thus not treated like an absent one.
             // IMPORT=2 is kept as it is.
             EXPECT_EQ(KpcardTavrin, 0);
             EXPECT_EQ(KpcardIni.Import, 2);
             EXPECT_EQ(KpcardIni.RecogSv, 0);
             EXPECT_EQ(KpcardIni.SelCursor, 0);
             EXPECT_EQ(KpcardIni.W3Pain, 1);
             EXPECT_EQ(KpcardIni.EngAutoRec, 1);
         }},
        {"CARDAPP texts", "MDB=/data/KVCARD.MDB\n", "APPNAME= /usr/bin/app\t\nAUTOPATH=" + std::string(300, 'p') + "\n", 0,
         [&] {
             // The blank before the value and the tab after it are both removed.
             EXPECT_EQ(CardApp.APPNAME, "/usr/bin/app");
             EXPECT_EQ(CardApp.AUTOPATH, std::string(255, 'p')); // the 255-byte read
             EXPECT_EQ(db, "/data/KVCARD.MDB");
         }},
        // Start failures.
        {"letter in LWID", "LWID=16/a/20/\n", "", 1000 + kpcard::kErrTypeMismatch, nullptr},
        {"letter in NIN", "NIN=0/x/\n", "", 1000 + kpcard::kErrTypeMismatch, nullptr},
        {"letter in EXL", "EXL=0/x/\n", "", 1000 + kpcard::kErrTypeMismatch, nullptr},
        {"letter in LST", "LST=0/x/\n", "", 1000 + kpcard::kErrTypeMismatch, nullptr},
        {"letter in EXLWID", "EXLWID=1/xyz/\n", "", 1000 + kpcard::kErrTypeMismatch, nullptr},
        {"LLIN no number", "LLIN=x\n", "", 1000 + kpcard::kErrTypeMismatch, nullptr},
        {"MODEL no number", "", "MODEL=csv\n", 1000 + kpcard::kErrTypeMismatch, nullptr},
        {"AUTOMODE out of range", "", "AUTOMODE=99999\n", 1000 + kpcard::kErrOverflow, nullptr},
        {"37 fields in NIN", "NIN=" + [] { std::string s; for (int i = 0; i < 37; ++i) s += "1/"; return s; }() + "\n", "",
         1000 + kpcard::kErrSubscript, nullptr},
        {"36 fields in NIN", "NIN=" + [] { std::string s; for (int i = 0; i < 36; ++i) s += "1/"; return s; }() + "\n", "",
         0, [&] { EXPECT_EQ(KpcardIni.NinList.Count, 36); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lines of a case follow INSTALL directly and so still belong to [KPCARD]; the
        // [CARDAPP] header must come after them. INSTALL carries a closing slash here, and the
        // first case expects it to be gone.
        int r = read("[KPCARD]\nINSTALL=/opt/kp/\n" + c.kpcard + "[CARDAPP]\n" + c.cardapp);
        EXPECT_EQ(r, c.result);
        if (r == 0 && c.check)
            c.check();
        if (r != 0) {
            // An error raised anywhere in the read, even in [CARDAPP], must leave install as the
            // caller passed it.
            EXPECT_EQ(install, "unchanged");
            // The start fails (message 1008).
            EXPECT_EQ(EXE_Init(), -1);
        }
    }

    // INSTALL missing or naming no folder: -1 with only ENG and IMGDIVMODE read.
    for (const char* installLine : {"", "INSTALL=\n", "INSTALL=C:\n", "INSTALL=ab\n"}) {
        SCOPED_TRACE(installLine);
        // The INI says TAVRIN=1, so a 7 that survives proves that the read stopped before this
        // key.
        KpcardTavrin = 7;
        EXPECT_EQ(read(std::string("[KPCARD]\nENG=1\nIMGDIVMODE=1\nTAVRIN=1\n") + installLine), -1);
        EXPECT_EQ(KpcardEng, 1);
        EXPECT_EQ(KpcardImgDivMode, 1);
        EXPECT_EQ(KpcardTavrin, 7);
        EXPECT_EQ(install, "unchanged");
        EXPECT_EQ(db, "unchanged");
        // (A missing key is written at a user's first start from the installation manifest.)
        if (*installLine) {
            EXPECT_EQ(EXE_Init(), -1);
        }
    }
}

TEST_F(NinshikiIni, SaveReadsBackTheSame)
{
    // The save needs a completed read before it; the values under test are then set over what was
    // read.
    ASSERT_EQ(read("[KPCARD]\nINSTALL=/opt/kp\n"), 0);
    KoumokuTable& t = CardKoumokuTable();
    // The ids are out of order and 0 occurs twice, so the round trip also shows that neither order
    // nor repeats are lost.
    koumokuListFromIds({22, 0, 1, 30, 0}, KpcardIni.NinList);
    koumokuListFromIds({5, 9}, KpcardIni.LstList);
    KpcardIni.LinkFlag = 1;
    KpcardIni.UsrDic = 0;
    t.ListLines = 4;
    // Every field gets a width of its own, 1 for id 0 up to 31 for id 30, all inside 1..119. A
    // list written or read one position off would therefore show up as a mismatch.
    for (int id = 0; id <= 30; ++id)
        if (id != 19)
            t.item(koumokuIdToIndex(id)).ListWidth = int16_t(id + 1);
    CardApp = CardAppSettings{"/usr/bin/名刺アプリ", 1024, 1, 1, 0, 1, "/home/u/出力.csv", 0};
    // The blanks are there to be trimmed: the path is expected back without them, both through
    // NinshikiIniGet and in the shared INI.
    CardDbPath = " /home/u/cards/KVCARD.MDB ";
    EXPECT_EQ(NinshikiIniSave(), 0);

    // The copies must be taken before the reset below, which clears the globals they are compared
    // with.
    const KpcardSettings saved = KpcardIni;
    const CardAppSettings savedApp = CardApp;
    std::vector<int16_t> widths;
    for (int i = 0; i < t.Count; ++i)
        widths.push_back(t.item(i).ListWidth);

    (void)kv::profile::flush();
    // With everything back at its initial state, the values checked below can only have come from
    // the file.
    KoumokuTableInit(t);
    KpcardIni = KpcardSettings{};
    CardApp = CardAppSettings{};
    std::string installDir, dbPath;
    ASSERT_EQ(NinshikiIniGet(installDir, dbPath), 0);
    EXPECT_EQ(ids(KpcardIni.NinList), ids(saved.NinList));
    EXPECT_EQ(ids(KpcardIni.LstList), ids(saved.LstList));
    EXPECT_EQ(KpcardIni.LinkFlag, 1);
    EXPECT_EQ(KpcardIni.UsrDic, 0);
    EXPECT_EQ(t.ListLines, 4);
    for (int i = 0; i < t.Count; ++i)
        EXPECT_EQ(t.item(i).ListWidth, widths[std::size_t(i)]) << i;
    EXPECT_EQ(CardApp.APPNAME, savedApp.APPNAME);
    EXPECT_EQ(CardApp.MODEL, 1024);
    EXPECT_EQ(CardApp.TEXT, 1);
    EXPECT_EQ(CardApp.TITLE, 1);
    EXPECT_EQ(CardApp.AUTO, 1);
    EXPECT_EQ(CardApp.AUTOPATH, savedApp.AUTOPATH);
    EXPECT_EQ(dbPath, "/home/u/cards/KVCARD.MDB");
    // Other programs of the family find the database through KVPRCOLE.INI in the settings folder.
    EXPECT_EQ(kv::profile::readString(home() / "config" / kSharedDbIniFile, "KPCARD", "MDB"),
              "/home/u/cards/KVCARD.MDB");
    // Keys the program never writes.
    for (const char* key : {"EXL", "EXLWID", "TAVRIN", "RECOGSV"})
        EXPECT_FALSE(kv::profile::find(iniFile(), "KPCARD", key).has_value()) << key;
    EXPECT_FALSE(kv::profile::find(iniFile(), "CARDAPP", "AUTOMODE").has_value());
}

TEST_F(NinshikiIni, SaveFallsBackToDefaults)
{
    ASSERT_EQ(read("[KPCARD]\nINSTALL=/opt/kp\n"), 0);
    // Each value from here on is one that can't be stored as it stands: two empty lists, zero
    // lines, a zero width and an empty database path.
    KpcardIni.NinList.Count = 0;
    KpcardIni.LstList.Count = 0;
    CardKoumokuTable().ListLines = 0;
    CardKoumokuTable().item(3).ListWidth = 0; // one width out of 1..119
    CardDbPath.clear();
    NinshikiIniSave();
    // The substitute text tells a missing key from an empty one. LINK depends on it, since a link
    // flag that is off is stored as a present key with an empty value.
    auto value = [&](const char* key) { return kv::profile::find(iniFile(), "KPCARD", key).value_or("<none>"); };
    EXPECT_EQ(value("NIN"), kDefaultNinList);
    EXPECT_EQ(value("LST"), kDefaultLstList);
    EXPECT_EQ(value("LLIN"), "1");
    // A single bad width is enough for LWID to be expected as the complete default text.
    EXPECT_EQ(value("LWID"), kDefaultLwid);
    EXPECT_EQ(value("LINK"), "");
    EXPECT_EQ(value("USRDIC"), "1");
}

} // namespace
