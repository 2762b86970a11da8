// kviwrt printing a PDF by hand, on an X display of its own (Xvfb): the settings dialog
// "出力先指定" comes up and is answered from outside with the keyboard (xdotool), as a person
// answers it; the pages then reach the desk (its folder, and the desk program started) or the
// mail output plug-in (its mail program handed the file), and equal Ghostscript's own render.
// The printer queue's road is taken too: the CUPS backend hands the job to the helper KviwrtK,
// whose `kviwrt --job` shows the same dialog. Without a display an interactive print fails with
// a non-zero exit instead of ending as if done.
#include "output/kviwrt/tests/pages.h"

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/process/testing/xdisplay.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace kviwrt_display_test {

namespace fs = std::filesystem;
namespace reg = kv::registry;
using namespace kviwrt_pages;

namespace {

fs::path bin()
{
    return fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
}

const std::string kVersionKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10";

class KviwrtOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kv::process::testing::displayToolsInstalled())
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        char dir[] = "/tmp/kviwrtdXXXXXX";
        m_home = mkdtemp(dir);
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        unsetenv("KELVARA_MACHINE_REGISTRY");
        startDisplay();
        // A two-page document.
        std::ofstream ps(m_home / "doc.ps");
        ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica findfont 28 scalefont setfont\n";
        for (int p = 1; p <= 2; ++p)
            ps << "72 " << 700 - 60 * p << " moveto (Printed by hand, page " << p << ") show\n"
               << 120 * p << " 200 100 80 rectfill\nshowpage\n";
        ps.close();
        m_pdf = m_home / "report.pdf";
        ASSERT_EQ(kv::process::run({"ps2pdf", (m_home / "doc.ps").string(), m_pdf.string()}).value_or(-1), 0);
        ASSERT_EQ(kv::process::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r100",
                                    "-sOutputFile=" + (m_home / "gs%d.pbm").string(), m_pdf.string()})
                      .value_or(-1),
                  0);

        // The desk: its folder, and a program that notes it was started.
        m_desk = m_home / "desk";
        fs::create_directories(m_desk);
        const fs::path deskProgram = m_home / "KvraMan";
        std::ofstream(deskProgram) << "#!/bin/sh\n: > '" << (m_home / "desk-started").string() << "'\n";
        fs::permissions(deskProgram, fs::perms::owner_all);
        ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, kVersionKey + "\\Desk", "ProgramPath", deskProgram.string()));
        ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, kVersionKey + "\\Desk", "UF0", m_desk.string()));
        // The mail plug-in over the desktop's mail program: a stand-in on PATH that keeps what it
        // is handed to attach.
        m_mailed = m_home / "mailed";
        fs::create_directories(m_mailed);
        fs::create_directories(m_home / "path");
        std::ofstream(m_home / "path" / "xdg-email")
            << "#!/bin/sh\nwhile [ $# -gt 0 ]; do\n  if [ \"$1\" = --attach ]; then shift; cp \"$1\" '"
            << m_mailed.string() << "/'; fi\n  shift\ndone\n";
        fs::permissions(m_home / "path" / "xdg-email", fs::perms::owner_all);
        ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, "Software\\Ostrel\\Kelvara Pro\\Mail", "Transport", "desktop"));
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, kVersionKey + "\\output\\qvoutmail", "NoDsp", 1));
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, kVersionKey + "\\output\\qvoutmail", "CHKDFMAIL", 1));
        // TIFF for the plug-in (the desk always takes TIFF).
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, kVersionKey + "\\DovovIduvid\\inDirect", "QvgdTypeID", 20));
    }
    void TearDown() override
    {
        if (m_home.empty())
            return;
        (void)kv::process::run({(bin() / "KviwrtK").string(), "--quit"}, env());
        if (m_xvfb.valid())
            m_xvfb.terminate(1000);
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }

    void startDisplay()
    {
        auto x = kv::process::testing::startXDisplay();
        ASSERT_TRUE(x) << "Xvfb did not start";
        m_xvfb = std::move(x->xvfb);
        m_display = x->name;
    }
    // Each program's errors in a log of its own: `name`.log in the per-user folder.
    kv::process::StartOptions env(const std::string& name = "kviwrt") const
    {
        kv::process::StartOptions o;
        o.env = {{"DISPLAY", m_display},
                 {"QT_QPA_PLATFORM", "xcb"},
                 {"KELVARA_HOME", m_home.string()},
                 // The person's home folder is the test's own: nothing lands in the real one.
                 {"HOME", m_home.string()},
                 {"PATH", (m_home / "path").string() + ":" + std::getenv("PATH")}};
        o.stderrPath = (m_home / (name + ".log")).string();
        return o;
    }
    std::vector<std::string> xdotool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        kv::process::StartOptions o = env();
        o.stderrPath = "/dev/null";
        auto out = kv::process::capture(argv, o);
        std::vector<std::string> words;
        if (out) {
            std::string w;
            for (char ch : out->text + "\n") {
                if (ch == '\n' || ch == ' ') {
                    if (!w.empty())
                        words.push_back(w);
                    w.clear();
                } else {
                    w += ch;
                }
            }
        }
        return words;
    }
    // Waits for the dialog, then picks the destination with `keys` in its list and presses
    // イメージ出力 (the default button) with Return.
    bool answerDialog(kv::process::Process& printing, const std::vector<std::string>& keys)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> found;
        while (found.empty() && std::chrono::steady_clock::now() < end && printing.running()) {
            found = xdotool({"search", "--onlyvisible", "--name", "^出力先指定$"});
            if (found.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (found.empty())
            return false;
        // The window takes keys once it is mapped and focused.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        xdotool({"windowfocus", "--sync", found[0]});
        for (const auto& k : keys) {
            xdotool({"key", k});
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        xdotool({"key", "Return"});
        // The dialog closes on the key's press: its release must still reach the server, or the
        // key stays down and repeats into the next window.
        xdotool({"keyup", "Return"});
        return true;
    }
    // Every page of the TIFF equals Ghostscript's render of the PDF.
    void expectPages(const fs::path& tiff)
    {
        ASSERT_EQ(tiffPages(tiff), 2) << tiff;
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(differing(tiffPage(tiff, p), pbm(m_home / ("gs" + std::to_string(p + 1) + ".pbm"))), 0)
                << tiff << " page " << p;
    }
    static std::vector<fs::path> tiffsIn(const fs::path& folder)
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".tif")
                out.push_back(e.path());
        return out;
    }
    std::string log() const
    {
        std::string all;
        for (const char* name : {"kviwrt", "kviwrt-2", "KviwrtK", "backend"})
            all += std::string("--- ") + name + "\n" + slurp(m_home / (std::string(name) + ".log"));
        return all;
    }

    fs::path m_home, m_pdf, m_desk, m_mailed;
    std::string m_display;
    kv::process::Process m_xvfb;
};

TEST_F(KviwrtOnDisplay, PrintedByHandToTheDeskAndToTheMailPlugin)
{
    struct Case {
        const char* name;
        std::vector<std::string> keys; // in the destination list
        bool desk;
    };
    // The list: the desk first, the output folder, then the plug-ins by file name, mail last.
    const Case cases[] = {{"desk", {"Home"}, true}, {"mail plug-in", {"End"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto printing = kv::process::start({(bin() / "kviwrt").string(), "-r", "100", m_pdf.string()},
                                           env(c.desk ? "kviwrt" : "kviwrt-2"));
        ASSERT_TRUE(printing);
        ASSERT_TRUE(answerDialog(*printing, c.keys)) << log();
        ASSERT_TRUE(printing->wait(60000)) << log();
        EXPECT_EQ(printing->exitCode(), 0) << log();
        const auto files = tiffsIn(c.desk ? m_desk : m_mailed);
        ASSERT_EQ(files.size(), 1u) << log();
        expectPages(files[0]);
        if (c.desk) {
            EXPECT_TRUE(fs::exists(m_home / "desk-started")) << "the desk is brought up";
        }
    }
}

// The mail plug-in as a new user meets it: nothing chosen in its settings, so its dialog comes up
// after the destination's; answered with OK it sends through the desktop's mail program. A send
// that fails keeps the pages and fails the job; a relay chosen in the plug-in's settings (its
// 送信方法の設定 dialog) receives the pages as a mail.
class KviwrtMail : public KviwrtOnDisplay {
protected:
    void SetUp() override
    {
        KviwrtOnDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        (void)reg::deleteValue(reg::Hive::CurrentUser, "Software\\Ostrel\\Kelvara Pro\\Mail", "Transport");
        (void)reg::deleteValue(reg::Hive::CurrentUser, kVersionKey + "\\output\\qvoutmail", "NoDsp");
        (void)reg::deleteValue(reg::Hive::CurrentUser, kVersionKey + "\\output\\qvoutmail", "CHKDFMAIL");
    }
    std::string waitWindow(const std::string& title, kv::process::Process& p, int seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end && p.running()) {
            const auto found = xdotool({"search", "--onlyvisible", "--name", title});
            if (!found.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                xdotool({"windowfocus", "--sync", found[0]});
                return found[0];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return {};
    }
    void keys(const std::vector<std::string>& list)
    {
        for (const auto& k : list) {
            xdotool({"key", k});
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }
    // The second box of a failed send: where the pages were kept; answered with Enter.
    bool answerKeptPages(kv::process::Process& p)
    {
        if (waitWindow("^Kelvara Pro DovovIduvid$", p).empty())
            return false;
        keys({"Return"});
        xdotool({"keyup", "Return"});
        return true;
    }
    // A send that fails, logged as <logName>.log: the mail dialog answered with OK, the failure
    // told, the kept pages' box answered; the job fails.
    void sendFails(const std::string& logName)
    {
        auto failing = kv::process::start({(bin() / "kviwrt").string(), "-r", "100", m_pdf.string()}, env(logName));
        ASSERT_TRUE(failing);
        ASSERT_TRUE(answerDialog(*failing, {"End"})) << log();
        ASSERT_FALSE(waitWindow("^メールソフト起動画面$", *failing).empty()) << log();
        keys({"Return"});
        xdotool({"keyup", "Return"});
        ASSERT_FALSE(waitWindow("^Kelvara Pro DovovIduvid$", *failing).empty()) << "the failure is told\n" << log();
        keys({"Return"});
        xdotool({"keyup", "Return"});
        ASSERT_TRUE(answerKeptPages(*failing)) << log();
        ASSERT_TRUE(failing->wait(60000)) << log();
        EXPECT_EQ(failing->exitCode(), 1) << log();
    }
    // The mail plug-in's work folders (a sent mail's stay for the mail program to read).
    std::vector<fs::path> workFolders() const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(kv::paths::tempDir(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().string().find("ZipTmp") != std::string::npos)
                out.push_back(it->path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Pages a plug-in did not take leave the private temporary folder for a folder the person
    // finds, which the box named; the failed send leaves no work folder of its own.
    void expectKeptOutsideTheTempFolder(const fs::path& page, const std::string& logName,
                                        const std::vector<fs::path>& workBefore)
    {
        const std::string temp = kv::paths::tempDir().string();
        EXPECT_NE(page.string().rfind(temp, 0), 0u) << page << " is still in the private temporary folder";
        const std::string told = slurp(m_home / logName);
        EXPECT_NE(told.find("出力先へ渡せなかったファイルを次のフォルダに保存しました。"), std::string::npos) << told;
        EXPECT_NE(told.find(page.parent_path().string()), std::string::npos) << told;
        EXPECT_EQ(workFolders(), workBefore) << "the failed send's copies are left behind";
    }
    // The pages left anywhere in the per-user folder but the desk and the mail stand-in's folder.
    std::vector<fs::path> pagesLeft() const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(m_home, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".tif" && it->path().parent_path() != m_mailed &&
                it->path().parent_path() != m_desk && it->path().string().find("ZipTmp") == std::string::npos)
                out.push_back(it->path());
        return out;
    }
};

TEST_F(KviwrtMail, ANewUserMailsThroughTheDesktopAndAFailedSendKeepsThePages)
{
    auto printing = kv::process::start({(bin() / "kviwrt").string(), "-r", "100", m_pdf.string()}, env());
    ASSERT_TRUE(printing);
    ASSERT_TRUE(answerDialog(*printing, {"End"})) << log();
    ASSERT_FALSE(waitWindow("^メールソフト起動画面$", *printing).empty()) << log();
    keys({"Return"});
    xdotool({"keyup", "Return"});
    ASSERT_TRUE(printing->wait(60000)) << log();
    EXPECT_EQ(printing->exitCode(), 0) << log();
    const auto files = tiffsIn(m_mailed);
    ASSERT_EQ(files.size(), 1u) << "the desktop's mail program is handed the pages\n" << log();
    expectPages(files[0]);

    // The desktop's mail program fails: the plug-in says so, the pages stay, the job fails.
    fs::remove(files[0]);
    const auto workBefore = workFolders();
    std::ofstream(m_home / "path" / "xdg-email") << "#!/bin/sh\nexit 1\n";
    ASSERT_NO_FATAL_FAILURE(sendFails("kviwrt-2"));
    const auto kept = pagesLeft();
    ASSERT_EQ(kept.size(), 1u) << log();
    expectPages(kept[0]);
    EXPECT_NE(slurp(m_home / "kviwrt-2.log").find("メールソフト（xdg-email）が終了コード 1 で終わりました。"),
              std::string::npos)
        << log();
    expectKeptOutsideTheTempFolder(kept[0], "kviwrt-2.log", workBefore);
}

TEST_F(KviwrtMail, ARelayChosenInThePluginsSettingsReceivesThePages)
{
    if (kv::process::run({"/usr/bin/python3", "-c", "import aiosmtpd"}).value_or(-1) != 0)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    int port = 0;
    {
        auto out = kv::process::capture({"/usr/bin/python3", "-c",
                                         "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); "
                                         "print(s.getsockname()[1])"});
        ASSERT_TRUE(out);
        port = std::atoi(out->text.c_str());
    }
    const fs::path maildir = m_home / "maildir";
    auto relay = kv::process::start({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l",
                                     "127.0.0.1:" + std::to_string(port), "-c", "aiosmtpd.handlers.Mailbox",
                                     maildir.string()});
    ASSERT_TRUE(relay);
    // The relay ends with the test, however the test ends.
    struct StopRelay {
        kv::process::Process& p;
        ~StopRelay()
        {
            if (p.valid())
                p.terminate(2000);
        }
    } stopRelay{*relay};
    std::this_thread::sleep_for(std::chrono::seconds(1));

    auto printing = kv::process::start({(bin() / "kviwrt").string(), "-r", "100", m_pdf.string()}, env());
    ASSERT_TRUE(printing);
    ASSERT_TRUE(answerDialog(*printing, {"End"})) << log();
    ASSERT_FALSE(waitWindow("^メールソフト起動画面$", *printing).empty()) << log();
    keys({"alt+t"});
    ASSERT_FALSE(waitWindow("^送信方法の設定$", *printing).empty()) << log();
    keys({"alt+m", "alt+s"});
    xdotool({"type", "127.0.0.1"});
    keys({"alt+p", "ctrl+a"});
    xdotool({"type", std::to_string(port)});
    keys({"alt+f"});
    xdotool({"type", "scan@example.org"});
    keys({"alt+a"});
    xdotool({"type", "office@example.org"});
    keys({"Return"});
    xdotool({"keyup", "Return"});
    ASSERT_FALSE(waitWindow("^メールソフト起動画面$", *printing).empty()) << log();
    keys({"Return"});
    xdotool({"keyup", "Return"});
    ASSERT_TRUE(printing->wait(60000)) << log();
    EXPECT_EQ(printing->exitCode(), 0) << log();
    relay->terminate(2000);
    std::vector<fs::path> mails;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(maildir / "new", ec))
        mails.push_back(e.path());
    ASSERT_EQ(mails.size(), 1u) << log();
    // Python's mail parser takes the attachment out; its pages are the printed ones.
    const fs::path out = m_home / "from-mail.tif";
    ASSERT_EQ(kv::process::run({"/usr/bin/python3", "-c",
                                "import email, email.policy, sys\n"
                                "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                                "a = next(m.iter_attachments())\n"
                                "open(sys.argv[2], 'wb').write(a.get_content())\n",
                                mails[0].string(), out.string()})
                  .value_or(-1),
              0);
    expectPages(out);
    EXPECT_NE(slurp(mails[0]).find("To: office@example.org"), std::string::npos);

    // The relay stopped: the box says which relay could not be reached, and the pages are kept
    // where the person finds them.
    std::error_code ec2;
    fs::remove_all(maildir, ec2);
    fs::remove(out, ec2);
    const auto workBefore = workFolders();
    ASSERT_NO_FATAL_FAILURE(sendFails("kviwrt-3"));
    const std::string told = slurp(m_home / "kviwrt-3.log");
    EXPECT_NE(told.find("メールサーバ 127.0.0.1:" + std::to_string(port) + " に接続できませんでした。"),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("インターネット標準のメールソフトを選択しなおしてください"), std::string::npos) << told;
    const auto kept = pagesLeft();
    ASSERT_EQ(kept.size(), 1u) << log();
    expectPages(kept[0]);
    expectKeptOutsideTheTempFolder(kept[0], "kviwrt-3.log", workBefore);
}

TEST_F(KviwrtMail, TheDialogOffersThePrintedFilesNameAndAFileThatCannotPrintIsToldFirst)
{
    // Two prints to the desk: each desk document is named after the file printed.
    fs::copy_file(m_pdf, m_home / "second.pdf");
    for (const fs::path& file : {m_pdf, m_home / "second.pdf"}) {
        SCOPED_TRACE(file.filename().string());
        auto printing = kv::process::start({(bin() / "kviwrt").string(), "-r", "100", file.string()}, env());
        ASSERT_TRUE(printing);
        ASSERT_TRUE(answerDialog(*printing, {"Home"})) << log();
        ASSERT_TRUE(printing->wait(60000)) << log();
        EXPECT_EQ(printing->exitCode(), 0) << log();
    }
    std::vector<std::string> names;
    for (const auto& f : tiffsIn(m_desk))
        names.push_back(f.stem().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"report", "second"})) << log();

    // A text file and a damaged PDF: the failure is told before any dialog, and the job fails.
    std::ofstream(m_home / "notes.pdf") << "plain text, not a document\n";
    std::ofstream(m_home / "damaged.pdf", std::ios::binary) << slurp(m_pdf).substr(0, 300);
    for (const char* name : {"notes.pdf", "damaged.pdf"}) {
        SCOPED_TRACE(name);
        auto printing =
            kv::process::start({(bin() / "kviwrt").string(), "-r", "100", (m_home / name).string()}, env("kviwrt-2"));
        ASSERT_TRUE(printing);
        bool dialog = false, told = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!told && printing->running() && std::chrono::steady_clock::now() < end) {
            dialog = dialog || !xdotool({"search", "--onlyvisible", "--name", "^出力先指定$"}).empty();
            const auto box = xdotool({"search", "--onlyvisible", "--name", "^Kelvara Pro DovovIduvid$"});
            if (!box.empty()) {
                told = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                xdotool({"windowfocus", "--sync", box[0]});
                xdotool({"key", "Return"});
                xdotool({"keyup", "Return"});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(told) << log();
        EXPECT_FALSE(dialog) << "no destination dialog for a file that cannot print";
        ASSERT_TRUE(printing->wait(30000)) << log();
        EXPECT_EQ(printing->exitCode(), 1);
        EXPECT_NE(slurp(m_home / "kviwrt-2.log").find("PDF または PostScript のファイルではないか、壊れています"),
                  std::string::npos)
            << log();
        fs::remove(m_home / "kviwrt-2.log");
    }
}

TEST_F(KviwrtOnDisplay, QueueJobReachesTheDeskThroughTheHelper)
{
    // The helper runs in the user's session, as at log-in.
    auto helper = kv::process::start({(bin() / "KviwrtK").string()}, env("KviwrtK"));
    ASSERT_TRUE(helper);
    const std::string user = ::getpwuid(::getuid())->pw_name;
    kv::process::StartOptions cups = env("backend");
    cups.env.emplace_back("DEVICE_URI", "kviwrt:/");
    auto backend = kv::process::run(
        {(bin() / "kviwrt").string(), "7", user, "report.pdf", "1", "Resolution=100dpi", m_pdf.string()}, cups);
    ASSERT_EQ(backend.value_or(-1), 0) << log();
    ASSERT_TRUE(answerDialog(*helper, {"Home"})) << log();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tiffsIn(m_desk).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The file is complete once the desk is started after it.
    while (!fs::exists(m_home / "desk-started") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto files = tiffsIn(m_desk);
    ASSERT_EQ(files.size(), 1u) << log();
    expectPages(files[0]);
}

TEST_F(KviwrtOnDisplay, WithoutADisplayAnInteractivePrintFails)
{
    kv::process::StartOptions o = env();
    o.env = {{"KELVARA_HOME", m_home.string()}};
    o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    EXPECT_EQ(kv::process::run({(bin() / "kviwrt").string(), "-r", "100", m_pdf.string()}, o).value_or(-1), 1);
    EXPECT_NE(log().find("「出力先指定」を表示できません"), std::string::npos) << log();
    EXPECT_TRUE(tiffsIn(m_desk).empty());
    // A file that is not there is a failure too.
    EXPECT_EQ(kv::process::run({(bin() / "kviwrt").string(), (m_home / "missing.pdf").string()}, o).value_or(-1), 1);
    // So is a program's request whose output cannot be made (a folder holds the file's name).
    fs::create_directories(m_home / "out" / "printed.tif" / "inside");
    fs::create_directories(m_home / "config");
    std::ofstream(m_home / "config" / "kviwrt.ini")
        << "[DlgFlag]\nDlgFlag=1\n[Direct]\nTempFolder=" << (m_home / "temp").string()
        << "\nOutFolder=" << (m_home / "out").string()
        << "\nOutName=printed\nsave_seq=0\nketa=9\nstart_num=1\nincrement=1\nQvgdTypeID=20\noverwrite=1\n"
           "Result=-9\nMOPgnID=0\n";
    EXPECT_EQ(kv::process::run({(bin() / "kviwrt").string(), "-r", "100", m_pdf.string()}, o).value_or(-1), 1) << log();
}

} // namespace

} // namespace kviwrt_display_test
