// The PDF file writer: the exact bytes of a page, appends checked with qpdf, the size limit and
// an append that fails leaving the file as it was.
#include "imaging/plugins/qvimgpdf/pdfwrite.h"
#include "imaging/plugins/tests/tiffixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdfwrite_test {

namespace {

using namespace kvtest;
using kv::pdf::Filter;
using kv::pdf::PageImage;
using kv::pdf::WriteStatus;

// A fixed time makes the file's bytes repeatable. Years count from 1900 and months from 0, so this
// is 14 December 2026, 09:05:07, written as D:20261214090507.
std::tm fixedTime()
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 14;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    return tm;
}

std::string text(const fs::path& p)
{
    const auto b = readBytes(p);
    return std::string(b.begin(), b.end());
}

// A row one pixel high and eight wide, which one byte of data fills. The resolution keeps its
// default, and the tests rely on one pixel then being one point.
PageImage onePixelRow()
{
    PageImage im;
    im.width = 8;
    im.height = 1;
    im.filter = Filter::None;
    im.bitsPerPixel = 1;
    return im;
}

TEST(PdfWriter, OnePageFileHasTheFixedLayout)
{
    TempDir dir;
    const fs::path file = dir / "one.pdf";
    const uint8_t data[] = {0x0F};
    const std::tm when = fixedTime();
    // The 4 is the image size counted against the file limit, separate from the single byte of
    // data.
    ASSERT_EQ(kv::pdf::writePage(file, 1, onePixelRow(), data, 4, &when).status, WriteStatus::Ok);

    const std::string pdf = text(file);
    // Any change in the text of an object alters this total and the offsets below, so they have to
    // be updated together.
    ASSERT_EQ(pdf.size(), 947u);
    EXPECT_EQ(pdf.substr(0, 11), "%PDF-1.2 \r\n");
    // Objects in file order, with their offsets. The page's own objects 4, 5 and 6 come first and
    // the shared ones 3, 1 and 2 after them, which lets an append keep the front of the file and
    // replace only the tail.
    const std::pair<const char*, std::size_t> objects[] = {
        {"4 0 obj", 11}, {"5 0 obj", 181}, {"6 0 obj", 268}, {"3 0 obj", 438}, {"1 0 obj", 502}, {"2 0 obj", 590},
        {"xref", 645}};
    for (const auto& [head, offset] : objects)
        EXPECT_EQ(pdf.compare(offset, std::strlen(head), head), 0) << head;
    EXPECT_EQ(pdf.substr(pdf.size() - 23), "startxref\r\n645\r\n%%EOF\r\n");
    // The table is ordered by object number, not by position: objects 1 and 2 are at 502 and 590,
    // object 4 at 11. The seven entries are the free one and six objects, each exactly 20 bytes
    // long.
    EXPECT_NE(pdf.find("xref\r\n0 7\r\n0000000000 65535 f\r\n0000000502 00000 n\r\n0000000590 00000 n\r\n"
                       "0000000438 00000 n\r\n0000000011 00000 n\r\n0000000181 00000 n\r\n0000000268 00000 n\r\n"),
              std::string::npos);
    // The producer matters beyond the layout: an append refuses a file whose producer differs.
    EXPECT_NE(pdf.find("/CreationDate (D:20261214090507)\r\n/Producer (KvPdfOut 5.5.33)"), std::string::npos);
    EXPECT_NE(pdf.find("/Kids[6 0 R ]\r\n/Count 1\r\n"), std::string::npos);
    // The matrix stretches the image's unit square to 8 x 1 points, the size of the page.
    EXPECT_NE(pdf.find("q\r\n8 0 0 1 0 0 cm\r\n/im1 Do\r\nQ\r\nendstream"), std::string::npos);
    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", file.string()}, &out, true), 0) << out;
}

// Builds a five-page file one page at a time and checks it after each step, so a fault shows at
// the page that caused it.
TEST(PdfWriter, AppendsKeepPagesInOrder)
{
    TempDir dir;
    const fs::path file = dir / "many.pdf";
    const std::tm when = fixedTime();
    const int pages = 5;
    std::vector<std::string> before;
    for (int p = 1; p <= pages; ++p) {
        PageImage im = onePixelRow();
        im.width = 8 * p; // each page its own width, so the order shows in pdfinfo
        std::vector<uint8_t> data(static_cast<std::size_t>(p), static_cast<uint8_t>(p));
        ASSERT_EQ(kv::pdf::writePage(file, p, im, data, 4, &when).status, WriteStatus::Ok) << p;
        const std::string pdf = text(file);
        // Pages already written are kept byte for byte.
        if (!before.empty()) {
            // What follows the pages, from object 3 on, is written anew by an append. For page 2
            // the kept part is the first 438 bytes, up to object 3 of the one-page file.
            const std::size_t keep = before.back().find("3 0 obj\r\n");
            EXPECT_EQ(pdf.compare(0, keep, before.back(), 0, keep), 0) << p;
        }
        before.push_back(pdf);
        // Three objects for each page, three shared ones and the free entry: 7 for one page, 19
        // for five.
        EXPECT_NE(pdf.find("/Size " + std::to_string(3 * p + 4) + "\r\n"), std::string::npos) << p;
        std::string kids = "/Kids[";
        for (int i = 0; i < p; ++i)
            kids += std::to_string(3 * i + 6) + " 0 R ";
        EXPECT_NE(pdf.find(kids + "]\r\n/Count " + std::to_string(p)), std::string::npos) << p;
        EXPECT_NE(pdf.find("/Name /im" + std::to_string(p) + "\r\n"), std::string::npos) << p;
        std::string out;
        EXPECT_EQ(run({"qpdf", "--check", file.string()}, &out, true), 0) << p << out;
    }
    std::string info;
    ASSERT_EQ(run({"pdfinfo", "-f", "1", "-l", "5", file.string()}, &info), 0);
    // Squeezes runs of spaces to one, so that pdfinfo's padded columns match the fixed strings
    // below.
    info.erase(std::unique(info.begin(), info.end(), [](char a, char b) { return a == ' ' && b == ' '; }), info.end());
    for (int p = 1; p <= pages; ++p)
        EXPECT_NE(info.find("Page " + std::to_string(p) + " size: " + std::to_string(8 * p) + " x 1 pts"),
                  std::string::npos)
            << info;
    // The directory holds the file alone: the temporary copies were renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Tries appends that must fail for different reasons and compares the file with its earlier bytes
// each time. Each step removes its own file, so the count at the end also shows temporary copies
// left behind.
TEST(PdfWriter, RefusedAppendsLeaveTheFileAsItWas)
{
    TempDir dir;
    const std::tm when = fixedTime();
    const uint8_t data[] = {0x0F};
    const fs::path good = dir / "good.pdf";
    ASSERT_EQ(kv::pdf::writePage(good, 1, onePixelRow(), data, 4, &when).status, WriteStatus::Ok);
    const auto original = readBytes(good);

    // Another program's file in our exact shape: only the producer differs.
    std::string other(original.begin(), original.end());
    // Both names are 15 characters long, so the offsets and the cross-reference table stay correct
    // and only the producer can cause the refusal.
    other.replace(other.find("KvPdfOut 5.5.33"), 15, "OtherPdf 5.5.33");

    struct Case {
        const char* name;
        // The empty file case has empty content too; the loop tells the two apart by the case's
        // name.
        std::string content; // empty: the good file
        uint64_t imageSize;
        WriteStatus expected;
    } cases[] = {
        {"size limit", "", kv::pdf::kMaxFileBytes, WriteStatus::SizeLimit},
        {"empty file", std::string(), 4, WriteStatus::Failed},
        {"no tail", "%PDF-1.2 \r\nnothing here\r\n", 4, WriteStatus::Failed},
        {"foreign xref", "%PDF-1.4\r\nxref\r\n0 1\r\n0000000000 65535 f\r\ntrailer\r\n<<>>\r\nstartxref\r\n10\r\n%%EOF\r\n",
         4, WriteStatus::Failed},
        {"xref beyond end", "%PDF-1.2 \r\nstartxref\r\n99999\r\n%%EOF\r\n", 4, WriteStatus::Failed},
        {"another writer", other, 4, WriteStatus::Failed},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / "case.pdf";
        if (std::string(c.name) == "size limit")
            fs::copy_file(good, file, fs::copy_options::overwrite_existing);
        else
            writeBytes(file, std::span(reinterpret_cast<const uint8_t*>(c.content.data()), c.content.size()));
        const auto before = readBytes(file);
        const auto r = kv::pdf::writePage(file, 2, onePixelRow(), data, c.imageSize, &when);
        EXPECT_EQ(r.status, c.expected) << c.name;
        if (c.expected == WriteStatus::SizeLimit) {
            // For a size refusal, api carries the size the file would have reached: its present
            // 947 bytes plus the declared image size.
            EXPECT_EQ(r.api, int64_t(original.size() + c.imageSize)) << c.name;
        }
        EXPECT_EQ(readBytes(file), before) << c.name;
        fs::remove(file);
    }
    // The limit counts the file as it is: a sparse file just below it takes no 1,000-byte image.
    {
        const fs::path file = dir / "sparse.pdf";
        writeBytes(file, std::vector<uint8_t>{});
        // 999,999,000 + 1,000 is exactly 1,000,000,000, so reaching that total is already refused.
        // The file holds no PDF at all, yet the answer is SizeLimit and not Failed: the size is
        // checked before the content.
        fs::resize_file(file, 999999000);
        const auto r = kv::pdf::writePage(file, 2, onePixelRow(), data, 1000, &when);
        EXPECT_EQ(r.status, WriteStatus::SizeLimit);
        EXPECT_EQ(r.api, 1000000000);
        EXPECT_EQ(fs::file_size(file), 999999000u);
        fs::remove(file);
    }
    // A page above 1 needs an existing file and must not create one.
    EXPECT_EQ(kv::pdf::writePage(dir / "missing.pdf", 2, onePixelRow(), data, 4, &when).status, WriteStatus::Failed);
    EXPECT_FALSE(fs::exists(dir / "missing.pdf"));

    // A disk that fills up during the append (the file-size limit stands in for a full file
    // system): the new page cannot be written and the file stays as it was.
    {
        const fs::path file = dir / "full.pdf";
        fs::copy_file(good, file);
        const std::vector<uint8_t> big(4096, 0x55);
        PageImage im = onePixelRow();
        // 32,768 pixels at one bit fill exactly the 4,096 bytes of data.
        im.width = 8 * 4096;
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored the write fails with an error instead, which is what the writer has to handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered, so it can be raised again without privileges. At 947 +
        // 1,024 = 1,971 bytes there is room for a copy of the old file but not for the 4,096 new
        // bytes.
        small.rlim_cur = original.size() + 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto r = kv::pdf::writePage(file, 2, im, big, 4096, &when);
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The limit and the handler apply to the whole process, so both are put back before the
        // results are checked.
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(r.status, WriteStatus::Failed);
        EXPECT_EQ(readBytes(file), original);
        fs::remove(file);
    }

    // The same for page 1, which makes a new file over an old one: the old one stays, and a
    // file that did not exist is not left half written.
    {
        const fs::path file = dir / "full1.pdf";
        fs::copy_file(good, file);
        const std::vector<uint8_t> big(4096, 0x55);
        PageImage im = onePixelRow();
        im.width = 8 * 4096;
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // A new file starts from nothing, so 1,024 bytes are enough to begin it but not to hold
        // the 4,096-byte image.
        small.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto over = kv::pdf::writePage(file, 1, im, big, 4096, &when);
        const auto fresh = kv::pdf::writePage(dir / "new.pdf", 1, im, big, 4096, &when);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(over.status, WriteStatus::Failed);
        EXPECT_EQ(readBytes(file), original);
        EXPECT_EQ(fresh.status, WriteStatus::Failed);
        EXPECT_FALSE(fs::exists(dir / "new.pdf"));
        fs::remove(file);
    }

    // A folder where no temporary file can be made: the append fails and the file stays.
    if (geteuid() != 0) {
        const fs::path locked = dir / "locked";
        fs::create_directory(locked);
        fs::copy_file(good, locked / "f.pdf");
        ::chmod(locked.c_str(), 0555);
        EXPECT_EQ(kv::pdf::writePage(locked / "f.pdf", 2, onePixelRow(), data, 4, &when).status, WriteStatus::Failed);
        EXPECT_EQ(readBytes(locked / "f.pdf"), original);
        ::chmod(locked.c_str(), 0755);
    }
    EXPECT_EQ(readBytes(good), original);
    // good.pdf, plus the locked folder when not running as root.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1 + (geteuid() != 0));
}

// Points are pixels * 72 / dpi with the fraction dropped: 1701 at 200 dpi is 612.36, giving 612. 2
// pixels at 400 dpi come to 0.36, which is raised to 1 so that a page has some size.
TEST(PdfWriter, MediaBoxInPointsTruncatedAndAtLeastOne)
{
    struct Case {
        int32_t pixels, dpi, points;
    } cases[] = {{1700, 200, 612}, {1701, 200, 612}, {8, 72, 8}, {2, 400, 1}, {0, 72, 1}, {2480, 300, 595}};
    for (const auto& c : cases)
        EXPECT_EQ(kv::pdf::pointsFor(c.pixels, c.dpi), c.points) << c.pixels << " px at " << c.dpi;
}

TEST(PdfWriter, CrossReferenceParserRefusesCraftedTables)
{
    const std::string entry = "0000000011 00000 n\r\n";
    // Builds a table with the free entry and the given number of others, so table(6) has the
    // header "0 7" of a one-page file. The entries share one offset: these cases test the table's
    // form, not where it points.
    auto table = [&](int entries, const char* end = "trailer\r\n") {
        std::string t = "xref\r\n0 " + std::to_string(entries + 1) + "\r\n0000000000 65535 f\r\n";
        for (int i = 0; i < entries; ++i)
            t += entry;
        return t + end;
    };
    EXPECT_TRUE(kv::pdf::ParsePDFXref(table(6)));
    // Nine objects less the three shared ones leave six, three for each of two pages.
    EXPECT_EQ(kv::pdf::ParsePDFXref(table(9))->pages, 2);
    // Three objects would be a file without a page, and seven do not divide into whole pages.
    EXPECT_FALSE(kv::pdf::ParsePDFXref(table(3)));
    EXPECT_FALSE(kv::pdf::ParsePDFXref(table(7)));
    // The trailer keyword must follow the last entry; then a table of 12 is refused when the
    // second argument allows only 9.
    EXPECT_FALSE(kv::pdf::ParsePDFXref(table(6, "")));
    EXPECT_FALSE(kv::pdf::ParsePDFXref(table(12), 9));
    EXPECT_FALSE(kv::pdf::ParsePDFXref("xref\r\n0 7\r\nabcdefghij 00000 n\r\ntrailer\r\n"));

    EXPECT_EQ(kv::pdf::ParsePDFStartXref("endobj\r\nstartxref\r\n645\r\n%%EOF\r\n"), 645u);
    // The offset must be plain digits, %%EOF must follow it, and the parts must stand on separate
    // lines.
    EXPECT_FALSE(kv::pdf::ParsePDFStartXref("startxref\r\n-5\r\n%%EOF\r\n"));
    EXPECT_FALSE(kv::pdf::ParsePDFStartXref("startxref\r\n645\r\n"));
    EXPECT_FALSE(kv::pdf::ParsePDFStartXref("startxref 645 %%EOF"));
}

} // namespace

}  // namespace pdfwrite_test
