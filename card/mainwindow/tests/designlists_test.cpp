/*
 * Tests the list logic of the field-layout dialog without opening a window. Lists are written as
 * short strings, turned into NinDesignList by listOf and back by textOf, so that order and
 * selection are compared in one string. The cases follow the dialog's course: filling the two
 * lists, moving fields between and within them, enabling the buttons, and storing the result on
 * OK.
 */
#include "card/mainwindow/designlists.h"

#include "card/frame/koumoku.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "3 1 *5" : fields in order, * marking the selected ones.
NinDesignList listOf(const std::string& text)
{
    NinDesignList l;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size())
            break;
        const bool sel = text[i] == '*';
        if (sel)
            ++i;
        // For the last field find returns npos; end - i is then still at least the remaining
        // length, and substr stops at the end of the text.
        size_t end = text.find(' ', i);
        l.push_back({int16_t(std::stoi(text.substr(i, end - i))), sel});
        i = end == std::string::npos ? text.size() : end;
    }
    return l;
}

std::string textOf(const NinDesignList& l)
{
    std::string out;
    for (const auto& d : l)
        out += (out.empty() ? "" : " ") + std::string(d.selected ? "*" : "") + std::to_string(d.field);
    return out;
}

KoumokuList koumoku(std::initializer_list<int16_t> ids)
{
    // Count serves as the write position, so this relies on a new list starting with Count 0.
    KoumokuList k;
    for (int16_t id : ids)
        k.Item[size_t(k.Count++)] = id;
    return k;
}

TEST(NinDesign, FillPutsEveryFieldInOneList)
{
    NinDesignList cand, shown;
    // Of the six fields 0 to 5, the shown ones keep their given order and the rest become
    // candidates in ascending order.
    NinDesignFill(koumoku({4, 0, 2}), 6, cand, shown);
    EXPECT_EQ(textOf(shown), "4 0 2");
    EXPECT_EQ(textOf(cand), "1 3 5");
}

TEST(NinDesign, ListOperations)
{
    // Added fields go in front of the selected shown field, or to the end if none is selected, and
    // arrive unselected. In the first case 1, 3 and 6 land before *2, which stays selected.
    // Removed fields are sorted back by number, so 3 and 5 join 1 and 4 as 1 3 4 5.
    struct Case {
        const char* name;
        char op;   // a add, r remove, u up, d down
        const char *cand, *shown, *candAfter, *shownAfter;
    } cases[] = {
        {"three before the second shown field", 'a', "*1 *3 4 *6", "0 *2 5", "4", "0 1 3 6 *2 5"},
        {"at the end without a shown selection", 'a', "*1 3", "0 2", "3", "0 2 1"},
        {"removed fields go back at their index place", 'r', "1 4", "*3 0 *5 2", "1 3 4 5", "0 2"},
        {"a block moves up", 'u', "", "0 *1 *2 3", "", "*1 *2 0 3"},
        {"a block moves down", 'd', "", "0 *1 *2 3", "", "0 3 *1 *2"},
    };
    for (const Case& c : cases) {
        NinDesignList cand = listOf(c.cand), shown = listOf(c.shown);
        switch (c.op) {
        case 'a': NinDesignAdd(cand, shown); break;
        case 'r': NinDesignRemove(cand, shown); break;
        // Up and down work on the shown list alone. A selected block keeps its inner order while
        // its neighbour jumps across it: 0 *1 *2 3 becomes *1 *2 0 3 going up.
        case 'u': NinDesignUp(shown); break;
        default: NinDesignDown(shown); break;
        }
        EXPECT_EQ(textOf(cand), c.candAfter) << c.name;
        EXPECT_EQ(textOf(shown), c.shownAfter) << c.name;
    }
    NinDesignList shown = listOf("0 *1 *2 3");
    // The list is now 0 3 *1 *2; its last selected field sits at index 3, the value returned.
    EXPECT_EQ(NinDesignDown(shown), 3);
}

TEST(NinDesign, ButtonStates)
{
    // Up also needs a field above the selection and down one below it, so a sole selected field
    // enables neither.
    struct Case {
        const char *cand, *shown;
        bool add, del, up, down;
    } cases[] = {
        {"1", "0 2", false, false, false, false},
        {"*1", "0 2", true, false, false, false},
        {"1", "*0 2", false, true, false, true},
        {"1", "0 *2", false, true, true, false},
        {"1", "*0", false, true, false, false},
        {"1", "0 *2 3", false, true, true, true},
    };
    for (const Case& c : cases) {
        const NinDesignButtons b = NinDesignButtonState(listOf(c.cand), listOf(c.shown));
        EXPECT_EQ(b.add, c.add) << c.cand << " | " << c.shown;
        EXPECT_EQ(b.del, c.del) << c.cand << " | " << c.shown;
        EXPECT_EQ(b.up, c.up) << c.cand << " | " << c.shown;
        EXPECT_EQ(b.down, c.down) << c.cand << " | " << c.shown;
    }
}

TEST(NinDesign, OkUpdatesTheShownAndOutputLists)
{
    // Result 1 refuses an empty list, 0 means neither fields nor link changed, and -1 means the
    // new state was stored. The output list is overwritten only when a change is stored with the
    // link on.
    struct Case {
        const char* name;
        const char* shown;
        bool link;
        uint8_t linkBefore;
        int16_t result;
        int16_t lstCount;   // the output list's count afterwards
    } cases[] = {
        {"no field shown", "", true, 1, 1, 2},
        {"unchanged with the link on: nothing copied", "4 0", true, 1, 0, 2},
        {"link switched off with the same fields", "4 0", false, 1, -1, 2},
        {"link switched on copies the fields", "4 0", true, 0, -1, 2},
        {"new order with the link on", "0 4 7", true, 1, -1, 3},
        {"new order with the link off", "0 4 7", false, 0, -1, 2},
    };
    for (const Case& c : cases) {
        // NinDesignOk changes these in place, so each case starts from fresh ones. The two lists
        // share no field, which makes a copy visible.
        KoumokuList nin = koumoku({4, 0});
        KoumokuList lst = koumoku({9, 8});
        uint8_t link = c.linkBefore;
        EXPECT_EQ(NinDesignOk(listOf(c.shown), c.link, 30, nin, lst, link), c.result) << c.name;
        EXPECT_EQ(lst.Count, c.lstCount) << c.name;
        if (c.result == -1) {
            EXPECT_EQ(link, c.link ? 1 : 0) << c.name;
            const NinDesignList shown = listOf(c.shown);
            ASSERT_EQ(nin.Count, int16_t(shown.size())) << c.name;
            // Slots past the last shown field, up to the 30 passed in, must hold -1.
            for (size_t i = 0; i < 30; ++i)
                EXPECT_EQ(nin.Item[i], i < shown.size() ? shown[i].field : -1) << c.name << " slot " << i;
            // The count cannot prove a copy when both lists have two fields; a first item of 4
            // instead of 9 does.
            if (c.link)
                EXPECT_EQ(lst.Item[0], shown[0].field) << c.name;
            else
                EXPECT_EQ(lst.Item[0], 9) << c.name;
        } else {
            EXPECT_EQ(nin.Count, 2) << c.name;
            EXPECT_EQ(lst.Item[0], 9) << c.name;
        }
    }
}

} // namespace
