// The field box and the candidate bar on a test form: entries stay aligned with the text through
// what a user types, deletes and pastes; MaxLength counts CP932 bytes; colours and entries go
// through the card's .rif file per mode.
#include "card/KV5CARD/kvedit.h"
#include "card/KV5CARD/kvkouho.h"

#include "platform/fileops/fileops.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>

namespace fs = std::filesystem;
using kv5card::KvEdit;
using kv5card::KvKouho;

namespace {

constexpr uint32_t kRed = 0x0000FF;  // RGB(255, 0, 0)
constexpr uint32_t kBlue = 0xFF0000; // RGB(0, 0, 255)

class FieldBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_form = std::make_unique<kv::ui::forms::Form>("frmTest");
        m_box = &m_form->add<KvEdit>("txtNin_Khn_Text", 3);
        m_box->move(0, 0, 300, 24);
        char tmpl[] = "/tmp/kv5card_edit_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // "ABCD" with entries whose left is 0..3, as a recognition run leaves it.
    void recognised(const std::string& text = "ABCD")
    {
        m_box->setText(text);
        m_box->charClear();
        for (int i = 0; i < int(text.size()); ++i)
            ASSERT_TRUE(m_box->charInsert(-1, i, 40, 20, 30, 0, 1, "AB"));
    }
    std::vector<int> lefts() const
    {
        std::vector<int> v;
        for (int i = 0; i < m_box->charCount(); ++i)
            v.push_back(m_box->charLeft(i));
        return v;
    }

    std::unique_ptr<kv::ui::forms::Form> m_form;
    KvEdit* m_box = nullptr;
    fs::path m_dir;
};

} // namespace

TEST_F(FieldBox, UserEditsKeepEntriesAligned)
{
    struct Case {
        const char* name;
        int selStart, selLength;
        std::function<void(KvEdit&)> edit;
        std::string text;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"type inside", 2, 0, [](KvEdit& b) { b.typeText("xy"); }, "ABxyCD", {0, 1, -1, -1, 2, 3}},
        {"type a repeated character", 1, 0, [](KvEdit& b) { b.typeText("A"); }, "AABCD", {0, -1, 1, 2, 3}},
        {"type at the end", 4, 0, [](KvEdit& b) { b.typeText("E"); }, "ABCDE", {0, 1, 2, 3, -1}},
        {"backspace", 2, 0, [](KvEdit& b) { b.pressKey(Qt::Key_Backspace); }, "ACD", {0, 2, 3}},
        {"delete a selection", 1, 2, [](KvEdit& b) { b.pressKey(Qt::Key_Delete); }, "AD", {0, 3}},
        {"type over a selection", 0, 1, [](KvEdit& b) { b.typeText("愛"); }, "愛BCD", {-1, 1, 2, 3}},
        {"paste inside", 3, 0, [](KvEdit& b) { b.paste("山田"); }, "ABC山田D", {0, 1, 2, -1, -1, 3}},
        {"paste over all", 0, 4, [](KvEdit& b) { b.paste("Z"); }, "Z", {-1}},
    };
    for (const Case& c : cases) {
        recognised();
        m_box->setSelStart(c.selStart);
        m_box->setSelLength(c.selLength);
        c.edit(*m_box);
        EXPECT_EQ(m_box->text(), c.text) << c.name;
        EXPECT_EQ(lefts(), c.expect) << c.name;
    }
}

TEST_F(FieldBox, CodeEditsKeepEntriesOfUnchangedText)
{
    recognised();
    m_box->setText("ABCDEF"); // appended by code: the caller inserts the new entries itself
    EXPECT_EQ(lefts(), (std::vector<int>{0, 1, 2, 3}));
    m_box->setSelStart(1);
    m_box->setSelLength(2);
    m_box->setSelText("xyz");
    EXPECT_EQ(m_box->text(), "AxyzDEF");
    EXPECT_EQ(lefts(), (std::vector<int>{0, 3}));
    // Colouring is no edit.
    m_box->setSelStart(0);
    m_box->setSelLength(3);
    m_box->setSelColor(kRed);
    EXPECT_EQ(lefts(), (std::vector<int>{0, 3}));
    EXPECT_EQ(m_box->selColor(), kRed);
}

// The colour set with nothing selected is the one the next text put into the box takes, also
// when the same colour is set again or the box was emptied of text in another colour, as the
// card display does when it pages from card to card.
TEST_F(FieldBox, ColourSetWithNothingSelectedGoesToTheNextText)
{
    struct Case {
        const char* name;
        uint32_t shownColour;            // colour of the text the box held
        std::vector<uint32_t> setColours; // set one after the other on the emptied box
    };
    const Case cases[] = {
        {"black after red", kRed, {0}},
        {"red after black", 0, {kRed}},
        {"the same colour twice", kBlue, {kBlue, kBlue}},
        {"changed back and forth", 0, {kRed, 0, kRed}},
        {"set again unchanged", 0, {0, 0}},
    };
    for (const Case& c : cases) {
        m_box->setText("");
        m_box->setSelColor(c.shownColour);
        m_box->setText("XYZ");
        m_box->setSelStart(0);
        m_box->setSelLength(3);
        ASSERT_EQ(m_box->selColor(), c.shownColour) << c.name;
        m_box->setText("");
        for (uint32_t colour : c.setColours)
            m_box->setSelColor(colour);
        m_box->setText("PQ");
        m_box->setSelStart(0);
        m_box->setSelLength(2);
        EXPECT_EQ(m_box->selColor(), c.setColours.back()) << c.name;
    }
}

// Putting the caret back where it stood (by code, a click or a key) may give the next text the
// colour of the text before the caret again (the End key does); a colour set after that must take
// effect, also when it is the colour set before the caret was put back.
TEST_F(FieldBox, ColourSetAgainAfterTheCaretIsPutBackGoesToTheNextText)
{
    auto clickAtTheEnd = [&] {
        QPlainTextEdit* e = m_box->editor();
        QTextCursor end(e->document());
        end.movePosition(QTextCursor::End);
        const QPointF at = e->cursorRect(end).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, e->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, e->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(e->viewport(), &press);
        QApplication::sendEvent(e->viewport(), &release);
    };
    const struct {
        const char* name;
        std::function<void()> putBack;
    } cases[] = {
        {"by code", [&] { m_box->setSelStart(2); }},
        {"by a click", clickAtTheEnd},
        {"by the End key", [&] { m_box->pressKey(Qt::Key_End); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_box->setText("");
        m_box->setSelColor(kRed);
        m_box->setText("AB");
        m_box->setSelStart(2);
        m_box->setSelColor(0);
        c.putBack();
        ASSERT_EQ(m_box->selStart(), 2);
        m_box->setSelColor(0);
        m_box->typeText("x");
        m_box->setSelStart(2);
        m_box->setSelLength(1);
        EXPECT_EQ(m_box->selText(), "x");
        EXPECT_EQ(m_box->selColor(), 0u);
    }
}

TEST_F(FieldBox, MaxLengthCountsCp932BytesForTypingAndPasting)
{
    struct Case {
        const char* name;
        std::string before, input;
        bool paste;
        std::string after;
    };
    const Case cases[] = {
        {"typing stops at the limit", "ABCD", "EFG", false, "ABCDEF"},
        {"a double-byte character does not fit in one byte", "ABCDE", "愛", false, "ABCDE"},
        {"half-width katakana takes one byte", "ABCDE", "ｱｲ", false, "ABCDEｱ"},
        {"paste is cut at a character", "ABC", "山田太郎", true, "ABC山"},
        {"paste that fits goes in whole", "A", "山田", true, "A山田"},
    };
    m_box->setMaxLength(6);
    for (const Case& c : cases) {
        m_box->setText(c.before);
        m_box->setSelStart(int(c.before.size()));
        if (c.paste)
            m_box->paste(c.input);
        else
            m_box->typeText(c.input);
        EXPECT_EQ(m_box->text(), c.after) << c.name;
    }
}

// A one-line box takes no Enter and keeps pasted text to its first line; a several-line box
// takes both.
// A long address in a three-row box is read whole: wrapped at the box's width (Japanese text has
// no spaces to break at), with a scroll bar once it needs more rows than the box shows; a
// one-line box neither wraps nor scrolls.
TEST_F(FieldBox, MultiLineBoxesWrapAndScrollLongText)
{
    m_box->move(0, 0, 220, 60);
    m_form->show();
    QPlainTextEdit* e = m_box->editor();
    const QString address = QString::fromUtf8("東京都千代田区丸の内一丁目九番一号グラントウキョウノースタワー二十三階");
    struct Case {
        const char* name;
        bool multiLine;
        int repeat;
        bool wrapped;
        bool scrollBar;
    } const cases[] = {
        {"one line", false, 1, false, false},
        {"a long address", true, 1, true, false},
        {"longer than the box", true, 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_box->setMultiLine(c.multiLine);
        m_box->setText(address.repeated(c.repeat).toStdString());
        QCoreApplication::processEvents();
        const QTextBlock block = e->document()->firstBlock();
        ASSERT_NE(block.layout(), nullptr);
        EXPECT_EQ(block.layout()->lineCount() > 1, c.wrapped);
        EXPECT_EQ(e->verticalScrollBar()->isVisible(), c.scrollBar);
        EXPECT_FALSE(e->horizontalScrollBar()->isVisible());
    }
}

TEST_F(FieldBox, OneLineBoxesTakeNoLineBreaks)
{
    struct Case {
        bool multiLine;
        bool paste;
        std::string after;
    };
    const Case cases[] = {
        {false, false, "AB"},
        {false, true, "ABx"},
        {true, false, "AB\r\n"},
        {true, true, "ABx\r\ny"},
    };
    for (const Case& c : cases) {
        m_box->setMultiLine(c.multiLine);
        m_box->setText("AB");
        m_box->setSelStart(2);
        if (c.paste)
            m_box->paste("x\r\ny");
        else
            m_box->pressKey(Qt::Key_Return);
        EXPECT_EQ(m_box->text(), c.after) << c.multiLine << c.paste;
    }
}

namespace {

// A text put into an editor by code as a plain cursor does it: the characters that differ are
// selected and replaced, an empty editor's text taking the colour set for the next text.
void plainReplace(QPlainTextEdit& e, const QString& to)
{
    const QString from = e.toPlainText();
    const int oldLen = int(from.size()), newLen = int(to.size());
    int p = 0;
    while (p < oldLen && p < newLen && from[p] == to[p])
        ++p;
    int s = 0;
    while (s < oldLen - p && s < newLen - p && from[oldLen - 1 - s] == to[newLen - 1 - s])
        ++s;
    QTextCursor c(e.document());
    c.setPosition(p);
    c.setPosition(oldLen - s, QTextCursor::KeepAnchor);
    if (oldLen == 0)
        c.insertText(to.mid(p, newLen - p - s), e.currentCharFormat());
    else
        c.insertText(to.mid(p, newLen - p - s));
}

struct EditorState {
    QString text;
    std::vector<QColor> colours; // per character
    int caret, anchor, undoSteps;
    bool operator==(const EditorState&) const = default;
};

EditorState stateOf(QPlainTextEdit& e)
{
    EditorState st{e.toPlainText(), {}, e.textCursor().position(), e.textCursor().anchor(),
                   e.document()->availableUndoSteps()};
    for (int i = 1; i <= int(st.text.size()); ++i) {
        QTextCursor c(e.document());
        c.setPosition(i);
        st.colours.push_back(c.charFormat().foreground().color());
    }
    return st;
}

} // namespace

// A value put into the box by code leaves the text, colours, caret and undo history a plain cursor
// replacement leaves, and undo and redo bring back the same texts with the caret in the same place:
// replacements at the start, in the middle and at the end, into an empty box and emptying it,
// within one line of two, and adding or taking away a line break. The box and a bare editor start
// alike (text, a red stretch, an earlier edit and a red colour for the next text).
TEST_F(FieldBox, ValueSetByCodeUndoesAsAPlainCursorReplacement)
{
    const struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"", "佐藤"},         {"山田", ""},         {"ABCD", "ABxyD"},   {"ABCD", "XBCD"}, {"abc", "abcde"},
        {"abcde", "abc"},     {"x\r\nyz", "x\r\nyQ"}, {"ab", "a\r\nb"}, {"a\r\nb", "ab"}, {"山田", "佐藤"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        QPlainTextEdit bare;
        auto* boxEditor = qobject_cast<QPlainTextEdit*>(m_box->widget());
        ASSERT_NE(boxEditor, nullptr);
        m_box->setText("");
        m_box->emptyUndo();
        for (QPlainTextEdit* e : {boxEditor, &bare}) {
            QTextCharFormat red;
            red.setForeground(QColor(255, 0, 0));
            plainReplace(*e, QString::fromUtf8(c.from).replace("\r\n", "\n"));
            if (e->toPlainText().size() >= 2) {
                QTextCursor sel(e->document());
                sel.setPosition(1);
                sel.setPosition(2, QTextCursor::KeepAnchor);
                sel.mergeCharFormat(red);
            }
            e->mergeCurrentCharFormat(red);
            QTextCursor caret(e->document());
            caret.setPosition(int(e->toPlainText().size()));
            e->setTextCursor(caret);
        }
        m_box->setText(c.to);
        plainReplace(bare, QString::fromUtf8(c.to).replace("\r\n", "\n"));
        EXPECT_EQ(m_box->text(), c.to);
        EXPECT_TRUE(stateOf(*boxEditor) == stateOf(bare));
        for (int step = 0; step < 3; ++step) {
            if (step == 1) {
                boxEditor->redo();
                bare.redo();
            } else {
                boxEditor->undo();
                bare.undo();
            }
            EXPECT_TRUE(stateOf(*boxEditor) == stateOf(bare)) << "step " << step;
            EXPECT_EQ(boxEditor->textCursor().position(), bare.textCursor().position()) << "step " << step;
        }
    }
}

TEST_F(FieldBox, EmptyingTheUndoBufferKeepsTheTextAsIs)
{
    m_box->setText("AB");
    m_box->setSelStart(2);
    m_box->typeText("C");
    EXPECT_TRUE(m_box->canUndo());
    m_box->emptyUndo();
    EXPECT_FALSE(m_box->canUndo());
    m_box->undo();
    EXPECT_EQ(m_box->text(), "ABC");
}

// The text revision moves with every change of the text, whoever makes it, and stays through
// colouring, caret moves and a value set again as it stands.
TEST_F(FieldBox, TextRevisionMovesWithTheTextOnly)
{
    m_box->setText("AB");
    struct Step {
        const char* name;
        std::function<void()> act;
        bool moves;
    } const steps[] = {
        {"same text set again", [&] { m_box->setText("AB"); }, false},
        {"caret moved", [&] { m_box->setSelStart(1); }, false},
        {"colour for the next text", [&] { m_box->setSelColor(kRed); }, false},
        {"selection coloured", [&] { m_box->setSelStart(0); m_box->setSelLength(2); m_box->setSelColor(kBlue); }, false},
        {"typed", [&] { m_box->setSelStart(2); m_box->typeText("C"); }, true},
        {"undone", [&] { m_box->undo(); }, true},
        {"pasted", [&] { m_box->paste("D"); }, true},
        {"set by code", [&] { m_box->setText("AB"); }, true},
        {"shown as a card's value", [&] { m_box->showText("XY", 0); }, true},
    };
    for (const Step& s : steps) {
        const unsigned before = m_box->textRevision();
        s.act();
        EXPECT_EQ(m_box->textRevision() != before, s.moves) << s.name;
    }
}

TEST_F(FieldBox, RifSaveAndLoadPerMode)
{
    struct Case {
        int mode;
        bool candidates, colours;
    };
    const Case cases[] = {{1, false, false}, {3, true, false}, {7, true, true}};
    const fs::path rif = m_dir / "0000002A.rif";
    for (const Case& c : cases) {
        recognised("ABC");
        m_box->areaClear();
        m_box->areaAdd(10, 20, 300, 40);
        m_box->setSelStart(1);
        m_box->setSelLength(1);
        m_box->setSelColor(kBlue);
        m_box->setRecogFile(rif.string());
        ASSERT_TRUE(m_box->recogSave(c.mode)) << c.mode;

        // What the card display does on the next visit: clear, name the file, load.
        m_box->setText("ABC");
        m_box->setSelStart(0);
        m_box->setSelLength(3);
        m_box->setSelColor(0);
        m_box->areaClear();
        m_box->charClear();
        ASSERT_TRUE(m_box->recogLoad(c.mode)) << c.mode;
        EXPECT_EQ(lefts(), (std::vector<int>{0, 1, 2})) << c.mode;
        EXPECT_EQ(m_box->areaCount(), 1) << c.mode;
        EXPECT_EQ(m_box->areaWidth(0), 300) << c.mode;
        EXPECT_EQ(m_box->charCandidates(2), c.candidates ? "AB" : "") << c.mode;
        m_box->setSelStart(1);
        m_box->setSelLength(1);
        EXPECT_EQ(m_box->selColor(), c.colours ? kBlue : 0u) << c.mode;
    }
    // Another box of the same card keeps its own section in the same file.
    auto& other = m_form->add<KvEdit>("txtNin_Khn_Text", 0);
    other.setRecogFile(rif.string());
    ASSERT_TRUE(other.recogLoad(7));
    EXPECT_EQ(other.charCount(), 0);
    EXPECT_EQ(other.areaCount(), 0);

    // A damaged file loads nothing and leaves the box's data as it was.
    ASSERT_TRUE(kv::fileops::writeFileAtomic(rif, "KVRIF 1\n[3]\nC 1 2\n").has_value());
    EXPECT_FALSE(m_box->recogLoad(7));
    EXPECT_EQ(lefts(), (std::vector<int>{0, 1, 2}));
    m_box->setRecogFile("");
    EXPECT_FALSE(m_box->recogSave(7));
}

TEST(CandidateBar, PanelsShowCaptionsAndReportClicks)
{
    kv::ui::forms::Form form("frmTest");
    auto& bar = form.add<KvKouho>("KouhoBar");
    int clicked = 0;
    bar.panelClick = [&](KvKouho&, int panel) { clicked = panel; };
    for (int i = 1; i <= 3; ++i) {
        bar.setPanelsCaption(i, std::string(1, char('A' + i)));
        bar.setPanelsVisible(i, i != 2);
        bar.setPanelsState(i, 1);
    }
    EXPECT_EQ(bar.panelsCaption(3), "D");
    EXPECT_TRUE(bar.panelsVisible(1));
    EXPECT_FALSE(bar.panelsVisible(2));
    EXPECT_FALSE(bar.panelsVisible(11));
    EXPECT_FALSE(bar.clickPanel(2));
    EXPECT_EQ(clicked, 0);
    EXPECT_TRUE(bar.clickPanel(3));
    EXPECT_EQ(clicked, 3);
    bar.setEnabled(false);
    EXPECT_FALSE(bar.clickPanel(1));
}


// IMEConvert reports the reading as typed: the last preedit of kana only, not the converted
// candidates the input method showed after it; composing reports KeyDown 229.
TEST_F(FieldBox, InputMethodCommitsReportTheTypedReading)
{
    struct Conv {
        int mode;
        std::string typed, converted;
        int caret;
    };
    kv::ui::testing::Driver driver;
    std::vector<Conv> got;
    int composing = 0;
    m_box->imeConvert = [&](KvEdit& b, int mode, const std::string& typed, const std::string& converted) {
        got.push_back({mode, typed, converted, b.selStart()});
    };
    m_box->on.keyDown = [&](kv::ui::forms::Control&, int& code, int) { composing += code == 229; };
    struct Case {
        const char* name;
        std::vector<std::string> preedits;
        const char* commit;
        int mode;
        const char* typed;
        const char* converted;
        const char* text;
        int composing;
    } cases[] = {
        {"converted to kanji", {"や", "やま", "山"}, "山", 0, "やま", "山", "山", 3},
        {"kana committed as typed", {"た", "たなか"}, "たなか", 1, "たなか", "たなか", "山たなか", 2},
        {"commit without preedit", {}, "　", 1, "　", "　", "山たなか　", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        got.clear();
        composing = 0;
        driver.ime(*m_box, c.preedits, c.commit);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].mode, c.mode);
        EXPECT_EQ(got[0].typed, c.typed);
        EXPECT_EQ(got[0].converted, c.converted);
        EXPECT_EQ(m_box->text(), c.text);
        EXPECT_EQ(got[0].caret, int(QString::fromUtf8(c.text).size()));
        EXPECT_EQ(composing, c.composing);
    }
}

// State 2 marks the panel chosen from the keyboard; 1 puts it back.
TEST(CandidateBar, HighlightedPanelIsDrawnPressed)
{
    kv::ui::forms::Form form("frmTest");
    auto& bar = form.add<KvKouho>("KouhoBar");
    bar.setPanelsCaption(1, "A");
    bar.setPanelsVisible(1, true);
    auto* button = bar.widget()->findChildren<QPushButton*>().value(0);
    ASSERT_NE(button, nullptr);
    for (int state : {2, 1, 2}) {
        bar.setPanelsState(1, state);
        EXPECT_EQ(bar.panelsState(1), state);
        EXPECT_EQ(button->isDown(), state == 2);
    }
}
