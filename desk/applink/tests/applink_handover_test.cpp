// The hand-overs of documents to programs and to the recognition programs, with fixture programs
// (shell scripts that record their arguments and edit what they were given) and the real OCR
// program, over documents made by the document file I/O.
#include "desk/applink/q7rmmcon.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/V7idized/V7idized_testing.h"
#include "desk/docfile/imfile.h"
#include "imaging/thumbnails/tests/zuvservice.h"
#include "platform/base/testing/process.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
namespace reg = kv::registry;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const fs::path& p)
{
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The pixels of one page of a TIFF file, with its size in front.
std::vector<uint32_t> pixels(const fs::path& file, int page = 0)
{
    std::vector<uint32_t> out;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t)
        return out;
    uint32_t w = 0, h = 0;
    if (TIFFSetDirectory(t, tdir_t(page)) && TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) &&
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) {
        out.resize(std::size_t(w) * h + 2);
        out[0] = w;
        out[1] = h;
        if (!TIFFReadRGBAImage(t, w, h, out.data() + 2, 0))
            out.clear();
    }
    TIFFClose(t);
    return out;
}

int pageCount(const fs::path& file)
{
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t)
        return 0;
    const int n = TIFFNumberOfDirectories(t);
    TIFFClose(t);
    return n;
}

// A 1-bit BMP of 40 x 20 pixels with a black square, as the viewer writes its pages.
void writeBitmap(const fs::path& p)
{
    const int w = 40, h = 20, stride = 8; // 40 bits padded to 4-byte rows
    std::string b;
    const auto u16 = [&](uint32_t v) { b += char(v & 0xFF); b += char(v >> 8 & 0xFF); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    b += "BM";
    u32(14 + 40 + 8 + stride * h);
    u32(0);
    u32(14 + 40 + 8);
    u32(40); u32(w); u32(h); u16(1); u16(1); u32(0); u32(stride * h); u32(3780); u32(3780); u32(2); u32(2);
    u32(0x000000); u32(0xFFFFFF); // palette: 0 black, 1 white
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride * 8; x += 8) {
            unsigned char byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int px = x + bit;
                const bool black = px >= 5 && px < 20 && y >= 5 && y < 15;
                byte = static_cast<unsigned char>(byte << 1 | (black ? 0 : 1));
            }
            b += char(byte);
        }
    std::ofstream(p, std::ios::binary) << b;
}

// Whether a child of this process has ended and not been collected.
bool hasZombieChild()
{
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // pid (name) state ppid ...: the name may hold blanks, so read after its closing bracket.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (state == "Z" && ppid == self)
            return true;
    }
    return false;
}

bool waitFor(const fs::path& p, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (fs::exists(p))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class Handover : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "handover_"; }
    void SetUp() override
    {
        ServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        for (int app : {kZuvAppCard, kZuvAppOcr, kZuvAppViewer, kZuvAppImage, kZuvAppHagaki})
            setApp(app, (dir / "absent").string());
        fs::create_directories(dir / "docs");
        m_log = dir / "argv.log";
        setenv("KV_ARGV_LOG", m_log.c_str(), 1);
        unsetenv("KV_EDIT");
    }
    void setApp(int index, const std::string& path)
    {
        ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, kZuvAppPathsKey, std::to_string(index), path));
    }
    // A program that records its arguments (one a line), its PATH and HOME, then runs $KV_EDIT
    // with the first handed file as $1 and says it is done.
    fs::path program(const std::string& name)
    {
        const fs::path p = dir / "bin" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n"
                            "log=\"$KV_ARGV_LOG\"\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                            "printf 'PATH=%s\\nHOME=%s\\n' \"$PATH\" \"$HOME\" > \"$log.env\"\n"
                            "if [ -n \"$KV_EDIT\" ]; then eval \"$KV_EDIT\"; fi\n"
                            ": > \"$log.done\"\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    // A document of `pages` pages of 64 x 48 pixels.
    std::string document(const std::string& name, int pages)
    {
        const fs::path src = makeTiff(dir / (name + ".tif"), pages, 64, 48);
        CImFile file(nullptr);
        std::string s = src.string(), target = (dir / "docs").string();
        char out[260] = {};
        EXPECT_EQ(file.AllFileCnvImage(s.data(), target.data(), out), 0);
        return out;
    }
    static CON_FILE con(const std::string& doc, int current, int pages)
    {
        CON_FILE c{};
        std::strcpy(c.path, doc.c_str());
        c.currentPage = current;
        c.pageCount = pages;
        return c;
    }
    std::string pageFile(const std::string& doc, int page)
    {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(kv::docfile::companionFolder(doc)))
            if (e.path().extension() == ".tif" || e.path().extension() == ".TIF")
                files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return page <= int(files.size()) ? files[std::size_t(page - 1)] : std::string();
    }
    std::vector<std::string> handed() { return lines(m_log); }

    fs::path m_log;
};

TEST_F(Handover, ProgramsGetDocumentsPagesOrConversions)
{
    ZuvScriptedMessages messages;
    const std::string doc = document("report", 3);
    ASSERT_FALSE(doc.empty());
    auto manager = kv::ipc::Window::create(kZuvManagerWindow.className, kZuvManagerWindow.title,
                                           [](const kv::ipc::Message&) { return LRESULT(1); });
    ASSERT_TRUE(manager);

    // The image program gets the documents as they are and nobody waits for it.
    const fs::path image = program("KvImage");
    CON_FILE one = con(doc, 1, 3);
    std::string path = image.string();
    EXPECT_EQ(ZovDoApp(nullptr, path.data(), &one, 1, 127, 0, 0, 0), 0);
    ASSERT_TRUE(waitFor(m_log.string() + ".done"));
    EXPECT_EQ(handed(), std::vector<std::string>{doc});
    // Ended, it is collected at once: no zombie waits for the next start.
    bool zombie = true;
    for (int i = 0; i < 200 && zombie; ++i) {
        zombie = hasZombieChild();
        if (zombie)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_FALSE(zombie) << "the program started alone is still a zombie";

    // The viewer gets the page files, is waited for, and a page it saved is announced.
    fs::remove(m_log);
    fs::remove(m_log.string() + ".done");
    const fs::path viewer = program("KvView");
    const std::string page2 = pageFile(doc, 2);
    setenv("KV_EDIT", "sleep 0.05; cp \"$2\" \"$2.x\"; mv \"$2.x\" \"$2\"; touch -d '+1 min' \"$2\"", 1);
    path = viewer.string();
    EXPECT_EQ(ZovDoApp(nullptr, path.data(), &one, 1, 127, 0, 0, 0), 0);
    EXPECT_TRUE(fs::exists(m_log.string() + ".done")) << "returned only after the viewer ended";
    EXPECT_EQ(handed(), (std::vector<std::string>{pageFile(doc, 1), page2, pageFile(doc, 3)}));
    unsetenv("KV_EDIT");
    EXPECT_EQ((*manager)->dispatch(500), 1) << "one changed page, one notice to the filing manager";
    EXPECT_EQ((*manager)->dispatch(0), 0);

    // Format 1 with reflect 0: a BMP of the current page, started without waiting; the BMP stays.
    fs::remove(m_log);
    fs::remove(m_log.string() + ".done");
    const fs::path gate = dir / "gate";
    setenv("KV_EDIT", ("while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done").c_str(), 1);
    const fs::path editor = program("Editor");
    path = editor.string();
    CON_FILE current = con(doc, 2, 3);
    EXPECT_EQ(ZovDoApp(nullptr, path.data(), &current, 1, 1, 0, 0, 1), 0);
    EXPECT_FALSE(fs::exists(m_log.string() + ".done")) << "not waited for";
    std::ofstream(gate) << "go";
    ASSERT_TRUE(waitFor(m_log.string() + ".done"));
    const auto bmp = handed();
    ASSERT_EQ(bmp.size(), 1u);
    EXPECT_EQ(fs::path(bmp[0]).parent_path(), kv::paths::tempDir());
    EXPECT_EQ(fs::path(bmp[0]).extension(), ".bmp");
    EXPECT_TRUE(fs::exists(bmp[0]));
    unsetenv("KV_EDIT");

    // Format 127 for another program: one multi-page TIFF, waited for; each page of the changed
    // file goes back into its own page of the document.
    fs::remove(m_log);
    const fs::path edited = makeTiff(dir / "edited.tif", 3, 80, 40);
    setenv("KV_EDIT", ("cp \"$1\" \"$1.orig\"; cp '" + edited.string() + "' \"$1\"; touch -d '+1 min' \"$1\"").c_str(), 1);
    EXPECT_EQ(ZovDoApp(nullptr, path.data(), &current, 1, 127, 0, 0, 0), 0);
    const auto multi = handed();
    ASSERT_EQ(multi.size(), 1u);
    EXPECT_EQ(pageCount(multi[0] + ".orig"), 3) << "every page of the document in one file";
    for (int p = 1; p <= 3; ++p)
        EXPECT_EQ(pixels(pageFile(doc, p)), pixels(edited, p - 1)) << "page " << p;
    unsetenv("KV_EDIT");
    EXPECT_TRUE(messages.numbers().empty());
}

TEST_F(Handover, StartsAloneAndFailures)
{
    ZuvScriptedMessages messages;
    // Count 0 starts the program alone; its App Paths PATH goes in front of the inherited one.
    const fs::path tool = program("tool");
    ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine,
                                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool", "Path", "/opt/tool/lib"));
    std::string path = tool.string();
    EXPECT_EQ(ZovDoApp(nullptr, path.data(), nullptr, 0, 127, 0, 0, 0), 0);
    ASSERT_TRUE(waitFor(m_log.string() + ".done"));
    const auto env = lines(m_log.string() + ".env");
    ASSERT_EQ(env.size(), 2u);
    EXPECT_EQ(env[0], "PATH=/opt/tool/lib:" + std::string(std::getenv("PATH")));
    EXPECT_EQ(env[1], "HOME=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : ""));

    // A missing program: 1281. A program that cannot start, waited for: -1 and 259.
    std::string missing = (dir / "bin/none").string();
    EXPECT_EQ(ZovDoApp(nullptr, missing.data(), nullptr, 0, 127, 0, 0, 0), -1);
    const std::string doc = document("memo", 1);
    CON_FILE one = con(doc, 1, 1);
    const fs::path broken = program("Broken");
    fs::permissions(broken, fs::perms::owner_read | fs::perms::owner_write);
    path = broken.string();
    EXPECT_EQ(ZovDoApp(nullptr, path.data(), &one, 1, 127, 0, 0, 0), -1);
    EXPECT_EQ(messages.numbers(), (std::vector<int>{1281, 259}));

    // While one hand-over waits, a second waiting one (started from the pumped messages) is refused.
    static int nested = 1;
    static std::string nestedProgram;
    static CON_FILE* nestedDoc = nullptr;
    nestedProgram = program("Waiter").string();
    nestedDoc = &one;
    nested = 1;
    kv::applink::setWaitPump([] {
        if (nested == 1)
            nested = ZovDoApp(nullptr, nestedProgram.data(), nestedDoc, 1, 127, 0, 1, 0);
    });
    EXPECT_EQ(ZovDoApp(nullptr, nestedProgram.data(), &one, 1, 127, 0, 1, 0), 0);
    kv::applink::setWaitPump(nullptr);
    EXPECT_EQ(nested, -1);

    // The viewer's one-file form: 1 when the program changed the file.
    const fs::path file = makeTiff(dir / "~KPview.tif", 1, 32, 32);
    setenv("KV_EDIT", "touch -d '+1 min' \"$1\"", 1);
    EXPECT_EQ(ZovDoApp(nullptr, nestedProgram.c_str(), file.c_str(), 1, 1, 127, 1, 0, 0), 1);
    unsetenv("KV_EDIT");
    EXPECT_EQ(ZovDoApp(nullptr, nestedProgram.c_str(), file.c_str(), 1, 1, 127, 1, 0, 0), 0);
}

TEST_F(Handover, RecognitionProgramsGetOneTiff)
{
    // The business-card and postcard programs are fixtures; the OCR program is the real one.
    ZuvScriptedMessages messages;
    CZovOCR ocr;
    EXPECT_EQ(ocr.DoRec(nullptr, 0x8000, nullptr, 0, 0, 0), -1) << "not installed";
    const fs::path card = program("Kpcard");
    setApp(kZuvAppCard, card.string());
    EXPECT_EQ(ocr.DoRec(nullptr, 0x8000, nullptr, 0, 0, 0), 0);
    ASSERT_TRUE(waitFor(m_log.string() + ".done"));
    EXPECT_TRUE(handed().empty()) << "started alone";

    fs::remove(m_log);
    fs::remove(m_log.string() + ".done");
    const std::string doc = document("cards", 2);
    EXPECT_EQ(ocr.DoRec(nullptr, 0x8000, doc.c_str(), 2, 0, 0), 0);
    ASSERT_TRUE(waitFor(m_log.string() + ".done"));
    auto args = handed();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "-d");
    EXPECT_EQ(fs::path(args[1]).parent_path(), kv::paths::tempDir());
    EXPECT_TRUE(fs::path(args[1]).filename().string().starts_with("~KP"));
    EXPECT_EQ(fs::path(args[1]).extension(), ".TIF");
    EXPECT_EQ(pageCount(args[1]), 2);
    EXPECT_EQ(ocr.DoRec(nullptr, 0x8000, doc.c_str(), 2, 0, 2), -1) << "unknown flags";

    // The viewer's form: its BMP file becomes the TIFF handed with -d.
    fs::remove(m_log);
    fs::remove(m_log.string() + ".done");
    const fs::path bmp = dir / "~KPpage.bmp";
    writeBitmap(bmp);
    EXPECT_EQ(ocr.DoRec(nullptr, 0x8000, bmp.c_str(), 1, 0, 1), 0);
    ASSERT_TRUE(waitFor(m_log.string() + ".done"));
    args = handed();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(pageCount(args[1]), 1);

    // OCR (512): KvOcr reads the page and writes its text beside the TIFF.
    const fs::path kvocr = fs::path(std::getenv("KV_BINARY_DIR")) / "bin/KvOcr";
    setApp(kZuvAppOcr, kvocr.string());
    const fs::path words = dir / "words.tif";
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "300x60", "xc:white", "-font", "DejaVu-Sans", "-pointsize",
                                       "32", "-fill", "black", "-annotate", "+10+42", "INVOICE 26", "-type", "bilevel",
                                       "-compress", "group4", words.string()}),
              0);
    CImFile file(nullptr);
    std::string s = words.string(), target = (dir / "docs").string();
    char out[260] = {};
    ASSERT_EQ(file.AllFileCnvImage(s.data(), target.data(), out), 0);
    const auto before = fs::directory_iterator(kv::paths::tempDir());
    EXPECT_EQ(ocr.DoRec(nullptr, 512, out, 1, 0, 0), 0);
    fs::path text;
    for (int waited = 0; waited < 30000 && text.empty(); waited += 50) {
        for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
            if (e.path().string().ends_with(".TIF.txt"))
                text = e.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(text.empty()) << "KvOcr wrote no text";
    { std::string info; kv::testing::runProgram({"tiffinfo", text.string().substr(0, text.string().size() - 4)}, &info); printf("DEBUG %s\n", info.c_str()); }
    EXPECT_NE(slurp(text).find("INVOICE"), std::string::npos) << slurp(text);
    EXPECT_TRUE(messages.numbers().empty());

    // The engine library from the component folder.
    EXPECT_EQ(ocr.Load(), -2) << "not in the component folder";
    fs::create_symlink(fs::path(std::getenv("KV_BINARY_DIR")) / "bin/Q7RMREXM.so", serviceDir / "Q7RMREXM.so");
    EXPECT_EQ(ocr.Load(), 0);
    ocr.Term();
}

} // namespace
