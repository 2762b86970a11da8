// Mail and server registration through the real output plug-in manager and plug-ins: documents
// mailed to an SMTP sink (aiosmtpd) on 127.0.0.1, and registered on vsftpd on 127.0.0.1.
#include "desk/applink/q7rmmcon.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "output/qvoutftp/qvoutftp.h"
#include "desk/docfile/imfile.h"
#include "imaging/thumbnails/tests/zuvservice.h"
#include "platform/base/testing/process.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/mail/mail.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include "platform/base/testing/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace fs = std::filesystem;
namespace reg = kv::registry;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::testing::MfcDriver;

namespace {



// Names in the temporary directory, kept as a set so that two snapshots compare equal whatever
// order the directory is read in. A directory that cannot be opened gives an empty set, because
// the error_code form of the iterator then starts at its end.
std::set<std::string> tempEntries()
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kv::paths::tempDir(), ec))
        names.insert(e.path().filename().string());
    return names;
}

// Each test gets its own links to the output manager and the plug-ins in serviceDir, and the
// driver answers the dialogs that the plug-ins open. A handler has to be registered before the
// call that opens its dialog, since the call returns after the dialog has closed.
class Output : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "zovoutput_"; }
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be asked for here before serviceDir and dir are used.
        if (HasFatalFailure())
            return;
        const fs::path bin = fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
        // Links, not copies: a test can take a plug-in away by removing its link, and the built
        // library stays where it is.
        for (const char* f : {"kvmanout.so", "qvoutmail.so", "qvoutftp.so"})
            fs::create_symlink(bin / f, serviceDir / f);
        fs::create_directories(dir / "docs");
    }
    // Makes a TIFF with the given number of pages, converts it into dir/docs and returns the path
    // the conversion wrote to out. The check is an EXPECT because ASSERT needs a function
    // returning void; if a failing conversion writes nothing, the result is an empty path.
    std::string document(const std::string& name, int pages)
    {
        const fs::path src = makeTiff(dir / (name + ".tif"), pages, 64, 48);
        CImFile file(nullptr);
        std::string s = src.string(), target = (dir / "docs").string();
        char out[260] = {};
        EXPECT_EQ(file.AllFileCnvImage(s.data(), target.data(), out), 0);
        return out;
    }
    // The structure is zeroed first, so fields not set here are 0 and not stack contents.
    static CON_FILE con(const std::string& doc, int current, int pages)
    {
        CON_FILE c{};
        std::strcpy(c.path, doc.c_str());
        c.currentPage = current;
        c.pageCount = pages;
        return c;
    }
    MfcDriver m_driver;
};

TEST_F(Output, AMailCancelledInThePluginsDialogIsNoFailure)
{
    // The plug-in's dialog shown (NoDsp 0) and cancelled: nothing sent, nothing failed.
    const std::string plugin = std::string(kZuvSuiteKey) + "\\output\\qvoutmail";
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, plugin, "NoDsp", 0));
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, plugin, "CHKDFMAIL", 1));
    bool shown = false;
    // The flag is needed because a cancelled result alone does not prove that the dialog opened: a
    // plug-in that cannot send gives kZovMailCancelled as well.
    m_driver.onDialog(101, [&](Dialog& d) {
        shown = true;
        EXPECT_TRUE(m_driver.press(d, IDCANCEL));
    });
    const fs::path viewerFile = makeTiff(dir / "~KPcancel.tif", 1, 20, 20);
    EXPECT_EQ(CZovMail().zov_SendDoc(nullptr, viewerFile.c_str(), 1, 1, 1, 127, 0), kZovMailCancelled);
    EXPECT_TRUE(shown) << "the mail dialog was not shown";
    CON_FILE docs[] = {con(document("one", 1), 1, 1)};
    m_driver.onDialog(101, [&](Dialog& d) { EXPECT_TRUE(m_driver.press(d, IDCANCEL)); });
    // The same cancel through the other overload, which takes an array of documents with its count
    // instead of one file path.
    EXPECT_EQ(CZovMail().zov_SendDoc(nullptr, docs, 1, 0, 127, 0), kZovMailCancelled);
}

TEST_F(Output, MailCarriesTheDocumentsAsOneMessage)
{
    // The import is tried in a separate interpreter; a non-zero exit means the module is absent
    // and the test is skipped, not failed.
    if (kv::testing::runProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}) != 0)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    const int port = kv::testing::freeLoopbackPort();
    const fs::path maildir = dir / "maildir";
    auto sink = kv::process::start({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l",
                                    "127.0.0.1:" + std::to_string(port), "-c", "aiosmtpd.handlers.Mailbox",
                                    maildir.string()});
    ASSERT_TRUE(sink);
    // The sink needs time to start listening. Up to 200 tries 25 ms apart wait about 5 seconds,
    // and the assertion after the loop tells a late start from none.
    for (int i = 0; i < 200 && !kv::testing::acceptsOnLoopback(port); ++i)
        ::usleep(25000);
    ASSERT_TRUE(kv::testing::acceptsOnLoopback(port));
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, kv::mail::kSettingsKey, "Transport", "smtp"));
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpHost", "127.0.0.1"));
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpPort", uint32_t(port)));
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpSender", "desk@example.org"));
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpRecipient", "to@example.org"));
    const std::string plugin = std::string(kZuvSuiteKey) + "\\output\\qvoutmail";
    for (const char* v : {"zip", "shortcut"})
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, plugin, v, 0));
    // With NoDsp 1 the plug-in sends without its dialog, so this test registers no handler.
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, plugin, "NoDsp", 1));
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, plugin, "CHKDFMAIL", 1));

    CON_FILE docs[] = {con(document("three", 3), 1, 3), con(document("two", 2), 1, 2)};
    ASSERT_EQ(CZovMail().zov_SendDoc(nullptr, docs, 2, 0, 127, 0), 0);
    // The viewer's form: the one file it wrote, as it is.
    const fs::path viewerFile = makeTiff(dir / "~KPviewer.tif", 1, 20, 20);
    ASSERT_EQ(CZovMail().zov_SendDoc(nullptr, viewerFile.c_str(), 1, 1, 1, 127, 0), 0);
    // The sink is stopped after both sends and before the script below reads its mail directory.
    sink->terminate(2000);

    // One message, two attachments: multi-page TIFFs of 3 and 2 pages (tiffinfo counts them).
    const char* script = R"(
import email, email.policy, glob, sys
msgs = [email.message_from_binary_file(open(p, 'rb'), policy=email.policy.default)
        for p in glob.glob(sys.argv[1] + '/new/*')]
msgs.sort(key=lambda m: len(list(m.iter_attachments())))
print(len(msgs), [p.get_filename() for p in msgs[0].iter_attachments()])
for i, part in enumerate(msgs[-1].iter_attachments()):
    name = sys.argv[1] + '/part%d.tif' % i
    open(name, 'wb').write(part.get_payload(decode=True))
    print(name)
)";
    std::string report;
    ASSERT_EQ(kv::testing::runProgram({"/usr/bin/python3", "-c", script, maildir.string()}, &report, true), 0)
        << report;
    // The script sorts the messages by number of attachments. Its first line therefore describes
    // the viewer's mail with one attachment, and the lines after it are the paths of the parts
    // saved from the mail with two.
    std::istringstream lines(report);
    std::string messages;
    std::getline(lines, messages);
    EXPECT_EQ(messages, "2 ['~KPviewer.tif']") << "the documents in one mail, the viewer's file in another";
    std::vector<int> pages;
    for (std::string part; std::getline(lines, part);) {
        std::string info;
        kv::testing::runProgram({"tiffinfo", part}, &info, true);
        int n = 0;
        // Counts the directories tiffinfo lists, one for each page. The step of one character past
        // a match keeps the search from finding the same match again, so the three-page file gives
        // 3.
        for (std::size_t at = 0; (at = info.find("TIFF Directory at", at)) != std::string::npos; ++at)
            ++n;
        pages.push_back(n);
    }
    // The attachments keep the order of the docs array: three pages first, then two.
    EXPECT_EQ(pages, (std::vector<int>{3, 2}));

    // A document that cannot be exported ends the hand-over before the manager is loaded.
    fs::remove(serviceDir / "kvmanout.so");
    CON_FILE gone = con((dir / "docs/none.htm").string(), 1, 1);
    EXPECT_EQ(CZovMail().zov_SendDoc(nullptr, &gone, 1, 0, 127, 0), -1);
    // The relay gone: the plug-in (still loaded in this process) cannot send and says so itself
    // (its box, no error code), so the hand-over adds nothing.
    fs::create_symlink(fs::path(std::getenv("KV_BINARY_DIR")) / "bin/kvmanout.so", serviceDir / "kvmanout.so");
    fs::remove(serviceDir / "qvoutmail.so");
    // The count is 1, so just the first entry of docs is handed over.
    EXPECT_EQ(CZovMail().zov_SendDoc(nullptr, docs, 1, 0, 127, 0), kZovMailCancelled);
}

TEST_F(Output, ServerRegistrationUploadsTheChosenForm)
{
    kv::ftp::testing::VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    const std::string key = std::string(kZuvSuiteKey) + "\\output\\qvoutftp";
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, key, "Server", "ftp://127.0.0.1"));
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, key, "Folder", "site"));
    ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, key, "User", server.user()));
    ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, key, "Port", server.port()));
    // The directory has to exist first, since ofstream creates a file but no directories. The
    // stream is a temporary, so the password is written and closed by the end of its statement.
    fs::create_directories(kv::paths::configDir());
    std::ofstream(kv::paths::configDir() / "qvoutftp.password") << server.password();
    // Taken before the first document is made, so the comparison at the end also finds files left
    // by the conversions.
    const auto before = tempEntries();

    // One page offers four forms; BMP is named after the document alone.
    CON_FILE memo = con(document("memo", 1), 1, 1);
    // Item 1013 lists the forms and 1011 holds the title, preset from the document's name. OK
    // without a choice uploads the BMP form.
    m_driver.onDialog(30702, [&](Dialog& d) {
        EXPECT_EQ(d.GetCount(1013), 4);
        EXPECT_EQ(d.GetDlgItemText(1011), "memo");
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    ASSERT_EQ(CZovFTP().ZovDoFTP(nullptr, &memo, 1), 0);
    EXPECT_TRUE(fs::exists(server.root() / "site/memo.bmp"));

    // Three pages offer five; numbered names from the first number, and the HTML form without a
    // trailing "_" and with its companion folder.
    CON_FILE report = con(document("report", 3), 1, 3);
    m_driver.onDialog(30702, [&](Dialog& d) {
        EXPECT_EQ(d.GetCount(1013), 5);
        // Item 1012 is the first number: 7 with three pages gives 007, 008 and 009. Entry 1 of the
        // form list is the TIFF form.
        EXPECT_TRUE(m_driver.type(d, 1012, "7"));
        EXPECT_TRUE(m_driver.choose(d, 1013, 1));
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    ASSERT_EQ(CZovFTP().ZovDoFTP(nullptr, &report, 1), 0);
    for (const char* name : {"report007.tif", "report008.tif", "report009.tif"})
        EXPECT_TRUE(fs::exists(server.root() / "site" / name)) << name;
    m_driver.onDialog(30702, [&](Dialog& d) {
        // The slash in the title becomes "_" and the trailing "_" is dropped, so "../web_" gives
        // ".._web" and the upload stays inside the site folder.
        EXPECT_TRUE(m_driver.type(d, 1011, "../web_"));
        EXPECT_TRUE(m_driver.choose(d, 1013, 3));
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    ASSERT_EQ(CZovFTP().ZovDoFTP(nullptr, &report, 1), 0);
    EXPECT_TRUE(fs::exists(server.root() / "site/.._web.htm")) << "the title stays one file name";
    EXPECT_TRUE(fs::is_directory(server.root() / "site/.._web.files"));

    // Cancel of the form uploads nothing; no produced file stays behind.
    const auto uploaded = std::distance(fs::recursive_directory_iterator(server.root()), {});
    m_driver.onDialog(30702, [&](Dialog& d) { EXPECT_TRUE(m_driver.press(d, IDCANCEL)); });
    EXPECT_EQ(CZovFTP().ZovDoFTP(nullptr, &report, 1), -1);
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(server.root()), {}), uploaded);
    EXPECT_EQ(tempEntries(), before);
}

TEST_F(Output, PluginIcons)
{
    // The manager's link is still in place here, so the 0 belongs to the scrap kind; the mail kind
    // below gives 0 once the link is gone.
    EXPECT_EQ(CZovFnc().LoadPluginIcon(0, ZOV_KIND_SCRAP), 0u);
    fs::remove(serviceDir / "kvmanout.so");
    EXPECT_EQ(CZovFnc().LoadPluginIcon(0, ZOV_KIND_MAIL), 0u) << "no manager";
}

} // namespace
