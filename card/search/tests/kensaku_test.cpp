// The condition routines on a dialog made of named values: no windows.
#include "card/search/kensaku.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

// A condition dialog as a table of named controls; a name not in the table is a missing control.
class NamedControls : public SearchCondControls {
public:
    std::map<std::string, std::string> texts;
    std::map<std::string, int> values;
    // at() throws std::out_of_range for an absent name, which is what the interface promises for a
    // missing control. The setters use it too, so a write cannot create a control by accident.
    std::string text(const std::string& name) const override { return texts.at(name); }
    int value(const std::string& name) const override { return values.at(name); }
    void setText(const std::string& name, const std::string& t) override { texts.at(name) = t; }
    void setValue(const std::string& name, int v) override { values.at(name) = v; }

    // Every control of the extended frame, empty and clear.
    static NamedControls full()
    {
        // Here operator[] is wanted, since it creates the entries that at() later finds.
        NamedControls d;
        for (const char* n : {"txt役職", "txt〒", "txt住所", "txtTEL", "txtFAX", "txtMail", "txt〒2", "txt住所2", "txtTEL2",
                              "txtTEL3", "txtFAX2", "txtFAX3", "txtMail2", "txtMemo2", "txt日付1", "txt日付2"})
            d.texts[n] = "";
        for (const char* n : {"chk確認", "chk日付1_Prev", "chk日付1_Next", "chk日付2_Prev", "chk日付2_Next", "chkCHECK1",
                              "chkCHECK2", "chkCHECK3", "chkCHECK4", "chkCHECK5", "chkCHECK6"})
            d.values[n] = 0;
        return d;
    }
};

// Fills a record with marks that reading a dialog does not produce: "old" in the texts, 7 in
// numbers and 5 in ExtraOn. A field still holding its mark after a call was not written.
KpSearchCond stale()
{
    KpSearchCond c;
    SearchCondClear(c);
    for (std::string* s : {&c.Yakushoku, &c.Zip, &c.Address, &c.Tel, &c.Fax, &c.Mail, &c.Zip2, &c.Address2, &c.Tel2,
                           &c.Tel3, &c.Fax2, &c.Fax3, &c.Mail2, &c.Memo2, &c.Date1, &c.Date2})
        *s = "old";
    c.Kakunin = 7;
    c.Date1Op = c.Date2Op = 7;
    c.Check1 = c.Check6 = 7;
    c.ExtraOn = 5;
    return c;
}

// Each case spoils at most one box of an otherwise valid dialog and checks three things: the code
// with its error place, the fields stored before the refusal, and the fields after it that must
// keep their marks.
TEST(SearchCondEx, ReadsBoxesInOrderAndStopsAtTheFirstRefusal)
{
    struct Case {
        const char* name;
        const char* box;       // the box given a text
        const char* text;
        int16_t result, pos, length;
        // fields expected stored ("new"/checks) and left ("old")
        std::vector<std::string KpSearchCond::*> stored, left;
    };
    // Positions start at 1 and count characters, not bytes: in 部(長 the parenthesis is at 2. In
    // 03*1 the star is at 3, and the second fax is the fifth box of the second page, hence 25. For
    // 2001.02.30 only the day is at fault, position 9 and length 2, while 2001.2.3 is refused
    // whole with length 8.
    const Case cases[] = {
        {"a refused second fax", "txtFAX2", "03*1", 25, 3, 1,
         {&KpSearchCond::Yakushoku, &KpSearchCond::Mail, &KpSearchCond::Zip2, &KpSearchCond::Tel3},
         {&KpSearchCond::Fax2, &KpSearchCond::Fax3, &KpSearchCond::Memo2, &KpSearchCond::Date1, &KpSearchCond::Date2}},
        {"a refused title", "txt役職", "部(長", 11, 2, 1, {}, {&KpSearchCond::Yakushoku, &KpSearchCond::Zip}},
        {"parentheses in a phone box", "txtTEL", "(03)1234", 0, 0, 0, {&KpSearchCond::Tel, &KpSearchCond::Date2}, {}},
        {"a bad day of the second date", "txt日付2", "2001.02.30", 32, 9, 2, {&KpSearchCond::Date1}, {&KpSearchCond::Date2}},
        {"a short first date", "txt日付1", "2001.2.3", 31, 1, 8, {&KpSearchCond::Memo2}, {&KpSearchCond::Date1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedControls d = NamedControls::full();
        // rfind with start 0 tests for a prefix. The two date boxes need a real date, because
        // "new" there would stop the reading before the case's own fault.
        for (auto& [n, t] : d.texts) t = n.rfind("txt日付", 0) == 0 ? "2001.04.01" : "new";
        d.texts[c.box] = c.text;
        d.values["chk確認"] = 2;   // grayed counts as ticked
        KpSearchCond cond = stale();
        int16_t pos = 0, length = 0;
        ASSERT_EQ(GetSearchCondEx(cond, d, pos, length), c.result);
        EXPECT_EQ(pos, c.pos);
        EXPECT_EQ(length, c.length);
        // A refusal must leave ExtraOn at its mark 5; only a complete reading sets it to 1.
        EXPECT_EQ(cond.ExtraOn, c.result == 0 ? 1 : 5);
        // Being different from "old" is enough, as the stored text is "new", a date or the case's
        // own text.
        for (auto f : c.stored) EXPECT_NE(cond.*f, "old");
        for (auto f : c.left) EXPECT_EQ(cond.*f, "old");
        // The second fax lies in the middle of the reading order, so this case can show numeric
        // fields on both sides of the stop: one already read, two still at 7.
        if (c.result == 25) {
            EXPECT_EQ(cond.Kakunin, 1);      // read before the second page
            EXPECT_EQ(cond.Date1Op, 7);      // after the refused box
            EXPECT_EQ(cond.Check1, 7);
        }
    }
}

// The dialog's texts are empty here, which is accepted, dates included. The subject is how check
// box values turn into numbers.
TEST(SearchCondEx, DateModesChecksAndMissingControls)
{
    NamedControls d = NamedControls::full();
    d.values["chk日付1_Prev"] = 1;
    d.values["chk日付1_Next"] = 1;   // "before" wins when both stand ticked
    d.values["chk日付2_Prev"] = 2;   // only a plain tick counts for the modes
    d.values["chk日付2_Next"] = 1;
    d.values["chkCHECK3"] = 2;
    KpSearchCond cond = stale();
    int16_t pos = 0, length = 0;
    ASSERT_EQ(GetSearchCondEx(cond, d, pos, length), 0);
    // Mode 1 comes from the Prev box and mode 2 from the Next box. For the second date the grayed
    // Prev box does not count, so Next decides.
    EXPECT_EQ(cond.Date1Op, 1);
    EXPECT_EQ(cond.Date2Op, 2);
    EXPECT_EQ(cond.Kakunin, 0);
    // Check1 falls from its mark 7 to 0, since reading also writes clear boxes, and the grayed
    // third box is stored as 1.
    EXPECT_EQ(std::vector<int16_t>({cond.Check1, cond.Check2, cond.Check3}), std::vector<int16_t>({0, 0, 1}));
    EXPECT_EQ(cond.Yakushoku, "");

    NamedControls missing = NamedControls::full();
    missing.values.erase("chkCHECK6");
    // A fresh record puts ExtraOn back to 5, so the 0 expected below must come from the failed
    // reading.
    cond = stale();
    EXPECT_EQ(GetSearchCondEx(cond, missing, pos, length), -1);
    EXPECT_EQ(cond.ExtraOn, 0);
}

TEST(SearchCondEx, WritingOnlyTicks)
{
    KpSearchCond cond;
    SearchCondClear(cond);
    cond.Yakushoku = "部長";
    cond.Fax3 = "045";
    cond.Date1 = "2001.04.01";
    // Writing reverses the reading: mode 2 ticks Next and mode 1 ticks Prev, and the other box of
    // the pair stays clear.
    cond.Date1Op = 2;
    cond.Date2Op = 1;
    cond.Check2 = 1;
    cond.ExtraOn = 0;   // not looked at
    NamedControls d = NamedControls::full();
    d.values["chk確認"] = 1;    // stays ticked: the routine never clears a box
    d.values["chkCHECK5"] = 1;
    EXPECT_EQ(SetSearchCondEx(cond, d), 0);
    EXPECT_EQ(d.texts["txt役職"], "部長");
    EXPECT_EQ(d.texts["txtFAX3"], "045");
    EXPECT_EQ(d.texts["txt日付1"], "2001.04.01");
    EXPECT_EQ(d.values["chk日付1_Next"], 1);
    EXPECT_EQ(d.values["chk日付1_Prev"], 0);
    EXPECT_EQ(d.values["chk日付2_Prev"], 1);
    EXPECT_EQ(d.values["chk確認"], 1);
    EXPECT_EQ(d.values["chkCHECK2"], 1);
    EXPECT_EQ(d.values["chkCHECK5"], 1);

    NamedControls partial;   // only the first box: writing stops silently, still 0
    partial.texts["txt役職"] = "";
    EXPECT_EQ(SetSearchCondEx(cond, partial), 0);
    EXPECT_EQ(partial.texts["txt役職"], "部長");
}

// Changes one aspect of a copy at a time and compares in both directions, so a comparison that
// looks at only one side's fields or flags would show.
TEST(SearchCondComp, ComparesWhatSelectsCards)
{
    KpSearchCond base;
    SearchCondClear(base);
    base.FoldStr = "1/2/0/0/0/0";
    base.NameText = "山田";
    // The base owns a term, so that setting the count to 0 in the first case is a real difference
    // which the comparison has to ignore.
    base.NameTerms.Count = 1;
    base.NameTerms.Term[0] = "山田";
    struct Case {
        const char* name;
        void (*change)(KpSearchCond&);
        int16_t result;
    };
    const Case cases[] = {
        {"term lists only", [](KpSearchCond& c) { c.NameTerms.Count = 0; c.CompTerms.Term[1] = "x"; }, -1},
        {"reading row only", [](KpSearchCond& c) { c.YomiRow = 4; }, -1},
        {"stored flag only", [](KpSearchCond& c) { c.Stored = 1; }, -1},
        {"extended fields while extra is off", [](KpSearchCond& c) { c.Tel = "03"; c.Check4 = 1; }, -1},
        {"the name's width", [](KpSearchCond& c) { c.NameText = "山田 "; }, 0},
        {"the case of a text", [](KpSearchCond& c) { c.CompText = "ABC"; }, 0},
        {"sub-folders", [](KpSearchCond& c) { c.FoldChild = 1; }, 0},
        {"AND against OR", [](KpSearchCond& c) { c.AnyMatch = 1; }, 0},
        {"the reading index", [](KpSearchCond& c) { c.YomiIndex = 2; }, 0},
        {"the typed initial", [](KpSearchCond& c) { c.YomiOne = "ｱ"; }, 0},
        {"a date mode", [](KpSearchCond& c) { c.UpdateOp = 1; }, 0},
        {"extra switched on", [](KpSearchCond& c) { c.ExtraOn = 1; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KpSearchCond other = base;
        c.change(other);
        EXPECT_EQ(SearchCondComp(base, other), c.result);
        EXPECT_EQ(SearchCondComp(other, base), c.result);
    }
    KpSearchCond a = base, b = base;
    // With ExtraOn 1 on both sides the extended fields count, unlike in the table above, where a
    // changed phone and check still compared as the same.
    a.ExtraOn = b.ExtraOn = 1;
    EXPECT_EQ(SearchCondComp(a, b), -1);
    // The unary plus turns the lambdas into plain function pointers; without it they have
    // different types and cannot share one initializer list.
    for (auto change : {+[](KpSearchCond& c) { c.Fax3 = "1"; }, +[](KpSearchCond& c) { c.Kakunin = 1; },
                        +[](KpSearchCond& c) { c.Date2Op = 2; }, +[](KpSearchCond& c) { c.Check6 = 1; }}) {
        KpSearchCond x = b;
        change(x);
        EXPECT_EQ(SearchCondComp(a, x), 0);
    }
}

TEST(SearchCondClear, EmptiesTextsAndZeroesNumbers)
{
    // Starts from a marked record, so a field that clearing skips would still show its mark.
    KpSearchCond c = stale();
    c.Stored = 1;
    c.YomiRow = -1;
    c.NameTerms.Count = 2;
    c.NameTerms.Term[1] = "x";
    c.EntryTerms.Op[0] = "&";
    SearchCondClear(c);
    // Cleared means 0 here, not the -1 that stands for no row condition; a caller that wants no
    // condition has to set it afterwards.
    EXPECT_EQ(c.YomiRow, 0);
    EXPECT_EQ(c.Stored, 0);
    EXPECT_EQ(c.NameTerms.Count, 0);
    EXPECT_EQ(c.NameTerms.Term[1], "");
    EXPECT_EQ(c.EntryTerms.Op[0], "");
    EXPECT_EQ(c.Tel3, "");
    EXPECT_EQ(c.Check6, 0);
    EXPECT_EQ(c.ExtraOn, 0);
}

// The empty text and 全 both pass as no initial, and "[" passes as an ordinary character. The wide
// parenthesis is refused like the other operator characters. With a single character typed, a
// refusal is at position 1.
TEST(YomiInitial, CheckedLikeASearchText)
{
    struct Case {
        const char* text;
        int16_t result, pos;
    } cases[] = {{"全", 0, 0}, {"ｱ", 0, 0}, {"", 0, 0}, {"\"", -1, 1}, {"*", -1, 1}, {"（", -1, 1}, {"&", -1, 1}, {"[", 0, 0}};
    for (const Case& c : cases) {
        int16_t pos = 0, length = 0;
        EXPECT_EQ(CheckYomiInitial(c.text, pos, length), c.result) << c.text;
        EXPECT_EQ(pos, c.pos) << c.text;
    }
}

} // namespace
