/*
 * Checks the ErrMsg routines by putting a Recorder in place of the message presenter and comparing
 * the captured requests with expected texts, flags and help ids. The expectations come from an
 * included list that parseListLine takes apart, plus a few texts that contain values set by the
 * fixture. SetUp installs the recorder and gives the globals known values, and TearDown puts the
 * previous presenter back. The failure record is read back from the ini file of the temporary
 * home.
 */
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "platform/ui/msgbox.h"
#include "temp_home.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One line of the message list, read as a user would: the numbers it covers, the text shown
// (pieces joined by the single line-break character 13), the help id and the box kind.
struct Expected {
    std::vector<int> numbers;
    std::string text;
    uint32_t help = 0;
    std::string kind;
};

// The included file has to expand to string literals separated by commas, one for each message
// entry.
constexpr const char* kMessageList[] = {
#include "messages_expected.inc"
};

// Splits one list line without validating it, so the line must have the full form. For example, 7
// and 8: "A", a line break, "B" (900, stop) gives the numbers 7 and 8, the text A, CR, B, the help
// id 900 and the kind stop.
Expected parseListLine(std::string_view line)
{
    Expected e;
    // The first colon with a blank ends the numbers, so a later one inside the message stays in
    // the text.
    const size_t colon = line.find(": ");
    std::string_view numbers = line.substr(0, colon);
    for (size_t at = 0; at < numbers.size();) {
        size_t end = numbers.find(" and ", at);
        // For the last number end is npos; the length then becomes larger than what is left, and
        // substr stops at the end of the text.
        e.numbers.push_back(std::stoi(std::string(numbers.substr(at, end - at))));
        at = end == std::string_view::npos ? numbers.size() : end + 5;
    }
    std::string_view rest = line.substr(colon + 2);
    // Searching from the right keeps a quote and bracket inside the message from being taken for
    // its end.
    const size_t close = rest.rfind("\" (");
    std::string_view pieces = rest.substr(0, close + 1);
    constexpr std::string_view kBreak = "\", a line break, \"";
    for (size_t at = 0;;) {
        const size_t next = pieces.find(kBreak, at);
        // kBreak starts with the closing quote of one piece and ends with the opening quote of the
        // next, hence the +1 here and the -1 below. In "A", a line break, "B" the break is found
        // at 2, so the piece is the three characters "A"; the break is 18 long, so the search
        // resumes at 2 + 18 - 1 = 19, the quote before B.
        const std::string_view piece = pieces.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at + 1);
        // The outermost quotes delimit the piece.
        e.text += std::string(piece.substr(1, piece.size() - 2));
        if (next == std::string_view::npos)
            break;
        e.text += '\r';
        at = next + kBreak.size() - 1;
    }
    std::string_view tail = rest.substr(close + 3);
    tail = tail.substr(0, tail.find(')'));
    const size_t comma = tail.find(", ");
    const std::string help(tail.substr(0, comma));
    e.help = help == "no help id" ? 0 : uint32_t(std::stoul(help));
    e.kind = std::string(tail.substr(comma + 2));
    return e;
}

std::vector<Expected> expectedMessages()
{
    std::vector<Expected> out;
    for (const char* line : kMessageList)
        out.push_back(parseListLine(line));
    // Texts built from a program value, with the values the fixture sets.
    out.push_back({{2913}, "25データ登録しました。", 25320, "info"});
    out.push_back({{5017}, "[挿入]の範囲で印字位置を調整してください。", 25817, "stop"});
    out.push_back({{5018}, "[挿入]の印刷一時ファイル作成中に異常が発生しました。", 25818, "stop"});
    return out;
}

// Stands in for the user. Queued answers are given first; once the queue is empty, a Yes/No box
// gets Yes and any other box gets OK, so a test queues an answer only where it needs a different
// one.
class Recorder : public kv::ui::MessagePresenter {
public:
    int present(const kv::ui::MessageRequest& r) override
    {
        shown.push_back(r);
        if (answers.empty())
            return (r.flags & 0xF) == MB_YESNO ? IDYES : IDOK;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<kv::ui::MessageRequest> shown;
    std::deque<int> answers;
};

class ErrMsg : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        m_rec = std::make_shared<Recorder>();
        m_old = kv::ui::setMessagePresenter(m_rec);
        AppTitle = "名刺";
        // The blanks around the path are deliberate: the requests are expected to carry it without
        // them.
        HelpFilePath = " /opt/kpcard/kpcard.hlp ";
        IniFilePath = iniFile().string();
        ErrMsgCount = 25;
        ErrMsgInsert = "[挿入]";
    }
    void TearDown() override
    {
        kv::ui::setMessagePresenter(m_old);
        TempHome::TearDown();
    }
    std::string record(const char* key)
    {
        (void)kv::profile::flush();
        return kv::profile::readString(iniFile(), "CARDSERVER", key, "<none>");
    }
    std::shared_ptr<Recorder> m_rec;
    std::shared_ptr<kv::ui::MessagePresenter> m_old;
};

// Builds the expected flags independently of the routine under test. A kind other than stop, info
// or warn counts as a question, so "ask-no" with a help id gives 0x24 + 0x100 + 0x4000 = 0x4124.
uint32_t flagsFor(int number, const std::string& kind, uint32_t help)
{
    uint32_t f = kind == "stop" ? 0x10 : kind == "info" ? 0x40 : kind == "warn" ? 0x30 : 0x24;
    // Numbers in this range show the 0x30 icon whatever their kind says, while the button bits
    // stay: 0x24 becomes 0x34.
    if (number >= 5100 && number <= 5199)
        f = (f & ~0xF0u) | 0x30;
    if (kind == "ask-no")
        f |= 0x100;
    if (help != 0)
        f |= 0x4000;
    return f;
}

TEST_F(ErrMsg, EveryNumberShowsItsBox)
{
    const auto expected = expectedMessages();
    // Counts list entries, not message numbers, since one entry can cover several. It catches a
    // list that lost or gained a line.
    ASSERT_EQ(expected.size(), 143u);
    // A line break of the text is the single character 13; the text never carries a bar for it.
    EXPECT_EQ(expected[0].numbers, (std::vector<int>{1001, 4002}));
    for (const Expected& e : expected) {
        for (const int number : e.numbers) {
            SCOPED_TRACE(number);
            // Cleared for each number, so that the size check below proves exactly one box per
            // call.
            m_rec->shown.clear();
            ErrMsg_Show(int16_t(number), 0, "x");
            ASSERT_EQ(m_rec->shown.size(), 1u);
            const auto& r = m_rec->shown[0];
            EXPECT_EQ(r.text, e.text);
            EXPECT_EQ(r.flags, flagsFor(number, e.kind, e.help));
            EXPECT_EQ(r.helpContext, e.help);
            EXPECT_EQ(r.caption, "名刺");
            EXPECT_EQ(r.helpFile, "/opt/kpcard/kpcard.hlp");
        }
    }
    EXPECT_EQ(record("ERRID"), "<none>"); // no table message leaves a failure record
}

TEST_F(ErrMsg, AnswersAndBoxLayout)
{
    m_rec->answers = {IDNO};
    EXPECT_EQ(ErrMsg_Show(1404, 0, "x"), IDNO);
    auto layout = kv::ui::decodeMessageFlags(m_rec->shown.back().flags);
    EXPECT_EQ(layout.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(layout.defaultButton, IDNO);
    EXPECT_TRUE(layout.help);
    EXPECT_EQ(layout.icon, kv::ui::MessageIcon::Question);

    // No answer is queued any more, so the recorder says Yes; only the layout matters here.
    ErrMsg_Show(6008, 0, "x");
    layout = kv::ui::decodeMessageFlags(m_rec->shown.back().flags);
    EXPECT_FALSE(layout.help);
    EXPECT_EQ(layout.defaultButton, IDNO);

    // The count is read when the box is shown, so a change after SetUp must appear in the text,
    // and zero is printed as a digit.
    ErrMsgCount = 0;
    ErrMsg_Show(2913, 0, "x");
    EXPECT_EQ(m_rec->shown.back().text, "0データ登録しました。");
}

// Different message numbers must end in the same general box and leave a record. Number 9999
// writes the error after "VB " as it is, while the others keep a place for the sign: 5 becomes "
// 5" and -7 stays "-7".
TEST_F(ErrMsg, GeneralFailureLeavesRecord)
{
    struct Case {
        int16_t number;
        int16_t error;
        const char* proc;
        const char* errid;
    } cases[] = {
        {9999, 13, "KpDbUpdateLst", "VB 13"},
        {1002, 5, "Load_DB", " 5"},
        {4321, 5, "Load_DB", " 5"},
        {4007, -7, "Card_Image", "-7"},
        {9999, 0, "f", "VB 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        ErrMsg_Show(c.number, c.error, c.proc);
        EXPECT_EQ(m_rec->shown.back().text, "プログラムが誤動作しました。");
        EXPECT_EQ(m_rec->shown.back().helpContext, 11003u);
        EXPECT_EQ(m_rec->shown.back().flags, 0x10u | 0x4000u);
        // A read of the record gives back the value without its surrounding blanks.
        std::string want = c.errid;
        EXPECT_EQ(record("ERRID"), want.substr(want.find_first_not_of(' ')));
        EXPECT_EQ(record("ERRFUNC"), c.proc);
    }
    // The record keeps its leading blank on disk.
    ErrMsg_Show(1002, 5, "Load_DB");
    // The file is read directly, because a read through the profile drops the blank. Nothing is
    // flushed in between, so the record must already be on disk when ErrMsg_Show returns.
    std::ifstream in(iniFile());
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("ERRID= 5"), std::string::npos) << all;
}

TEST_F(ErrMsg, MappingRoutines)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"run-time 53", [] { ErrMsg_VbError(53, "p", 1); }, "名刺環境異常のため処理できません。"},
        {"run-time 7", [] { ErrMsg_VbError(7, "p", 1); }, "システムメモリが不足しているため処理を行うことができません。"},
        {"run-time 13", [] { ErrMsg_VbError(13, "p", 1); }, "プログラムが誤動作しました。"},
        {"image -20/-6", [] { ErrMsg_VbfError(-20, -6, "ImageLoadPath", 4); }, "ファイルが見つかりません。"},
        {"image -8", [] { ErrMsg_VbfError(-8, 0, "ImageLoadPath", 4); }, "プログラムが誤動作しました。"},
        {"image -31", [] { ErrMsg_VbfError(-31, 0, "f", 4); }, "格納先ファイルが読取り専用のため、書き込むことができません。"},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(m_rec->shown.back().text, c.text) << c.name;
    }
    ErrMsg_VbError(13, "p", 1);
    EXPECT_EQ(record("ERRID"), "13");
    // The record holds the last argument, 4, and not the image code -8.
    ErrMsg_VbfError(-8, 0, "ImageLoadPath", 4);
    EXPECT_EQ(record("ERRID"), "4");
    EXPECT_EQ(record("ERRFUNC"), "ImageLoadPath");
}

// With Yes to every question the whole series of 35 boxes appears; a No to the first one ends it
// after a single box.
TEST_F(ErrMsg, ShowTestStopsAtFirstNo)
{
    ErrMsg_ShowTest();
    EXPECT_EQ(m_rec->shown.size(), 35u);
    m_rec->shown.clear();
    m_rec->answers = {IDNO};
    ErrMsg_ShowTest();
    EXPECT_EQ(m_rec->shown.size(), 1u);
}

} // namespace
