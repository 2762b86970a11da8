// Services without a QApplication: what command-line callers and libraries get.
#include "platform/base/log.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace kv::ui;

namespace {

// The sink is a plain function and holds no state, so captured lines land in this global. Each is
// copied into a string, because a string_view does not keep its text alive. A test has to clear
// the list before it counts entries.
std::vector<std::string> g_logged;
void captureSink(kv::log::Level, std::string_view, std::string_view text) { g_logged.emplace_back(text); }

// A scratch folder that lives as long as the test's scope and is deleted with everything in it,
// also when a failed ASSERT returns early.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string rather
        // than a literal.
        std::string t = (fs::temp_directory_path() / "kvui-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(MessageFlags, DecodeButtonsIconAndDefault)
{
    // Flags are a sum of independent groups. In 4 + 32 + 256, 4 gives Yes and No, 32 the question
    // icon, and 256 moves the default to the second button, so IDNO is expected where plain 4 + 32
    // expects IDYES.
    struct Case {
        const char* name;
        UINT flags;
        std::vector<int> buttons;
        MessageIcon icon;
        // The escape button does not follow the default: Yes/No escapes to IDNO even when Yes is
        // the default, and a lone OK is its own escape.
        int def, esc;
        bool help;
    } cases[] = {
        {"stop", 0 + 16, {IDOK}, MessageIcon::Stop, IDOK, IDOK, false},
        {"ask", 4 + 32, {IDYES, IDNO}, MessageIcon::Question, IDYES, IDNO, false},
        {"ask-no preset", 4 + 32 + 256, {IDYES, IDNO}, MessageIcon::Question, IDNO, IDNO, false},
        {"info with help", 64 + 16384, {IDOK}, MessageIcon::Information, IDOK, IDOK, true},
        {"warn", 48, {IDOK}, MessageIcon::Exclamation, IDOK, IDOK, false},
        {"yes-no-cancel third", MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, MessageIcon::None, IDCANCEL, IDCANCEL, false},
        {"preset beyond buttons falls back", MB_OK | MB_DEFBUTTON2, {IDOK}, MessageIcon::None, IDOK, IDOK, false},
    };
    for (const auto& c : cases) {
        MessageLayout l = decodeMessageFlags(c.flags);
        EXPECT_EQ(l.buttons, c.buttons) << c.name;
        EXPECT_EQ(l.icon, c.icon) << c.name;
        EXPECT_EQ(l.defaultButton, c.def) << c.name;
        EXPECT_EQ(l.escapeButton, c.esc) << c.name;
        EXPECT_EQ(l.help, c.help) << c.name;
    }
    // A carriage return followed by a line feed counts as one break, so the three different breaks
    // here become three newlines, not four.
    EXPECT_EQ(normalizeLineBreaks("a\rb\r\nc\nd"), "a\nb\nc\nd");
}

TEST(Headless, MessageBoxGoesToLogAndAnswersTheSafeButton)
{
    ASSERT_FALSE(hasGui());
    g_logged.clear();
    kv::log::setSink(captureSink);
    EXPECT_EQ(messageBox("フォルダを削除します。よろしいですか？", "名刺", 4 + 32 + 256, "x.hlp", 25156), IDNO);
    // OK is the default button here, yet IDCANCEL is expected: without a GUI the answer is the
    // escape button, not the default one.
    EXPECT_EQ(messageBox("消去", "t", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(messageBox("完了", "t", MB_OK | MB_ICONINFORMATION), IDOK);
    // The sink is taken out before the ASSERT below, which would leave the test at once on failure
    // and keep captureSink installed for later tests.
    kv::log::setSink(nullptr);
    ASSERT_EQ(g_logged.size(), 3u);
    EXPECT_NE(g_logged[0].find("フォルダを削除します"), std::string::npos);
    // The help context passed to the first box has to appear in its log line, since no help button
    // can be pressed here.
    EXPECT_NE(g_logged[0].find("25156"), std::string::npos);
}

TEST(Headless, DialogsCancelAndClipboardIsLocal)
{
    FileDialogRequest r;
    r.title = "ﾌｧｲﾙを開く";
    EXPECT_FALSE(showFileDialog(r).accepted);
    EXPECT_FALSE(showFolderDialog({}).accepted);
    EXPECT_FALSE(showColorDialog({}).accepted);
    EXPECT_FALSE(showFontDialog({}).accepted);
    setClipboardText("名刺");
    EXPECT_EQ(clipboardText(), "名刺");
    clearClipboard();
    EXPECT_EQ(clipboardText(), "");
}

TEST(ScriptedMessages, RecordsAndAnswersInOrder)
{
    kv::ui::testing::ScriptedMessages script;
    // The script lives on the stack, so the shared_ptr gets a deleter that does nothing. The old
    // presenter must be back in place before the script goes out of scope, or the installed
    // pointer would dangle.
    auto old = setMessagePresenter(std::shared_ptr<MessagePresenter>(&script, [](MessagePresenter*) {}));
    script.answer(IDYES);
    EXPECT_EQ(messageBox("q1", "cap", MB_YESNO, "h.hlp", 7), IDYES);
    EXPECT_EQ(messageBox("q2", "cap", MB_YESNO), IDNO);   // queue empty: the safe answer
    setMessagePresenter(old);
    // The second question is recorded too, although no answer was queued for it.
    ASSERT_EQ(script.shown.size(), 2u);
    EXPECT_EQ(script.shown[0].text, "q1");
    EXPECT_EQ(script.shown[0].flags, UINT(MB_YESNO));
    EXPECT_EQ(script.shown[0].helpContext, 7u);
}

TEST(FileFilter, ParsesPairs)
{
    // Parts are taken two at a time, a description and then its patterns, which are split at
    // semicolons with their case kept. Five parts make two filters, and the fifth is dropped
    // because it has no patterns.
    auto f = parseFilter("画像|*.tif;*.TIFF|すべて|*.*|dangling");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].description, "画像");
    EXPECT_EQ(f[0].patterns, (std::vector<std::string>{"*.tif", "*.TIFF"}));
    EXPECT_EQ(f[1].patterns, (std::vector<std::string>{"*.*"}));
    EXPECT_TRUE(parseFilter("").empty());
}

TEST(FileAnswer, AcceptRules)
{
    TempDir dir;
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the next line runs.
    std::ofstream(dir.path / "have.csv") << "x";
    kv::ui::testing::ScriptedMessages script;
    auto old = setMessagePresenter(std::shared_ptr<MessagePresenter>(&script, [](MessagePresenter*) {}));

    FileDialogRequest open;
    open.initDir = dir.path.string();
    open.applyFlags(0x201804);   // path and file must exist
    open.defaultExt = ".csv";
    // The bare name is completed from the request: initDir supplies the folder and defaultExt the
    // ending, so "have" becomes have.csv inside the scratch folder and passes the existence check.
    auto ok = completeFileAnswer(open, {"have"}, 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->path(), (dir.path / "have.csv").string());
    EXPECT_EQ(ok->folder(), dir.path.string());
    EXPECT_EQ(ok->fileTitle(), "have.csv");
    EXPECT_FALSE(completeFileAnswer(open, {"missing.csv"}, 1));   // stays open with a message
    EXPECT_EQ(script.shown.size(), 1u);

    FileDialogRequest save;
    save.mode = FileDialogRequest::Mode::Save;
    save.initDir = dir.path.string();
    save.applyFlags(0x816);      // overwrite prompt
    // Each answer is queued just before the call that asks for it. A No to overwriting gives an
    // empty result, just as a missing file does.
    script.answer(IDNO);
    EXPECT_FALSE(completeFileAnswer(save, {"have.csv"}, 1));
    script.answer(IDYES);
    EXPECT_TRUE(completeFileAnswer(save, {"have.csv"}, 1));
    EXPECT_TRUE(completeFileAnswer(save, {"new.csv"}, 1));   // no prompt for a new file
    // The count runs on from the open request: one message for missing.csv plus two overwrite
    // questions for have.csv makes three, and new.csv adds none.
    EXPECT_EQ(script.shown.size(), 3u);

    // The hook can veto names that pass the other rules. No bad.csv exists, so no overwrite
    // question arises and the hook's false alone refuses it.
    save.acceptHook = [](const std::vector<std::string>& p) { return p.front().find("bad") == std::string::npos; };
    EXPECT_FALSE(completeFileAnswer(save, {"bad.csv"}, 1));
    setMessagePresenter(old);
}

TEST(ScriptedDialogs, KeepsAnsweringUntilAccepted)
{
    TempDir dir;
    std::ofstream(dir.path / "a.tif") << "x";
    kv::ui::testing::ScriptedMessages msgs;
    auto oldM = setMessagePresenter(std::shared_ptr<MessagePresenter>(&msgs, [](MessagePresenter*) {}));
    auto dlg = std::make_shared<kv::ui::testing::ScriptedDialogs>();
    auto oldD = setDialogPresenter(dlg);
    dlg->answerFile({"nothere.tif"});
    dlg->answerFile({"a.tif"}, 2);
    FileDialogRequest r;
    r.initDir = dir.path.string();
    r.fileMustExist = true;
    // One call uses up both queued answers: nothere.tif fails fileMustExist and costs one message,
    // then a.tif is accepted with its filter index 2.
    auto res = showFileDialog(r);
    EXPECT_TRUE(res.accepted);
    EXPECT_EQ(res.filterIndex, 2);
    EXPECT_EQ(msgs.shown.size(), 1u);
    dlg->cancelFile();
    EXPECT_FALSE(showFileDialog(r).accepted);
    setDialogPresenter(oldD);
    setMessagePresenter(oldM);
}

// Each chooser answers its own script in order; a scripted cancel and a used-up script both cancel.
TEST(ScriptedDialogs, ChoosersAnswerInOrderThenCancel)
{
    kv::ui::testing::ScriptedDialogs dlg;
    dlg.answerFolder("/data/in");
    dlg.answerFolder(std::nullopt);
    // Green reads the same in COLORREF's blue-green-red order and in red-green-blue, so this value
    // does not test byte order.
    dlg.answerColor(0x00ff00);
    FontChoice serif;
    serif.faceName = "明朝";
    serif.bold = true;
    dlg.answerFont(serif);

    const FolderResult f1 = dlg.folderDialog({});
    EXPECT_TRUE(f1.accepted);
    EXPECT_EQ(f1.path, "/data/in");
    // This cancel comes from the queued nullopt, the next one from the empty queue. Both requests
    // are still recorded, which makes three with the accepted one.
    EXPECT_FALSE(dlg.folderDialog({}).accepted);
    EXPECT_FALSE(dlg.folderDialog({}).accepted);
    EXPECT_EQ(dlg.folderRequests.size(), 3u);

    const ColorResult c = dlg.colorDialog({});
    EXPECT_TRUE(c.accepted);
    EXPECT_EQ(c.color, COLORREF(0x00ff00));
    EXPECT_FALSE(dlg.colorDialog({}).accepted);

    const FontResult font = dlg.fontDialog({});
    EXPECT_TRUE(font.accepted);
    EXPECT_EQ(font.font.faceName, "明朝");
    EXPECT_TRUE(font.font.bold);
    EXPECT_FALSE(dlg.fontDialog({}).accepted);
}

TEST(Help, LocalPageOrRecorded)
{
    TempDir dir;
    fs::create_directories(dir.path / "kpcard");
    std::ofstream(dir.path / "kpcard" / "25156.html") << "<p>topic</p>";
    std::ofstream(dir.path / "kpcard" / "index.html") << "<p>index</p>";
    // The .hlp file itself is never created: the lookup needs only the folder of the same name
    // beside it.
    std::string hlp = (dir.path / "kpcard.hlp").string();
    EXPECT_EQ(helpPageFor(hlp, HELP_CONTEXT, 25156), (dir.path / "kpcard" / "25156.html").string());
    // helpPageFor reports a context without a page as an empty string. Falling back to the
    // contents page is left to showHelp, as checked below.
    EXPECT_EQ(helpPageFor(hlp, HELP_CONTEXT, 1), "");
    EXPECT_EQ(helpPageFor(hlp, HELP_FINDER, 0), (dir.path / "kpcard" / "index.html").string());
    auto rec = std::make_shared<kv::ui::testing::RecordingHelp>();
    auto old = setHelpPresenter(rec);
    showHelp(hlp, HELP_CONTEXT, 1);
    setHelpPresenter(old);
    ASSERT_EQ(rec->shown.size(), 1u);
    EXPECT_EQ(rec->shown[0].context, 1u);
    // A context without a page is served by the contents page, marked as such.
    EXPECT_EQ(rec->shown[0].page, (dir.path / "kpcard" / "index.html").string());
    EXPECT_TRUE(rec->shown[0].missing);
}

// Where a help file's pages are found: beside it (its own spelling, then lower case), else in the
// manual installed with the suite; a folder without a contents page (a program's data folder of
// the same name) serves nothing.
TEST(Help, FolderOfAHelpFile)
{
    TempDir dir;
    fs::create_directories(dir.path / "kvessa");
    std::ofstream(dir.path / "kvessa" / "index.html") << "<p>index</p>";
    fs::create_directories(dir.path / "kvdata");   // a program's data, no manual
    EXPECT_EQ(helpFolderFor((dir.path / "KVESSA.HLP").string()), (dir.path / "kvessa").string());
    EXPECT_EQ(helpFolderFor((dir.path / "kvessa.hlp").string()), (dir.path / "kvessa").string());
    EXPECT_EQ(helpFolderFor((dir.path / "nothing-of-ours.hlp").string()), "");
    EXPECT_EQ(helpFolderFor(""), "");
    EXPECT_EQ(helpPageFor((dir.path / "kvessa.hlp").string(), HELP_CONTEXT, 0), (dir.path / "kvessa" / "index.html").string());
    // With this command the 5 does not select a topic: the contents page comes back, not the empty
    // string that HELP_CONTEXT gives for a number without a page.
    EXPECT_EQ(helpPageFor((dir.path / "kvessa.hlp").string(), 0x9, 5), (dir.path / "kvessa" / "index.html").string());
    auto rec = std::make_shared<kv::ui::testing::RecordingHelp>();
    auto old = setHelpPresenter(rec);
    showHelp((dir.path / "kvdata.hlp").string(), HELP_CONTEXT, 48010);
    setHelpPresenter(old);
    ASSERT_EQ(rec->shown.size(), 1u);
    // No manual of its own: the list of the suite's manuals where the manual is built, else none.
    const std::string& page = rec->shown[0].page;
    const std::string list = "share/kelvara/help/index.html";
    // Only the ending is compared, since the front depends on where the manual is built. The size
    // test comes first because the unsigned subtraction would wrap around for a shorter path.
    EXPECT_TRUE(page.empty() || (page.size() > list.size() && page.compare(page.size() - list.size(), list.size(), list) == 0)) << page;
    // The missing flag means that another page stands in for the one asked for, so it stays false
    // when there is no page at all.
    EXPECT_EQ(rec->shown[0].missing, !page.empty());
}

TEST(Units, TwipsAndFaces)
{
    // 1440 twips to the inch at 96 pixels to the inch gives 15, so 1500 twips are 100 pixels and
    // 220 pixels are 3300 twips. Negative lengths keep their sign.
    EXPECT_EQ(twipsPerPixelX(), 15);
    EXPECT_EQ(twipsToPixelsX(1500), 100);
    EXPECT_EQ(twipsToPixelsY(-1500), -100);
    EXPECT_EQ(pixelsToTwipsX(220), 3300);
    // Full-width and ASCII spellings, lower case and an ideographic space must all reach the same
    // family, while a face without a mapping, such as Arial, comes back unchanged.
    struct { const char* face; const char* family; } faces[] = {
        {"ＭＳ ゴシック", "IPAGothic"}, {"MS Gothic", "IPAGothic"}, {"ＭＳ Ｐゴシック", "IPAPGothic"},
        {"ms pgothic", "IPAPGothic"}, {"ＭＳ 明朝", "IPAMincho"}, {"MS Mincho", "IPAMincho"},
        {"ＭＳ　明朝", "IPAMincho"}, {"Arial", "Arial"},
    };
    for (auto& f : faces)
        EXPECT_EQ(mapFontFamily(f.face), f.family) << f.face;
}

} // namespace
