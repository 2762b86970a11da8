/*
 * Exercises INI reading and writing through two sets of calls: the kv::profile functions and the
 * Windows-named ones such as GetPrivateProfileStringA. Tests work in a temporary folder of their
 * own and compare returned values, error codes or the exact bytes left on disk. The helper
 * writeFile replaces a file by rename and so plays the part of another program; alternating it
 * with profile calls shows whether cached content goes stale or overwrites foreign changes. The
 * later tests cover two processes writing at once, links and modes, path spellings, and
 * WriteScope, which holds edits back until it ends.
 */
#include "platform/profile/profile.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace profile_test {

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Owns one scratch folder: made in the constructor and removed with all its content in the
// destructor, so a test that ends early on a failed assertion still leaves nothing behind.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string; afterwards tmpl holds the real folder name.
        std::string tmpl = (fs::temp_directory_path() / "kv-profile-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir()
    {
        // The error_code overloads keep the destructor from throwing, which would end the whole
        // test program.
        std::error_code ec;
        // Entries cannot be removed from a folder its owner may not write to, so the rights on the
        // top folder are added back before the removal.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// Binary mode hands back the bytes unchanged, so line ends and NULs take part in comparisons. A
// file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The target's folder must exist: otherwise the stream quietly writes nothing and the rename
// throws. If p is a symbolic link, the link itself is replaced and not the file it points to.
void writeFile(const fs::path& p, const std::string& bytes)
{
    // Replaced through a rename, as another program would, so the cache sees a new file.
    const fs::path tmp = p.string() + ".new";
    {
        // The inner block closes the stream, so all bytes have left its buffer before the rename
        // makes them visible under the real name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    fs::rename(tmp, p);
}

// Replaces each occurrence from left to right. The from text must not be empty, since an empty
// string is found at every position.
std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    // Stepping by to.size() skips the text just inserted. When "\n" becomes "\r\n", the search
    // goes on after the new "\n" and does not find it again forever.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// gtest builds a new fixture object for each test, so each one starts with an empty folder.
class Profile : public ::testing::Test {
protected:
    // TearDown runs before the dir member is destroyed, so edits still held back are written while
    // their folder exists. The result is dropped: a write that fails here does not fail the test.
    void TearDown() override { (void)kv::profile::flush(); }
    TempDir dir;
};

// The s suffix makes this a std::string of full length, so the NUL inside the Nul line survives;
// as a plain C string the text would end there. The pairs Dup and dup, and [CARDCOMMON] and
// [cardcommon], differ only in case, so each second one is a duplicate.
const std::string kFixture = "top=ignored\n"
                             "; settings of the card program\n"
                             "[CARDCOMMON]\n"
                             "SavePath=/home/u/scan\n"
                             "  Padded  =   x y   \n"
                             "Quoted=\"  q  \"\n"
                             "Single='s'\n"
                             "Unmatched='abc\"\n"
                             "Empty=\n"
                             ";Commented=1\n"
                             "Dup=first\n"
                             "dup=second\n"
                             "ＷＩＤＥ=full-width name\n"
                             "Nul=ab\0cd\n"
                             "\n"
                             "[  Spaced  ]\n"
                             "k=spaced section\n"
                             "[cardcommon]\n"
                             "Later=in the duplicate section\n"s;

// Each row is asked through readString and through GetPrivateProfileStringA, and both must give
// the same text. The table runs over an LF and a CRLF copy of the fixture, where a '\r' left at
// the end of a value would show as a mismatch.
TEST_F(Profile, ReadsValuesAsWindowsDoes)
{
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* def;
        std::string expected;
    } cases[] = {
        {"exact names", "CARDCOMMON", "SavePath", "", "/home/u/scan"},
        {"names ignore case", "cardCommon", "SAVEPATH", "", "/home/u/scan"},
        {"blanks around name and value dropped", "CARDCOMMON", "padded", "", "x y"},
        {"double quotes dropped, inner blanks kept", "CARDCOMMON", "Quoted", "", "  q  "},
        {"single quotes dropped", "CARDCOMMON", "Single", "", "s"},
        {"unmatched quotes kept", "CARDCOMMON", "Unmatched", "", "'abc\""},
        {"an empty value is not missing", "CARDCOMMON", "Empty", "def", ""},
        {"missing key gives the default", "CARDCOMMON", "Nope", "def", "def"},
        {"default loses trailing blanks", "CARDCOMMON", "Nope", " d  ", " d"},
        {"missing section gives the default", "NOSECTION", "SavePath", "def", "def"},
        {"a comment is not a key", "CARDCOMMON", ";Commented", "def", "def"},
        {"the first duplicate key wins", "CARDCOMMON", "DUP", "", "first"},
        {"full-width letters ignore case", "CARDCOMMON", "ｗｉｄｅ", "", "full-width name"},
        {"cut at a NUL", "CARDCOMMON", "Nul", "", "ab"},
        {"header blanks dropped", "spaced", "K", "", "spaced section"},
        {"the first duplicate section wins", "CARDCOMMON", "Later", "def", "def"},
        {"lines before any section belong to none", "", "top", "def", "def"},
    };
    // The same answers for files with Windows line ends.
    for (const char* eol : {"\n", "\r\n"}) {
        // Two file names keep the second round from being answered with content of the first.
        const fs::path file = dir / (std::string(eol) == "\n" ? "lf.ini" : "crlf.ini");
        writeFile(file, replaceAll(kFixture, "\n", eol));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (std::string(eol) == "\n" ? " (LF)" : " (CRLF)"));
            EXPECT_EQ(kv::profile::readString(file, c.section, c.key, c.def), c.expected);
            char buf[256];
            // The returned count leaves out the closing NUL, so buf and n together are the value
            // itself, also when it is empty.
            const DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, sizeof buf,
                                                     file.c_str());
            EXPECT_EQ(std::string(buf, n), c.expected);
        }
    }
    // Without a file there is only the default.
    EXPECT_EQ(kv::profile::readString(dir / "missing.ini", "A", "b", "def"), "def");
    // find reports the absence itself, where readString can only hand back the default.
    EXPECT_FALSE(kv::profile::find(dir / "missing.ini", "A", "b"));
}

// Pins the number rules: a sign is accepted, digits count up to the first other character, and
// values out of range stop at the limits. So "0x10" ends at the x and gives 0, "1 2" gives 1, and
// 99999999999 gives INT_MAX. A key that is present without a number gives 0; only a missing key
// gives the default, -100.
TEST_F(Profile, ReadsIntegers)
{
    struct Case {
        const char* value; // nullptr: key missing
        int expected;
    } cases[] = {
        {"12", 12},          {"-7", -7},      {"+5", 5},          {"  42abc", 42},
        {"abc", 0},          {"", 0},         {"-", 0},           {"\"15\"", 15},
        {"0x10", 0},         {"1 2", 1},      {nullptr, -100},    {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    const fs::path file = dir / "int.ini";
    std::string content = "[N]\n";
    // Keys are numbered by row. The nullptr row is number 10 and writes no line, so k10 is missing
    // from the file while its neighbours are there.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].value)
            content += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
    }
    writeFile(file, content);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].value ? cases[i].value : "(missing)");
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(kv::profile::readInt(file, "N", key, -100), cases[i].expected);
        // Section "n" against "[N]" in the file also checks the lookup without case. INT() turns
        // the result back into a signed number, so that -7 and -100 compare as written.
        EXPECT_EQ(INT(GetPrivateProfileIntA("n", key.c_str(), -100, file.c_str())), cases[i].expected);
    }
}

// Callers read into 256-byte buffers: at most 255 bytes of CP932, never half a character.
TEST_F(Profile, CutsToTheCallersBuffer)
{
    // The two limits count different units: cut255 counts CP932 bytes, bufferBytes counts UTF-8
    // bytes. The kanji takes 2 bytes in CP932 and 3 in UTF-8, so 253 letters and the kanji are 255
    // bytes for readString but 256 for the buffer, which has room for 255 and a NUL.
    struct Case {
        const char* name;
        std::string value;
        std::string cut255;      // readString with a limit of 255 CP932 bytes
        std::size_t bufferBytes; // what a 256-byte UTF-8 buffer receives
    } cases[] = {
        {"ascii beyond the limit", std::string(300, 'a'), std::string(255, 'a'), 255},
        {"ascii exactly at the limit", std::string(255, 'a'), std::string(255, 'a'), 255},
        {"kanji straddling byte 255", std::string(254, 'a') + "漢", std::string(254, 'a'), 254},
        {"kanji ending at byte 255", std::string(253, 'a') + "漢", std::string(253, 'a') + "漢",
         253}, // 256 bytes as UTF-8: the buffer takes the ascii part only
        {"half-width katakana count one byte each", [] {
             // 300 characters of one CP932 byte each are cut to 255 characters. Those still take
             // 765 bytes as UTF-8, so the buffer call stops much earlier, after 85 of them.
             std::string s;
             for (int i = 0; i < 300; ++i)
                 s += "ｱ";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 255; ++i)
                 s += "ｱ";
             return s;
         }(),
         255}, // 85 characters of three UTF-8 bytes
    };
    const fs::path file = dir / "cut.ini";
    std::string content = "[S]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        content += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
    writeFile(file, content);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string key = "k" + std::to_string(i);
        const std::string cut = kv::profile::readString(file, "S", key, "", 255);
        EXPECT_EQ(cut, c.cut255);
        // A result that cannot be measured as CP932 counts as 9999 and so fails the check instead
        // of slipping through.
        EXPECT_LE(kv::text::cp932Length(cut).value_or(9999), 255u);

        // Eight bytes more than the size passed to the call, all filled with X, so a write beyond
        // the stated 256 bytes can be seen.
        char buf[256 + 8];
        std::memset(buf, 'X', sizeof buf);
        const DWORD n = GetPrivateProfileStringA("S", key.c_str(), "", buf, 256, file.c_str());
        EXPECT_EQ(n, c.bufferBytes);
        EXPECT_EQ(buf[n], '\0');
        // The buffer must hold a prefix of what readString returned, n UTF-8 bytes long; the two
        // may differ in length but not in content.
        EXPECT_EQ(std::string(buf, n), c.cut255.substr(0, n));
        EXPECT_TRUE(kv::text::isValidUtf8(std::string_view(buf, n)));
        EXPECT_EQ(buf[256], 'X'); // nothing written past the buffer
    }
}

// Files written by the Windows programs are CP932; they are read as such and written back as
// UTF-8 without losing their other lines.
TEST_F(Profile, ReadsCp932FilesAndWritesThemBackAsUtf8)
{
    // The characters ～ and － are ones that CP932 and plain Shift_JIS tables map differently, so a
    // conversion with the wrong table would fail the comparisons below.
    const std::string utf8 = "; 名刺の設定\n[名刺]\n名前=山田 ﾀﾛｳ～\n区切り=－\n";
    const auto bytes = kv::text::toCp932(utf8);
    ASSERT_TRUE(bytes);
    // If these bytes were valid UTF-8 too, the file could be taken for UTF-8 and the test would
    // say nothing about CP932.
    ASSERT_FALSE(kv::text::isValidUtf8(*bytes));
    const fs::path file = dir / "old.ini";
    writeFile(file, *bytes);

    EXPECT_EQ(kv::profile::readString(file, "名刺", "名前"), "山田 ﾀﾛｳ～");
    EXPECT_EQ(kv::profile::readString(file, "名刺", "区切り"), "－");
    // ﾀﾛｳ counts one byte a character in the limit: 山田 ﾀ = 2+2+1+1.
    EXPECT_EQ(kv::profile::readString(file, "名刺", "名前", "", 6), "山田 ﾀ");

    // One write converts the whole file, the comment line included, and the new key lands after
    // the last line of its section. The half-width voiced mark in the new value stays a character
    // of its own.
    ASSERT_TRUE(kv::profile::writeString(file, "名刺", "読み", "ﾔﾏﾀﾞ"));
    EXPECT_EQ(readFile(file), "; 名刺の設定\n[名刺]\n名前=山田 ﾀﾛｳ～\n区切り=－\n読み=ﾔﾏﾀﾞ\n");
}

// Each edit starts from a fresh copy of the same text and the whole file is compared, so a lost
// comment, blank line or line end fails the row. Deleting something that is not there counts as
// success and leaves the bytes alone.
TEST_F(Profile, WritesKeepEveryOtherLine)
{
    // The blank line before [B] is the telling part: a new key of [A] goes above it, deleting a
    // key leaves it, and deleting [A] takes it along. The comment before [A] stays in each case.
    const std::string initial = "; settings\n[A]\nk1=1\n\n[B]\nx=1\n";
    struct Case {
        const char* name;
        const char* section;
        const char* key;   // nullptr: delete the section
        const char* value; // nullptr: delete the key
        std::string expected;
    } cases[] = {
        {"replace a value, keeping the file's spelling", "a", "K1", "2",
         "; settings\n[A]\nk1=2\n\n[B]\nx=1\n"},
        {"add a key after the section's last line", "A", "k2", "v",
         "; settings\n[A]\nk1=1\nk2=v\n\n[B]\nx=1\n"},
        {"add a section at the end", "C", "y", "z", initial + "[C]\ny=z\n"},
        {"an empty value keeps the key", "A", "k1", "", "; settings\n[A]\nk1=\n\n[B]\nx=1\n"},
        {"delete a key", "A", "K1", nullptr, "; settings\n[A]\n\n[B]\nx=1\n"},
        {"delete a section", "a", nullptr, nullptr, "; settings\n[B]\nx=1\n"},
        {"delete a missing key", "A", "nope", nullptr, initial},
        {"delete a missing section", "Z", nullptr, nullptr, initial},
        {"a value with '=' and ';'", "B", "x", "a=b;c", "; settings\n[A]\nk1=1\n\n[B]\nx=a=b;c\n"},
    };
    for (const char* eol : {"\n", "\r\n"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (std::string(eol) == "\n" ? " (LF)" : " (CRLF)"));
            const fs::path file = dir / "w.ini";
            writeFile(file, replaceAll(initial, "\n", eol));
            EXPECT_EQ(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()), TRUE);
            // The expected text is converted as well, so a line added to a CRLF file has to end in
            // CRLF; a bare "\n" there would fail.
            EXPECT_EQ(readFile(file), replaceAll(c.expected, "\n", eol));
        }
    }
}

// Writing to a file that does not exist yet creates it, header first. Later calls use other upper
// and lower case for both names and must still reach the same key.
TEST_F(Profile, WriteThenReadAndDeleteRoundTrips)
{
    const fs::path file = dir / "new.ini";
    ASSERT_TRUE(kv::profile::writeString(file, "Direct", "Result", "-9"));
    EXPECT_EQ(readFile(file), "[Direct]\nResult=-9\n");
    EXPECT_EQ(kv::profile::readInt(file, "direct", "result", 0), -9);

    ASSERT_TRUE(kv::profile::writeString(file, "DIRECT", "RESULT", "3"));
    EXPECT_EQ(kv::profile::readInt(file, "Direct", "Result", 0), 3);

    ASSERT_TRUE(kv::profile::deleteKey(file, "Direct", "Result"));
    // The default -1 is neither of the values written before, so getting it back can only mean
    // that the key is gone.
    EXPECT_EQ(kv::profile::readInt(file, "Direct", "Result", -1), -1);

    // Deleting a key removes its duplicates too, so no older value surfaces.
    writeFile(file, "[S]\nk=1\nK=2\n");
    ASSERT_TRUE(kv::profile::deleteKey(file, "s", "k"));
    EXPECT_FALSE(kv::profile::find(file, "S", "k"));
    // Sections follow the same rule: [S] and [s] are one name, so both blocks go, while [T]
    // between them stays.
    writeFile(file, "[S]\nk=1\n[T]\n[s]\nk=2\n");
    ASSERT_TRUE(kv::profile::deleteSection(file, "S"));
    EXPECT_EQ(readFile(file), "[T]\n");
}

// Text that would change the structure of the file is refused before the file is touched. Written
// as it is, the value "a\n[Other]\nk=1" would add a section of its own, and the key ";k" would be
// read back as a comment.
TEST_F(Profile, RefusesWritesThatWouldCorruptTheFile)
{
    struct Case {
        const char* name;
        std::string section;
        std::string key;
        std::string value;
        int code;
    } cases[] = {
        {"line break in a value", "S", "k", "a\n[Other]\nk=1", kv::profile::kErrBadValue},
        {"carriage return in a value", "S", "k", "a\rb", kv::profile::kErrBadValue},
        {"NUL in a value", "S", "k", "a\0b"s, kv::profile::kErrBadValue},
        {"value that is not UTF-8", "S", "k", "\x96\xBC", kv::profile::kErrBadValue},
        {"']' in a section", "S]x", "k", "v", kv::profile::kErrBadName},
        {"line break in a section", "S\nx", "k", "v", kv::profile::kErrBadName},
        {"'=' in a key", "S", "k=x", "v", kv::profile::kErrBadName},
        {"key that reads as a header", "S", "[k", "v", kv::profile::kErrBadName},
        {"key that reads as a comment", "S", ";k", "v", kv::profile::kErrBadName},
        {"empty key", "S", " ", "v", kv::profile::kErrBadName},
    };
    const fs::path file = dir / "safe.ini";
    // Written once for all rows: no refused write may change it, so the next row finds it as it
    // was.
    writeFile(file, "[S]\nk=old\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kv::Status s = kv::profile::writeString(file, c.section, c.key, c.value);
        // This is an ASSERT because the error code read next has a meaning only after a failure.
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, c.code);
        EXPECT_EQ(readFile(file), "[S]\nk=old\n");
    }
}

// Goes through a missing folder, a folder in the file's place and content in neither encoding.
// System failures carry the errno value as their code, while the profile's own conditions have
// kErr codes.
TEST_F(Profile, ReportsWritesThatFail)
{
    // A missing folder.
    const fs::path inMissing = dir / "no" / "x.ini";
    kv::Status s = kv::profile::writeString(inMissing, "S", "k", "v");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, ENOENT);
    EXPECT_EQ(WritePrivateProfileStringA("S", "k", "v", inMissing.c_str()), FALSE);

    // A folder where the file should be.
    fs::create_directory(dir / "d.ini");
    s = kv::profile::writeString(dir / "d.ini", "S", "k", "v");
    ASSERT_FALSE(s);

    // A file that is neither UTF-8 nor CP932 is readable as far as it goes, never rewritten.
    const std::string garbage = "[S]\nk=v\nbad=\x85\x40\xFF\n";
    writeFile(dir / "bad.ini", garbage);
    EXPECT_EQ(kv::profile::readString(dir / "bad.ini", "S", "k"), "v");
    s = kv::profile::writeString(dir / "bad.ini", "S", "k", "w");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, kv::profile::kErrUnreadable);
    // Rewriting would mean converting bytes that cannot be decoded, and so losing them; hence the
    // file has to stay the same byte for byte.
    EXPECT_EQ(readFile(dir / "bad.ini"), garbage);
    // Without a file name there is nothing to flush, so the all-null call reports FALSE. With a
    // name it flushes that file and gives TRUE, as WriteScopeFlushesNestsAndRetries shows.
    EXPECT_EQ(WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr), FALSE);
}

// Listings treat duplicates as lookups do: names come in file order, in the spelling seen first.
// The later [ONE] block adds nothing, so the keys of "one" are a and B, without c.
TEST_F(Profile, EnumeratesSectionsAndKeys)
{
    const fs::path file = dir / "e.ini";
    writeFile(file, "[One]\na=1\nB=2\nA=3\n[two]\n[ONE]\nc=4\n");
    EXPECT_EQ(kv::profile::sectionNames(file), (std::vector<std::string>{"One", "two"}));
    EXPECT_EQ(kv::profile::keyNames(file, "one"), (std::vector<std::string>{"a", "B"}));

    struct Case {
        const char* name;
        const char* section; // nullptr: section names
        DWORD size;
        std::string expected; // with its NULs
        // Counts the names with their NULs but not the closing NUL: "One\0two\0" is 8 bytes, and
        // the buffer needs 9. If the list does not fit, the result is the size less 2, so 7 gives
        // 5 and 8 gives 6, although only "One" is stored.
        DWORD result;
    } cases[] = {
        {"sections", nullptr, 64, "One\0two\0\0"s, 8},
        {"keys", "ONE", 64, "a\0B\0\0"s, 4},
        {"no keys", "two", 64, "\0\0"s, 0},
        {"too small: cut at a whole name", nullptr, 7, "One\0\0"s, 5},
        {"room for the closing NUL only", nullptr, 8, "One\0\0"s, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        std::memset(buf, 'X', sizeof buf);
        const DWORD n = GetPrivateProfileStringA(c.section, nullptr, "", buf, c.size, file.c_str());
        EXPECT_EQ(n, c.result);
        // Compared by length, so that the NULs between and after the names count as well.
        EXPECT_EQ(std::string(buf, c.expected.size()), c.expected);
    }
    char buf[64];
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, file.c_str()), 8u);
}

// The cache must never hide a change another program made, nor lose its writes.
TEST_F(Profile, SeesChangesFromOtherProcesses)
{
    const fs::path file = dir / "kviwrt.ini";
    writeFile(file, "[Direct]\nResult=-9\n");
    // This read puts the content into the cache; the steps below then check that each kind of
    // change makes the cached copy give way.
    EXPECT_EQ(kv::profile::readInt(file, "Direct", "Result", 0), -9);

    writeFile(file, "[Direct]\nResult=4\n"); // replaced by rename
    EXPECT_EQ(kv::profile::readInt(file, "Direct", "Result", 0), 4);

    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc); // rewritten in place
        out << "[Direct]\nResult=12\n";
    }
    // A rewrite in place keeps the inode number, so the change has to be noticed by something
    // else. The new text is also one byte longer than the old one.
    EXPECT_EQ(kv::profile::readInt(file, "Direct", "Result", 0), 12);

    // A write of ours after another program's change keeps that change.
    writeFile(file, "[Direct]\nResult=5\nOutName=scan\n");
    ASSERT_TRUE(kv::profile::writeString(file, "Direct", "Result", "6"));
    EXPECT_EQ(readFile(file), "[Direct]\nResult=6\nOutName=scan\n");

    // A deleted file must give defaults again, not the last content that was cached.
    fs::remove(file);
    EXPECT_EQ(kv::profile::readInt(file, "Direct", "Result", -1), -1);
}

// A file read over and over (a folder index in a loop) is not checked on every lookup, but
// another program's change still shows within the check interval, at once after a flush, and a
// write of ours always starts from the file as it is.
TEST_F(Profile, SettledFilesStillSeeChangesFromOtherProcesses)
{
    const fs::path file = dir / "index.inf";
    // 200 lookups in a row settle the file, so the change that follows falls into the time when
    // checks are skipped. The helper expects Total=1, so the file must hold that value before each
    // call. A failed ASSERT leaves only the lambda; the rest of the test still runs.
    auto readMany = [&] {
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(kv::profile::readInt(file, "A.TIF", "Total", 0), 1);
    };
    writeFile(file, "[A.TIF]\nTotal=1\n");
    readMany();
    writeFile(file, "[A.TIF]\nTotal=2\nPage=7\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(60)); // past the check interval
    EXPECT_EQ(kv::profile::readInt(file, "A.TIF", "Total", 0), 2);

    writeFile(file, "[A.TIF]\nTotal=1\n");
    (void)kv::profile::flush(file);
    readMany();
    writeFile(file, "[A.TIF]\nTotal=3\n");
    (void)kv::profile::flush(file);
    // There is no wait here, so the flush alone has to make this read look at the file again.
    EXPECT_EQ(kv::profile::readInt(file, "A.TIF", "Total", 0), 3);

    writeFile(file, "[A.TIF]\nTotal=1\n");
    (void)kv::profile::flush(file);
    readMany();
    // Neither a flush nor a wait follows, so the cached copy may still lack Time=99. The write
    // below has to start from the file itself, or it would erase that line.
    writeFile(file, "[A.TIF]\nTotal=1\nTime=99\n");
    ASSERT_TRUE(kv::profile::writeString(file, "B.TIF", "Total", "5"));
    EXPECT_EQ(readFile(file), "[A.TIF]\nTotal=1\nTime=99\n[B.TIF]\nTotal=5\n");
    EXPECT_EQ(kv::profile::readInt(file, "A.TIF", "Time", 0), 99);

    // Another file between lookups of the settled one, then the settled one again.
    const fs::path other = dir / "other.inf";
    writeFile(other, "[X]\nY=8\n");
    readMany();
    EXPECT_EQ(kv::profile::readInt(other, "X", "Y", 0), 8);
    fs::remove(other);
    // This file was looked up just once and is not settled, so its removal has to show without a
    // flush or a wait.
    EXPECT_EQ(kv::profile::readInt(other, "X", "Y", -1), -1);
    EXPECT_EQ(kv::profile::readInt(file, "B.TIF", "Total", 0), 5);
}

// Each child writes 40 sections of its own and 40 keys into the shared section COMMON. If one
// process wrote back a copy older than the other's last write, some of these would vanish and the
// counts at the end would fall short.
TEST_F(Profile, TwoProcessesWritingTheSameFileLoseNothing)
{
    const fs::path file = dir / "index.inf";
    constexpr int kPerProcess = 40;
    // Both children wait at a gate so that their writes interleave.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        // The child must not return from the test, since that would run the fixture's cleanup and
        // delete the folder the others still use. It therefore leaves through _exit.
        if (children[p] == 0) {
            ::close(gate[1]);
            // The read blocks until the last write end of the pipe is closed and then returns at
            // end of file. Each child closes its own copy first, or it would wait for itself.
            char byte;
            (void)!::read(gate[0], &byte, 1);
            // A gtest failure recorded in a child does not reach the parent, so the outcome
            // travels in the exit code. After the first failed write the && skips the rest.
            bool ok = true;
            for (int i = 0; i < kPerProcess; ++i) {
                const std::string section = "P" + std::to_string(p) + "_" + std::to_string(i);
                ok = ok && kv::profile::writeString(file, section, "Total", std::to_string(i));
                ok = ok && kv::profile::writeString(file, "COMMON", "k" + std::to_string(p) + "_" +
                                                                      std::to_string(i), "1");
            }
            ::_exit(ok ? 0 : 1);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]); // opens the gate
    // Both children must have ended before the counts below mean anything.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 40 sections from each child and the shared COMMON make 81.
    EXPECT_EQ(kv::profile::sectionNames(file).size(), 2u * kPerProcess + 1);
    EXPECT_EQ(kv::profile::keyNames(file, "COMMON").size(), 2u * kPerProcess);
    EXPECT_EQ(kv::profile::readInt(file, "P1_39", "Total", -1), 39);
}

// A write through a symbolic link has to reach its target: renaming a new file over link.ini would
// turn the link into a plain file and leave real.ini with the old value. The new file also has to
// take over the mode 0640.
TEST_F(Profile, ReplacementKeepsLinksModesAndNoTemporaryFiles)
{
    const fs::path real = dir / "real.ini";
    const fs::path link = dir / "link.ini";
    writeFile(real, "[S]\nk=1\n");
    fs::permissions(real, fs::perms(0640));
    fs::create_symlink(real, link);

    ASSERT_TRUE(kv::profile::writeString(link, "S", "k", "2"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(real), "[S]\nk=2\n");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
    EXPECT_EQ(kv::profile::readString(link, "S", "k"), "2");
    EXPECT_EQ(kv::profile::readString(real, "S", "k"), "2");

    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++entries;
    // These are real.ini and link.ini; a third entry would be a leftover of the write.
    EXPECT_EQ(entries, 2);
}

// A name without a folder belongs to the config folder below KELVARA_HOME. The test changes the
// variable between calls, so content cached for one folder must not answer for the other.
TEST_F(Profile, BareNamesLiveInTheSettingsFolder)
{
    const char* old = std::getenv("KELVARA_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old
    // only tells whether the variable was set at all.
    const std::string saved = old ? old : "";
    ::setenv("KELVARA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(WritePrivateProfileStringA("KPCARD", "MDB", "/data/card.db", "KVPRCOLE.INI"), TRUE);
    char buf[256];
    GetPrivateProfileStringA("KPCARD", "MDB", "", buf, sizeof buf, "KVPRCOLE.INI");
    // Another settings folder: the same name is another file, even right after a lookup.
    const fs::path otherHome = dir / "other";
    ::setenv("KELVARA_HOME", otherHome.c_str(), 1);
    EXPECT_EQ(kv::profile::readString("KVPRCOLE.INI", "KPCARD", "MDB", "none"), "none");
    // The test never creates the folder "other", so for bare names the settings folder has to be
    // made on demand. An explicit path into a missing folder fails with ENOENT instead.
    ASSERT_TRUE(kv::profile::writeString("KVPRCOLE.INI", "KPCARD", "MDB", "/other.db"));
    ::setenv("KELVARA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(kv::profile::readString("KVPRCOLE.INI", "KPCARD", "MDB"), "/data/card.db");
    if (old)
        ::setenv("KELVARA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("KELVARA_HOME");

    EXPECT_STREQ(buf, "/data/card.db");
    EXPECT_EQ(readFile(dir / "config" / "KVPRCOLE.INI"), "[KPCARD]\nMDB=/data/card.db\n");
}

// Every spelling of one file reaches the same cached content: plain absolute paths are kept as
// they are, the rest (dot parts, doubled slashes, relative) are made absolute and normal first.
TEST_F(Profile, EverySpellingOfAPathIsTheSameFile)
{
    const fs::path file = dir / "sub" / "index.inf";
    fs::create_directories(file.parent_path());
    writeFile(file, "[S]\nk=1\n");
    const std::string d = dir.path().string();
    // There is no sub/x on disk, so "x/.." has to be worked out from the text of the path alone.
    // Names that merely begin with dots, .hidden and ..x, are ordinary names, and a closing slash
    // is kept.
    const struct {
        std::string given;
        std::string resolved;
    } cases[] = {
        {d + "/sub/index.inf", d + "/sub/index.inf"},
        {d + "/sub/", d + "/sub/"},
        {d + "/./sub/index.inf", d + "/sub/index.inf"},
        {d + "/sub/../sub/index.inf", d + "/sub/index.inf"},
        {d + "//sub/index.inf", d + "/sub/index.inf"},
        {d + "/sub/.", d + "/sub/"},
        {d + "/sub/x/..", d + "/sub/"},
        {d + "/sub/.hidden", d + "/sub/.hidden"},
        {d + "/sub/..x", d + "/sub/..x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::profile::resolve(c.given).string(), c.resolved) << c.given;

    // The working directory belongs to the whole process, so it is saved here and put back after
    // the two relative lookups.
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir.path());
    EXPECT_EQ(kv::profile::resolve("./sub/index.inf").string(), d + "/sub/index.inf");
    EXPECT_EQ(kv::profile::readInt("sub/index.inf", "S", "k", -1), 1);
    fs::current_path(cwd);

    // A write through one spelling is seen through the others.
    ASSERT_TRUE(kv::profile::writeString(d + "/./sub/index.inf", "S", "k", "2"));
    EXPECT_EQ(kv::profile::readInt(file, "S", "k", -1), 2);
    EXPECT_EQ(kv::profile::readInt(d + "//sub/index.inf", "s", "K", -1), 2);
}

} // namespace

namespace {

// Gives 0 when the file cannot be examined. Replacing a file by rename brings in another inode, so
// an unchanged number shows that no replacement took place.
ino_t inodeOf(const fs::path& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Inside the scope edits live in memory, where reads of this process see them. At its end they are
// applied to the file as it is by then, not to the copy the scope started from; that is why
// [Other], added by another writer in between, survives.
TEST_F(Profile, WriteScopeWritesTheFileOnceAtItsEnd)
{
    const fs::path file = dir / "index.inf";
    const std::string before = "; thumbnails\n[COMMON]\nTotalNum=1\n[1]\nName=a.tif\n[Old]\nk=v\n";
    writeFile(file, before);
    const ino_t original = inodeOf(file);
    constexpr int kSections = 3000;
    {
        kv::profile::WriteScope scope(file);
        for (int i = 2; i <= kSections; ++i) {
            ASSERT_TRUE(kv::profile::writeString(file, std::to_string(i), "Name", std::to_string(i) + ".tif"));
            ASSERT_TRUE(kv::profile::writeString(file, std::to_string(i), "Time", std::to_string(1000 + i)));
        }
        ASSERT_TRUE(kv::profile::writeString(file, "COMMON", "TotalNum", std::to_string(kSections)));
        ASSERT_TRUE(kv::profile::deleteSection(file, "Old"));
        ASSERT_TRUE(kv::profile::deleteKey(file, "1", "Name"));
        // Refused at once, as outside a scope.
        EXPECT_FALSE(kv::profile::writeString(file, "S", "bad=key", "v"));

        // This process sees its held-back writes; the disk has not been touched.
        EXPECT_EQ(kv::profile::readInt(file, "COMMON", "TotalNum", 0), kSections);
        EXPECT_EQ(kv::profile::readString(file, "1", "Name", "gone"), "gone");
        EXPECT_EQ(kv::profile::readInt(file, "2999", "Time", 0), 3999);
        EXPECT_EQ(kv::profile::keyNames(file, "3000"), (std::vector<std::string>{"Name", "Time"}));
        // The sections 2 to 3000 are 2999 new ones; with COMMON and 1 that makes 3001. Old no
        // longer counts, although it is still on disk.
        EXPECT_EQ(kv::profile::sectionNames(file).size(), std::size_t(kSections) + 1);
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(inodeOf(file), original);

        // Another program's change to another key meanwhile is kept.
        writeFile(file, before + "[Other]\nby=them\n");
    }
    // The scope's destructor cannot return a status, so the flush serves to ask whether edits are
    // still waiting to be written.
    EXPECT_TRUE(kv::profile::flush());
    EXPECT_EQ(kv::profile::readInt(file, "COMMON", "TotalNum", 0), kSections);
    EXPECT_EQ(kv::profile::readString(file, "2999", "Name"), "2999.tif");
    EXPECT_EQ(kv::profile::readString(file, "Other", "by"), "them");
    EXPECT_EQ(kv::profile::readString(file, "Old", "k", "gone"), "gone");
    const std::string after = readFile(file);
    // rfind from position 0 is a test for a prefix. The order shows how the edits were merged: [1]
    // stays as a bare header after losing its only key, [Other] keeps the place the other writer
    // gave it, and the new sections follow.
    EXPECT_EQ(after.rfind("; thumbnails\n[COMMON]\nTotalNum=3000\n[1]\n[Other]\nby=them\n[2]\nName=2.tif\nTime=1002\n", 0), 0u)
        << after.substr(0, 200);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "index.inf") << "no temporary file left";
}

// Scopes on one file nest: the end of the inner one writes nothing, and its edits go out with the
// outermost end or an earlier flush. The file does not exist at first, so its absence proves that
// nothing has been written.
TEST_F(Profile, WriteScopeFlushesNestsAndRetries)
{
    const fs::path file = dir / "kvfolder.inf";
    {
        kv::profile::WriteScope outer(file);
        ASSERT_TRUE(kv::profile::writeString(file, "Folder", "A", "1"));
        {
            kv::profile::WriteScope inner(file);
            ASSERT_TRUE(kv::profile::writeString(file, "Folder", "B", "2"));
        }
        EXPECT_FALSE(fs::exists(file)) << "the outermost scope writes";
        // A flush (also the all-null Windows write) writes now and the scope goes on.
        EXPECT_EQ(WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str()), TRUE);
        EXPECT_EQ(readFile(file), "[Folder]\nA=1\nB=2\n");
        // The flush did not end the scope: C is held back again and reaches the disk only with
        // close().
        ASSERT_TRUE(kv::profile::writeString(file, "Folder", "C", "3"));
        EXPECT_EQ(readFile(file), "[Folder]\nA=1\nB=2\n");
        // close() ends the scope early and returns the status of the write.
        EXPECT_TRUE(outer.close());
        EXPECT_EQ(readFile(file), "[Folder]\nA=1\nB=2\nC=3\n");
    }

    // A write that fails is reported and its edits wait for the next try.
    const fs::path missing = dir / "later" / "index.inf";
    kv::profile::WriteScope scope(missing);
    // The write succeeds although the folder is missing, because inside a scope the disk is not
    // touched yet. The error appears at the flush.
    ASSERT_TRUE(kv::profile::writeString(missing, "1", "Name", "a.tif"));
    const kv::Status failed = kv::profile::flush(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ENOENT);
    fs::create_directory(dir / "later");
    EXPECT_TRUE(scope.close());
    EXPECT_EQ(readFile(missing), "[1]\nName=a.tif\n");
}

} // namespace

}  // namespace profile_test
