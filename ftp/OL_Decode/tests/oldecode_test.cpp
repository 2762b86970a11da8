// The mail decoder on mails made by the test: what it writes beside the mail for plain, HTML
// with inline pictures, board-folder sites and hostile part names, then mutated mails, each of
// which still ends with the marker.
#include "ftp/OL_Decode/oldecode.h"
#include "ftp/OL_Decode/sanitize.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A missing file also reads as an empty string, so the tests check absence with fs::exists.
std::string olRead(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "こんにちは" in ISO-2022-JP, as Japanese mail programs send it.
const char* const kJisBody = "\x1b$B$3$s$K$A$O\x1b(B\r\n";

const std::string kPlain = std::string("From: a@example.com\r\nSubject: hi\r\nMIME-Version: 1.0\r\n"
                                       "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
                                       "Content-Transfer-Encoding: 7bit\r\n\r\n") + kJisBody;

// Three parts, one for each path through the decoder: the HTML body, an inline picture the body
// names by its content id, and an attachment whose name tries to climb two folders up.
const std::string kHtml =
    "From: a@example.com\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n"
    "--B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<HTML><BODY><IMG SRC=\"cid:pic1@x\"></BODY></HTML>\r\n"
    "--B\r\nContent-Type: image/png\r\nContent-ID: <pic1@x>\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: inline; filename=\"pic.png\"\r\n\r\nUE5HREFUQQ==\r\n"
    "--B\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"../../evil.txt\"\r\n\r\n"
    "evil\r\n--B--\r\n";

// Mails go into the subfolder "eml" rather than dir itself, so that anything written one level too
// high can be seen in dir.
struct OlDecode : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart, and the removal clears
        // what an earlier run with the same id left.
        dir = fs::temp_directory_path() / ("ol_decode_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "eml");
    }
    void TearDown() override { fs::remove_all(dir); }
    // The temporary stream closes at the end of its statement, so the bytes are on file before the
    // path is handed to the decoder.
    fs::path mail(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir / "eml" / name, std::ios::binary) << bytes;
        return dir / "eml" / name;
    }
};

TEST_F(OlDecode, PlainHtmlAndBoardOutputs)
{
    const fs::path eml = dir / "eml";
    // The text file has a fixed name, so the blank in "a b.eml" does not show in the output.
    ASSERT_EQ(oldecode::decodeMail(mail("a b.eml", kPlain), "V3.0"), 0);
    EXPECT_EQ(olRead(eml / "本文.txt"), "こんにちは\r\n");
    EXPECT_EQ(olRead(eml / "OL_DECODE.log"), "OK\r\n");
    // Without this the text file and the marker of the first mail would still be there, and the
    // check that no text file exists would fail.
    fs::remove_all(eml);
    fs::create_directories(eml);

    ASSERT_EQ(oldecode::decodeMail(mail("news.eml", kHtml), "V3.0"), 0);
    EXPECT_FALSE(fs::exists(eml / "本文.txt"));
    const std::string page = olRead(eml / "news.htm");
    // The tag is in lower case because the sanitizer wrote it anew, and its cid address has become
    // the path of the picture's file.
    EXPECT_NE(page.find("<img src=\"news.files/pic.png\">"), std::string::npos) << page;
    // The part is base64 in the mail, so this shows that the content is decoded, not copied.
    EXPECT_EQ(olRead(eml / "news.files" / "pic.png"), "PNGDATA");
    // The hostile attachment name stays inside the companion folder.
    EXPECT_EQ(olRead(eml / "news.files" / "evil.txt"), "evil");
    // This is where "../../evil.txt" would land if it were followed from inside "news.files".
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    // Upper-case HREF marks a link added by decodeMail; the sanitizer's own attributes are in
    // lower case.
    EXPECT_NE(page.find("HREF=\"news.files/evil.txt\""), std::string::npos);
    fs::remove_all(eml);
    fs::create_directories(eml);

    ASSERT_EQ(oldecode::decodeMail(mail("news.eml", kHtml), "V2.0"), 0);
    EXPECT_EQ(olRead(eml / "!news" / "pic.png"), "PNGDATA");
    // The board page lies in the same folder as its parts, so the address is the bare file name.
    EXPECT_NE(olRead(eml / "!news" / "news.htm").find("src=\"pic.png\""), std::string::npos);
    EXPECT_FALSE(fs::exists(eml / "news.htm"));
}

// A mail that cannot be read is a failure: nothing is written, least of all the marker that
// tells the client the decoding finished.
TEST_F(OlDecode, AMailThatCannotBeReadLeavesNothingAndFails)
{
    const fs::path eml = dir / "eml";
    fs::create_directories(eml);
    // The second case exists on disk but is a folder, so a test for mere existence would let it
    // through.
    struct Case {
        const char* name;
        fs::path mail;
    } cases[] = {{"missing file", eml / "gone.eml"}, {"a folder", eml / "folder.eml"}};
    fs::create_directories(eml / "folder.eml");
    for (const Case& c : cases) {
        EXPECT_EQ(oldecode::decodeMail(c.mail, "V3.0"), 1) << c.name;
        EXPECT_FALSE(fs::exists(eml / "本文.txt")) << c.name;
        EXPECT_FALSE(fs::exists(eml / "OL_DECODE.log")) << c.name;
    }
}

// An HTML mail is published without anything that runs in a reader's browser: scripts, event
// attributes and script addresses go, the text and the safe markup stay.
TEST_F(OlDecode, HtmlMailsArePublishedWithoutScripts)
{
    // Scripts stand in both head and body, and handlers on both BODY and P, because each is
    // removed at a different place: the source's BODY tag is never copied, while P is written
    // again without its handler.
    const std::string hostile =
        "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<HTML><HEAD><SCRIPT>steal()</SCRIPT></HEAD><BODY onload=\"x()\">"
        "<P onclick=\"alert(1)\">予定 &amp; 議事</P><script>alert(2)</script>"
        "<A HREF=\"javascript:alert(3)\">bad</A><A HREF=\"https://example.com/a?b=1&amp;c=2\">good</A>"
        "</BODY></HTML>\r\n";
    const fs::path eml = dir / "eml";
    ASSERT_EQ(oldecode::decodeMail(mail("h.eml", hostile), "V3.0"), 0);
    const std::string page = olRead(eml / "h.htm");
    // find is case-sensitive, so both spellings of the script tag are searched for.
    for (const char* gone : {"script", "SCRIPT", "steal", "alert", "onclick", "onload", "javascript"})
        EXPECT_EQ(page.find(gone), std::string::npos) << gone << "\n" << page;
    EXPECT_NE(page.find("<p>予定 &amp; 議事</p>"), std::string::npos) << page;
    // The refused address costs the link only its href; the element and its text remain.
    EXPECT_NE(page.find("<a>bad</a>"), std::string::npos) << page;
    // The "&amp;" must come back exactly once escaped after being decoded by the parser.
    EXPECT_NE(page.find("<a href=\"https://example.com/a?b=1&amp;c=2\">good</a>"), std::string::npos) << page;
}

TEST(OlDecodeSanitize, AddressesAndElements)
{
    // Where a case is about what stays, the dropped column holds "<script", which its input does
    // not contain. For the form, whose text goes as well, the kept column can only name the page's
    // closing frame.
    const struct {
        const char* html;
        const char* kept;    // must be in the output
        const char* dropped; // must not be
    } cases[] = {
        {"<a href=\" jav&#x09;ascript:x()\">t</a>", "<a>t</a>", "ascript"},
        {"<a href=\"JaVaScRiPt:x()\">t</a>", "<a>t</a>", "x()"},
        {"<img src=\"vbscript:x\" alt=\"p\">", "<img alt=\"p\">", "vbscript"},
        {"<img src=\"data:text/html,x\">", "<img>", "data:"},
        {"<a href=\"mailto:a@b\">m</a>", "<a href=\"mailto:a@b\">m</a>", "<script"},
        {"<a href=\"sub/x.htm#top\">r</a>", "<a href=\"sub/x.htm#top\">r</a>", "<script"},
        {"<iframe src=\"https://e\">in</iframe>ok", "ok", "iframe"},
        {"<svg><script>x</script></svg>ok", "ok", "svg"},
        {"<div style=\"background:url(javascript:x)\">d</div>", "<div>d</div>", "style"},
        {"<!-- <script>x</script> -->ok", "ok", "<!--"},
        {"<b>unclosed <i>tags", "<b>unclosed <i>tags</i></b>", "<script"},
        {"<form><input value=\"x\">f</form>", "\n</BODY>", "input"},
    };
    // The trace prints the input with a failure, since the output alone may not tell which case it
    // was.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.html);
        const std::string out = oldecode::sanitizeHtml(k.html);
        EXPECT_NE(out.find(k.kept), std::string::npos) << out;
        EXPECT_EQ(out.find(k.dropped), std::string::npos) << out;
    }
}

TEST(OlDecodeNames, PartNamesStayOneComponent)
{
    // "dir/" falls back to "f" because nothing follows its last slash, and ".." because it names a
    // folder rather than a file.
    const std::pair<const char*, const char*> cases[] = {
        {"a.png", "a.png"}, {"../../x.txt", "x.txt"}, {"..\\..\\y.txt", "y.txt"}, {"..", "f"}, {"", "f"},
        {"a\nb", "a_b"},    {"dir/", "f"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(oldecode::safePartName(in, "f"), out) << in;
}

TEST_F(OlDecode, MutatedMailsStillEndWithTheMarker)
{
    // The fixed seed repeats the same mutations on every run, so a failing round can be
    // reproduced.
    std::mt19937 rng(116);
    for (const std::string& seed : {kPlain, kHtml}) {
        for (int round = 0; round < 30; ++round) {
            std::string m = seed;
            // The bound is drawn anew on each pass, so a round makes between one and six edits,
            // fewer only if the mail runs empty. The emptiness test also keeps the modulus below
            // from being zero.
            for (int k = 0; k < 1 + int(rng() % 6) && !m.empty(); ++k) {
                const std::size_t at = rng() % m.size();
                switch (rng() % 3) {
                case 0: m[at] = char(rng()); break;
                // Removes up to 16 bytes; erase stops at the end of the string by itself.
                case 1: m.erase(at, 1 + rng() % 16); break;
                // Inserts a character that means something in headers, boundaries, markup or the
                // ISO-2022-JP escapes. The 11 is the number of characters in the literal and must
                // follow it.
                default: m.insert(at, 1, "-\r\n\"<>:=;/\x1b"[rng() % 11]); break;
                }
            }
            // A marker left by the round before would satisfy the check below.
            fs::remove_all(dir / "eml");
            fs::create_directories(dir / "eml");
            // Rounds alternate between the two output layouts. Zero means only that the marker was
            // written, so a mail too damaged to decode fully may say NG and still pass.
            ASSERT_EQ(oldecode::decodeMail(mail("m.eml", m), round % 2 ? "V2.0" : "V3.0"), 0);
            ASSERT_TRUE(fs::exists(dir / "eml" / "OL_DECODE.log"));
            // Nothing is ever written outside the mail's folder.
            for (const auto& e : fs::directory_iterator(dir))
                ASSERT_EQ(e.path().filename(), "eml");
        }
    }
}

} // namespace
