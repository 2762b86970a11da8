// The viewer settings as the registry holds them: defaults of an empty store, the range rules,
// the keys of each host mode, a save that stops at a failing value, and the password's own file.
#include "viewcomp/frame/settings.h"

#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace reg = kv::registry;
using namespace ostcimgi;

namespace {

// The two keys are written out here instead of being taken from settingsKeys, so a value written
// under them reaches loadSettings only if HOST_SCAN_VIEWER really reads these paths.
const std::string kScanViewerKey = "Software\\Ostrel\\Orlenta Veduriz\\V2.1L10\\Image";
const std::string kLaunchKey = "Software\\Ostrel\\Kelvara Pro\\V5.0L10\\Image";

// Each test gets a new home directory, since the tests count on starting from an empty store and
// leave their own values behind. The variable stays set after TearDown; the next SetUp overwrites
// it.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so the template must be a writable string, and the
        // name is usable only after the call.
        std::string templ = (fs::temp_directory_path() / "ostcimgi-set-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        setenv("KELVARA_HOME", m_home.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_home); }
    fs::path m_home;
};

// The text a settled temporary folder should have: no trailing slash, so "/tmp/" becomes "/tmp".
// The size check keeps the root itself, which would otherwise shrink to an empty string.
std::string tempText()
{
    std::string t = kv::paths::tempDir().string();
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    return t;
}

TEST_F(SettingsTest, EmptyStoreGivesTheDefaults)
{
    for (int32_t mode : {HOST_SCAN_VIEWER, HOST_IMAGE_PROGRAM}) {
        ViewerSettings s;
        // The image program is loaded through the settings library's store, the scan viewer
        // through the registry store. Both have to arrive at the same shared defaults.
        SettingsStore& store = mode == HOST_IMAGE_PROGRAM ? settingsLibraryStore() : registryStore();
        ASSERT_TRUE(loadSettings(s, mode, store, viewerKey())) << mode;
        const SCAN_OPTIONS& o = s.env.options;
        EXPECT_EQ(s.env.Show, 3);
        EXPECT_EQ(s.env.mixWidth, 190);
        EXPECT_EQ(s.env.ToolBar, 19);
        EXPECT_EQ(o.Close, 1);
        EXPECT_EQ(o.ScanDsp, 0);
        EXPECT_EQ(o.Mode, 1);
        EXPECT_EQ(o.White, 997);
        EXPECT_EQ(o.CompTIFF, 3);
        EXPECT_EQ(o.CompJPEG, 50);
        EXPECT_EQ(o.Keta, 3);
        EXPECT_EQ(o.FtpExtS, 2);
        EXPECT_EQ(o.FtpExtM, 201);
        EXPECT_EQ(o.ReadExt, 50);
        EXPECT_EQ(o.FolderExt, 50);
        EXPECT_EQ(std::string(o.TmpPath), tempText());
        // This default follows the directory the test is started from, so the expected value is
        // computed and not spelled out.
        EXPECT_EQ(fs::path(o.WriteFile), fs::current_path());
        EXPECT_EQ(s.launch.StopPoint, 2u) << mode;
        EXPECT_STREQ(s.launch.F_FileName, "無題");
        EXPECT_STREQ(s.launch.L_FileName, "無題");
        EXPECT_STREQ(s.launch.F_Folder, "/filer/１．受信箱/スキャナから");
        EXPECT_STREQ(s.launch.FtpLogin, "anonymous");
        EXPECT_STREQ(s.launch.FtpPort, "21");
        EXPECT_EQ(std::string(s.launch.L_Folder), tempText());
        // Zoom, the slide time and the mail record are checked for the image program alone.
        if (mode == HOST_IMAGE_PROGRAM) {
            EXPECT_EQ(s.Zoom, 25600);
            EXPECT_EQ(s.SlideTime, 2000);
            EXPECT_STREQ(s.TempFileName, "(ファイル名).tif");
            EXPECT_STREQ(s.mail.desc.extensions[0], "tif");
            EXPECT_EQ(s.mail.desc.formatId, 20);
            EXPECT_EQ(s.mail.options.digits, 3);
            EXPECT_EQ(s.ftp.desc.formatId, 0) << "only the mail record has defaults";
        }
    }
}

TEST_F(SettingsTest, StoredValuesOutsideTheirRangeLoadAsTheRuleSays)
{
    // The rows sit on both sides of each limit. White keeps 900 and 999, while 899 and 1000 both
    // load as 997: a value out of range is replaced by the default and not pulled to the nearest
    // limit, which would give 900 for 899.
    struct Case {
        const char* name;
        uint32_t stored;
        int32_t loaded;
        // A pointer to member lets one loop check a different field for each row.
        int32_t SCAN_OPTIONS::*field;
    } cases[] = {
        {"White", 899, 997, &SCAN_OPTIONS::White},     {"White", 1000, 997, &SCAN_OPTIONS::White},
        {"White", 900, 900, &SCAN_OPTIONS::White},     {"White", 999, 999, &SCAN_OPTIONS::White},
        {"CompJPEG", 60, 50, &SCAN_OPTIONS::CompJPEG}, {"CompJPEG", 75, 75, &SCAN_OPTIONS::CompJPEG},
        {"FtpExtM", 105, 201, &SCAN_OPTIONS::FtpExtM}, {"FtpExtM", 104, 104, &SCAN_OPTIONS::FtpExtM},
        {"FolderExt", 4, 50, &SCAN_OPTIONS::FolderExt}, {"Close", 7, 1, &SCAN_OPTIONS::Close},
        {"ScanDsp", 7, 0, &SCAN_OPTIONS::ScanDsp},     {"CompTIFF", 9, 3, &SCAN_OPTIONS::CompTIFF},
        {"CompBW", 9, 0, &SCAN_OPTIONS::CompBW},       {"Keta", 6, 3, &SCAN_OPTIONS::Keta},
    };
    // Rows share one registry key and earlier values stay in it, so White is still 999 when the
    // CompJPEG rows run. That does no harm because each row looks at its own field only.
    for (const Case& c : cases) {
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, kScanViewerKey, c.name, c.stored));
        ViewerSettings s;
        ASSERT_TRUE(loadSettings(s, HOST_SCAN_VIEWER, registryStore(), ""));
        EXPECT_EQ(s.env.options.*c.field, c.loaded) << c.name << " " << c.stored;
    }

    // For FtpLogin 15 characters load and 16 give "anonymous": a text that is too long is dropped
    // for the default, not cut to fit.
    struct TextCase {
        const char* key;
        const char* name;
        std::string stored;
        std::string loaded;
    } texts[] = {
        {kScanViewerKey.c_str(), "TmpPath", "/var/scan/tmp/", "/var/scan/tmp"},
        {kScanViewerKey.c_str(), "TmpPath", "", tempText()},
        {kLaunchKey.c_str(), "FtpLogin", std::string(16, 'u'), "anonymous"},
        {kLaunchKey.c_str(), "FtpLogin", std::string(15, 'u'), std::string(15, 'u')},
        {kLaunchKey.c_str(), "L_FileName", "", "無題"},
    };
    for (const TextCase& c : texts) {
        ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, c.key, c.name, c.stored));
        ViewerSettings s;
        ASSERT_TRUE(loadSettings(s, HOST_SCAN_VIEWER, registryStore(), ""));
        // The last branch takes every name that is neither TmpPath nor FtpLogin, so a row for
        // another field needs a branch of its own here.
        const std::string got = std::string(c.name) == "TmpPath"    ? s.env.options.TmpPath
                                : std::string(c.name) == "FtpLogin" ? s.launch.FtpLogin
                                                                    : s.launch.L_FileName;
        EXPECT_EQ(got, c.loaded) << c.name << " '" << c.stored << "'";
    }
    // The last TmpPath row stored an empty text and nothing in this test calls saveSettings, so
    // the folder found now was written by loadSettings. The "?" tells a missing value from an
    // empty one.
    EXPECT_EQ(reg::readString(reg::Hive::CurrentUser, kScanViewerKey, "TmpPath").value_or("?"), tempText())
        << "the settled temporary folder is written back at once";

    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, kLaunchKey, "StopPoint", 5));
    ViewerSettings s;
    ASSERT_TRUE(loadSettings(s, HOST_SCAN_VIEWER, registryStore(), ""));
    EXPECT_EQ(s.launch.StopPoint, 2u);
}

// The same CompJPEG 60 that the scan viewer turns into 50 is kept here. White 899 and Zoom 0 still
// fall back to their defaults, which shows that the exception covers the compression and not the
// range rules as a whole.
TEST_F(SettingsTest, ImageProgramKeepsAnyTemporaryCompression)
{
    const std::string K = viewerKey();
    // With an empty key the writes below would go to "\env" instead of the viewer's own place, so
    // the test stops first.
    ASSERT_FALSE(K.empty());
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, K + "\\env", "CompJPEG", 60));
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, K + "\\env", "White", 899));
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, K + "\\env", "Zoom", 0));
    ViewerSettings s;
    ASSERT_TRUE(loadSettings(s, HOST_IMAGE_PROGRAM, settingsLibraryStore(), K));
    EXPECT_EQ(s.env.options.CompJPEG, 60);
    EXPECT_EQ(s.env.options.White, 997);
    EXPECT_EQ(s.Zoom, 25600);
}

// This test has no fixture and so no home directory of its own; checks that read or write settings
// belong in SettingsTest.
TEST(SettingsKeys, PerHostMode)
{
    struct Case {
        int32_t mode;
        const char* env;
        const char* launch;
    } cases[] = {
        {HOST_IMAGE_PLUGIN, "Software\\Ostrel\\QvImage_Plugin\\env", "Software\\Ostrel\\Kelvara Pro\\V5.0L10\\Image"},
        {HOST_SCAN_PLUGIN, "Software\\Ostrel\\OlScan_Plugin\\V2.1L10\\Image", "Software\\Ostrel\\Kelvara Pro\\V5.0L10\\Image"},
        {HOST_SCAN_VIEWER, "Software\\Ostrel\\Orlenta Veduriz\\V2.1L10\\Image", "Software\\Ostrel\\Kelvara Pro\\V5.0L10\\Image"},
        {HOST_SCAN_PLUGIN_VIEW, "Software\\Ostrel\\DoRodu_Ruvidi\\V2.1L10\\Image", "Software\\Ostrel\\Kelvara Pro\\V5.0L10\\Image"},
        {HOST_IMAGE_PROGRAM, "K\\env", ""},
    };
    // The key passed in matters to the image program alone: "K" appears in none of the other
    // expected paths. Its launch key is empty because its launch records have the ten numbered
    // keys in entries.
    for (const Case& c : cases) {
        auto k = settingsKeys(c.mode, "K");
        ASSERT_TRUE(k.has_value()) << c.mode;
        EXPECT_EQ(k->env, c.env);
        EXPECT_EQ(k->launch, c.launch);
    }
    auto k = settingsKeys(HOST_IMAGE_PROGRAM, "K");
    // The array counts from 0 and the key names from 1, so entries[9] is launch10.
    EXPECT_EQ(k->entries[0], "K\\launch\\launch1");
    EXPECT_EQ(k->entries[9], "K\\launch\\launch10");
    EXPECT_EQ(k->params[0], "K\\param\\ftp");
    EXPECT_EQ(k->params[2], "K\\param\\mail");
    // An unknown mode gives an empty optional, so a caller must know its mode or test the result
    // before using it.
    EXPECT_FALSE(settingsKeys(0x10000003, "K").has_value());

    ViewerSettings s;
    // Entry numbers count from 1, and 0 also means the first entry. Number 10 is the last one; 11
    // gives a null pointer, which callers have to expect.
    EXPECT_EQ(launchEntry(s, 0), &s.entries[0]);
    EXPECT_EQ(launchEntry(s, 1), &s.entries[0]);
    EXPECT_EQ(launchEntry(s, 10), &s.entries[9]);
    EXPECT_EQ(launchEntry(s, 11), nullptr);
}

// Fails every write of one value name, passing the rest to the registry.
class FailingStore final : public SettingsStore {
public:
    explicit FailingStore(std::string failing) : m_failing(std::move(failing)) {}
    Read readDword(const std::string& k, const char* n, uint32_t& o) override { return registryStore().readDword(k, n, o); }
    Read readText(const std::string& k, const char* n, size_t f, std::string& o) override
    {
        return registryStore().readText(k, n, f, o);
    }
    bool writeDword(const std::string& k, const char* n, uint32_t v) override
    {
        // m_failing is a std::string, so the names are compared by content and not by address. The
        // && keeps the failing value from reaching the registry, whose old content therefore
        // stays.
        return n != m_failing && registryStore().writeDword(k, n, v);
    }
    bool writeText(const std::string& k, const char* n, std::string_view t) override
    {
        return n != m_failing && registryStore().writeText(k, n, t);
    }

private:
    std::string m_failing;
};

TEST_F(SettingsTest, SavingStopsAtTheFirstFailingValue)
{
    // White 950 is planted as a marker: the settings later hold 920, so finding 950 after the
    // failed save proves that White was not written.
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, kScanViewerKey, "White", 950));
    ViewerSettings s;
    ASSERT_TRUE(loadSettings(s, HOST_SCAN_VIEWER, registryStore(), ""));
    s.env.Show = 0;
    s.env.mixWidth = 0;
    s.env.options.Close = 0;
    s.env.options.White = 920;
    FailingStore store("CompGray");
    EXPECT_FALSE(saveSettings(s, HOST_SCAN_VIEWER, store, "", "/docs/a/page.tif"));
    // A missing value reads as 12345, which is none of the numbers expected below, so it cannot
    // pass for a stored one.
    auto dword = [](const char* name) { return reg::readDword(reg::Hive::CurrentUser, kScanViewerKey, name).value_or(12345); };
    EXPECT_EQ(dword("Show"), 3u) << "Show 0 is saved as 3";
    EXPECT_EQ(dword("mixWidth"), 170u) << "mixWidth 0 is saved as 170";
    EXPECT_EQ(dword("Close"), 0u) << "written before the failing value";
    EXPECT_EQ(dword("White"), 950u) << "behind the failing value: the old content";
    EXPECT_FALSE(reg::readString(reg::Hive::CurrentUser, kLaunchKey, "L_FileName").has_value())
        << "the launch record is not reached";

    // The same settings go through with the plain registry store, so the failure above came from
    // CompGray alone. ReadFile receives the folder of the document path without the file name.
    EXPECT_TRUE(saveSettings(s, HOST_SCAN_VIEWER, registryStore(), "", "/docs/a/page.tif"));
    EXPECT_EQ(dword("White"), 920u);
    EXPECT_EQ(reg::readString(reg::Hive::CurrentUser, kScanViewerKey, "ReadFile").value_or(""), "/docs/a");
}

TEST_F(SettingsTest, PasswordLivesInItsOwnFileOnly)
{
    ViewerSettings s;
    ASSERT_TRUE(loadSettings(s, HOST_SCAN_VIEWER, registryStore(), ""));
    // The first and last characters are control bytes, so the test also covers that the file keeps
    // bytes which are not printable text. The escape \x11 ends before the p, which is no hex
    // digit.
    std::strcpy(s.launch.FtpPasswrd, "\x11pw\x7f");
    ASSERT_TRUE(saveSettings(s, HOST_SCAN_VIEWER, registryStore(), "", nullptr));
    EXPECT_FALSE(reg::readValue(reg::Hive::CurrentUser, kLaunchKey, "FtpPasswrd").has_value());
    for (const auto& v : reg::values(reg::Hive::CurrentUser, kLaunchKey).value())
        // The whole secret: a folder value may hold "pw" in a temporary folder's random name.
        EXPECT_EQ(std::string(v.value.data.begin(), v.value.data.end()).find("\x11pw\x7f"), std::string::npos) << v.name;

    struct stat st {};
    const std::string file = secretFilePath(kLaunchKey, "FtpPasswrd");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions to compare: the file for its
    // owner alone, and its directory likewise.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ViewerSettings back;
    ASSERT_TRUE(loadSettings(back, HOST_SCAN_VIEWER, registryStore(), ""));
    EXPECT_STREQ(back.launch.FtpPasswrd, "\x11pw\x7f") << "kept in the record's own form";
}

// Saving writes ten separate launch records; loading puts one current record together from two of
// them. The test gives the FTP part and the local part different sources to show that they are
// chosen independently.
TEST_F(SettingsTest, ImageProgramRoundTripAndCurrentLaunchRecord)
{
    const std::string K = viewerKey();
    ViewerSettings s;
    ASSERT_TRUE(loadSettings(s, HOST_IMAGE_PROGRAM, settingsLibraryStore(), K));
    // Index 2 is entry 3 and index 0 is entry 1, matching the two choices set in numinfo below.
    std::strcpy(s.entries[2].F_FileName, "ftp-three");
    std::strcpy(s.entries[0].L_FileName, "local-one");
    s.entries[2].F_Keta = 5;
    s.numinfo[0] = 3;  // FTP entry 3
    s.numinfo[1] = 0;  // local: 0 chooses entry 1
    s.StopPoint = 4;
    s.ftp.desc.compression[15] = 40;
    ASSERT_TRUE(saveSettings(s, HOST_IMAGE_PROGRAM, settingsLibraryStore(), K, nullptr));
    // Each compression code is stored under its index as the value name, so compression[15] is
    // found as "15".
    EXPECT_EQ(reg::readDword(reg::Hive::CurrentUser, K + "\\param\\ftp", "15").value_or(0), 40u);
    EXPECT_EQ(reg::readString(reg::Hive::CurrentUser, K + "\\launch\\launch3", "F_FileName").value_or(""), "ftp-three");
    // StopPoint belongs to the settings as a whole. The numbered records do not store it, although
    // the current launch record shows it after loading.
    EXPECT_FALSE(reg::readValue(reg::Hive::CurrentUser, K + "\\launch\\launch3", "StopPoint").has_value());

    ViewerSettings back;
    ASSERT_TRUE(loadSettings(back, HOST_IMAGE_PROGRAM, settingsLibraryStore(), K));
    // The F_ fields come from entry 3 (numinfo[0] is 3), the L_ fields from entry 1 (numinfo[1] is
    // 0), and StopPoint from the common value 4.
    EXPECT_EQ(back.launch.StopPoint, 4u);
    EXPECT_STREQ(back.launch.F_FileName, "ftp-three");
    EXPECT_EQ(back.launch.F_Keta, 5u);
    EXPECT_STREQ(back.launch.L_FileName, "local-one");
    EXPECT_EQ(back.ftp.desc.compression[15], 40);

    // The FTP choice is stored as "numinfo" under param\ftp. Number 11 lies past the last entry,
    // so no F_ field is copied and the name stays empty instead of becoming the default title.
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, K + "\\param\\ftp", "numinfo", 11));
    ViewerSettings none;
    ASSERT_TRUE(loadSettings(none, HOST_IMAGE_PROGRAM, settingsLibraryStore(), K));
    EXPECT_STREQ(none.launch.F_FileName, "") << "entry 11 does not exist: that part keeps its initial contents";
}

} // namespace
