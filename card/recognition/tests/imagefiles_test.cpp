// Card image names beside the card database, restated for "/" paths.

#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "card/recognition/imagefiles.h"

#include "card/database/kpdb_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Checks how a card's image names and paths follow from its id and from the folder of the database
// in CardDbPath. The first test collects the names for several database locations and compares
// them in one table. The second checks which stored names are refused a path, then runs the image
// deletion on real files in a temporary folder. Both tests set the global CardDbPath before the
// calls that read it and put the old value back afterwards.
TEST(CardImageNames, NamingRules)
{
    struct Case {
        const char* name;
        std::string got;
        const char* expected;
    };
    // The path results are taken into locals while CardDbPath holds each trial value; the table
    // below is built only after the old value is back.
    const std::string keep = CardDbPath;
    CardDbPath = "/D/Card/KVCARD.MDB";
    const std::string inCard = GetImageFullPath(1000);
    const std::string inCardBack = GetImageFullPathFB(1000, 1);
    const std::string folder = GetDbFolder();
    const std::string dirName = KpDB_DbDirFileName("3E8.tif");
    CardDbPath = "/KVCARD.MDB";
    const std::string atRoot = GetImageFullPath(1000);
    const std::string rootFolder = GetDbFolder();
    // A folder that itself ends in .tif shows that only the file name's extension is replaced: the
    // back of /data/x.tif/3E8.tif must stay in /data/x.tif.
    CardDbPath = "/data/x.tif/KVCARD.MDB";
    const std::string tifFolder = GetImageFullPath(1000);
    CardDbPath = keep;
    // Names are the id in upper-case hexadecimal without padding: 1000 is 3E8, and -2 as 32 bits
    // is FFFFFFFE.
    const Case cases[] = {
        {"face name of 1000", GetImageFileName(1000), "3E8.tif"},
        {"back name of 1000", GetImageFileNameFB(1000, 1), "3E8_B.tif"},
        {"side 0 is the face", GetImageFileNameFB(1000, 0), "3E8.tif"},
        {"side 2 is the face", GetImageFileNameFB(1000, 2), "3E8.tif"},
        {"negative id: eight digits", GetImageFileName(-2), "FFFFFFFE.tif"},
        {"database folder", folder, "/D/Card/"},
        {"face beside the database", inCard, "/D/Card/3E8.tif"},
        {"back beside the database", inCardBack, "/D/Card/3E8_B.tif"},
        {"database at the root", atRoot, "/3E8.tif"},
        {"root folder", rootFolder, "/"},
        {"stored name to path", dirName, "/D/Card/3E8.tif"},
        {"result of a back", GetRifFileName("/D/Card/3E8_B.tif"), "/D/Card/3E8.rif"},
        {"result of an upper-case face", GetRifFileName("/D/Card/3E8.TIF"), "/D/Card/3E8.rif"},
        {"result of a bmp", GetRifFileName("3E8.bmp"), ""},
        {"result of nothing", GetRifFileName(""), ""},
        {"back of an upper-case face", GetBackFileName("/D/Card/3E8.TIF"), "/D/Card/3E8_B.tif"},
        {"back of a back", GetBackFileName("3E8_B.tif"), "3E8_B_B.tif"},
        {"back of a bmp", GetBackFileName("3E8.bmp"), ""},
        {"back of .tiff", GetBackFileName("3E8.tiff"), "3E8_B.tif"},
        {"result of .tiff", GetRifFileName("3E8.tiff"), "3E8.rif"},
        {"folder x.tif: face", tifFolder, "/data/x.tif/3E8.tif"},
        {"folder x.tif: back stays in it", GetBackFileName("/data/x.tif/3E8.tif"), "/data/x.tif/3E8_B.tif"},
        {"folder x.tif: result stays in it", GetRifFileName("/data/x.tif/3E8_B.tif"), "/data/x.tif/3E8.rif"},
        {"folder x.tif: a bmp has no back", GetBackFileName("/data/x.tif/3E8.bmp"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(CardImageNames, StoredNamesThatAreNotPlainGiveNoPath)
{
    const std::string keep = CardDbPath;
    CardDbPath = "/D/Card/KVCARD.MDB";
    for (const char* bad : {"../3E8.tif", "/etc/passwd", "a/3E8.tif", "..", ".", "a\\b.tif"})
        EXPECT_EQ(KpDB_DbDirFileName(bad), "") << bad;
    // Two dots inside a name are harmless; only a separator or a name that is wholly "." or ".."
    // is refused.
    EXPECT_EQ(KpDB_DbDirFileName("a..b.tif"), "/D/Card/a..b.tif");
    EXPECT_FALSE(KpDB_IsPlainFileName("../x.tif"));
    EXPECT_TRUE(KpDB_IsPlainFileName("3E8.tif"));
    CardDbPath = keep;

    // The image deletion passes such a name over: the file outside the card folder stays.
    char tmpl[] = "/tmp/kvnames-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir / "Card");
    // Joined to the Card folder, "../victim.tif" would reach exactly this file. The temporary
    // stream closes at the end of the statement, so the file is complete before the deletion runs.
    std::ofstream(dir / "victim.tif") << "not a card";
    std::ofstream(dir / "Card" / "3E8.tif") << "card";
    KpDbBase db;
    KpDB_ImgFilesDelete(db, (dir / "Card").string() + "/", "../victim.tif");
    EXPECT_TRUE(std::filesystem::exists(dir / "victim.tif"));
    // The plain name is the counter-check: it shows that the deletion does remove files, so the
    // other file survived because of its name.
    KpDB_ImgFilesDelete(db, (dir / "Card").string() + "/", "3E8.tif");
    EXPECT_FALSE(std::filesystem::exists(dir / "Card" / "3E8.tif"));
    std::filesystem::remove_all(dir);
}

} // namespace
