/*
 * Checks the message library through its public calls, from the text lookup to the answer that
 * comes back from a box. The text tests need no sink, since composing a message shows nothing. The
 * sink tests put a ZuvScriptedMessages in the presenter's place for the length of a test, and its
 * destructor restores the sink before it. That matters because the sink is shared by the whole
 * process, and one left behind would also catch the messages of the presenter test.
 */
#include "companions/V7idized/V7idized.h"
#include "companions/V7idized/V7idized_testing.h"

#include <gtest/gtest.h>

namespace {

// Every number the filing, desk and viewer programs show has its own text.
TEST(V7idizedCatalogue, HoldsEveryNumberTheCallersShow)
{
    const int used[] = {
        257, 258, 259, 261, 263, 264, 265, 513, 519, 520, 772, 1281, 1288, 1289, 1290, 1291, 1299, 1300,
        4353, 4354, 4355, 4356, 4609, 4615, 4616, 4617, 4618, 4619, 4620, 4621, 4622, 4623, 4624, 4865,
        4866, 4871, 4873, 4874, 4876, 4877, 4879, 4881, 4882, 4883, 4901, 4902, 4904, 4907, 4909, 4910,
        4911, 4913, 4914, 5121, 5126, 5128, 5377, 5378, 5380, 5381, 5386, 5387, 5388, 5389, 5390, 5391,
        5396, 5634, 5635, 5638, 5641, 5643, 5644, 5645, 5646, 5647, 5648, 5649, 5650, 5652, 5889, 5890,
        5891, 5897, 5898, 8001, 8002};
    for (int n : used) {
        EXPECT_TRUE(zuvHasMessage(n)) << n;
        // The searched words belong to the text composed for an unknown number, so finding them
        // would mean the catalogue had no entry.
        EXPECT_EQ(zuvMessageText(n, nullptr).find("メッセージ番号"), std::string::npos) << n;
    }
}

TEST(V7idizedText, PutsTheContextInAsItStands)
{
    struct Case {
        const char* name;
        int number;
        const char* context;
        std::string expected;
    } cases[] = {
        {"placeholder", 4355, "MkThumbData", "内部エラーが発生しました。（MkThumbData）"},
        {"placeholder without context", 4355, nullptr, "内部エラーが発生しました。（）"},
        {"number as text", 8001, "50", "これ以上ページを開くことはできません。\n同時に開けるのは 50 ページまでです。"},
        {"no placeholder: own line", 4866, "/data/a.tif", "ファイルが見つからないか、ファイルの情報を取得できません。\n\n/data/a.tif"},
        {"no placeholder, no context", 4866, nullptr, "ファイルが見つからないか、ファイルの情報を取得できません。"},
        // A path is never taken as a format.
        {"percent signs in a path", 4355, "/tmp/%s%n%d", "内部エラーが発生しました。（/tmp/%s%n%d）"},
        {"unknown number", 9999, "x", "エラーが発生しました。（メッセージ番号 9999）\n\nx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zuvMessageText(c.number, c.context), c.expected) << c.name;
}

TEST(V7idizedSink, RecordsNumberKindContextAndReturnsScriptedAnswers)
{
    ZuvScriptedMessages script;
    script.answer(4);   // retry
    script.answer(6);   // yes
    script.answer(2);   // cancel
    // Answers leave the queue in the order they were queued, one for each box.
    EXPECT_EQ(zuvDspMessage(5386, 5, "/data/folder", 0), 4);
    EXPECT_EQ(zuvDspMessage(5387, 4, nullptr, 0), 6);
    EXPECT_EQ(zuvDspMessage(5128, 1, nullptr, 0), 2);
    // The queue is empty by now, so this box gets the default answer, which imfb_msg drops.
    imfb_msg(520, nullptr);
    ASSERT_EQ(script.numbers(), (std::vector<int>{5386, 5387, 5128, 520}));
    EXPECT_EQ(script.shown[0].kind, 5);
    EXPECT_EQ(script.shown[0].context, "/data/folder");
    // The text of 5386 has no placeholder, so the path reaches it as an added line.
    EXPECT_NE(script.shown[0].text.find("/data/folder"), std::string::npos);
    EXPECT_EQ(script.shown[3].kind, 0);
}

TEST(V7idizedSink, EmptyQueueAnswersTheEscapeButtonOfTheKind)
{
    ZuvScriptedMessages script;
    // The icon bits must not change the answer: 33 is 0x21 and 36 is 0x24, so they answer like
    // kinds 1 and 4.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {3, 2}, {4, 7}, {5, 2}, {33, 2}, {36, 7}};
    for (auto [kind, answer] : cases)
        EXPECT_EQ(zuvDspMessage(5121, kind, nullptr, 0), answer) << "kind " << kind;
}

// Without a display and without a sink the box is logged and answered as escape would.
TEST(V7idizedPresenter, WithoutDisplayAnswersEscape)
{
    // No script is created here, so the calls go on to the platform's message box.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {4, 7}, {5, 2}, {33, 2}};
    for (auto [kind, answer] : cases)
        EXPECT_EQ(zuvDspMessage(4353, kind, nullptr, 0), answer) << "kind " << kind;
}

// A sink that replaced another gives it back.
TEST(V7idizedSink, NestedSinksRestore)
{
    ZuvScriptedMessages outer;
    {
        // Its constructor keeps the outer sink as the previous one and puts it back at the closing
        // brace.
        ZuvScriptedMessages inner;
        inner.answer(6);
        EXPECT_EQ(zuvDspMessage(4914, 36, nullptr, 0), 6);
        EXPECT_EQ(inner.shown.size(), 1u);
    }
    outer.answer(6);
    EXPECT_EQ(zuvDspMessage(4914, 36, nullptr, 0), 6);
    // One message, not two: the box shown inside the block went to the inner script alone.
    EXPECT_EQ(outer.shown.size(), 1u);
}

} // namespace
