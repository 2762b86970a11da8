// Arczip32 as the mail plug-in calls it: command lines with switches, quotes and base folders;
// Python's zipfile is the oracle of entry names and the UTF-8 flag.
#include "output/Arczip32/arczip32.h"

#include "platform/base/testing/process.h"
#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace arczip32_test {

namespace {

namespace fs = std::filesystem;

// Every test works in a new temporary folder holding the same four source files, so archives left
// by one test cannot change the result of another.
class Arczip : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's final name over the X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/arczip32_test.XXXXXX";
        m_dir = ::mkdtemp(pattern);
        const fs::path lib = fs::path(std::getenv("KV_BINARY_DIR")) / "bin" / "Arczip32.so";
        m_module = LoadLibraryA(lib.c_str());
        // A fatal failure in SetUp keeps the test body from running, so zip() is not reached with
        // a null m_zip.
        ASSERT_NE(m_module, 0u);
        m_zip = reinterpret_cast<ArcZipProc>(GetProcAddress(m_module, "Zip"));
        ASSERT_NE(m_zip, nullptr);
        // The names are chosen for their effect: a blank forces quotes on the command line, the
        // nested folder exercises recursion and relative names, and the Japanese name cannot be
        // stored without the UTF-8 flag.
        write("src/a b.htm", "page");
        write("src/a b.files/p1.png", "1");
        write("src/a b.files/sub/p2.png", "2");
        write("src/写真.tif", "tif");
    }
    void TearDown() override
    {
        FreeLibrary(m_module);
        fs::remove_all(m_dir);
    }
    void write(const std::string& rel, const std::string& bytes)
    {
        fs::create_directories((m_dir / rel).parent_path());
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before zip() reads it.
        std::ofstream(m_dir / rel, std::ios::binary) << bytes;
    }
    int zip(const std::string& line)
    {
        char out[256] = {};
        return m_zip(0, line.c_str(), out, sizeof out);
    }
    // "name utf8flag" per entry, from Python's zipfile.
    std::string entries(const fs::path& archive)
    {
        std::string text;
        // The path travels as an argument of its own, so it needs no quoting inside the script.
        // infolist() keeps the archive's order, so a comparison with this text checks the order of
        // entries as well as their names. A script that fails is reported together with its
        // output.
        EXPECT_EQ(kv::testing::runProgram({"/usr/bin/python3", "-c",
                                           "import sys, zipfile\n"
                                           "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                           "    print(i.filename, 'utf8' if i.flag_bits & 0x800 else 'cp437')",
                                           archive.string()},
                                          &text, true),
                  0)
            << text;
        return text;
    }
    fs::path m_dir;
    HMODULE m_module = 0;
    ArcZipProc m_zip = nullptr;
};

TEST_F(Arczip, CommandLines)
{
    const std::string d = m_dir.string();
    struct Case {
        const char* name;
        std::string line;
        std::string archive;
        std::string expected;
    } cases[] = {
        {"-j keeps file names only; .zip is added", "-r -j \"" + d + "/out\" \"" + d + "/src/写真.tif\" \"" + d + "/src/a b.htm\"",
         "out.zip", "写真.tif utf8\na b.htm cp437\n"},
        {"base folder, names relative to it, -D without folder entries",
         "-D \"" + d + "/doc.zip\" \"" + d + "/src/\" \"a b.htm\" \"a b.files/p1.png\" \"a b.files/sub/p2.png\"", "doc.zip",
         "a b.htm cp437\na b.files/p1.png cp437\na b.files/sub/p2.png cp437\n"},
        {"-r packs a folder with its folders", "-r \"" + d + "/tree.zip\" \"" + d + "/src/\" \"a b.files\"", "tree.zip",
         "a b.files/ cp437\na b.files/p1.png cp437\na b.files/sub/ cp437\na b.files/sub/p2.png cp437\n"},
    };
    // The cases share one folder but write different archives. A failed zip ends the test, since
    // there would be no archive to list, while a wrong listing lets the remaining cases run.
    for (const Case& c : cases) {
        ASSERT_EQ(zip(c.line), 0) << c.name;
        EXPECT_EQ(entries(m_dir / c.archive), c.expected) << c.name;
    }
}

TEST_F(Arczip, AnArchiveIsReplacedNeverExtendedAndFailuresLeaveTheOldOne)
{
    const std::string d = m_dir.string();
    ASSERT_EQ(zip("-j \"" + d + "/r.zip\" \"" + d + "/src/写真.tif\""), 0);
    // The second call names another file: had the archive been extended, the listing would show
    // two lines instead of one.
    ASSERT_EQ(zip("-j \"" + d + "/r.zip\" \"" + d + "/src/a b.htm\""), 0);
    EXPECT_EQ(entries(m_dir / "r.zip"), "a b.htm cp437\n");
    EXPECT_NE(zip("-j \"" + d + "/r.zip\" \"" + d + "/src/missing.txt\""), 0);
    // The same listing as before the failed call shows that the old archive survived it.
    EXPECT_EQ(entries(m_dir / "r.zip"), "a b.htm cp437\n");
    EXPECT_NE(zip("-x \"" + d + "/r.zip\""), 0) << "an unknown switch";
    EXPECT_NE(zip("-j"), 0) << "no archive";
}

} // namespace

} // namespace arczip32_test
