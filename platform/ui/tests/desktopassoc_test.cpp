// File associations: the readers of MIME globs, mimeapps.list and .desktop entries (tables and a
// mutated corpus), and the lookup over a fixture of XDG folders.
#include "platform/ui/desktopassoc.h"
#include "platform/ui/desktopassoc_parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace desktopassoc_test {

namespace fs = std::filesystem;
using namespace kv::desktop;

namespace {

TEST(DesktopAssocReaders, GlobsPickHighestWeightThenLongestPattern)
{
    const auto rules = parseGlobs2("# comment\n"
                                   "50:application/x-compressed-tar:*.tar.gz\n"
                                   "50:application/gzip:*.gz\n"
                                   "50:text/x-makefile:makefile\n"
                                   "10:text/x-readme:README*\n"
                                   "60:image/x-special:*.TIF:cs\n"
                                   "50:image/tiff:*.tif\r\n"
                                   "bad line\n"
                                   "x:text/plain:*.txt\n"
                                   "50:notype:*.zzz\n"
                                   "55:application/vnd.oasis.opendocument.text:*.odt\n");
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.tar.gz", "application/x-compressed-tar"}, // longer pattern at equal weight
        {"a.gz", "application/gzip"},
        {"Makefile", "text/x-makefile"},             // case ignored
        {"README.first", "text/x-readme"},
        {"SCAN.TIF", "image/x-special"},            // higher weight, case-sensitive match
        {"scan.tif", "image/tiff"},                 // the cs rule does not match lower case
        {"Letter.ODT", "application/vnd.oasis.opendocument.text"},
        {"a.txt", ""},                              // its line had a bad weight
        {"a.zzz", ""},                              // its type had no '/'
        {"noext", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchGlobs(rules, c.name), c.type) << c.name;
    EXPECT_EQ(parseGlobs("text/plain:*.txt\nbroken\n").size(), 1u);
}

TEST(DesktopAssocReaders, ExecQuotingAndFieldCodes)
{
    struct Case {
        const char* exec;
        std::vector<std::string> args; // empty: malformed
    } cases[] = {
        {"writer %U", {"writer", "%U"}},
        {"\"/opt/My App/bin/app\" --open \"%f\"", {"/opt/My App/bin/app", "--open", "%f"}},
        {"app \"a \\\"quoted\\\" \\$HOME \\\\ x\"", {"app", "a \"quoted\" $HOME \\ x"}},
        {"  spaced\t  out  ", {"spaced", "out"}},
        {"app \"unclosed", {}},
        {"", {}},
        {"\"\" x", {}}, // an empty program
    };
    for (const auto& c : cases) {
        const auto got = splitExec(c.exec);
        if (c.args.empty())
            EXPECT_FALSE(got) << c.exec;
        else
            EXPECT_EQ(got.value_or(std::vector<std::string>{}), c.args) << c.exec;
    }
    const std::vector<std::string> args{"app", "%i", "--name=%c", "%f", "%F", "100%%", "%d", "x%uy"};
    EXPECT_EQ(expandExec(args, {"/a b/one.odt", "/two.odt"}, "app-icon", "App", "/e.desktop"),
              (std::vector<std::string>{"app", "--icon", "app-icon", "--name=App", "/a b/one.odt", "/a b/one.odt",
                                        "/two.odt", "100%", "x/a b/one.odty"}));
    // Without files the single-file codes drop their argument; without icon %i gives nothing.
    EXPECT_EQ(expandExec(args, {}, "", "App", "/e.desktop"),
              (std::vector<std::string>{"app", "--name=App", "100%"}));
}

TEST(DesktopAssocReaders, KeyFilesListsAndEntries)
{
    const auto apps = parseMimeApps("[Default Applications]\n"
                                    "text/plain=b.desktop;a.desktop;\n"
                                    "text/plain=ignored.desktop\n"
                                    "[Added Associations]\n"
                                    "image/png = view.desktop\n"
                                    "[Removed Associations]\n"
                                    "image/png=old.desktop;odd\\;name.desktop\n"
                                    "[Other]\n"
                                    "text/html=x.desktop\n");
    ASSERT_EQ(apps.defaults.size(), 1u);
    EXPECT_EQ(apps.defaults[0].second, (std::vector<std::string>{"b.desktop", "a.desktop"}));
    ASSERT_EQ(apps.added.size(), 1u);
    EXPECT_EQ(apps.added[0].first, "image/png");
    EXPECT_EQ(apps.removed[0].second, (std::vector<std::string>{"old.desktop", "odd;name.desktop"}));

    const auto e = parseDesktopEntry("[Desktop Action new]\nExec=wrong\n"
                                     "[Desktop Entry]\nType=Application\nName[ja]=ワープロ\nName=Writer\n"
                                     "Exec=writer\\s--view %U\nIcon=writer-icon\nNoDisplay=true\nTerminal=true\n"
                                     "MimeType=application/vnd.oasis.opendocument.text;text/plain;\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Writer");
    EXPECT_EQ(e->exec, "writer --view %U");
    EXPECT_EQ(e->icon, "writer-icon");
    EXPECT_TRUE(e->noDisplay);
    EXPECT_TRUE(e->terminal);
    EXPECT_FALSE(e->hidden);
    EXPECT_EQ(e->mimeTypes.size(), 2u);
    EXPECT_FALSE(parseDesktopEntry("[Other]\nExec=x\n"));
}

// Every reader over mutated seeds: no crash, no read beyond the text (the sanitizer build checks),
// and results that keep the readers' own promises.
TEST(DesktopAssocReaders, MutatedCorpus)
{
    const std::string seeds[] = {
        "50:image/tiff:*.tif\n80:application/pdf:*.pdf:cs\n50:text/plain:__NOGLOBS__\n",
        "[Default Applications]\ntext/plain=a.desktop;b\\;c.desktop\n[Removed Associations]\nx/y=z\n",
        "[Desktop Entry]\nType=Application\nExec=\"/a b/c\" --x \"q\\\"w\" %F %i %%\nIcon=i\nMimeType=a/b;c/d\n",
    };
    std::mt19937 random(4711);
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[round % 3];
        const int edits = 1 + int(random() % 5);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0: text[at] = char(random()); break;
            case 1: text[at] = "\n:;=[]\"\\%\r"[random() % 10]; break;
            case 2: text.resize(at); break;
            default: text.insert(at, std::string(random() % 8, "\"\\%;:"[random() % 5]));
            }
        }
        for (const auto& r : parseGlobs2(text)) {
            ASSERT_NE(r.mimeType.find('/'), std::string::npos);
            ASSERT_FALSE(r.pattern.empty());
            (void)matchGlobs({r}, "name.tif");
        }
        (void)parseGlobs(text);
        (void)parseMimeApps(text);
        if (const auto e = parseDesktopEntry(text)) {
            if (const auto args = splitExec(e->exec)) {
                ASSERT_FALSE(args->front().empty());
                (void)expandExec(*args, {"/f"}, e->icon, e->name, "/e");
            }
            for (const auto& t : e->mimeTypes)
                ASSERT_FALSE(t.empty());
        }
        (void)unescapeValue(text);
    }
}

// A fixture of XDG folders: two data folders, a configuration folder and a folder of programs.
class DesktopAssoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kv-desktopassoc-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root = pattern;
        saved("XDG_DATA_HOME");
        saved("XDG_DATA_DIRS");
        saved("XDG_CONFIG_HOME");
        saved("XDG_CONFIG_DIRS");
        saved("XDG_CURRENT_DESKTOP");
        saved("PATH");
        ::setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "etc").c_str(), 1);
        ::setenv("XDG_CURRENT_DESKTOP", "Test:Other", 1);
        ::setenv("PATH", (root / "bin").c_str(), 1);
        for (const char* program : {"writer", "viewer", "oldviewer", "editor"})
            makeProgram(program);
        write("sys/mime/globs2", "50:application/vnd.oasis.opendocument.text:*.odt\n"
                                 "50:text/plain:*.txt\n50:image/png:*.png\n50:text/x-log:*.log\n"
                                 "50:application/x-old:*.old\n");
        // The more important folder voids the system's globs of text/x-log and adds its own.
        write("home/mime/globs2", "50:text/x-log:__NOGLOBS__\n50:text/x-log:*.journal\n");
        write("sys/mime/globs", "image/x-other:*.other\n"); // globs2 takes precedence in its folder
        write("sys/applications/writer.desktop",
              "[Desktop Entry]\nType=Application\nName=Writer\nExec=writer --open %U\nIcon=writer-icon\n"
              "MimeType=application/vnd.oasis.opendocument.text;text/plain;\n");
        write("sys/applications/suite/viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"viewer\" %f\nIcon=/icons/viewer.png\n"
              "MimeType=image/png;\n");
        write("sys/applications/aold.desktop",
              "[Desktop Entry]\nType=Application\nName=Old\nExec=oldviewer %f\nMimeType=image/png;\n");
        write("sys/applications/missing.desktop",
              "[Desktop Entry]\nType=Application\nName=Missing\nExec=notinstalled %f\nMimeType=text/plain;\n");
        write("sys/applications/hidden.desktop",
              "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\nExec=editor %f\n");
        write("home/applications/editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %f\nTryExec=editor\n");
        // Defaults: a missing and a hidden entry are passed over; the desktop's own list first.
        write("config/test-mimeapps.list", "[Default Applications]\ntext/plain=missing.desktop;editor.desktop\n");
        write("config/mimeapps.list", "[Default Applications]\ntext/plain=writer.desktop\n"
                                      "application/x-old=hidden.desktop\n"
                                      "[Removed Associations]\nimage/png=aold.desktop\n");
        write("sys/applications/mimeapps.list", "[Added Associations]\nimage/png=aold.desktop;suite-viewer.desktop\n");
    }

    void TearDown() override
    {
        for (const auto& [name, value] : env)
            value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void saved(const char* name)
    {
        const char* v = std::getenv(name);
        env.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }

    void write(const std::string& rel, const std::string& text)
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    }

    void makeProgram(const std::string& name)
    {
        write("bin/" + name, "#!/bin/sh\n");
        ::chmod((root / "bin" / name).c_str(), 0755);
    }

    fs::path root;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

TEST_F(DesktopAssoc, TypeProgramAndIconOfFiles)
{
    struct Case {
        const char* file;
        const char* type;
        const char* id;      // "" none
        const char* program; // under bin/
        const char* icon;
    } cases[] = {
        {"/docs/Letter.ODT", "application/vnd.oasis.opendocument.text", "writer.desktop", "writer", "writer-icon"},
        // the desktop's own list wins; its first entry is not installed
        {"/docs/notes.txt", "text/plain", "editor.desktop", "editor", ""},
        // an added association removed in a more important list; the sub-folder's id
        {"/docs/shot.png", "image/png", "suite-viewer.desktop", "viewer", "/icons/viewer.png"},
        {"/docs/x.journal", "text/x-log", "", "", ""},     // a type with no application
        {"/docs/x.log", "", "", "", ""},                   // voided by the more important folder
        {"/docs/x.old", "application/x-old", "", "", ""},  // the only default is hidden
        {"/docs/x.other", "", "", "", ""},                 // globs is not read beside globs2
        {"/docs/noext", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(mimeTypeForFile(c.file), c.type);
        const auto app = applicationForFile(c.file);
        if (!*c.id) {
            EXPECT_FALSE(app);
            continue;
        }
        ASSERT_TRUE(app);
        EXPECT_EQ(app->desktopId, c.id);
        EXPECT_EQ(app->program, (root / "bin" / c.program).string());
        EXPECT_EQ(app->icon, c.icon);
    }
}

TEST_F(DesktopAssoc, OpenCommandAndFallbackToInstalledEntries)
{
    // Without any list, the installed entries that list the type are used.
    fs::remove(root / "config/mimeapps.list");
    fs::remove(root / "config/test-mimeapps.list");
    const auto app = defaultApplication("text/plain");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->desktopId, "writer.desktop"); // missing.desktop's program is not installed
    EXPECT_EQ(openCommand(*app, {"/my docs/a.txt"}),
              (std::vector<std::string>{(root / "bin/writer").string(), "--open", "/my docs/a.txt"}));
    // aold.desktop comes first by id, but the system list's removal is gone with the user's list:
    // now the added association holds.
    EXPECT_EQ(defaultApplication("image/png")->desktopId, "aold.desktop");
    EXPECT_FALSE(defaultApplication(""));
}

// A program of the text console (Terminal=true) opens its file inside the desktop's terminal
// emulator, the one the user chose first; with none installed it cannot be started at all.
TEST_F(DesktopAssoc, TerminalProgramsOpenInTheDesktopsTerminal)
{
    write("sys/mime/globs2", "50:text/markdown:*.md\n50:text/plain:*.txt\n");
    write("sys/applications/console.desktop", "[Desktop Entry]\nType=Application\nName=Console editor\n"
                                              "Exec=editor --read %f\nTerminal=true\nMimeType=text/markdown;\n");
    const std::string file = "/my docs/notes.md";
    const auto app = applicationForFile(file);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->terminal);
    const std::vector<std::string> program{(root / "bin/editor").string(), "--read", file};
    EXPECT_EQ(openCommand(*app, {file}), std::vector<std::string>{}) << "no terminal emulator installed";

    struct Case {
        const char* terminal; // installed now, beside those of the rows before
        const char* option;   // "" none
    } cases[] = {{"xterm", "-e"}, {"gnome-terminal", "--"}, {"x-terminal-emulator", "-e"}, {"xdg-terminal-exec", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        makeProgram(c.terminal);
        std::vector<std::string> expected{(root / "bin" / c.terminal).string()};
        if (*c.option)
            expected.emplace_back(c.option);
        expected.insert(expected.end(), program.begin(), program.end());
        EXPECT_EQ(openCommand(*app, {file}), expected);
        EXPECT_EQ(terminalCommand(program), expected);
    }
    // A program with windows of its own is started as it is.
    const auto editor = applicationForFile("/my docs/a.txt");
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->terminal);
    EXPECT_EQ(openCommand(*editor, {"/my docs/a.txt"}),
              (std::vector<std::string>{(root / "bin/editor").string(), "/my docs/a.txt"}));
}

} // namespace

}  // namespace desktopassoc_test
