// The shared host list: reading and rewriting lines as the two FTP programs share them, the
// password scramble, the derived values, and writers in two processes.
#include "ftp/shellfolder/hostlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hostlist_test {

namespace fs = std::filesystem;

namespace {

// Each test gets its own KELVARA_HOME: the host list has a fixed name in the config folder.
class HostListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvraftp-hostlist-XXXXXX";
        m_home = mkdtemp(tmpl);
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        // The scrambled field itself is under test: no secret store may take the passwords.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", m_home.c_str(), 1);
        char p[260];
        GetHostListPath(p);
        m_file = p;
    }
    void TearDown() override { fs::remove_all(m_home); }

    void writeFile(const std::string& bytes)
    {
        fs::create_directories(m_file.parent_path());
        std::ofstream(m_file, std::ios::binary) << bytes;
    }
    std::string readFile() const
    {
        std::ifstream in(m_file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path m_home;
    fs::path m_file;
};

FtpHostEntry entry(const char* address, const char* folder, const char* user, const char* password,
                   const char* diff = "23")
{
    FtpHostEntry e{};
    std::strcpy(e.address, address);
    std::strcpy(e.initialFolder, folder);
    std::strcpy(e.user, user);
    std::strcpy(e.password, password);
    std::strcpy(e.port, "21");
    std::strcpy(e.firstFlag, "0");
    std::strcpy(e.secondFlag, "N");
    std::strcpy(e.anonymous, "0");
    std::strcpy(e.timeDifference, diff);
    return e;
}

TEST_F(HostListTest, CountsAndRewritesEveryLine)
{
    writeFile("a,h1,/,u,,21,0,,,N,0,23\r\nb,h2,/,u,,21,0,,,N,0,23\nc,h3,/,u,,21,0,,,N,0,23");
    EXPECT_EQ(CountHosts(), 3);
    char name[260] = "untouched";
    GetHostNameAt(2, name);
    EXPECT_STREQ(name, "c");
    GetHostNameAt(3, name);
    EXPECT_STREQ(name, "c"); // past the end: left alone
    FtpHostEntry e = entry("h2x", "/www", "bob", "pw");
    ASSERT_EQ(WriteHostEntry("b", &e), 1);
    std::string body = readFile();
    EXPECT_EQ(body.substr(0, 26), "a,h1,/,u,,21,0,,,N,0,23\r\nb");
    EXPECT_EQ(body.substr(body.size() - 25), "c,h3,/,u,,21,0,,,N,0,23\r\n");
    EXPECT_EQ(CountHosts(), 3);
    struct stat st{};
    ASSERT_EQ(stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostListTest, ReadsFieldsAsStored)
{
    // Blanks after commas are skipped except in the password field; the name keeps its blank.
    writeFile("site ,  host.example, /www/html,  user,,2121, 0, /dl, web.example, N, 1, 24\r\n"
              "Site,other,/,x,,,,,,,,\r\n");
    FtpHostEntry e{};
    ASSERT_EQ(ReadHostEntry("site ", &e), 1);
    EXPECT_STREQ(e.address, "host.example");
    EXPECT_STREQ(e.initialFolder, "/www/html");
    EXPECT_STREQ(e.user, "user");
    EXPECT_STREQ(e.port, "2121");
    EXPECT_STREQ(e.downloadFolder, "/dl");
    EXPECT_STREQ(e.anonymous, "1");
    EXPECT_STREQ(e.timeDifference, "24");
    FtpHostEntry none{};
    std::strcpy(none.address, "kept");
    ASSERT_EQ(ReadHostEntry("SITE ", &none), 1); // byte for byte: no match, left alone
    EXPECT_STREQ(none.address, "kept");
    // Writing the other spelling adds a line.
    FtpHostEntry f = entry("h", "/", "u", "p");
    ASSERT_EQ(WriteHostEntry("SITE ", &f), 1);
    EXPECT_EQ(CountHosts(), 3);
}

TEST_F(HostListTest, FieldsThatFitAreReadBackWhole)
{
    // Texts whose last byte is a CP932 lead byte when read as CP932 (UTF-8 "バ" ends in 0x90).
    const char* names[] = {"社内サーバ", "ab\x90", "x"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        FtpHostEntry e = entry("h", "/資料/バ", "ユーザーバ", "p");
        ASSERT_EQ(WriteHostEntry(name, &e), 1);
        FtpHostEntry back{};
        ASSERT_EQ(ReadHostEntry(name, &back), 1);
        EXPECT_STREQ(back.initialFolder, "/資料/バ");
        EXPECT_STREQ(back.user, "ユーザーバ");
    }
    char name[260] = {};
    for (uint16_t i = 0; i < 3; ++i) {
        ASSERT_EQ(GetHostNameAt(i, name), 1);
        EXPECT_STREQ(name, names[i]);
    }
}

TEST_F(HostListTest, PasswordsRoundTripWithoutSeparators)
{
    // Every byte a password may hold scrambles to no separator and back.
    std::string all;
    for (int b = 0x20; b <= 0xFF; ++b)
        if (b != 0x7F)
            all += static_cast<char>(b);
    std::string scrambledAll = kvraftp::scramblePassword(all);
    EXPECT_EQ(scrambledAll.find_first_of(std::string(", \r\n\0", 5)), std::string::npos);
    EXPECT_EQ(kvraftp::unscramblePassword(scrambledAll), all);
    // Nor to the first byte of the secret store's mark, so no password reads as the mark; the mark
    // itself is a field the line can carry.
    EXPECT_EQ(scrambledAll.find(kvraftp::kPasswordInStore.front()), std::string::npos);
    EXPECT_EQ(std::string(kvraftp::kPasswordInStore).find_first_of(std::string(",\r\n\0", 4)), std::string::npos);
    // Through the file: blanks at the start, commas, ASCII and CP932 text.
    const std::string passwords[] = {"secret", "  lead and trail  ", ",,,", all.substr(0, 95),
                                     "\x83\x70\x83\x58 \xB1\xB2"};
    for (const auto& pw : passwords) {
        FtpHostEntry e = entry("h", "/", "u", pw.c_str());
        ASSERT_EQ(WriteHostEntry("pw", &e), 1) << pw;
        FtpHostEntry back{};
        ASSERT_EQ(ReadHostEntry("pw", &back), 1);
        EXPECT_EQ(std::string(back.password), pw);
    }
    EXPECT_EQ(readFile().find("secret"), std::string::npos);
    FtpHostEntry bad = entry("h", "/", "u", "tab\there");
    EXPECT_EQ(WriteHostEntry("bad", &bad), 0);
    FtpHostEntry comma = entry("h,x", "/", "u", "p");
    EXPECT_EQ(WriteHostEntry("bad", &comma), 0);
}

TEST_F(HostListTest, TimeDifferenceAndTopFolder)
{
    const struct {
        const char* field;
        int hours;
    } cases[] = {{"24", 1}, {"0", -23}, {"23", 0}, {"47", 0}, {"46", 23}, {"", -23}, {"x", -23}, {"5x", -18}};
    for (const auto& c : cases) {
        FtpHostEntry e = entry("h", "/", "u", "p", c.field);
        ASSERT_EQ(WriteHostEntry("t", &e), 1);
        EXPECT_EQ(GetHostTimeDifference("t"), c.hours) << c.field;
    }
    EXPECT_EQ(GetHostTimeDifference("absent"), -23);
    const struct {
        const char* path;
        const char* top;
    } tops[] = {{"/", "/"}, {"/abc", "/abc"}, {"/abc/def", "/abc"}, {"/www/html/x", "/www"}};
    for (const auto& t : tops) {
        char out[260];
        GetSiteTopFolder(t.path, out);
        EXPECT_STREQ(out, t.top) << t.path;
    }
    char out[4];
    EXPECT_EQ(CopyTextOrBlank("", out, sizeof out), 2);
    EXPECT_STREQ(out, " ");
    EXPECT_EQ(CopyTextOrBlank("abcdef", out, sizeof out), 4);
    EXPECT_STREQ(out, "abc");
}

TEST_F(HostListTest, DeletingAndOddLines)
{
    std::string longLine = "long," + std::string(3000, 'x') + ",/,u,,21,0,,,N,0,23";
    writeFile("a,h,/,u,,21,0,,,N,0,23\r\nno comma here\r\n" + longLine + "\r\na,h2,/,u,,21,0,,,N,0,23\r\n");
    const std::string before = readFile();
    EXPECT_EQ(DeleteHostEntry("zzz"), 0);
    EXPECT_EQ(readFile(), before);
    FtpHostEntry e{};
    ASSERT_EQ(ReadHostEntry("long", &e), 1);
    EXPECT_EQ(std::strlen(e.address), 259u);
    ASSERT_EQ(ReadHostEntry("a", &e), 1);
    EXPECT_STREQ(e.address, "h"); // reading takes the first
    ASSERT_EQ(DeleteHostEntry("a"), 1); // deleting takes the last
    EXPECT_EQ(readFile(), "a,h,/,u,,21,0,,,N,0,23\r\nno comma here\r\n" + longLine + "\r\n");
}

TEST_F(HostListTest, TwoProcessesWritingKeepBoth)
{
    constexpr int kHosts = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    const char* prefix = child == 0 ? "child" : "parent";
    bool ok = true;
    for (int i = 0; i < kHosts; ++i) {
        FtpHostEntry e = entry("h", "/", "u", "p");
        ok = ok && WriteHostEntry((prefix + std::to_string(i)).c_str(), &e) == 1;
    }
    if (child == 0)
        _exit(ok ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(CountHosts(), 2 * kHosts);
}

} // namespace

// The list's texts are CP932, written by the folder's dialog and the client alike; a field an
// older writer left in UTF-8 still reads as it is, and a text without a CP932 form is kept.
TEST(HostListTextTest, StoredAndReadForms)
{
    struct Case {
        const char* text;   // as typed (UTF-8)
        const char* stored; // as the file holds it
        bool exact;
    };
    const Case cases[] = {
        {"ftp.example.com", "ftp.example.com", true},
        {"社内サーバ", "\x8e\xd0\x93\xe0\x83\x54\x81\x5b\x83\x6f", true},
        {"ﾀﾞｳﾝ", "\xc0\xde\xb3\xdd", true}, // half-width kana: one byte each, never valid UTF-8
        {"/共有/～", "/\x8b\xa4\x97\x4c/\x81\x60", true},
        {"", "", true},
        {"host\xf0\x9f\x98\x80", "host\xf0\x9f\x98\x80", false}, // no CP932 form: kept as UTF-8
    };
    for (const auto& c : cases) {
        bool exact = !c.exact;
        EXPECT_EQ(kvraftp::hostListStored(c.text, &exact), c.stored) << c.text;
        EXPECT_EQ(exact, c.exact) << c.text;
        EXPECT_EQ(kvraftp::hostListText(c.stored), c.text) << c.text;
    }
    // A UTF-8 field another writer left reads as it is; bytes that are neither come back unchanged.
    EXPECT_EQ(kvraftp::hostListText("社内サーバ"), "社内サーバ");
    EXPECT_EQ(kvraftp::hostListText("ab\x81"), "ab\x81");
}

namespace {

// Mutated lines: every line reads without overrun, every record text stays terminated within its
// field, and a line rebuilt from what was read reads back to the same record.
TEST(HostLineTest, MutatedLinesReadSafely)
{
    const std::string seeds[] = {
        "site,host.example,/www/html,user,\x41\x42,2121,0,/dl,web.example,N,1,24",
        "a,,,,,,,,,,,", "no comma", ",,,,,,,,,,,,,,,,,,", "x," + std::string(2000, 'y'),
        "kept,host.example,/,user," + std::string(kvraftp::kPasswordInStore) + ",21,0,,,N,0,23",
    };
    unsigned seed = 52;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const auto& base : seeds) {
        for (int round = 0; round < 400; ++round) {
            std::string line = base;
            for (int k = 0; k < 3 && !line.empty(); ++k) {
                std::size_t at = next() % line.size();
                if (next() % 2)
                    line[at] = static_cast<char>(next() >> 16);
                else
                    line.erase(at, 1);
            }
            FtpHostEntry e{};
            std::string name;
            if (!kvraftp::parseHostLine(line, name, e))
                continue;
            ASSERT_LT(strnlen(e.address, sizeof e.address), sizeof e.address);
            ASSERT_LT(strnlen(e.password, sizeof e.password), sizeof e.password);
            ASSERT_LT(strnlen(e.timeDifference, sizeof e.timeDifference), sizeof e.timeDifference);
            std::string rebuilt;
            if (!kvraftp::buildHostLine(name, e, rebuilt))
                continue;
            FtpHostEntry again{};
            std::string name2;
            ASSERT_TRUE(kvraftp::parseHostLine(rebuilt, name2, again));
            EXPECT_EQ(name2, name);
            EXPECT_EQ(std::memcmp(&again, &e, sizeof e), 0) << line;
        }
    }
}

} // namespace

}  // namespace hostlist_test
