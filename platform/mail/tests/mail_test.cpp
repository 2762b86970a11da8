// The mail module against a local SMTP sink (aiosmtpd) with Python's email parser as the oracle,
// and against a fake desktop mail program.
#include "platform/mail/mail.h"
#include "platform/paths/paths.h"

#include "platform/base/testing/process.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

#include "platform/base/testing/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

// Tests the mail module through its public functions, from stored settings to the delivered
// message. The Mail fixture gives each test its own home directory, where registry values and the
// password file are prepared before readSettings, logon or sendDocuments is called. The desktop
// route runs a shell script named xdg-email found through PATH; the SMTP route talks to an
// aiosmtpd process on a loopback port, and those tests are skipped where Python lacks that module.
// The MailMessage tests need neither, as they call the composing functions directly.
void writeFile(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}



// Settings written by one test do not reach the next, because KELVARA_HOME points into a new
// temporary directory before each body runs.
class Mail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/mail_test.XXXXXX";
        m_dir = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
    }
    void TearDown() override
    {
        // With an error_code a failed removal is ignored instead of throwing out of the tear-down.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

// Walks through the three cases in order: no program and no choice, a program but no choice, and a
// stored choice.
TEST_F(Mail, ANewUserSendsThroughTheDesktopMailProgramWhereOneIsInstalled)
{
    // PATH is replaced outright, not extended, so that an xdg-email installed on the machine
    // cannot be found; the old value is put back at the end.
    const std::string oldPath = std::getenv("PATH");
    // No desktop mail program: nothing to send with until the person chooses.
    fs::create_directories(m_dir / "empty");
    ::setenv("PATH", (m_dir / "empty").c_str(), 1);
    EXPECT_EQ(kv::mail::readSettings().transport, kv::mail::Transport::None);
    EXPECT_EQ(kv::mail::logon(), kv::mail::kNotSupported);
    // xdg-email installed and nothing chosen: the desktop's mail program.
    writeFile(m_dir / "bin" / "xdg-email", "#!/bin/sh\nexit 0\n");
    // writeFile creates an ordinary file; it needs the execute permission before it can count as a
    // program.
    fs::permissions(m_dir / "bin" / "xdg-email", fs::perms::owner_all);
    ::setenv("PATH", (m_dir / "bin").c_str(), 1);
    EXPECT_EQ(kv::mail::readSettings().transport, kv::mail::Transport::Desktop);
    EXPECT_EQ(kv::mail::logon(), kv::mail::kSuccess);
    // A choice the person stored is kept, and read back as written.
    kv::mail::Settings chosen;
    // The fake xdg-email is still on PATH, so reading Smtp back shows that a stored choice wins
    // over the new-user default.
    chosen.transport = kv::mail::Transport::Smtp;
    chosen.smtp.host = "relay.example.org";
    // Differs from the default of 25, so a port that was not stored or not read would show.
    chosen.smtp.port = 587;
    chosen.smtp.sender = "scan@example.org";
    chosen.smtp.recipient = "office@example.org";
    ASSERT_TRUE(kv::mail::writeSettings(chosen));
    const kv::mail::Settings read = kv::mail::readSettings();
    EXPECT_EQ(read.transport, kv::mail::Transport::Smtp);
    EXPECT_EQ(read.smtp.host, "relay.example.org");
    EXPECT_EQ(read.smtp.port, 587);
    EXPECT_EQ(read.smtp.recipient, "office@example.org");
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(Mail, NoTransportIsNoLogon)
{
    // Stored explicitly, so the result does not depend on whether xdg-email is installed on the
    // machine.
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "Transport", "none"));
    EXPECT_EQ(kv::mail::logon(), kv::mail::kNotSupported);
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "Transport", "smtp"));
    EXPECT_EQ(kv::mail::logon(), kv::mail::kNotSupported) << "a relay without host, sender and recipient";
}

// The script writes each argument it receives on a line of its own, which shows the exact argument
// vector, and its exit status is set through KV_EXIT.
TEST_F(Mail, DesktopMailProgramGetsEveryAttachment)
{
    // ${KV_EXIT:-0} exits with 0 while the variable is unset, as in the first send, and with the
    // chosen status in the loop further down.
    writeFile(m_dir / "bin" / "xdg-email",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$KV_ARGV_LOG\"; done\nexit ${KV_EXIT:-0}\n");
    fs::permissions(m_dir / "bin" / "xdg-email", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", ((m_dir / "bin").string() + ":" + oldPath).c_str(), 1);
    ::setenv("KV_ARGV_LOG", (m_dir / "argv.log").c_str(), 1);
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "Transport", "desktop"));
    writeFile(m_dir / "a b.tif", "1");
    // A shell would split this name at the semicolon and try to run x. Arriving whole, it shows
    // that the path is passed as a single argument.
    writeFile(m_dir / "c;$(x).txt", "2");
    EXPECT_EQ(kv::mail::logon(), kv::mail::kSuccess);
    EXPECT_EQ(kv::mail::sendDocuments({{(m_dir / "a b.tif").string(), ""}, {(m_dir / "c;$(x).txt").string(), ""}}),
              kv::mail::kSuccess);
    // Read before the loop below, whose sends append to the same log.
    std::ifstream log(m_dir / "argv.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);)
        lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"--attach", (m_dir / "a b.tif").string(), "--attach",
                                               (m_dir / "c;$(x).txt").string()}));
    // xdg-email's 3: no mail program on the desktop, which the person can mend; other codes are
    // told as they are.
    const struct {
        // Status 3 comes last on purpose of the check after the loop: it leaves NoDesktopMailer
        // behind, which the missing file must then reset to Other.
        const char* exit;
        const char* told;
        kv::mail::FailureKind kind;
    } failures[] = {{"4", "メールソフト（xdg-email）が終了コード 4 で終わりました。", kv::mail::FailureKind::Other},
                    {"3", "デスクトップのメールソフトが設定されていません。", kv::mail::FailureKind::NoDesktopMailer}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.exit);
        ::setenv("KV_EXIT", f.exit, 1);
        EXPECT_EQ(kv::mail::sendDocuments({{(m_dir / "a b.tif").string(), ""}}), kv::mail::kFailure);
        EXPECT_EQ(kv::mail::lastFailure(), f.told);
        EXPECT_EQ(kv::mail::lastFailureKind(), f.kind);
    }
    // The missing file is found before any program is started, so KV_EXIT, still 3, has no part in
    // this result.
    EXPECT_EQ(kv::mail::sendDocuments({{(m_dir / "missing").string(), ""}}), kv::mail::kAttachmentNotFound);
    EXPECT_EQ(kv::mail::lastFailureKind(), kv::mail::FailureKind::Other) << "the kind is the last failure's";
    ::unsetenv("KV_EXIT");
    ::setenv("PATH", oldPath.c_str(), 1);
}

// Sends two files through a real SMTP conversation, then has Python's parser compare names, types
// and contents with the originals.
TEST_F(Mail, SmtpRelayReceivesTheAttachmentsByteForByte)
{
    if (kv::testing::runProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}) != 0)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    const int port = kv::testing::freeLoopbackPort();
    const fs::path maildir = m_dir / "maildir";
    // The server's Mailbox handler stores each message it accepts as a file in the maildir, where
    // the script below looks for it under new.
    auto server = kv::process::start({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l",
                                      "127.0.0.1:" + std::to_string(port), "-c", "aiosmtpd.handlers.Mailbox",
                                      maildir.string()});
    ASSERT_TRUE(server);
    // The server needs time to start listening: up to 200 tries 25 ms apart, about five seconds,
    // after which the assertion below fails the test.
    for (int i = 0; i < 200 && !kv::testing::acceptsOnLoopback(port); ++i)
        ::usleep(25000);
    ASSERT_TRUE(kv::testing::acceptsOnLoopback(port));

    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "Transport", "smtp"));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpHost", "127.0.0.1"));
    EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpPort", uint32_t(port)));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpSender", "scan@example.org"));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpRecipient", "office@example.org"));
    std::string binary;
    // Gives 0, 131, 6, 137 and so on, with i / 7 shifting the pattern every seven bytes. The 5000
    // bytes become 6668 base64 characters on 88 lines, so wrapping is exercised as well as zero
    // and high bytes.
    for (int i = 0; i < 5000; ++i)
        binary += char((i * 131 + i / 7) & 0xFF);
    writeFile(m_dir / "見積書 第2版.tif", binary);
    // Mixes CR LF with bare LF and has a line holding just a dot, which ends the message in SMTP
    // when sent as it is. Base64 has to carry them through unchanged.
    writeFile(m_dir / "plain.txt", "line 1\r\nline 2\n.\n");
    ASSERT_EQ(kv::mail::logon(), kv::mail::kSuccess);
    // The first attachment has no name and must fall back to its non-ASCII file name; the second
    // replaces plain.txt with a name whose quotes and semicolon have a meaning in header
    // parameters.
    ASSERT_EQ(kv::mail::sendDocuments({{(m_dir / "見積書 第2版.tif").string(), ""},
                                       {(m_dir / "plain.txt").string(), "名前 \"付き\";.txt"}}),
              kv::mail::kSuccess);
    // Stopped before the mailbox is examined; the message was already accepted when sendDocuments
    // returned kSuccess.
    server.value().terminate(2000);

    std::string report;
    // With -c, argv[1] is the first argument after the script, the maildir, and the original files
    // follow in sending order so that zip can pair them with the parts.
    const char* script = R"(
import email, email.policy, glob, sys
path = glob.glob(sys.argv[1] + '/new/*')[0]
msg = email.message_from_binary_file(open(path, 'rb'), policy=email.policy.default)
print(msg['subject'])
originals = sys.argv[2:]
for part, original in zip(msg.iter_attachments(), originals):
    print(part.get_filename(), part.get_content_type(), part.get_payload(decode=True) == open(original, 'rb').read())
)";
    ASSERT_EQ(kv::testing::runProgram({"/usr/bin/python3", "-c", script, maildir.string(),
                                       (m_dir / "見積書 第2版.tif").string(), (m_dir / "plain.txt").string()},
                                      &report, true),
              0)
        << report;
    // The subject joins both display names with a comma and a blank. True on a line means the
    // decoded part equals its file byte for byte.
    EXPECT_EQ(report, "見積書 第2版.tif, 名前 \"付き\";.txt\n"
                      "見積書 第2版.tif application/octet-stream True\n"
                      "名前 \"付き\";.txt application/octet-stream True\n");
}

// Credentials, or a TLS the settings require, never go to a relay that offers no STARTTLS: the
// message is not sent. The password file is read only while it is private to the user.
TEST_F(Mail, LoginAndRequiredTlsRefuseAPlainRelay)
{
    if (kv::testing::runProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}) != 0)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    const int port = kv::testing::freeLoopbackPort();
    const fs::path maildir = m_dir / "maildir";
    // Started without a certificate, so this relay offers no STARTTLS, which is what the refusals
    // below depend on.
    auto server = kv::process::start({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l",
                                      "127.0.0.1:" + std::to_string(port), "-c", "aiosmtpd.handlers.Mailbox",
                                      maildir.string()});
    ASSERT_TRUE(server);
    for (int i = 0; i < 200 && !kv::testing::acceptsOnLoopback(port); ++i)
        ::usleep(25000);
    ASSERT_TRUE(kv::testing::acceptsOnLoopback(port));
    const std::string key = kv::mail::kSettingsKey;
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, key, "Transport", "smtp"));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, key, "SmtpHost", "127.0.0.1"));
    EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, key, "SmtpPort", uint32_t(port)));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, key, "SmtpSender", "scan@example.org"));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, key, "SmtpRecipient", "office@example.org"));
    writeFile(m_dir / "a.txt", "a");
    // Used for each send in this test, so a change of result comes from the settings or the relay,
    // not from the attachment.
    const std::vector<kv::mail::Attachment> one{{(m_dir / "a.txt").string(), ""}};

    const fs::path passwordFile = kv::paths::configDir() / "smtp-password";
    fs::create_directories(passwordFile.parent_path());
    writeFile(passwordFile, "pw-123\n");
    // Mode 0640: the group's read bit is enough for readSettings to leave the password empty.
    fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A user has to be set before the password is checked, because readSettings does not open the
    // file without one.
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, key, "SmtpUser", "scanner"));
    EXPECT_EQ(kv::mail::readSettings().smtp.password, "") << "a file others may read is not read";
    fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    // The file holds "pw-123\n", so this also checks that the line end is removed.
    EXPECT_EQ(kv::mail::readSettings().smtp.password, "pw-123");
    const std::string relay = "メールサーバ 127.0.0.1:" + std::to_string(port);
    // A user name alone makes TLS compulsory, although SmtpRequireTls has not been set.
    EXPECT_EQ(kv::mail::sendDocuments(one), kv::mail::kFailure);
    EXPECT_EQ(kv::mail::lastFailure(), relay + " は暗号化（STARTTLS）に対応していません。");

    // Removing the user takes away the first reason for TLS, so the next refusal can only come
    // from SmtpRequireTls.
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, key, "SmtpUser", ""));
    EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, key, "SmtpRequireTls", 1));
    EXPECT_EQ(kv::mail::sendDocuments(one), kv::mail::kFailure);
    EXPECT_EQ(kv::mail::lastFailure(), relay + " は暗号化（STARTTLS）に対応していません。");
    EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, key, "SmtpRequireTls", 0));
    // With neither reason left, TLS is merely tried and the same relay takes the message; the
    // empty lastFailure shows that the earlier text was cleared.
    EXPECT_EQ(kv::mail::sendDocuments(one), kv::mail::kSuccess);
    EXPECT_EQ(kv::mail::lastFailure(), "");
    server.value().terminate(2000);
    std::error_code ec;
    // Three sends reached for this relay and one file arrived, so the two refused ones delivered
    // nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(maildir / "new", ec), fs::directory_iterator()), 1);

    // The relay stopped: the failure names the relay that could not be reached.
    EXPECT_EQ(kv::mail::sendDocuments(one), kv::mail::kFailure);
    // The port no longer accepts connections, so the text is the one for a failed connection and
    // not for missing STARTTLS.
    EXPECT_EQ(kv::mail::lastFailure(), relay + " に接続できませんでした。");
}

// With no attachments in the list, the sender address is the one thing that can make
// composeMessage fail.
TEST(MailMessage, HeaderValuesCannotAddHeaders)
{
    std::string error;
    kv::mail::SmtpSettings injected;
    injected.host = "h";
    // Written out as it stands, the part after the line break would become a Bcc header with a
    // further recipient.
    injected.sender = "a@b\r\nBcc: x@y";
    injected.recipient = "c@d";
    EXPECT_TRUE(kv::mail::composeMessage(injected, {}, "date", "b", &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(MailMessage, EncodedWordsStayWithinSeventyFiveCharacters)
{
    // 34 characters of three bytes and four of one make 106 bytes, which split into 45, 45 and 16:
    // words of 72, 72 and 36 characters.
    const std::string text = "とても長い添付ファイルの名前が続きます、とても長い添付ファイルの名前.tif";
    const std::string words = kv::mail::encodedWords(text);
    std::size_t start = 0;
    while (start < words.size()) {
        std::size_t end = words.find("\r\n ", start);
        // The last word has no fold after it, so it runs to the end of the string.
        if (end == std::string::npos)
            end = words.size();
        EXPECT_LE(end - start, 75u);
        // Each piece must start as a complete encoded word, since readers decode the words one by
        // one.
        EXPECT_EQ(words.compare(start, 10, "=?UTF-8?B?"), 0);
        // Skips the CR LF and the blank; after the last word start lies past the end and the loop
        // stops.
        start = end + 3;
    }
    // The blank and the semicolon become one escape each, while é is two bytes in UTF-8 and so
    // becomes two.
    EXPECT_EQ(kv::mail::rfc2231Value("a b;é"), "UTF-8''a%20b%3B%C3%A9");
}

} // namespace
