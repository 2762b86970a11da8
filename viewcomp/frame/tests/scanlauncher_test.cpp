// The scanner launch object: the exchange files as another reader sees them, the result file read
// up to its first gap, and the scanner program's argument vectors.
#include "viewcomp/frame/objects_p.h"

#include "platform/base/testing/process.h"
#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Section [env] as crudini reads it: one run per file.
std::map<std::string, std::string> crudiniEnv(const fs::path& file)
{
    std::string out;
    // The program's exit status is not looked at. Output without matching lines gives an empty
    // map, which the caller's comparison then reports.
    kv::testing::runProgram({"crudini", "--get", "--format=lines", file.string(), "env"}, &out);
    std::map<std::string, std::string> keys;
    std::istringstream lines(out);
    const std::string prefix = "[ env ] ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        // "key = value", or the key alone for an empty value.
        const size_t eq = line.find(" = ");
        // For "[ env ] date = 1" the prefix is 8 characters and " = " is found at 12, so the key
        // is the 4 characters from 8 and the value starts at 15. Splitting at the first " = "
        // keeps a later one inside the value.
        keys[line.substr(prefix.size(), eq == std::string::npos ? std::string::npos : eq - prefix.size())] =
            eq == std::string::npos ? std::string() : line.substr(eq + 3);
    }
    return keys;
}

// Runs the launcher against a shell script that stands in for the scanner program, with the
// exchange folder under a temporary home. What the launcher passed is read back from the script's
// argument file.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-scan-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        // Must come before scanExchangeFolder() is asked for below, since the script has the path
        // of the result file written into it.
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        // The program records its arguments, one per line, then the result of a scan of two pages.
        m_program = m_home / "fake scanner";
        // The script appends to this file and closes each run with a "--" line, so one test can
        // check several runs in sequence.
        m_args = m_home / "args.txt";
        std::ofstream(m_program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << m_args.string()
                                 << "'; done\necho '--' >> '" << m_args.string() << "'\n"
                                 << "printf '[result]\\nsave_num=2\\ncode=0\\nfile0000=/s/a.tif\\nfile0001=/s/b.tif\\n' > '"
                                 << (ostcimgi::scanExchangeFolder() / "imgresult.ini").string() << "'\n";
        // The stream above was a temporary, so the script is already written and closed here. It
        // still needs the execute permission to be started.
        fs::permissions(m_program, fs::perms::owner_all);
        // Set before the launcher is created, the same order the test of a missing program
        // follows.
        ostcimgi::setScannerProgram(m_program.string());
        ASSERT_EQ(ostcimgi::CreateScanLauncher(IID_IScanLauncher, reinterpret_cast<void**>(&m_launcher)), S_OK);
        ASSERT_TRUE(fs::is_directory(ostcimgi::scanExchangeFolder())) << "the launcher makes its folder";
    }
    void TearDown() override
    {
        m_launcher->Release();
        // The program path is set through a free function and not on the launcher, so releasing
        // the launcher does not reset it for the next test.
        ostcimgi::setScannerProgram("");
        fs::remove_all(m_home);
    }
    std::string args() const
    {
        std::ifstream in(m_args);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path env(const char* name) const { return ostcimgi::scanExchangeFolder() / name; }

    fs::path m_home, m_program, m_args;
    IScanLauncher* m_launcher = nullptr;
};

// Writes one record, changes two values through their own setters, then checks the file with
// crudini, with the profile reader and with ReadEnv.
TEST_F(LauncherTest, EnvironmentKeysAsAnotherReaderSeesThem)
{
    // Zeroed first, so the fields left alone have a known outcome: application is written empty,
    // and filexfer, launch_app and auto_start_num as 0.
    SCAN_ENV e{};
    std::strcpy(e.title, "Kelvara Pro Image");
    // A path the launcher must ignore: both the file and the record read back name its own
    // imgresult.ini.
    std::strcpy(e.result, "/somewhere/else.ini");
    std::strcpy(e.folder, "/work folder/スキャン");
    std::strcpy(e.filename, "kvScanImg");
    e.date = 1;
    e.show_driver = 1;
    e.save_seq = 1;
    e.keta = 4;
    e.start = 1;
    e.increment = 1;
    std::strcpy(e.extstring, "tif");
    e.id = 20;
    ASSERT_EQ(m_launcher->WriteEnv(1, &e), 1);
    const fs::path scan = env("imgscanenv.ini");
    m_launcher->SetPageApp(1, 1);
    // Replaces the start value 1 that WriteEnv stored, so 801 is expected below.
    m_launcher->SetStart(1, 801);
    const std::map<std::string, std::string> expected = {
        {"title", "Kelvara Pro Image"}, {"result", env("imgresult.ini").string()}, {"application", ""},
        {"folder", "/work folder/スキャン"}, {"filename", "kvScanImg"}, {"date", "1"}, {"filexfer", "0"},
        {"show_driver", "1"}, {"launch_app", "0"}, {"auto_start_num", "0"}, {"save_seq", "1"}, {"keta", "4"},
        {"start", "801"}, {"increment", "1"}, {"extstring", "tif"}, {"id", "20"}, {"page_app", "1"}};
    EXPECT_EQ(crudiniEnv(scan), expected) << "the record's result field is never written";
    // The map above is sorted and cannot show the order of keys in the file, so the order is
    // checked on its own. page_app comes last, after the keys of the record.
    EXPECT_EQ(kv::profile::keyNames(scan, "env"),
              (std::vector<std::string>{"title", "result", "application", "folder", "filename", "date", "filexfer",
                                        "show_driver", "launch_app", "auto_start_num", "save_seq", "keta", "start",
                                        "increment", "extstring", "id", "page_app"}))
        << "launch_app is written before auto_start_num";
    // Only kind 1 was written, so the local and FTP files hold nothing but the result path.
    const std::map<std::string, std::string> resultOnly = {{"result", env("imgresult.ini").string()}};
    EXPECT_EQ(crudiniEnv(env("imglocalenv.ini")), resultOnly);
    EXPECT_EQ(crudiniEnv(env("imgftpenv.ini")), resultOnly);

    SCAN_ENV back{};
    ASSERT_EQ(m_launcher->ReadEnv(1, &back), 1);
    EXPECT_STREQ(back.folder, "/work folder/スキャン");
    EXPECT_EQ(back.keta, 4);
    EXPECT_STREQ(back.result, env("imgresult.ini").c_str());

    // Kind 0 changes no file.
    const auto before = fs::last_write_time(scan);
    EXPECT_EQ(m_launcher->WriteEnv(0, &e), 1);
    m_launcher->SetFolder(0, "/x");
    EXPECT_EQ(fs::last_write_time(scan), before);
    EXPECT_FALSE(fs::exists(ostcimgi::scanExchangeFolder() / "x"));
}

// The result file announces four files but has no file0002. Reading stops there, so file0003 is
// never delivered even though it exists.
TEST_F(LauncherTest, ResultFilesAreReadUpToTheFirstGap)
{
    std::ofstream(env("imgresult.ini")) << "[result]\nsave_num=4\ncode=12\nfile0000=/s/1.tif\nfile0001=/s/2.tif\n"
                                           "file0003=/s/4.tif\n";
    EXPECT_EQ(m_launcher->GetSaveCount(), 4);
    EXPECT_EQ(m_launcher->GetResultCode(), 12);
    char paths[4][260];
    // Fills every slot with a known byte, so that a slot the launcher did not write can be told
    // from one it did. Slot n starts at byte n * 260 of the block.
    std::memset(paths, 'x', sizeof paths);
    paths[2][0] = 'U';
    // Success is returned although only two of the four slots were filled, so neither this value
    // nor GetSaveCount() tells a caller how many paths are valid.
    EXPECT_EQ(m_launcher->GetResultFiles(&paths[0][0], 4), 1);
    EXPECT_STREQ(paths[0], "/s/1.tif");
    EXPECT_STREQ(paths[1], "/s/2.tif");
    EXPECT_EQ(paths[2][0], 'U') << "the slot after the gap is untouched";
    EXPECT_EQ(paths[3][0], 'x');
}

TEST_F(LauncherTest, ArgumentVectorsAndAFreshResultPerRun)
{
    // Each call adds one block to the argument file. Scan(2) passes /i and the local settings file
    // as separate arguments, while the unlisted kind 7 passes /i alone.
    EXPECT_EQ(m_launcher->Scan(2), 1);
    EXPECT_EQ(m_launcher->SelectScanner(), 1);
    EXPECT_EQ(m_launcher->ShowLocalSettings(), 1);
    EXPECT_EQ(m_launcher->ShowFtpSettings(), 1);
    EXPECT_EQ(m_launcher->Scan(7), 1);
    EXPECT_EQ(args(), "/i\n" + env("imglocalenv.ini").string() + "\n--\n/t\n--\n/d2\n" +
                          env("imglocalenv.ini").string() + "\n--\n/d3\n" + env("imgftpenv.ini").string() +
                          "\n--\n/i\n--\n");
    // This is the save_num the script wrote, read straight after the run, so the test relies on
    // Scan returning only once the program has finished.
    EXPECT_EQ(m_launcher->GetSaveCount(), 2);

    // A program that cannot be started: reported, and the previous scan's files are gone.
    ostcimgi::setScannerProgram((m_home / "missing").string());
    IScanLauncher* broken = nullptr;
    ASSERT_EQ(ostcimgi::CreateScanLauncher(IID_IScanLauncher, reinterpret_cast<void**>(&broken)), S_OK);
    EXPECT_EQ(broken->Scan(1), 0);
    // The runs above left save_num=2 behind. Zero here means the old result was removed even
    // though no program ran to replace it.
    EXPECT_EQ(broken->GetSaveCount(), 0);
    char path[260] = "untouched";
    broken->GetResultFiles(path, 1);
    EXPECT_STREQ(path, "untouched");
    // TearDown releases only m_launcher, so this second launcher has to be released here.
    broken->Release();
}

} // namespace
