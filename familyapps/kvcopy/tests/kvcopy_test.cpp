// kvcopy as the launcher starts it, on a fresh per-user folder: SANE's test backend scans, the
// PDF device prints (CUPS is pointed nowhere, so the PDF device is the default printer), and the
// scanned files are gone afterwards.

#include "imaging/family/D7IDODAZ/zovprt.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"

#include "platform/base/testing/process.h"
#include "platform/print/print.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

// Runs pdfinfo on the file and reads the number behind "Pages:" in its output; -1 when the program
// fails or prints no such line.
int pdfPages(const fs::path& pdf)
{
    std::string out;
    if (kv::testing::runProgram({"pdfinfo", pdf.string()}, &out) != 0)
        return -1;
    const auto at = out.find("Pages:");
    // "Pages:" is six characters long, so atoi starts just behind the colon and skips the padding
    // blanks.
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

TEST(Kvcopy, CopiesAndFaxesTheScannedPages)
{
    // The two failing cases end before kvcopy scans at all: the switch check and the fax state
    // check both come ahead of VsScanPages.
    struct Case {
        const char* what;
        const char* mode;
        const char* source;
        const char* faxPrinter; // null: no fax queue
        int exitCode;
        int pages;              // -1: no PDF
    } const cases[] = {
        {"copy of the feeder's ten sheets", "/copy", "Automatic Document Feeder", nullptr, 0, 10},
        {"fax without a fax queue", "/fax", "Flatbed", nullptr, 1, -1},
        {"fax to the queue", "/fax", "Flatbed", "Kelvara PDF", 0, 1},
        {"an unknown switch", "/scan", "Flatbed", nullptr, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/kvcopy_test.XXXXXX";
        // A fresh folder per case keeps the settings and the PDF of one case out of the next.
        // mkdtemp writes the final name into pattern, which therefore has to be a writable array.
        const fs::path home = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        ::setenv("CUPS_SERVER", (home / "no-cups.sock").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const fs::path pdf = home / "out.pdf";
        ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
        ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kVsSettingsKey, "Source", c.source));
        for (const auto& [name, value] : {std::pair{"Resolution", 100u}, {"Area", 1u}, {"Width", 200u}, {"Height", 300u}})
            ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kVsSettingsKey, name, value));
        // The fax case names the PDF device as its queue, so its output lands in out.pdf and can
        // be counted like a copy.
        if (c.faxPrinter) {
            ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kZovPrtKey, "FaxPrinter", c.faxPrinter));
        }
        std::string log;
        EXPECT_EQ(kv::testing::runProgram({KV_KVCOPY, c.mode}, &log, true), c.exitCode) << log;
        // Comparing with -1 makes the failing cases check as well that nothing was printed.
        EXPECT_EQ(fs::exists(pdf) ? pdfPages(pdf) : -1, c.pages);
        int left = 0;
        if (fs::exists(home / "temp"))
            for (const auto& e : fs::directory_iterator(home / "temp"))
                left += e.path().filename().string().rfind("~VSC", 0) == 0;
        EXPECT_EQ(left, 0) << "the scanned files are removed once printed";
        fs::remove_all(home);
    }
}

} // namespace
