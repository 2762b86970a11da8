// The output plug-in object with the real manager and a recording plug-in, and with a recording
// manager and a module that is no manager.
#include "viewcomp/frame/objects_p.h"

#include "companions/kvmanout/outplugin.h"
#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder from which the output manager is loaded; a test chooses the
// manager by copying a module there as kvmanout.so. The recording modules' lines are read back
// with recorded().
class OutputPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-out-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        m_record = m_dir / "record.txt";
        // Set before a module is loaded, so the path is in place by the time anything is recorded.
        setenv("OSTCIMGI_RECORD", m_record.c_str(), 1);
        ostcimgi::setOutputManagerFolder(m_dir.string());
    }
    void TearDown() override
    {
        ostcimgi::setOutputManagerFolder("");
        unsetenv("OSTCIMGI_RECORD");
        fs::remove_all(m_dir);
    }
    // The caller owns the returned reference and must release it; it is null if the creation
    // failed.
    IOutputPlugin* make()
    {
        IOutputPlugin* p = nullptr;
        EXPECT_EQ(ostcimgi::CreateOutputPlugin(IID_IOutputPlugin, reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
    std::string recorded() const
    {
        // A record file that was never written reads as an empty string.
        std::ifstream in(m_record);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path m_dir, m_record;
};

TEST_F(OutputPluginTest, RelaysThroughTheManagerToItsPlugins)
{
    fs::copy_file(KV_KVMANOUT_MODULE, m_dir / "kvmanout.so");
    fs::copy_file(KV_RECORDER_MODULE, m_dir / "qvoutrec.so");
    IOutputPlugin* out = make();
    ASSERT_NE(out, nullptr);
    // 1001 stands for having no connection; the same value is expected again after Close.
    EXPECT_EQ(out->GetLastError(), 1001) << "no connection yet";
    EXPECT_EQ(out->CallPlugin(1, OUT_CMD_OPEN, 0, nullptr), 0);

    // Preset to -1 so that the count of 1 can only come from Open.
    int32_t count = -1;
    ASSERT_EQ(out->Open(0, "Kelvara Pro Image", 0, &count), 1);
    EXPECT_EQ(count, 1);
    KVMAN_INFO info{};
    ASSERT_EQ(out->GetPluginInfo(1, &info), 1);
    EXPECT_EQ(info.plugin.info.kind, OUT_KIND_PRINT);
    EXPECT_STREQ(info.plugin.info.name, "recorder");
    EXPECT_EQ(out->GetPluginInfo(2, &info), 0) << "only one plug-in";

    OUT_OPENPARAM open{};
    // The plug-in returns its handle, 7, in the parameter block, and the later calls have to pass
    // it on.
    ASSERT_EQ(out->CallPlugin(1, OUT_CMD_OPEN, 0, &open), 1);
    ASSERT_EQ(open.handle, 7);
    char path[] = "/scan/page 1.tif";
    EXPECT_EQ(out->CallPlugin(1, OUT_CMD_ADDFILE, open.handle, path), 1);
    EXPECT_EQ(out->CallPlugin(1, OUT_CMD_EXECUTE, open.handle, nullptr), 0);
    EXPECT_EQ(out->Close(), 1);
    EXPECT_EQ(out->GetLastError(), 1001);
    // A count of 0 shows that this was the last reference, so the object kept none for itself.
    EXPECT_EQ(out->Release(), 0u);

    const std::string r = recorded();
    EXPECT_NE(r.find("plugin 60 7 /scan/page 1.tif\n"), std::string::npos) << r;
    EXPECT_NE(r.find("plugin 30 7 \n"), std::string::npos) << r;
}

TEST_F(OutputPluginTest, OneConnectionAndNoManagerWithoutItsEntry)
{
    fs::copy_file(KV_RECORDING_MANAGER_MODULE, m_dir / "kvmanout.so");
    IOutputPlugin* out = make();
    int32_t count = 0;
    ASSERT_EQ(out->Open(0, "caller", 1, &count), 1);
    EXPECT_EQ(count, 2);
    // A second Open on a live connection succeeds without reaching the manager: the record below
    // has a single "manager 10" line.
    EXPECT_EQ(out->Open(0, "caller", 1, &count), 1);
    EXPECT_EQ(out->GetLastError(), 0x20010005);
    EXPECT_EQ(out->Close(), 1);
    EXPECT_EQ(out->Close(), 1) << "no connection: the manager is not asked";
    out->Release();
    // Five calls reached the object between its creation and release, but only three lines are
    // recorded, as the repeated Open and the second Close stay inside it.
    EXPECT_EQ(recorded(), "manager 10 0 \nmanager 30 3 \nmanager 20 3 \n");

    // copy_file fails if the target exists, so the old module is removed before another takes its
    // name.
    fs::remove(m_dir / "kvmanout.so");
    // A genuine module under the manager's name, which loads but lacks the manager's entry.
    fs::copy_file(KV_RECORDER_MODULE, m_dir / "kvmanout.so");
    out = make();
    EXPECT_EQ(out->Open(0, "caller", 1, &count), 0);
    EXPECT_EQ(GetModuleHandleA("kvmanout.so"), 0u) << "the module without the entry is unloaded again";
    EXPECT_EQ(out->GetLastError(), 1001);
    out->Release();

    fs::remove(m_dir / "kvmanout.so");
    out = make();
    EXPECT_EQ(out->Open(0, "caller", 1, &count), 0) << "no manager at all";
    out->Release();
}

} // namespace
