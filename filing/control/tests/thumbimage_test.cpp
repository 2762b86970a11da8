// Catalog thumbnails of files without an image of their own, printed into an image by a fake
// virtual printer (a script that reads the job keys from kviwrt.ini and writes page files as the
// back end does) after a fake office converter made the PDF; rows checked with sqlite3.

#include "filing/control/tests/pagetest.h"

#include "filing/control/zuvthumbimage.h"
#include "companions/Z7ADERUR/zuvregistry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace {

using namespace ctltest;

// Checks the path from an office file to its catalog thumbnail without real printing software. The
// fixture puts two scripts where the program looks for the printer and the converter, and steers
// the printer through FAKE_MODE and FAKE_PAGE, so both must be set before MakeThumb runs. The
// printer script keeps the first value of a repeated key in [Direct] and puts its own Result
// directly under that header, ahead of older lines. With save_seq 1, start_num 1 and keta 4, the
// first page's name ends in _0001. With FAKE_MODE none it copies no page and reports Result=0.
constexpr const char* kFakePrinter = R"(#!/usr/bin/python3
import os, sys, shutil
home = os.environ['KELVARA_HOME']
ini = os.path.join(home, 'config', 'kviwrt.ini')
lines = open(ini, encoding='utf-8').read().splitlines()
keys, section = {}, None
for line in lines:
    if line.startswith('['):
        section = line.strip('[]')
    elif section == 'Direct' and '=' in line:
        k, v = line.split('=', 1)
        keys.setdefault(k.strip(), v.strip())
result = 0 if os.environ.get('FAKE_MODE') == 'none' else 1
for i in range(result):
    name = keys['OutName']
    if keys['save_seq'] == '1':
        name += '_' + str(int(keys['start_num']) + i).zfill(int(keys['keta']))
    shutil.copy(os.environ['FAKE_PAGE'], os.path.join(keys['OutFolder'], name + '.tif'))
out = []
for line in lines:
    out.append(line)
    if line.strip() == '[Direct]':
        out += ['Result=%d' % result, 'extstring=tif']
open(ini + '.new', 'w', encoding='utf-8').write('\n'.join(out) + '\n')
os.replace(ini + '.new', ini)
)";

// The input is taken from the last argument, so memo.doc gives memo.pdf in the --outdir folder. A
// bare PDF header is enough, because the fake printer copies FAKE_PAGE and doesn't read the PDF.
constexpr const char* kFakeOffice = R"(#!/usr/bin/python3
import os, sys
args = sys.argv[1:]
out = args[args.index('--outdir') + 1]
stem = os.path.splitext(os.path.basename(args[-1]))[0]
open(os.path.join(out, stem + '.pdf'), 'w').write('%PDF-1.4\n')
)";

class ThumbImageTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // Saved before anything is overwritten, with nullopt for a variable that was not set. PATH
        // must stay third, as the new PATH is built from m_saved[2].
        for (const char* v : {"FAKE_MODE", "FAKE_PAGE", "PATH"})
            m_saved.emplace_back(v, std::getenv(v) ? std::optional<std::string>(std::getenv(v)) : std::nullopt);
        script(m_dir + "/fake/kviwrt", kFakePrinter);
        script(m_dir + "/bin/soffice", kFakeOffice);
        ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine,
                                              std::string(kZuvSuiteKey) + "\\DovovIduvid", "ProgramPath",
                                              m_dir + "/fake/kviwrt"));
        page("printed.pbm", 5);
        run({"convert", m_dir + "/printed.pbm", m_dir + "/printed.tif"});
        ::setenv("FAKE_PAGE", (m_dir + "/printed.tif").c_str(), 1);
        ::setenv("FAKE_MODE", "ok", 1);
        ::setenv("PATH", (m_dir + "/bin:" + (m_saved[2].second ? *m_saved[2].second : "/usr/bin")).c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was unset is removed again rather than left empty; the void casts give
        // both branches one type.
        for (const auto& [name, value] : m_saved)
            value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
        PageTest::TearDown();
    }
    static void script(const std::string& file, const char* text)
    {
        fs::create_directories(fs::path(file).parent_path());
        // The temporary stream closes at the end of this statement, so the script is completely
        // written before it is made executable.
        std::ofstream(file) << text;
        ::chmod(file.c_str(), 0755);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ThumbImageTest, PrintedThumbnailGoesIntoTheFilesRowOrTheCacheOnly)
{
    text("memo.doc");
    catalogue();
    text("late.doc");  // no row yet: the refresh has not seen it
    const auto thumbnail = [&] {
        return sql(catalogOf(m_folder), "SELECT hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'memo.doc' AND 頁 = 0");
    };
    // Taken before any MakeThumb call, so that a later difference shows the row was written.
    const std::string before = thumbnail();
    struct Case {
        const char* name;
        std::string file;
        int cacheOnly;
        const char* mode;
        int result;
        const char* message;  // the last message shown, "" for none
    } const cases[] = {
        {"a document's row", m_folder + "/memo.doc", 0, "ok", 1, ""},
        {"a file without a row", m_folder + "/late.doc", 0, "ok", 0, "5635 CatalogError"},
        {"printer made nothing", m_folder + "/memo.doc", 0, "none", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the 5635 of the second case would still be there when the third expects no
        // message.
        m_messages.shown.clear();
        ::setenv("FAKE_MODE", c.mode, 1);
        CZuvThumbImage thumb(nullptr, c.cacheOnly, nullptr, 100);
        ZUV_FILEINF info {};
        EXPECT_EQ(thumb.MakeThumb(c.file.c_str(), &info, nullptr), c.result);
        EXPECT_EQ(m_messages.shown.empty() ? std::string() : lastMessage(), c.message);
    }
    EXPECT_TRUE(thumbnail() != before) << "the printed page's thumbnail is in the row";
    // Two cases used memo.doc, yet the thumbnail went into its existing row and added none.
    EXPECT_EQ(countRows(m_folder, "memo.doc"), 1);

    // Cache only: the picture is made, no catalog is opened.
    const std::string other = m_dir + "/G";
    // A new folder that was not catalogued, so a catalog found there afterwards could only come
    // from MakeThumb.
    fs::create_directories(other);
    std::ofstream(other + "/note.doc") << "text\n";
    fs::create_directories(m_dir + "/cache");
    ::setenv("FAKE_MODE", "ok", 1);
    CZuvThumbImage cached(nullptr, 1, (m_dir + "/cache").c_str(), 100);
    EXPECT_EQ(cached.MakeThumb((other + "/note.doc").c_str(), nullptr, nullptr), 1);
    EXPECT_FALSE(fs::exists(catalogOf(other)));
}

} // namespace
