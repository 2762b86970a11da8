// The back end driven as the printer driver drives it, with a helper window of the test's own and
// the suite's real image-file service, TIFF writer and settings library from the build folder:
// output files per format and numbering, the request channel's Result, the helper's stop, the
// missing helper, and the delivery to the desk.
#include "platform/fileops/fileops.h"
#include "output/vprinter/q7kvchg.h"

#include "imaging/service/qvgdfile.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Stands in for the message boxes so that no test waits for a person. Texts pile up over the whole
// test, so counts include the boxes of earlier steps.
struct Recorder : kv::ui::MessagePresenter {
    std::vector<std::string> texts;
    int answer = 0;
    int present(const kv::ui::MessageRequest& r) override
    {
        texts.push_back(r.text);
        // An answer of 0 means none was chosen; the box is then closed as by its escape button.
        return answer ? answer : kv::ui::decodeMessageFlags(r.flags).escapeButton;
    }
};

// Returns what the tool wrote to standard output. A tool that cannot be run yields a text none of
// the searches match, so the test fails at its expectation.
std::string run(const std::vector<std::string>& argv)
{
    kv::process::StartOptions o;
    o.stderrPath = "/dev/null";
    auto out = kv::process::capture(argv, o);
    return out ? out->text : "<failed>";
}

// A 1-bit band: white (index 0) and black (index 1) palette, rows top-down with a mark in each
// row at a column that tells the page apart.
std::vector<uint8_t> band(int width, int height, int mark)
{
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biXPelsPerMeter = h.biYPelsPerMeter = 7874;
    // The same rounding as bandRowSize: 200 pixels give 28 bytes, so 50 rows take 1400 and the
    // whole band 48 + 1400 = 1448.
    const int row = (width + 31) / 32 * 4;
    h.biSizeImage = uint32_t(row * height);
    // The 48 bytes are the header and two colour entries of 4. The zero fill makes every pixel
    // index 0, so only the mark differs.
    std::vector<uint8_t> b(48 + h.biSizeImage, 0);
    std::memcpy(b.data(), &h, 40);
    const uint8_t palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    std::memcpy(b.data() + 40, palette, 8);
    // Mark 30 sets byte 30 / 8 = 3 to 0x80 >> 6 = 0x02. The mark has to be below the width to stay
    // inside the row.
    for (int y = 0; y < height; ++y)
        b[48 + size_t(y * row + mark / 8)] = uint8_t(0x80 >> (mark % 8));
    return b;
}

// Gives each test a home folder of its own, with settings, page files and output below it. A test
// writes a request, plays the driver, then compares the recorded messages and boxes, the Result
// key and the two folders.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/kvprtXXXXXX";
        // mkdtemp writes the final name into the array, so it has to be a writable local and not a
        // literal.
        m_home = mkdtemp(dir);
        // Set before the first profile or registry call of the test, so that settings are looked
        // up below the new folder.
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        // A value inherited from the caller's environment must not reach the tests.
        unsetenv("KELVARA_MACHINE_REGISTRY");
        m_out = m_home / "out";
        m_temp = m_home / "pages";
        fs::create_directories(m_out);
        fs::create_directories(m_temp);
        m_ini = m_home / "config" / "kviwrt.ini";
        fs::create_directories(m_ini.parent_path());
        m_boxes = std::make_shared<Recorder>();
        kv::ui::setMessagePresenter(m_boxes);
        (void)kv::profile::flush();
    }
    void TearDown() override
    {
        // The helper's handler uses m_messages and m_replies, which are declared after m_helper
        // and so destroyed before it. Dropping the window here keeps the handler from outliving
        // them.
        m_helper.reset();
        kv::ui::setMessagePresenter(nullptr);
        fs::remove_all(m_home);
    }
    // Creates the window the back end looks for. It notes each message and answers 0, meaning go
    // on, unless the test put another answer into m_replies.
    void startHelper()
    {
        auto w = kv::ipc::Window::create(kKviwrtHelperWindow, kKviwrtHelperWindow, [this](const kv::ipc::Message& m) {
            m_messages.push_back(m.msg);
            auto it = m_replies.find(m.msg);
            return LRESULT(it == m_replies.end() ? 0 : it->second);
        });
        ASSERT_TRUE(w);
        m_helper = std::move(*w);
    }
    // Plays the requesting program. Overwrite is on by default, so an existing output raises no
    // question unless a test asks for it.
    void request(int format, int serial, int digits, int start, const char* name = "scan", int overwrite = 1)
    {
        // Result starts at -9, a value the back end does not report, so a job that never wrote its
        // result is told apart from one that failed with -1.
        const std::map<std::string, std::string> keys = {
            {"TempFolder", m_temp.string()}, {"OutFolder", m_out.string()}, {"OutName", name},
            {"save_seq", std::to_string(serial)}, {"keta", std::to_string(digits)},
            {"start_num", std::to_string(start)}, {"increment", "1"}, {"QvgdTypeID", std::to_string(format)},
            {"overwrite", std::to_string(overwrite)}, {"Result", "-9"}, {"MOPgnID", "0"}};
        // Flag 1 makes the back end take the job from [Direct]. It is set again for each request
        // because the end of a document resets it.
        ASSERT_TRUE(kv::profile::writeString(m_ini, "DlgFlag", "DlgFlag", "1"));
        for (const auto& [k, v] : keys)
            ASSERT_TRUE(kv::profile::writeString(m_ini, "Direct", k, v));
    }
    // One job of `pages` pages, two bands each, as the driver sends them.
    int print(int pages, int ok = 1)
    {
        // Each step has its own negative code, so a failure names the entry that refused.
        // Iwrt_EndDoc returns 0 or more and cannot be mistaken for one.
        if (Iwrt_OpenEvt() != 0)
            return -100;
        if (Iwrt_StartDoc(0, "TestApp", "document.pdf", nullptr) != 1)
            return -101;
        for (int p = 0; p < pages; ++p) {
            if (Iwrt_StartPage(p, nullptr) != 1)
                return -102;
            for (int b = 0; b < 2; ++b) {
                // Page 2, second band is marked at column 10 + 40 + 1 = 51. At a width of 200 the
                // marks stay inside the row for up to ten pages.
                const auto bytes = band(200, 50, 10 + 20 * p + b);
                if (Iwrt_WritePage(bytes.data(), p, nullptr) != 1)
                    return -103;
            }
            // Flag bit 0 turns the page, as the bands were sent top row first.
            if (Iwrt_EndPage(p, 1) != 1)
                return -104;
        }
        // The reply is kept before Iwrt_CloseEvt runs, because that is what the tests compare.
        const int end = Iwrt_EndDoc(pages, ok);
        Iwrt_CloseEvt();
        return end;
    }
    // Flushes the profile first, then reads. The default -77 is neither a result nor the request's
    // -9, so a missing key shows up as such.
    int result()
    {
        (void)kv::profile::flush();
        return kv::profile::readInt(m_ini, "Direct", "Result", -77);
    }
    // Directory order is unspecified, so the names are sorted to compare with fixed lists. Folders
    // are listed too, which is how the HTML companion folder is seen.
    std::vector<std::string> outputs()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_out))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_home, m_out, m_temp, m_ini;
    std::shared_ptr<Recorder> m_boxes;
    std::unique_ptr<kv::ipc::Window> m_helper;
    std::vector<UINT> m_messages;
    std::map<UINT, LRESULT> m_replies;
};

// Runs the request channel once per format and numbering. Each case checks the file names, the
// Result, the emptied page folder, the reset flag and the messages the helper heard.
TEST_F(BackendTest, OutputFilesOfARequest)
{
    startHelper();
    struct Case {
        const char* name;
        int format, serial, digits, start, pages;
        std::vector<std::string> files;
        int result;
    };
    // Serial 0 still numbers the JPEG pages, because moving two or more pages switches numbering
    // on. With 3 digits from 998 the numbers grow to 1000 and 1001 uncut, and as text "scan_1000"
    // sorts before "scan_998".
    const Case cases[] = {
        {"TIFF, three pages, one file", QVGD_FORMAT_TIFF, 0, 9, 1, 3, {"scan.tif"}, 1},
        {"JPEG, three pages numbered", QVGD_FORMAT_JPEG, 0, 9, 1, 3,
         {"scan_000000001.jpg", "scan_000000002.jpg", "scan_000000003.jpg"}, 3},
        {"keta 3 from 998", QVGD_FORMAT_TIFF, 1, 3, 998, 4, {"scan_1000.tif", "scan_1001.tif", "scan_998.tif", "scan_999.tif"}, 4},
        {"PDF, three pages, one file", QVGD_FORMAT_PDF, 0, 9, 1, 3, {"scan.pdf"}, 1},
    };
    for (const Case& c : cases) {
        request(c.format, c.serial, c.digits, c.start);
        m_messages.clear();
        // The reply starts as 1 and is replaced by the helper's answer, so 0 also proves that the
        // last message was answered.
        EXPECT_EQ(print(c.pages), 0) << c.name << ": the helper's answer to the end of the document";
        EXPECT_EQ(result(), c.result) << c.name;
        EXPECT_EQ(outputs(), c.files) << c.name;
        EXPECT_TRUE(fs::is_empty(m_temp)) << c.name << ": page files left";
        // The default of 9 tells a missing flag from one that was reset to 0.
        EXPECT_EQ(kv::profile::readInt(m_ini, "DlgFlag", "DlgFlag", 9), 0) << c.name;
        if (c.format == QVGD_FORMAT_TIFF && c.pages == 3) {
            const std::string info = run({"tiffinfo", (m_out / "scan.tif").string()});
            size_t dirs = 0;
            // tiffinfo prints one such heading per page. The step past each hit keeps the search
            // from finding the same one again.
            for (size_t at = 0; (at = info.find("TIFF Directory", at)) != std::string::npos; ++at)
                ++dirs;
            EXPECT_EQ(dirs, 3u) << c.name;
        }
        if (c.format == QVGD_FORMAT_PDF) {
            kv::process::StartOptions quiet;
            quiet.stdoutPath = "/dev/null";
            // A qpdf that cannot be started counts as -1 and fails the check like a damaged file.
            EXPECT_EQ(kv::process::run({"qpdf", "--check", (m_out / "scan.pdf").string()}, quiet).value_or(-1), 0)
                << c.name;
            // The match includes the padding pdfinfo puts before the number, so "3" cannot be
            // found in some other field.
            EXPECT_NE(run({"pdfinfo", (m_out / "scan.pdf").string()}).find("Pages:           3"), std::string::npos);
        }
        // The helper heard the whole job in order.
        ASSERT_GE(m_messages.size(), 4u) << c.name;
        EXPECT_EQ(m_messages.front(), PM_STARTDOC_EVENT) << c.name;
        EXPECT_EQ(m_messages[1], PM_STARTDLG_EVENT) << c.name;
        // The end dialog message comes before the output files are made and the last one after the
        // INI is written. Page and band messages lie between and are not compared.
        EXPECT_EQ(m_messages[m_messages.size() - 2], PM_ENDDLG_EVENT) << c.name;
        EXPECT_EQ(m_messages.back(), PM_ENDDOC_EVENT) << c.name;
        // The next case compares the complete listing, so nothing may be left over from this one.
        for (const auto& e : fs::directory_iterator(m_out))
            fs::remove_all(e.path());
    }
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(m_boxes->texts.empty()) << m_boxes->texts.front();
}

// A job killed in the middle leaves its page files in the temporary folder, held by nobody; the
// next job there removes them. The pages of a job that runs are held, and the person's files of
// like names stay.
TEST_F(BackendTest, TheNextJobRemovesThePagesOfAKilledOne)
{
    startHelper();
    request(QVGD_FORMAT_TIFF, 0, 9, 1);
    // Matches "~_", eight zeros, one more character and ".tif": 2 + 8 + 1 + 4 = 15 characters.
    const kv::fileops::WorkFileNaming pages{
        [](const std::string& n) { return n.size() == 15 && n.rfind("~_00000000", 0) == 0 && n.substr(11) == ".tif"; }, {}};
    // The first two look like page files and must go. "~_notes.tif" and the name ending in ".bak"
    // only resemble them and must stay.
    for (const char* name : {"~_000000002.tif", "~_000000003.tif", "~_notes.tif", "~_000000001.tif.bak"})
        std::ofstream(m_temp / name) << "left";
    std::ofstream(m_temp / "~_000000009.tif") << "running";
    // Plays the page of another running job. The hold lasts as long as this variable, so it has to
    // live until the last check.
    auto running = kv::fileops::holdWorkFile(m_temp / "~_000000009.tif");
    ASSERT_TRUE(running);

    ASSERT_EQ(Iwrt_OpenEvt(), 0);
    ASSERT_EQ(Iwrt_StartDoc(0, "TestApp", "document.pdf", nullptr), 1);
    // Checked before any page is started, which shows that the start of the document does the
    // removing.
    EXPECT_FALSE(fs::exists(m_temp / "~_000000002.tif"));
    EXPECT_FALSE(fs::exists(m_temp / "~_000000003.tif"));
    ASSERT_EQ(Iwrt_StartPage(0, nullptr), 1);
    const auto bytes = band(200, 50, 10);
    ASSERT_EQ(Iwrt_WritePage(bytes.data(), 0, nullptr), 1);
    ASSERT_EQ(Iwrt_EndPage(0, 1), 1);
    // The job's own page is held while it runs: a sweep leaves it.
    kv::fileops::removeStaleWorkFiles(m_temp, pages);
    // Page 0 is saved under number 1, and only its hold keeps it here, since the name matches the
    // sweep's pattern.
    EXPECT_TRUE(fs::exists(m_temp / "~_000000001.tif"));
    EXPECT_EQ(Iwrt_EndDoc(1, 1), 0);
    Iwrt_CloseEvt();
    EXPECT_EQ(outputs(), std::vector<std::string>{"scan.tif"});
    // Still there after the whole job: neither the sweeps nor the end of the document touch a page
    // somebody else holds.
    EXPECT_TRUE(fs::exists(m_temp / "~_000000009.tif"));
    EXPECT_TRUE(fs::exists(m_temp / "~_notes.tif"));
    EXPECT_TRUE(fs::exists(m_temp / "~_000000001.tif.bak"));
}

// Two jobs: an HTML document, which counts as one output file however many pages it has, and a
// numbered JPEG job stopped by the answer No.
TEST_F(BackendTest, HtmlDocumentAndKeptFiles)
{
    startHelper();
    // The suite's HTML document: the page and its companion folder with the pages.
    request(QVGD_FORMAT_HTML, 0, 9, 1);
    EXPECT_EQ(print(2), 0);
    EXPECT_EQ(result(), 1);
    EXPECT_EQ(outputs(), (std::vector<std::string>{"scan.files", "scan.htm"}));
    // Adds 1 for each TIFF page; other files in the companion folder do not count.
    size_t members = 0;
    for (const auto& e : fs::directory_iterator(m_out / "scan.files"))
        members += e.path().extension() == ".tif";
    EXPECT_EQ(members, 2u);
    EXPECT_TRUE(fs::is_empty(m_temp));
    fs::remove_all(m_out / "scan.files");
    fs::remove(m_out / "scan.htm");

    // An existing second file, overwrite off, the answer No: the first file is made, the existing
    // one kept, the rest of the pages removed.
    std::ofstream(m_out / "scan_000000002.jpg") << "keep me";
    // Overwrite is off this time. Page 1 finds its name free and is moved; page 2 meets the
    // existing file and raises the question.
    request(QVGD_FORMAT_JPEG, 0, 9, 1, "scan", 0);
    m_boxes->answer = IDNO;
    print(3);
    // One file was moved before the answer ended the loop. That counts as a result of 1, not as a
    // failure.
    EXPECT_EQ(result(), 1);
    EXPECT_EQ(outputs(), (std::vector<std::string>{"scan_000000001.jpg", "scan_000000002.jpg"}));
    std::ifstream kept(m_out / "scan_000000002.jpg");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    // The question is asked once: No ends the moving, so page 3 is not tried.
    ASSERT_EQ(m_boxes->texts.size(), 1u);
    EXPECT_EQ(m_boxes->texts[0], "すでにファイルが存在します。\n上書きしますか？");
    EXPECT_TRUE(fs::is_empty(m_temp));
}

// Covers the two ways the helper ends a job: by its answer while it runs, and by not being there
// at all.
TEST_F(BackendTest, HelperStopsAndMissingHelper)
{
    // The helper answers 1 at the end dialog: nothing is made, the result is 0.
    startHelper();
    // Exactly 1 is the person's cancel, giving result 0 and no box. Another status above 0 would
    // show the abort box and leave the result at -1.
    m_replies[PM_ENDDLG_EVENT] = 1;
    request(QVGD_FORMAT_TIFF, 0, 9, 1);
    print(2);
    EXPECT_EQ(result(), 0);
    EXPECT_TRUE(outputs().empty());
    EXPECT_TRUE(fs::is_empty(m_temp));
    EXPECT_TRUE(m_boxes->texts.empty());

    // Without the helper the document is refused, with its box once.
    m_helper.reset();
    request(QVGD_FORMAT_TIFF, 0, 9, 1);
    EXPECT_EQ(Iwrt_StartDoc(0, "TestApp", "doc", nullptr), 0);
    // The driver gives the job up.
    EXPECT_EQ(Iwrt_AbortDoc(nullptr, nullptr), 1);
    // Iwrt_EndDoc does nothing for a document that is not open or was aborted, so it returns 0 and
    // adds no box to the one counted next.
    EXPECT_EQ(Iwrt_EndDoc(0, 0), 0);
    ASSERT_EQ(m_boxes->texts.size(), 1u) << m_boxes->texts.back();
    EXPECT_TRUE(m_boxes->texts[0].starts_with("KviwrtK.exeが常駐起動されていません。")) << m_boxes->texts[0];
}

// Bands are refused without a page, and when the first one names the wrong page. The refusal must
// leave the page usable for the right band.
TEST_F(BackendTest, BandsOutOfOrderAreRefused)
{
    startHelper();
    request(QVGD_FORMAT_TIFF, 1, 9, 1);
    ASSERT_EQ(Iwrt_OpenEvt(), 0);
    ASSERT_EQ(Iwrt_StartDoc(0, "TestApp", "doc", nullptr), 1);
    const auto b = band(64, 4, 3);
    EXPECT_EQ(Iwrt_WritePage(b.data(), 0, nullptr), 0) << "no page open";
    ASSERT_EQ(Iwrt_StartPage(0, nullptr), 1);
    EXPECT_EQ(Iwrt_WritePage(b.data(), 3, nullptr), 0) << "first band of page 3 while no page was saved";
    // Exactly one box so far also shows that the band sent without an open page was refused
    // silently.
    EXPECT_EQ(m_boxes->texts.size(), 1u) << "the memory box";
    // The refused band was not stored, so this one is still the first of its page and is accepted,
    // as 0 pages are saved.
    EXPECT_EQ(Iwrt_WritePage(b.data(), 0, nullptr), 1);
    EXPECT_EQ(Iwrt_EndPage(0, 1), 1);
    // With ok 0 the saved page is deleted instead of moved, and the helper's 0 is still the reply.
    EXPECT_EQ(Iwrt_EndDoc(1, 0), 0) << "the driver's failed job";
    EXPECT_EQ(result(), -1);
    EXPECT_TRUE(fs::is_empty(m_temp));
    Iwrt_CloseEvt();
}

// An interactive job sent to the desk: the file lands in the desk folder, the folder is remembered
// for the view, the desk program is started and the destination is kept for the next job.
TEST_F(BackendTest, DeskDelivery)
{
    startHelper();
    const fs::path desk = m_home / "desk";
    fs::create_directories(desk);
    const fs::path marker = m_home / "desk-started";
    const fs::path program = m_home / "KvraMan";
    std::ofstream(program) << "#!/bin/sh\necho \"$#\" > '" << marker.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    namespace reg = kv::registry;
    const std::string deskKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Desk";
    ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, deskKey, "ProgramPath", program.string()));
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, deskKey, "UF0", desk.string()));
    // An interactive job whose settings the dialog wrote: the desk, JPEG asked for.
    ASSERT_TRUE(kv::profile::writeString(m_ini, "DlgFlag", "DlgFlag", "0"));
    for (const auto& [k, v] : std::map<std::string, std::string>{{"MOPgnID", "-10"}, {"QvgdTypeID", "30"},
                                                                 {"OutName", "memo"}, {"TempFolder", m_temp.string()}})
        ASSERT_TRUE(kv::profile::writeString(m_ini, "inDirect", k, v));
    // Iwrt_OpenEvt is left out because, without a request, it would show the settings dialog. The
    // [inDirect] keys written above take its place.
    ASSERT_EQ(Iwrt_StartDoc(0, "TestApp", "memo.txt", nullptr), 1) << (m_boxes->texts.empty() ? "" : m_boxes->texts[0]);
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(Iwrt_StartPage(p, nullptr), 1);
        const auto b = band(100, 10, p);
        ASSERT_EQ(Iwrt_WritePage(b.data(), p, nullptr), 1);
        ASSERT_EQ(Iwrt_EndPage(p, 1), 1);
    }
    EXPECT_EQ(Iwrt_EndDoc(2, 1), 0);
    EXPECT_EQ(Iwrt_CloseEvt(), 0);
    EXPECT_TRUE(fs::exists(desk / "memo.tif")) << "one TIFF whatever format the job named";
    auto view = reg::readString(reg::Hive::CurrentUser, deskKey, "Desk View Folder");
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, desk.string() + "/");
    // The program runs on its own after Iwrt_CloseEvt, so the marker is awaited for up to 100 x 20
    // ms = 2 seconds.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i)
        usleep(20000);
    std::ifstream in(marker);
    std::string args;
    in >> args;
    EXPECT_EQ(args, "0") << "the desk program is started without arguments";
    auto remembered = reg::readDword(reg::Hive::CurrentUser, "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\DovovIduvid\\inDirect", "MOPgnID");
    ASSERT_TRUE(remembered);
    // The registry holds an unsigned 32-bit value, so -10 is stored as 4294967286 and has to be
    // cast back.
    EXPECT_EQ(int32_t(*remembered), -10);
}

// A destination above 0 makes the output folder the temporary one. The file exists there after
// Iwrt_EndDoc and must be gone once Iwrt_CloseEvt has handed it over.
TEST_F(BackendTest, MailDeliveryHandsOverThenDeletes)
{
    startHelper();
    namespace reg = kv::registry;
    // The mail plug-in without its dialog, over the desktop mail program: a recorder on PATH.
    const fs::path bin = m_home / "bin";
    fs::create_directories(bin);
    const fs::path log = m_home / "xdg-email.log";
    // For every --attach the script notes whether the file exists at that moment, which could not
    // be checked after the deletion.
    std::ofstream(bin / "xdg-email") << "#!/bin/sh\n: > '" << log.string() << "'\n"
                                     << "while [ $# -gt 0 ]; do\n  if [ \"$1\" = --attach ]; then shift\n"
                                     << "    if [ -f \"$1\" ]; then echo \"file $1\"; else echo \"missing $1\"; fi >> '"
                                     << log.string() << "'\n  fi\n  shift\ndone\n";
    fs::permissions(bin / "xdg-email", fs::perms::owner_all);
    const std::string path = std::getenv("PATH");
    // Put in front so that the recorder is found before an installed xdg-email, while the other
    // tools stay reachable.
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, "Software\\Ostrel\\Kelvara Pro\\Mail", "Transport", "desktop"));
    const std::string pluginKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\output\\qvoutmail";
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, pluginKey, "NoDsp", 1));
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, pluginKey, "CHKDFMAIL", 1));
    ASSERT_TRUE(kv::profile::writeString(m_ini, "DlgFlag", "DlgFlag", "0"));
    for (const auto& [k, v] : std::map<std::string, std::string>{{"MOPgnID", "40"}, {"QvgdTypeID", "20"},
                                                                 {"OutName", "memo"}, {"TempFolder", m_temp.string()}})
        ASSERT_TRUE(kv::profile::writeString(m_ini, "inDirect", k, v));
    ASSERT_EQ(Iwrt_StartDoc(0, "TestApp", "memo.txt", nullptr), 1);
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(Iwrt_StartPage(p, nullptr), 1);
        const auto b = band(100, 10, p);
        ASSERT_EQ(Iwrt_WritePage(b.data(), p, nullptr), 1);
        ASSERT_EQ(Iwrt_EndPage(p, 1), 1);
    }
    EXPECT_EQ(Iwrt_EndDoc(2, 1), 0);
    EXPECT_TRUE(fs::exists(m_temp / "memo.tif")) << "made in the temporary folder for the plug-in";
    EXPECT_EQ(Iwrt_CloseEvt(), 0);
    // The environment belongs to the whole process, so the old search path is put back for the
    // tests that follow.
    setenv("PATH", path.c_str(), 1);
    std::ifstream in(log);
    const std::string handed{std::istreambuf_iterator<char>(in), {}};
    // The plug-in attaches its own copy of the file (and its guide page).
    const std::string first = handed.substr(0, handed.find('\n'));
    EXPECT_TRUE(first.starts_with("file /") && first.ends_with("/memo.tif")) << handed;
    EXPECT_FALSE(fs::exists(m_temp / "memo.tif")) << "deleted once handed over";
}

} // namespace
