// Mofedlib loaded by name as the virtual printer back end loads it: a document made in one folder
// and moved under another name into another folder still lists its pages; refusals move nothing.
#include "companions/Mofedlib/mofedlib.h"
#include "companions/Mofmklib/mofdoc.h"
#include "companions/Mofmklib/mofmklib.h"

#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as written; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MofedlibTest, MakeAndMove)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char dir[] = "/tmp/mofedXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path root(dir);
    const char* path = std::getenv("KV_MOFEDLIB");
    ASSERT_NE(path, nullptr);
    HMODULE m = LoadLibraryA(path);
    ASSERT_NE(m, 0u);
    auto open = reinterpret_cast<OpenMofedlibProc>(GetProcAddress(m, "OpenMofedlib"));
    auto create = reinterpret_cast<MofCreateMofProc>(GetProcAddress(m, "Mof_CreateMof"));
    auto rename = reinterpret_cast<MofRenameMofProc>(GetProcAddress(m, "Mof_RenameMof"));
    auto close = reinterpret_cast<CloseMofedlibProc>(GetProcAddress(m, "CloseMofedlib"));
    ASSERT_TRUE(open && create && rename && close);

    fs::create_directories(root / "tmp");
    fs::create_directories(root / "out");
    // Each page takes 520 bytes with its path at the start, so page 2 begins at 520. The zero fill
    // terminates the paths.
    std::vector<char> list(3 * 520, '\0');
    for (int i = 0; i < 3; ++i) {
        const fs::path page = root / "tmp" / ("doc_00" + std::to_string(i + 1) + ".tif");
        // The temporary stream closes at the end of the statement, so the page is on disk before
        // the library reads it.
        std::ofstream(page) << "page " << i;
        std::strcpy(list.data() + i * 520, page.c_str());
    }
    const std::string made = (root / "tmp" / "doc.htm").string();
    // The open count is still 0 here, so the call is refused before the maker runs, and the same
    // path can be used again below.
    EXPECT_EQ(create(made.c_str(), list.data(), 3, 1), MOFED_ERR_NOTOPEN) << "used before the open";
    ASSERT_GE(open(), 0);
    ASSERT_GE(create(made.c_str(), list.data(), 3, 1), 0);

    const std::string target = (root / "out" / "report.htm").string();
    std::ofstream(root / "out" / "busy.htm") << "someone else's";
    struct Case {
        const char* name;
        std::string to;
        bool ok;
    };
    // Order matters: the refused move comes first, and the second case can succeed only if the
    // refusal left the document in place. That second move changes both name and folder, so it
    // takes the library's rename step as well as its move step.
    const Case cases[] = {
        {"existing target", (root / "out" / "busy.htm").string(), false},
        {"other folder and name", target, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rename(made.c_str(), c.to.c_str()) >= 0, c.ok) << c.name;
    EXPECT_EQ(slurp(root / "out" / "busy.htm"), "someone else's");
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(fs::exists(root / "tmp" / "doc.files"));

    // Parsing the moved page shows that its member list survived the rewrite.
    kv::mof::Document d;
    ASSERT_EQ(kv::mof::parseDocument(slurp(target), d), kv::mof::ParseError::None);
    ASSERT_EQ(d.members.size(), 3u);
    // Member order must match list order, since page i was written with the text of its own index.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(slurp(root / "out" / "report.files" / d.members[size_t(i)].file), "page " + std::to_string(i));
    EXPECT_NE(slurp(target).find("report.files/"), std::string::npos) << "the page points at the moved folder";
    // One close balances the one successful open; a further close would return MOFED_ERR_NOTOPEN.
    EXPECT_EQ(close(), 0);
    FreeLibrary(m);
    fs::remove_all(root);
}

} // namespace
