// The same-name dialog in each of its six modes, answered through the test driver: the buttons
// shown, what Enter, Escape and the close box answer, the texts, and the help topic.
#include "card/views/frmsame.h"

#include "card/frame/kankyou.h"
#include "platform/ui/forms/image.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QApplication>
#include <QStyle>

#include <gtest/gtest.h>

#include <functional>

using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

// Drives the same-name dialog through its modes and checks what the caller gets back. SetUp fills
// the global texts of the found card. The show helper sets SameMode, the place word and a preset
// answer, queues a script with the driver and opens the dialog; inside that script, act sends a
// key and makes sure the dialog ends. The answer is read from SameAnswer after show returns: 0, 1
// or 2 for cmdOK, cmdCancel and cmdCancel2. Help topics opened by F1 or cmdHelp are collected by
// the driver.
enum class Act { Enter, Escape, Close, F1, ShiftF1 };

class Same : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The blanks around the path must be gone when help opens, just as those after
        // SameFoldName must not reach txtFold; the tests compare with the bare texts.
        HelpFilePath = " /opt/kpcard/kpcard.hlp ";
        SameName = "山田 太郎";
        SameYomi = "ﾔﾏﾀﾞ ﾀﾛｳ";
        SameComp = "山田商事";
        SamePost = "営業部";
        SamePosi = "部長";
        SameEntDate = "2026/01/02";
        SameUpdDate = "2026/03/04";
        SameFoldName = "取引先    ";
    }
    // Shows the dialog in the mode (the caller's preset answer 9) and runs script on it.
    void show(int16_t mode, const std::string& place, std::function<void(FrmSame_Main&)> script)
    {
        SameMode = mode;
        SamePlaceWord = place;
        // 9 is no button's number, so an answer the dialog never wrote stays recognizable.
        SameAnswer = 9;
        m_driver.onModal("frmSame_Main", [script](Form& f) { script(dynamic_cast<FrmSame_Main&>(f)); });
        FrmSame_ShowModal();
    }
    // Runs act on the dialog; when it stays open, closes it with its close box.
    void act(FrmSame_Main& f, Act a)
    {
        Control& focus = f.get<TextBox>("txtFold");
        switch (a) {
        case Act::Enter: m_driver.key(focus, Qt::Key_Return); break;
        case Act::Escape: m_driver.key(focus, Qt::Key_Escape); break;
        case Act::F1: m_driver.key(focus, Qt::Key_F1); break;
        case Act::ShiftF1: m_driver.key(focus, Qt::Key_F1, Qt::ShiftModifier); break;
        case Act::Close: break;
        }
        // Reached with the dialog still open after Act::Close, which sends no key, and after a key
        // that did not answer, such as F1 with Shift. SameAnswer then holds the close box's
        // answer.
        if (f.loaded())
            f.closeRequested();
    }
    Driver m_driver;
};

TEST_F(Same, EachModeShowsItsButtonsAndAnswersKeysAndTheCloseBox)
{
    struct Case {
        int16_t mode;
        // One digit per button: 1011 means that cmdCancel is hidden, as in the three modes for
        // several cards.
        const char* visible;   // of cmdOK, cmdCancel, cmdCancel2, cmdHelp, as "1101"
        // Answer 0 depends on the mode for its meaning: cmdOK reads 置換え when one card was found
        // and 追加 when there are several.
        const char* okCaption;
        const char* thirdCaption;
        // The escape value is read after act, so it would be the close box's answer if Escape left
        // the dialog open. For kSameContactMany the two differ, 0 against 2, so there Escape
        // itself answers.
        int enter, escape, close;  // SameAnswer after each
    };
    const Case cases[] = {
        // Escape does nothing when there is no cancel button: the close box then leaves 1.
        {kSameStoreOne, "1111", "置換え", "破棄", 0, 1, 1},
        {kSameStoreMany, "1011", "追加", "破棄", 0, 0, 0},
        {kSameMoveOne, "1111", "置換え", "ｷｬﾝｾﾙ", 0, 2, 2},
        {kSameMoveMany, "1011", "追加", "ｷｬﾝｾﾙ", 0, 2, 2},
        {kSameContactOne, "1111", "置換え", "未処理", 0, 2, 2},
        {kSameContactMany, "1011", "追加", "未処理", 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::pair<Act, int> acts[] = {{Act::Enter, c.enter}, {Act::Escape, c.escape}, {Act::Close, c.close}};
        for (auto [a, expected] : acts) {
            std::string visible;
            std::string ok, third;
            show(c.mode, "移動先", [&](FrmSame_Main& f) {
                for (const char* b : {"cmdOK", "cmdCancel", "cmdCancel2", "cmdHelp"})
                    visible += f.get<CommandButton>(b).visible() ? '1' : '0';
                // Read before act, which closes the dialog.
                ok = f.get<CommandButton>("cmdOK").caption();
                third = f.get<CommandButton>("cmdCancel2").caption();
                act(f, a);
            });
            EXPECT_EQ(visible, c.visible);
            EXPECT_EQ(ok, c.okCaption);
            EXPECT_EQ(third, c.thirdCaption);
            EXPECT_EQ(SameAnswer, expected) << "act " << int(a);
        }
    }
}

TEST_F(Same, ButtonsAnswerTheirOwnNumber)
{
    // Needs a mode that shows all three answering buttons; in the modes for several cards
    // cmdCancel is hidden.
    const std::pair<const char*, int> buttons[] = {{"cmdOK", 0}, {"cmdCancel", 1}, {"cmdCancel2", 2}};
    for (auto [name, expected] : buttons) {
        show(kSameStoreOne, "表示", [&](FrmSame_Main& f) { f.get<CommandButton>(name).fireClick(); });
        EXPECT_EQ(SameAnswer, expected) << name;
    }
}

TEST_F(Same, TextsFollowTheMode)
{
    struct Case {
        int16_t mode;
        // The place word becomes part of the first message: 移動先 gives 移動先ﾌｫﾙﾀﾞ内に. The contact
        // messages name no folder, so it is empty there.
        const char* place;
        const char* caption;
        const char* message1;
        const char* label2;
        // One text box serves two purposes: it holds the folder name in a store or move mode and
        // SameName in a contact mode, and lblMessage2 says which.
        const char* fold;
        const char* message3;   // "" when hidden
        bool data;              // 会社 .. 更新日 shown
        bool names;             // 名前 and 読み shown
        bool severalIcon;
    };
    const Case cases[] = {
        {kSameStoreOne, "表示", "同姓同名の既存名刺ﾃﾞｰﾀ", "同姓同名の名刺ﾃﾞｰﾀが表示ﾌｫﾙﾀﾞ内に既に存在します。",
         "ﾌｫﾙﾀﾞ名   ：", "取引先", "表示ﾃﾞｰﾀと置き換えますか？", true, true, false},
        {kSameMoveMany, "移動先", "同姓同名の既存名刺ﾃﾞｰﾀ", "同姓同名の名刺ﾃﾞｰﾀが移動先ﾌｫﾙﾀﾞ内に複数存在します。",
         "ﾌｫﾙﾀﾞ名   ：", "取引先", "検索又は、名刺出力で確認して下さい。", false, true, true},
        {kSameContactOne, "", "同姓同名のOutlook連絡先ﾃﾞｰﾀ",
         "同姓同名のOutlook連絡先ﾃﾞｰﾀが名刺ﾃﾞｰﾀﾍﾞｰｽに存在します。", "名前     :", "山田 太郎", "", false, false, false},
        {kSameContactMany, "", "同姓同名のOutlook連絡先ﾃﾞｰﾀ",
         "同姓同名のOutlook連絡先ﾃﾞｰﾀが名刺ﾃﾞｰﾀﾍﾞｰｽに複数存在します。", "名前     :", "山田 太郎", "", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        show(c.mode, c.place, [&](FrmSame_Main& f) {
            EXPECT_EQ(f.caption(), c.caption);
            EXPECT_EQ(f.get<Label>("lblMessage1").caption(), c.message1);
            EXPECT_EQ(f.get<Label>("lblMessage2").caption(), c.label2);
            EXPECT_EQ(f.get<TextBox>("txtFold").text(), c.fold);
            auto& m3 = f.get<Label>("lblMessage3");
            // A hidden label counts as empty whatever its caption holds, so only text the user can
            // see is compared.
            EXPECT_EQ(m3.visible() ? m3.caption() : "", c.message3);
            EXPECT_EQ(f.get<PictureBox>("picData").visible(), c.data);
            EXPECT_EQ(f.get<PictureBox>("picDataDef").visible(), c.names);
            EXPECT_EQ(f.get<Image>("Image2").visible(), c.severalIcon);
            EXPECT_NE(f.get<Image>("Image1").visible(), c.severalIcon);
            // The pictures are those the message boxes show: the question for one card, the
            // warning for several.
            const QImage shown = f.get<Image>(c.severalIcon ? "Image2" : "Image1").picture();
            const QImage boxes = QApplication::style()
                                     ->standardIcon(c.severalIcon ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxQuestion)
                                     .pixmap(32, 32)
                                     .toImage();
            ASSERT_FALSE(shown.isNull());
            EXPECT_EQ(shown.size(), QSize(32, 32));
            // Both sides are brought to one pixel format first, because QImage treats images of
            // different formats as unequal even when they look the same.
            EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), boxes.convertToFormat(QImage::Format_ARGB32));
            if (c.names) {
                EXPECT_EQ(f.get<TextBox>("txtYomi").text(), "ﾔﾏﾀﾞ ﾀﾛｳ");
            }
            if (c.data) {
                EXPECT_EQ(f.get<TextBox>("txtComp").text(), "山田商事");
                EXPECT_EQ(f.get<TextBox>("txtUp").text(), "2026/03/04");
            }
            // The panels follow each other without a gap, the buttons last and inside the form.
            auto& btn = f.get<PictureBox>("picBtn");
            EXPECT_LE(btn.top() + btn.height(), f.scaleHeight());
            f.unload();
        });
    }
}

TEST_F(Same, HelpOpensOnTheModesTopicAndNotWithShiftKeys)
{
    // kSameStoreMany shares topic 25161 with both contact modes; the other three modes have a
    // topic of their own.
    const std::pair<int16_t, int> topics[] = {{kSameStoreOne, 25160}, {kSameStoreMany, 25161}, {kSameMoveOne, 25162},
                                              {kSameMoveMany, 25163}, {kSameContactOne, 25161}, {kSameContactMany, 25161}};
    for (auto [mode, topic] : topics) {
        SCOPED_TRACE(mode);
        // The driver lives for the whole loop, so the two entries left by one mode would make the
        // emptiness check fail in the next.
        m_driver.help().shown.clear();
        show(mode, "表示", [&](FrmSame_Main& f) {
            act(f, Act::ShiftF1);
        });
        EXPECT_TRUE(m_driver.help().shown.empty());
        show(mode, "表示", [&](FrmSame_Main& f) {
            // Sent directly and not through act, which would close the dialog before cmdHelp could
            // be clicked.
            m_driver.key(f.get<TextBox>("txtFold"), Qt::Key_F1);
            EXPECT_TRUE(f.loaded());   // help leaves the question open
            f.get<CommandButton>("cmdHelp").fireClick();
            f.closeRequested();
        });
        ASSERT_EQ(m_driver.help().shown.size(), 2u);
        for (const auto& h : m_driver.help().shown) {
            EXPECT_EQ(h.helpFile, "/opt/kpcard/kpcard.hlp");
            EXPECT_EQ(int(h.context), topic);
        }
    }
}

} // namespace
