// Every help file and help context the programs hand to the help service has its page in the
// built manual, titled for its window. The calls are found in the sources when the test runs, so
// a new Help button without a page fails here:
//   - calls of the service and of the programs' own help helpers (showHelp, Ken_ShowHelp,
//     showTableHelp, ...): the context argument, or the contents page for the index, finder and
//     forced-file commands;
//   - assignments of a help context to a request ("HelpContext = ...", "helpContext = ...");
//   - the help contexts of the card program's numbered messages;
//   - every help file named in the sources ("kvessa.hlp"): its contents page.
// A context given by a name is followed to the name's definition in the same file or its header
// (constants, arrays of constants, conditionals, a function returning constants).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The help file of each program's folder, for calls whose help file is not spelt out where the
// call is (the program's help file path, a module's own name).
const std::vector<std::pair<std::string, std::string>> kFolderManual = {
    {"card/", "kpcard"},
    {"desk/", "kvraman"},
    {"filing/", "kvessa"},
    {"viewcomp/", "kvimage"},
    {"viewer/", "kvview"},
    {"imaging/service/", "qvgd_file"},
    {"imaging/plugins/qvimgpdf/", "qvimgpdf"},
    {"imaging/plugins/qvimgtif/", "qvimgtif"},
    {"output/vprinter/", "kviwrt"},
    {"output/plugins/qvoutmail/", "qvoutmail"},
    {"output/plugins/qvoutprt/", "qvoutprt"},
    {"ftp/shellfolder/", "set_ftp"},
    {"ftp/client/", "qv_ftp"},
    {"launcher/", "kvlaunch"},
};

// The folders whose programs call for help (the platform's service itself is not one).
const char* kScanned[] = {"card", "desk", "filing", "viewcomp", "viewer", "imaging", "output", "ftp", "launcher"};

// Tables of numbered messages whose rows carry a help context: the file and the column.
const std::pair<const char*, int> kMessageTables[] = {{"card/frame/errmsg_table.inc", 1}};

struct Use {
    std::string manual;   // lower-case help file stem
    long context = 0;     // 0: the contents page
    std::string where;    // file:line
};

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The text with comments blanked out (string and character literals kept), line breaks kept.
std::string withoutComments(const std::string& s)
{
    std::string out = s;
    enum { Code, Line, Block, Str, Chr } st = Code;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i], n = i + 1 < s.size() ? s[i + 1] : '\0';
        switch (st) {
        case Code:
            if (c == '/' && n == '/') { st = Line; out[i] = ' '; }
            else if (c == '/' && n == '*') { st = Block; out[i] = ' '; }
            else if (c == '"') st = Str;
            else if (c == '\'') st = Chr;
            break;
        case Line:
            if (c == '\n') st = Code; else out[i] = ' ';
            break;
        case Block:
            if (c == '*' && n == '/') { out[i] = out[i + 1] = ' '; ++i; st = Code; }
            else if (c != '\n') out[i] = ' ';
            break;
        case Str:
            if (c == '\\') ++i; else if (c == '"') st = Code;
            break;
        case Chr:
            if (c == '\\') ++i; else if (c == '\'') st = Code;
            break;
        }
    }
    return out;
}

int lineOf(const std::string& text, std::size_t pos) { return 1 + int(std::count(text.begin(), text.begin() + long(pos), '\n')); }

// The arguments of the call whose '(' is at open, split at top-level commas.
std::vector<std::string> arguments(const std::string& text, std::size_t open, std::size_t* close = nullptr)
{
    std::vector<std::string> args(1);
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') {
            if (depth++ > 0) args.back() += c;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                if (close) *close = i;
                break;
            }
            args.back() += c;
        } else if (c == ',' && depth == 1) {
            args.emplace_back();
        } else if (c == '"') {
            const std::size_t end = text.find('"', i + 1);
            args.back() += text.substr(i, end - i + 1);
            i = end;
        } else {
            args.back() += c;
        }
    }
    if (args.size() == 1 && args[0].find_first_not_of(" \t\n") == std::string::npos)
        args.clear();
    return args;
}

class Resolver {
public:
    Resolver(const std::string& text, const std::string& header) : m_text(text), m_header(header) {}

    std::set<long> numbers(std::string expr, int depth = 0)
    {
        std::set<long> out;
        if (depth > 4)
            return out;
        static const std::regex strings(R"("(\\.|[^"\\])*")");
        static const std::regex index(R"(\[[^\[\]]*\])");
        static const std::regex compared(R"((==|!=|<=|>=|<|>)\s*[\w.]+)");
        expr = std::regex_replace(expr, strings, " ");
        for (std::string prev; prev != expr;) {
            prev = expr;
            expr = std::regex_replace(expr, index, " ");
        }
        expr = std::regex_replace(expr, compared, " ");
        // An object whose member is taken ("m.helpId", "p->context") stands for nothing itself.
        static const std::regex objects(R"(\b[A-Za-z_]\w*\s*(\.|->)\s*)");
        expr = std::regex_replace(expr, objects, " ");
        static const std::regex token(R"(\b(0[xX][0-9a-fA-F]+|\d+|[A-Za-z_]\w*)\b(\s*\()?)");
        for (auto it = std::sregex_iterator(expr.begin(), expr.end(), token); it != std::sregex_iterator(); ++it) {
            const std::string t = (*it)[1].str();
            if (std::isdigit(static_cast<unsigned char>(t[0]))) {
                out.insert(std::stol(t, nullptr, 0));
            } else if (m_seen.insert(t).second) {
                const bool call = (*it)[2].matched;
                for (const std::string& def : call ? returned(t) : definitions(t))
                    for (long n : numbers(def, depth + 1))
                        out.insert(n);
            }
        }
        return out;
    }

private:
    std::vector<std::string> definitions(const std::string& name) const
    {
        std::vector<std::string> defs;
        const std::regex def("\\b" + name + R"(\s*(\[[^\]]*\])?\s*=(?!=)\s*(\{[^}]*\}|[^;,)]+))");
        for (const std::string* text : {&m_text, &m_header})
            for (auto it = std::sregex_iterator(text->begin(), text->end(), def); it != std::sregex_iterator(); ++it)
                defs.push_back((*it)[2].str());
        return defs;
    }
    // The constants a function without parameters returns.
    std::vector<std::string> returned(const std::string& name) const
    {
        std::vector<std::string> values;
        const std::regex fn("\\b" + name + R"(\s*\(\s*\)\s*(const)?\s*\{)");
        static const std::regex ret(R"(\breturn\s+([^;]+);)");
        for (const std::string* text : {&m_text, &m_header}) {
            std::smatch m;
            if (!std::regex_search(*text, m, fn))
                continue;
            const std::size_t begin = std::size_t(m.position() + m.length());
            const std::size_t end = text->find("\n}", begin);
            const std::string body = text->substr(begin, end - begin);
            for (auto it = std::sregex_iterator(body.begin(), body.end(), ret); it != std::sregex_iterator(); ++it)
                values.push_back((*it)[1].str());
        }
        return values;
    }

    const std::string& m_text;
    const std::string& m_header;
    std::set<std::string> m_seen;
};

std::string manualOfFolder(const std::string& rel)
{
    for (const auto& [folder, manual] : kFolderManual)
        if (rel.rfind(folder, 0) == 0)
            return manual;
    return {};
}

std::string literalManual(const std::string& expr)
{
    static const std::regex hlp(R"re("(?:[^"]*[/\\])?([A-Za-z0-9_]+)\.[Hh][Ll][Pp]")re");
    std::smatch m;
    return std::regex_search(expr, m, hlp) ? lower(m[1].str()) : std::string();
}

std::vector<Use> scan(const fs::path& root)
{
    std::vector<Use> uses;
    for (const char* top : kScanned) {
        if (!fs::exists(root / top))
            continue;
        for (const auto& e : fs::recursive_directory_iterator(root / top)) {
            const fs::path& p = e.path();
            const std::string ext = p.extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            const std::string rel = fs::relative(p, root).generic_string();
            if (rel.find("/tests/") != std::string::npos || rel.find("/testing/") != std::string::npos)
                continue;
            const std::string raw = readFile(p);
            if (raw.find("elp") == std::string::npos && raw.find(".hlp") == std::string::npos)
                continue;
            const std::string text = withoutComments(raw);
            fs::path headerPath = p;
            headerPath.replace_extension(".h");
            const std::string header = headerPath != p && fs::exists(headerPath) ? withoutComments(readFile(headerPath)) : std::string();
            const std::string folderManual = manualOfFolder(rel);
            auto add = [&](const std::string& manual, const std::set<long>& contexts, std::size_t pos) {
                const std::string where = rel + ":" + std::to_string(lineOf(text, pos));
                for (long c : contexts)
                    uses.push_back({manual.empty() ? "(no manual for " + rel + ")" : manual, c, where});
            };

            // Calls of the help service and of the programs' help helpers.
            static const std::regex call(R"(\b(?:(void|inline|static|auto)\s+)?((?:\w+::)?\w*[Ss]how\w*Help)\s*\()");
            for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
                if ((*it)[1].matched)
                    continue;   // a declaration or definition
                const std::size_t open = std::size_t(it->position() + it->length() - 1);
                std::size_t close = open;
                const std::vector<std::string> args = arguments(text, open, &close);
                const std::size_t after = text.find_first_not_of(" \t\n", close + 1);
                if (args.empty() || (after != std::string::npos && (text[after] == '{' || text.compare(after, 5, "const") == 0)))
                    continue;
                Resolver r(text, header);
                if (args.size() >= 3) {
                    const std::string manual = literalManual(args[0]).empty() ? folderManual : literalManual(args[0]);
                    static const std::regex byContext(R"(^\s*(HELP_CONTEXT|1|kHelpContext)\s*$)");
                    if (std::regex_match(args[1], byContext))
                        add(manual, r.numbers(args[2]), std::size_t(it->position()));
                    else
                        add(manual, {0}, std::size_t(it->position()));
                } else if (args.size() == 1) {
                    add(folderManual, r.numbers(args[0]), std::size_t(it->position()));
                }
            }
            // Help contexts put into requests that show help.
            static const std::regex assign(R"(\b[Hh]elpContext\s*=(?!=)\s*([^;]+);)");
            for (auto it = std::sregex_iterator(text.begin(), text.end(), assign); it != std::sregex_iterator(); ++it) {
                Resolver r(text, header);
                add(folderManual, r.numbers((*it)[1].str()), std::size_t(it->position()));
            }
            // Help files named by the sources.
            static const std::regex hlp(R"re("(?:[^"\n]*[/\\])?([A-Za-z0-9_]+)\.[Hh][Ll][Pp]")re");
            for (auto it = std::sregex_iterator(raw.begin(), raw.end(), hlp); it != std::sregex_iterator(); ++it)
                uses.push_back({lower((*it)[1].str()), 0, rel + ":" + std::to_string(lineOf(raw, std::size_t(it->position())))});
        }
    }
    for (const auto& [file, column] : kMessageTables) {
        std::ifstream in(root / file);
        std::string line;
        int n = 0;
        static const std::regex row(R"(^\s*\{\s*(\d+)\s*,\s*(\d+)\s*,)");
        while (std::getline(in, line)) {
            ++n;
            std::smatch m;
            if (std::regex_search(line, m, row))
                uses.push_back({manualOfFolder(file), std::stol(m[1 + column].str()), std::string(file) + ":" + std::to_string(n)});
        }
    }
    return uses;
}

std::string titleOf(const fs::path& page)
{
    static const std::regex title(R"(<title>([^<]*)</title>)");
    const std::string html = readFile(page);
    std::smatch m;
    return std::regex_search(html, m, title) ? m[1].str() : std::string();
}

TEST(HelpPages, EveryHelpCallHasItsPage)
{
    const fs::path root = KV_SOURCE_DIR, help = KV_HELP_DIR;
    const std::vector<Use> uses = scan(root);
    std::map<std::pair<std::string, long>, std::string> wanted;   // first place each is asked for
    for (const Use& u : uses)
        wanted.emplace(std::make_pair(u.manual, u.context), u.where);

    // The scan itself finds the calls known to be there (the grep has not gone blind).
    for (const auto& known : {std::pair<std::string, long>{"kpcard", 46010}, {"kpcard", 48040}, {"kpcard", 48300},
                              {"kpcard", 48130}, {"kpcard", 25001}, {"kvessa", 0}, {"kvessa", 135527},
                              {"kvessa", 1520}, {"kvraman", 131273}, {"kvimage", 1019}, {"qvgd_file", 2},
                              {"qv_ftp", 0}, {"set_ftp", 0}})
        EXPECT_TRUE(wanted.count(known)) << "the scan missed " << known.first << " " << known.second;
    EXPECT_GE(wanted.size(), 80u);

    std::map<std::string, std::string> indexTitles;
    for (const auto& [key, where] : wanted) {
        const auto& [manual, context] = key;
        const fs::path folder = help / manual;
        const fs::path index = folder / "index.html";
        if (!indexTitles.count(manual))
            indexTitles[manual] = fs::exists(index) ? titleOf(index) : std::string();
        const fs::path page = context == 0 ? index : folder / (std::to_string(context) + ".html");
        SCOPED_TRACE(where + ": " + manual + ".hlp context " + std::to_string(context));
        if (!fs::exists(page)) {
            ADD_FAILURE() << "no page " << page;
            continue;
        }
        const std::string title = titleOf(page);
        EXPECT_FALSE(title.empty()) << page;
        if (context != 0) {
            EXPECT_NE(title, indexTitles[manual]) << page << ": a context's page names its window, not the manual";
        }
    }
}

} // namespace

// The card program's ﾂｰﾙ items that a new user does not see (the CSV import, the host
// registration and its connection settings) are described with the setting that shows them, so
// that a reader who looks for them in the menu learns why they are not there.
TEST(HelpPages, HiddenCardToolItemsNameTheSettingThatShowsThem)
{
    const fs::path pages = fs::path(KV_SOURCE_DIR) / "help" / "pages" / "kpcard";
    struct Case {
        const char* page;
        const char* item;
        const char* setting;
    } cases[] = {
        {"48300.md", "名刺ﾃﾞｰﾀﾍﾞｰｽへのｲﾝﾎﾟｰﾄ", "IMPORT=1"},
        {"46010.md", "ﾎｽﾄ登録", "TAVRIN=2"},
        {"main.md", "インポート", "IMPORT=1"},
        {"main.md", "ホスト登録", "TAVRIN=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.item);
        const std::string text = readFile(pages / c.page);
        ASSERT_NE(text.find(c.item), std::string::npos);
        EXPECT_NE(text.find(c.setting), std::string::npos);
        EXPECT_NE(text.find("[KPCARD]"), std::string::npos);
    }
}
