// kviwrt run as a program on PDFs the test makes with ps2pdf: the pages it files equal
// Ghostscript's own render at the same resolution, stay within 1% of poppler's, and reach the
// request's output file; as a CUPS backend it hands the job to the user's helper window. The raw
// PNM stream reader is checked on its own against damaged streams.
#include "output/kviwrt/pnmstream.h"
#include "output/kviwrt/tests/pages.h"
#include "output/vprinter/q7kvchg.h"

#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <unistd.h>

namespace kviwrt_test {

namespace fs = std::filesystem;

namespace {

// Runs the built programs from KV_BINARY_DIR, which must be set, and compares what they leave
// behind with independent renders of the same PDF. The fixture makes a throwaway per-user folder
// and a three-page document; its tests then drive kviwrt through a request in the profile or a
// CUPS-style command line, and KviwrtK through window messages. KELVARA_HOME ties them together:
// it is set in the test process, so the programs started and the kv calls made here work on the
// same folder. The stream reader's test needs none of this and feeds strings through a callback.
fs::path bin()
{
    return fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
}

// With errorsToo the tool's stderr joins the returned text, which ImageMagick's compare needs
// because it writes its metric there. A capture that gives no result becomes "<failed>", so it
// cannot pass for empty output.
std::string capture(const std::vector<std::string>& argv, bool errorsToo = false)
{
    kv::process::StartOptions o;
    o.stderrPath = errorsToo ? "/dev/stdout" : "/dev/null";
    auto out = kv::process::capture(argv, o);
    return out ? out->text : "<failed>";
}

using kviwrt_pages::Bitmap;
using kviwrt_pages::differing;
using kviwrt_pages::pbm;
using kviwrt_pages::slurp;
using kviwrt_pages::tiffPage;

class KviwrtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/kviwrtXXXXXX";
        m_home = mkdtemp(dir);
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        fs::create_directories(m_home / "out");
        fs::create_directories(m_home / "pages");
        fs::create_directories(m_home / "config");
        // Three A4 pages of text, lines and areas at places that differ per page.
        std::ofstream ps(m_home / "doc.ps");
        ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica findfont 28 scalefont setfont\n";
        // Text height, line end and filled area all move with p: the text sits at y = 720, 680 and
        // 640, and the area starts at x = 100, 200 and 300. A repeated or swapped page therefore
        // shows up as differing pixels.
        for (int p = 1; p <= 3; ++p)
            ps << "72 " << 760 - 40 * p << " moveto (Page " << p << " of the virtual printer) show\n"
               << "newpath 60 100 moveto " << 200 + 90 * p << " 500 lineto 3 setlinewidth stroke\n"
               << 100 * p << " 200 120 60 rectfill\n300 " << 600 - 50 * p << " 150 40 rectstroke\n"
               << "showpage\n";
        // Closing writes out what the stream still buffers, before ps2pdf reads the file.
        ps.close();
        m_pdf = m_home / "doc.pdf";
        ASSERT_EQ(kv::process::run({"ps2pdf", (m_home / "doc.ps").string(), m_pdf.string()}).value_or(-1), 0);
    }
    // A test that stops at a failed assertion can leave its helper running, so a quit is requested
    // after each test, whether or not one was started, and its result is ignored.
    void TearDown() override
    {
        (void)kv::process::run({(bin() / "KviwrtK").string(), "--quit"});
        // The helper may still be taking its own runtime files away as it ends.
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    // Writes the request that kviwrt picks up: `format` goes in as QvgdTypeID, and the page is
    // expected as "printed" in the out folder. Result starts at -9, so a later 1 can only come
    // from the run.
    void request(int format)
    {
        const fs::path ini = m_home / "config" / "kviwrt.ini";
        ASSERT_TRUE(kv::profile::writeString(ini, "DlgFlag", "DlgFlag", "1"));
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"TempFolder", (m_home / "pages").string()}, {"OutFolder", (m_home / "out").string()},
                 {"OutName", "printed"}, {"save_seq", "0"}, {"keta", "9"}, {"start_num", "1"}, {"increment", "1"},
                 {"QvgdTypeID", std::to_string(format)}, {"overwrite", "1"}, {"Result", "-9"}, {"MOPgnID", "0"}})
            ASSERT_TRUE(kv::profile::writeString(ini, "Direct", k, v));
    }
    fs::path m_home, m_pdf;
};

TEST_F(KviwrtTest, PagesEqualGhostscriptsRender)
{
    request(20);
    // The request lock as a requesting program holds it.
    const int token = Kviwrt_LockRequest((m_home / "config").c_str(), 1000);
    // Zero is a valid token; only a negative value means the lock was not obtained. It stays held
    // over the whole print, so kviwrt has to finish while its requester owns the lock.
    ASSERT_GE(token, 0);
    EXPECT_LT(Kviwrt_LockRequest((m_home / "config").c_str(), 0), 0) << "a second requester waits";
    // 100 dpi keeps the comparisons quick; the resolution is the job's.
    ASSERT_EQ(kv::process::run({(bin() / "kviwrt").string(), "-r", "100", m_pdf.string()}).value_or(-1), 0);
    (void)kv::profile::flush();
    // The default -77 differs from the -9 written by request() and from the expected 1, so a
    // failure shows whether the key was missing or never answered.
    EXPECT_EQ(kv::profile::readInt(m_home / "config" / "kviwrt.ini", "Direct", "Result", -77), 1);
    Kviwrt_UnlockRequest(token);
    const fs::path tiff = m_home / "out" / "printed.tif";
    ASSERT_TRUE(fs::exists(tiff));

    ASSERT_EQ(kv::process::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r100",
                                "-sOutputFile=" + (m_home / "gs%d.pbm").string(), m_pdf.string()})
                  .value_or(-1),
              0);
    ASSERT_EQ(kv::process::run({"pdftoppm", "-r", "100", "-mono", m_pdf.string(), (m_home / "pp").string()}).value_or(-1), 0);
    // ImageMagick's count of differing pixels for the first page, the same count made here for
    // every page (ImageMagick needs a second per page).
    EXPECT_EQ(capture({"compare", "-metric", "AE", tiff.string() + "[0]", (m_home / "gs1.pbm").string(), "null:"}, true),
              "0");
    // TIFF pages count from 0, the tools' files from 1. pdftoppm pads its numbers to the width of
    // the page count, so a document of ten or more pages would need "pp-01" here.
    for (int p = 0; p < 3; ++p) {
        const Bitmap filed = tiffPage(tiff, p);
        // 595 points * 100 / 72 = 826.4, hence 826.
        EXPECT_EQ(filed.width, 826) << "A4 at 100 dpi, as Ghostscript rounds it";
        EXPECT_EQ(differing(filed, pbm(m_home / ("gs" + std::to_string(p + 1) + ".pbm"))), 0) << "page " << p;
        const long poppler = differing(filed, pbm(m_home / ("pp-" + std::to_string(p + 1) + ".pbm")), 1);
        // A negative count would slip under the 1% limit below, so it is ruled out separately. For
        // a page of about 826 by 1169 pixels that limit is some 9,655 pixels.
        EXPECT_GE(poppler, 0) << "page " << p;
        EXPECT_LT(double(poppler), 0.01 * filed.width * filed.height) << "page " << p;
    }
    EXPECT_TRUE(fs::is_empty(m_home / "pages"));
}

TEST_F(KviwrtTest, CupsBackendHandsTheJobToTheHelper)
{
    std::vector<std::pair<LPARAM, std::string>> jobs;
    // The test takes the helper's place by owning a window under its name. The reply 0 tells the
    // backend that the job was taken.
    auto window = kv::ipc::Window::create(kKviwrtHelperWindow, kKviwrtHelperWindow, [&](const kv::ipc::Message& m) {
        if (m.msg == PM_RUNJOB_EVENT)
            jobs.emplace_back(m.lParam, std::string(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
        return LRESULT(0);
    });
    ASSERT_TRUE(window);
    const std::string user = ::getpwuid(::getuid())->pw_name;
    kv::process::StartOptions cups;
    cups.env = {{"DEVICE_URI", "kviwrt:/"}, {"PRINTER", "Kelvara_Pro_DovovIduvid"}, {"CONTENT_TYPE", "application/pdf"},
                {"FINAL_CONTENT_TYPE", "application/pdf"}};
    cups.stderrPath = "/dev/null";
    auto backend = kv::process::start(
        {(bin() / "kviwrt").string(), "42", user, "Quarterly report", "1", "Resolution=300dpi", m_pdf.string()}, cups);
    ASSERT_TRUE(backend);
    // The window's messages are handled only when dispatched, so the wait pumps them while the
    // backend runs.
    ASSERT_TRUE(backend->wait(20000, [&] { (*window)->dispatch(20); }));
    EXPECT_EQ(backend->exitCode(), 0);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].first, 300);
    // The payload is the path, a newline, then the title; the resolution travels separately in
    // lParam.
    const std::string path = jobs[0].second.substr(0, jobs[0].second.find('\n'));
    EXPECT_EQ(jobs[0].second.substr(path.size() + 1), "Quarterly report");
    EXPECT_EQ(fs::path(path).parent_path(), m_home / "temp") << "the user's private temporary folder";
    EXPECT_EQ(slurp(path), slurp(m_pdf));
    fs::remove(path);

    // Another user's job is not handed over by this one (root may become any user).
    if (::getuid() != 0) {
        EXPECT_EQ(kv::process::run({(bin() / "kviwrt").string(), "43", "root", "t", "1", "", m_pdf.string()}, cups)
                      .value_or(-1),
                  1);
        EXPECT_EQ(jobs.size(), 1u);
    }
}

TEST_F(KviwrtTest, HelperAnswersAndCancels)
{
    kv::process::StartOptions quiet;
    quiet.stderrPath = "/dev/null";
    auto helper = kv::process::start({(bin() / "KviwrtK").string()}, quiet);
    ASSERT_TRUE(helper);
    HWND w = 0;
    // Starting the process does not mean its window exists yet, so it is looked for up to 250
    // times, 20 ms apart: about five seconds.
    for (int i = 0; i < 250 && !w; ++i) {
        w = kv::ipc::findWindow(kKviwrtHelperWindow, kKviwrtHelperWindow);
        if (!w)
            usleep(20000);
    }
    ASSERT_NE(w, 0u);
    // A message without an answer gives -1, which matches neither 0 (go on) nor 1 (cancelled or
    // refused).
    const auto send = [&](UINT msg, LPARAM l = 0) { return kv::ipc::sendMessage(w, msg, 0, l).value_or(-1); };
    struct Step {
        const char* name;
        UINT msg;
        LRESULT reply;
    };
    const Step before[] = {{"start of document", PM_STARTDOC_EVENT, 0}, {"page", PM_PAGEDLG_EVENT, 0},
                           {"band", PM_WRITEDLG_EVENT, 0}};
    for (const Step& s : before)
        EXPECT_EQ(send(s.msg, 1), s.reply) << s.name;
    EXPECT_EQ(kv::process::run({(bin() / "KviwrtK").string(), "--cancel"}).value_or(-1), 0);
    // The order matters: the cancel holds for the band, page and end dialog of the current
    // document, and must be gone once the next document starts.
    const Step after[] = {{"band after cancel", PM_WRITEDLG_EVENT, 1}, {"page after cancel", PM_PAGEDLG_EVENT, 1},
                          {"end dialog after cancel", PM_ENDDLG_EVENT, 1}, {"end of document", PM_ENDDOC_EVENT, 0},
                          {"next document", PM_STARTDOC_EVENT, 0}, {"its first page", PM_STARTDLG_EVENT, 0}};
    for (const Step& s : after)
        EXPECT_EQ(send(s.msg, 1), s.reply) << s.name;
    // A job outside this user's private temporary folder is not taken.
    const std::string elsewhere = m_pdf.string();
    EXPECT_EQ(kv::ipc::sendMessage(w, PM_RUNJOB_EVENT, 0, 200,
                                   {reinterpret_cast<const uint8_t*>(elsewhere.data()), elsewhere.size()})
                  .value_or(-1),
              1);
    // Refusing the job must also leave its file alone.
    EXPECT_TRUE(fs::exists(m_pdf));
    EXPECT_EQ(kv::process::run({(bin() / "KviwrtK").string(), "--quit"}).value_or(-1), 0);
    EXPECT_TRUE(helper->wait(5000));
}

TEST(PnmStreamTest, DamagedStreams)
{
    // `pages` counts each page whose header was accepted, even if its rows then fall short; `bad`
    // tells whether the stream ended in an error.
    struct Case {
        const char* name;
        std::string stream;
        int pages;
        bool bad;
    };
    // Nine 1-bit pixels need two bytes a row, so two rows take four bytes.
    const std::string page1 = std::string("P4\n# comment\n9 2\n") + std::string(4, '\xff');
    const std::string page2 = std::string("P6 2 1 255\n") + std::string(6, 'x');
    // Each damaged stream has one defect. The 65535 case carries the six bytes that one 16-bit RGB
    // pixel needs, so only its maxval can make it bad.
    const Case cases[] = {
        {"two pages", page1 + page2, 2, false},
        {"empty", "", 0, false},
        {"short rows", page1.substr(0, page1.size() - 1), 1, true},
        {"other magic", "P5\n1 1\n255\n0", 0, true},
        {"huge width", "P4\n99999999 1\n", 0, true},
        {"zero height", "P4\n8 0\n", 0, true},
        {"maxval 65535", "P6\n1 1\n65535\n123456", 0, true},
        {"garbage after a page", page1 + "junk", 1, true},
    };
    for (const Case& c : cases) {
        size_t at = 0;
        kv::kviwrt::PnmReader r([&](uint8_t* out, size_t size) {
            // Once the string is used up this gives 0, which the reader takes as the end of the
            // stream.
            const size_t n = std::min(size, c.stream.size() - at);
            std::memcpy(out, c.stream.data() + at, n);
            at += n;
            return n;
        });
        int pages = 0;
        bool bad = false;
        // Each page's rows must be read in full before the next header is asked for, since both
        // come from the same stream.
        for (;;) {
            kv::kviwrt::PnmHeader h;
            const auto st = r.next(h);
            if (st != kv::kviwrt::PnmStatus::Page) {
                bad = st == kv::kviwrt::PnmStatus::Bad;
                break;
            }
            std::vector<uint8_t> rows;
            if (!r.rows(h.height, rows)) {
                bad = true;
                // The short page still counts, as the "short rows" case expects: one page and an
                // error.
                ++pages;
                break;
            }
            ++pages;
        }
        EXPECT_EQ(pages, c.pages) << c.name;
        EXPECT_EQ(bad, c.bad) << c.name;
    }
}

} // namespace

} // namespace kviwrt_test
