// kvscan /i on SANE's test backend: the pages land under the names the environment file gives,
// written as TIFF (checked with tiffinfo), and the result section lists exactly them.
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "platform/base/testing/process.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(Kvscan, ScansPagesIntoTheNamedFilesAndWritesTheResult)
{
    // mkdtemp replaces the six X characters in place, so templ must be a writable string, and home
    // is taken from it only afterwards.
    std::string templ = (fs::temp_directory_path() / "kvscan-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path home = templ;
    // Set before the settings are saved and inherited by the kvscan process, so both see the
    // temporary home.
    setenv("KELVARA_HOME", home.c_str(), 1);

    vscn::ScanEnv scan;
    scan.source = "Automatic Document Feeder";
    scan.mode = 1; // grey
    scan.resolution = 100;
    scan.area = true;
    scan.width = 200;
    scan.height = 300;
    ASSERT_TRUE(vscn::saveScanEnv(scan));

    // The blank in the folder name checks that paths with spaces survive the environment file and
    // the result section.
    const fs::path out = home / "scans folder";
    fs::create_directory(out);
    const fs::path env = home / "imgscanenv.ini";
    const fs::path result = home / "imgresult.ini";
    std::ofstream(env) << "[env]\ntitle=Kelvara Pro Image\nresult=" << result.string() << "\nfolder=" << out.string()
                       << "\nfilename=kvScanImg\nketa=4\nstart=3\nincrement=2\nextstring=tif\nid=20\nshow_driver=0\n";
    // A result of an earlier run is planted here so that the checks below can tell a rewritten
    // section from one merely added to.
    std::ofstream(result) << "[result]\nsave_num=99\nfile0099=/old/scan.tif\n";

    const std::string kvscan = (fs::path(std::getenv("KV_BINARY_DIR")) / "bin" / "kvscan").string();
    ASSERT_EQ(kv::testing::runProgram({kvscan, "/i", env.string()}), 0);

    // The test backend's feeder delivers ten pages, numbered 0 to 9 in the result keys, so
    // file0010 must not exist.
    EXPECT_EQ(kv::profile::readInt(result, "result", "save_num", -1), 10);
    EXPECT_EQ(kv::profile::readString(result, "result", "code"), "0");
    EXPECT_FALSE(kv::profile::find(result, "result", "file0099").has_value()) << "nothing of the earlier run";
    EXPECT_FALSE(kv::profile::find(result, "result", "file0010").has_value());
    for (int i : {0, 9}) {
        char key[16], name[32];
        std::snprintf(key, sizeof key, "file%04d", i);
        // Names count from start=3 in steps of increment=2: page 0 gives kvScanImg0003.tif and
        // page 9 gives kvScanImg0021.tif.
        std::snprintf(name, sizeof name, "kvScanImg%04d.tif", 3 + 2 * i);
        const std::string path = kv::profile::readString(result, "result", key);
        EXPECT_EQ(fs::path(path), out / name) << key;
        std::string info;
        kv::testing::runProgram({"tiffinfo", path}, &info);
        EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
    }
    for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
        EXPECT_NE(e.path().filename().string().rfind("~VSC", 0), 0u) << "scan work files are removed";
    fs::remove_all(home);
}

} // namespace
