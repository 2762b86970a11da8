#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "platform/ui/msgbox.h"
#include "temp_home.h"

#include <deque>
#include <memory>

namespace {

struct Expected {
    int number;
    uint32_t help;
    const char* kind;
    const char* text;
};

constexpr Expected kMessages[] = {
#include "messages_expected.inc"
};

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

uint32_t flagsFor(int number, const std::string& kind, uint32_t help)
{
    uint32_t f = kind == "stop" ? 0x10 : kind == "info" ? 0x40 : kind == "warn" ? 0x30 : 0x24;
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
    for (const Expected& e : kMessages) {
        SCOPED_TRACE(e.number);
        m_rec->shown.clear();
        ErrMsg_Show(int16_t(e.number), 0, "x");
        ASSERT_EQ(m_rec->shown.size(), 1u);
        const auto& r = m_rec->shown[0];
        EXPECT_EQ(r.text, e.text);
        EXPECT_EQ(r.flags, flagsFor(e.number, e.kind, e.help));
        EXPECT_EQ(r.helpContext, e.help);
        EXPECT_EQ(r.caption, "名刺");
        EXPECT_EQ(r.helpFile, "/opt/kpcard/kpcard.hlp");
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

    ErrMsg_Show(6008, 0, "x");
    layout = kv::ui::decodeMessageFlags(m_rec->shown.back().flags);
    EXPECT_FALSE(layout.help);
    EXPECT_EQ(layout.defaultButton, IDNO);

    ErrMsgCount = 0;
    ErrMsg_Show(2913, 0, "x");
    EXPECT_EQ(m_rec->shown.back().text, "0データ登録しました。");
}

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
    ErrMsg_VbfError(-8, 0, "ImageLoadPath", 4);
    EXPECT_EQ(record("ERRID"), "4");
    EXPECT_EQ(record("ERRFUNC"), "ImageLoadPath");
}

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
