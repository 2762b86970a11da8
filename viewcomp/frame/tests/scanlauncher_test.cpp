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
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string crudiniGet(const fs::path& file, const char* key)
{
    std::string out;
    kv::testing::runProgram({"crudini", "--get", file.string(), "env", key}, &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-scan-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        // The program records its arguments, one per line, then the result of a scan of two pages.
        m_program = m_home / "fake scanner";
        m_args = m_home / "args.txt";
        std::ofstream(m_program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << m_args.string()
                                 << "'; done\necho '--' >> '" << m_args.string() << "'\n"
                                 << "printf '[result]\\nsave_num=2\\ncode=0\\nfile0000=/s/a.tif\\nfile0001=/s/b.tif\\n' > '"
                                 << (ostcimgi::scanExchangeFolder() / "imgresult.ini").string() << "'\n";
        fs::permissions(m_program, fs::perms::owner_all);
        ostcimgi::setScannerProgram(m_program.string());
        ASSERT_EQ(ostcimgi::CreateScanLauncher(IID_IScanLauncher, reinterpret_cast<void**>(&m_launcher)), S_OK);
        ASSERT_TRUE(fs::is_directory(ostcimgi::scanExchangeFolder())) << "the launcher makes its folder";
    }
    void TearDown() override
    {
        m_launcher->Release();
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

TEST_F(LauncherTest, EnvironmentKeysAsAnotherReaderSeesThem)
{
    SCAN_ENV e{};
    std::strcpy(e.title, "Kelvara Pro Image");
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
    EXPECT_EQ(crudiniGet(scan, "title"), "Kelvara Pro Image");
    EXPECT_EQ(crudiniGet(scan, "folder"), "/work folder/スキャン");
    EXPECT_EQ(crudiniGet(scan, "keta"), "4");
    EXPECT_EQ(crudiniGet(scan, "extstring"), "tif");
    EXPECT_EQ(crudiniGet(scan, "id"), "20");
    for (const char* name : {"imgscanenv.ini", "imglocalenv.ini", "imgftpenv.ini"})
        EXPECT_EQ(crudiniGet(env(name), "result"), env("imgresult.ini").string())
            << name << ": the launcher's own result file, never the record's";
    EXPECT_EQ(kv::profile::keyNames(env("imglocalenv.ini"), "env"), std::vector<std::string>{"result"});

    SCAN_ENV back{};
    ASSERT_EQ(m_launcher->ReadEnv(1, &back), 1);
    EXPECT_STREQ(back.folder, "/work folder/スキャン");
    EXPECT_EQ(back.keta, 4);
    EXPECT_STREQ(back.result, env("imgresult.ini").c_str());

    m_launcher->SetPageApp(1, 1);
    m_launcher->SetStart(1, 801);
    EXPECT_EQ(crudiniGet(scan, "page_app"), "1");
    EXPECT_EQ(crudiniGet(scan, "start"), "801");

    // Kind 0 changes no file.
    const auto before = fs::last_write_time(scan);
    EXPECT_EQ(m_launcher->WriteEnv(0, &e), 1);
    m_launcher->SetFolder(0, "/x");
    EXPECT_EQ(fs::last_write_time(scan), before);
    EXPECT_FALSE(fs::exists(ostcimgi::scanExchangeFolder() / "x"));
}

TEST_F(LauncherTest, ResultFilesAreReadUpToTheFirstGap)
{
    std::ofstream(env("imgresult.ini")) << "[result]\nsave_num=4\ncode=12\nfile0000=/s/1.tif\nfile0001=/s/2.tif\n"
                                           "file0003=/s/4.tif\n";
    EXPECT_EQ(m_launcher->GetSaveCount(), 4);
    EXPECT_EQ(m_launcher->GetResultCode(), 12);
    char paths[4][260];
    std::memset(paths, 'x', sizeof paths);
    paths[2][0] = 'U';
    EXPECT_EQ(m_launcher->GetResultFiles(&paths[0][0], 4), 1);
    EXPECT_STREQ(paths[0], "/s/1.tif");
    EXPECT_STREQ(paths[1], "/s/2.tif");
    EXPECT_EQ(paths[2][0], 'U') << "the slot after the gap is untouched";
    EXPECT_EQ(paths[3][0], 'x');
}

TEST_F(LauncherTest, ArgumentVectorsAndAFreshResultPerRun)
{
    EXPECT_EQ(m_launcher->Scan(2), 1);
    EXPECT_EQ(m_launcher->SelectScanner(), 1);
    EXPECT_EQ(m_launcher->ShowLocalSettings(), 1);
    EXPECT_EQ(m_launcher->ShowFtpSettings(), 1);
    EXPECT_EQ(m_launcher->Scan(7), 1);
    EXPECT_EQ(args(), "/i\n" + env("imglocalenv.ini").string() + "\n--\n/t\n--\n/d2\n" +
                          env("imglocalenv.ini").string() + "\n--\n/d3\n" + env("imgftpenv.ini").string() +
                          "\n--\n/i\n--\n");
    EXPECT_EQ(m_launcher->GetSaveCount(), 2);

    // A program that cannot be started: reported, and the previous scan's files are gone.
    ostcimgi::setScannerProgram((m_home / "missing").string());
    IScanLauncher* broken = nullptr;
    ASSERT_EQ(ostcimgi::CreateScanLauncher(IID_IScanLauncher, reinterpret_cast<void**>(&broken)), S_OK);
    EXPECT_EQ(broken->Scan(1), 0);
    EXPECT_EQ(broken->GetSaveCount(), 0);
    char path[260] = "untouched";
    broken->GetResultFiles(path, 1);
    EXPECT_STREQ(path, "untouched");
    broken->Release();
}

} // namespace
