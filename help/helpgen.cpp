// Makes the suite's HTML manual from its Markdown sources.
//
//   helpgen <source folder> <output folder>
//
// Each sub-folder of the source folder is the manual of one help file ("kpcard" serves
// "kpcard.hlp") and becomes the same sub-folder of the output. A page "<name>.md" becomes
// "<name>.html"; a line "@contexts 25001 26101-26128" in it writes the page under those context
// numbers too. "index.md" is the manual's contents page: the list of its other pages, by title,
// is added under it. The output folder gets an "index.html" listing every manual.
//
// The sources use a small part of Markdown: "# " the page title (first line), "## " and "### "
// headings, "- " list items (a line indented by two blanks goes on with the item), paragraphs
// separated by blank lines, **bold**, `code` and [text](page) links (".html" is added to a
// page name without an extension).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One Markdown page after reading: readPage fills it, and main sorts the pages, checks their
// numbers and writes each under its name and its extra numbers. The title is kept as raw text and
// escaped where it is output, while body is finished HTML that must not be escaped again.
struct Page {
    std::string name;             // file stem
    std::string title;
    std::string body;             // HTML
    std::vector<long> contexts;   // extra context numbers the page is written under
};

// Works character by character in one pass, so the ampersand of an entity it has just added is not
// escaped a second time. The double quote is covered because link targets end up inside quoted
// attributes.
std::string escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Escaping comes first: done later, it would destroy the tags added here. It leaves the asterisks,
// backquotes and brackets alone, so the patterns still match afterwards.
std::string inlineMarkup(const std::string& text)
{
    std::string s = escape(text);
    static const std::regex bold(R"(\*\*([^*]+)\*\*)");
    static const std::regex code("`([^`]+)`");
    static const std::regex link(R"(\[([^\]]+)\]\(([^)\s]+)\))");
    s = std::regex_replace(s, bold, "<b>$1</b>");
    s = std::regex_replace(s, code, "<code>$1</code>");
    std::string out;
    auto begin = std::sregex_iterator(s.begin(), s.end(), link);
    // End of the last link copied. The text between links is taken over from here, and with no
    // link at all the whole string is appended after the loop.
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        out.append(s, last, std::size_t(m.position()) - last);
        std::string target = m[2].str();
        // The extension goes before the fragment: "setup#print" has the file part "setup" and
        // becomes "setup.html#print". A bare "#print" has an empty file part and stays a link
        // within the page; a full address or a name with an extension is also left as it is.
        const std::string file = target.substr(0, target.find('#'));
        if (target.find("://") == std::string::npos && fs::path(file).extension().empty() && !file.empty())
            target.insert(file.size(), ".html");
        out += "<a href=\"" + target + "\">" + m[1].str() + "</a>";
        last = std::size_t(m.position() + m.length());
    }
    out.append(s, last, std::string::npos);
    return out;
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Expands blank-separated numbers and inclusive ranges: "26101-26128" yields 28 numbers. A word
// that cannot be converted ends the program, naming the source file.
std::vector<long> parseContexts(const std::string& list, const fs::path& file)
{
    std::vector<long> out;
    std::istringstream in(list);
    std::string word;
    while (in >> word) {
        const std::string::size_type dash = word.find('-');
        try {
            if (dash == std::string::npos) {
                out.push_back(std::stol(word));
            } else {
                const long a = std::stol(word.substr(0, dash)), b = std::stol(word.substr(dash + 1));
                // Refuses reversed ranges, and limits the span so that a mistyped bound does not
                // produce a flood of pages. The exception is caught just below, so it is reported
                // like a number that does not parse.
                if (b < a || b - a > 10000)
                    throw std::invalid_argument("range");
                for (long n = a; n <= b; ++n)
                    out.push_back(n);
            }
        } catch (const std::exception&) {
            std::cerr << file.string() << ": bad context \"" << word << "\"\n";
            std::exit(1);
        }
    }
    return out;
}

// Reads line by line, collecting the open paragraph or list item as raw text and converting it
// when it ends, so that bold, code or a link may run across source lines.
Page readPage(const fs::path& file)
{
    Page page;
    page.name = file.stem().string();
    std::ifstream in(file);
    std::string line;
    std::string html, paragraph;
    bool inList = false, inItem = false;
    auto closeParagraph = [&] {
        if (!paragraph.empty())
            html += "<p>" + inlineMarkup(paragraph) + "</p>\n";
        paragraph.clear();
    };
    auto closeList = [&] {
        if (inItem)
            html += "</li>\n";
        if (inList)
            html += "</ul>\n";
        inList = inItem = false;
    };
    std::string item;
    // Has to run before closeList, which resets inItem without writing the collected text; in the
    // other order the item's words would be lost.
    auto flushItem = [&] {
        if (inItem) {
            html += inlineMarkup(item) + "</li>\n";
            inItem = false;
            item.clear();
        }
    };
    while (std::getline(in, line)) {
        // Without this, a blank line in a file with CRLF line ends would not count as empty, and
        // paragraphs would run together.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // May stand anywhere and more than once; the numbers add up, and the line does not end an
        // open paragraph.
        if (startsWith(line, "@contexts ")) {
            const std::vector<long> c = parseContexts(line.substr(10), file);
            page.contexts.insert(page.contexts.end(), c.begin(), c.end());
            continue;
        }
        // Once a title is set, a further line of this kind falls through and becomes paragraph
        // text.
        if (startsWith(line, "# ") && page.title.empty()) {
            page.title = line.substr(2);
            continue;
        }
        // A blank line also ends the list, so an item after it starts a new one.
        if (line.empty()) {
            closeParagraph();
            flushItem();
            if (inList) {
                html += "</ul>\n";
                inList = false;
            }
            continue;
        }
        if (startsWith(line, "## ") || startsWith(line, "### ")) {
            closeParagraph();
            flushItem();
            closeList();
            // The two prefixes cannot be confused, as the third character of "### " is a hash and
            // not a blank.
            const bool h2 = startsWith(line, "## ");
            html += std::string(h2 ? "<h2>" : "<h3>") + inlineMarkup(line.substr(h2 ? 3 : 4)) + (h2 ? "</h2>\n" : "</h3>\n");
            continue;
        }
        if (startsWith(line, "- ")) {
            closeParagraph();
            flushItem();
            if (!inList) {
                html += "<ul>\n";
                inList = true;
            }
            html += "<li>";
            inItem = true;
            item = line.substr(2);
            continue;
        }
        // Just the two indenting blanks are dropped and nothing is put in between: a third blank
        // is kept and separates the words, so "- one" followed by "   two" gives "one two".
        if (inItem && startsWith(line, "  ")) {
            item += line.substr(2);
            continue;
        }
        flushItem();
        closeList();
        // Lines are joined without a blank, which suits Japanese text; where one is wanted, it
        // must be in the source line.
        paragraph += line;
    }
    closeParagraph();
    flushItem();
    closeList();
    page.body = html;
    // A file that cannot be opened gives no lines and so ends here too.
    if (page.title.empty()) {
        std::cerr << file.string() << ": no title (\"# \" line)\n";
        std::exit(1);
    }
    return page;
}

const char* kStyle =
    "body{font-family:'IPAPGothic','IPAGothic',sans-serif;margin:12px 16px;line-height:1.5}"
    "h1{font-size:150%;border-bottom:1px solid #888}h2{font-size:120%;margin-top:1.2em}"
    "h3{font-size:105%}code{font-family:monospace}p.nav{font-size:90%;color:#444}";

// Takes the title as plain text and escapes it in both places; body and nav must already be HTML.
// An empty nav leaves out the rule and the navigation line.
std::string document(const std::string& title, const std::string& body, const std::string& nav)
{
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape(title)
        + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" + escape(title) + "</h1>\n" + body
        + (nav.empty() ? std::string() : "<hr>\n<p class=\"nav\">" + nav + "</p>\n") + "</body>\n</html>\n";
}

// Does not create folders, so the target folder must exist. A failed open is reported here as
// well, since writing to such a stream leaves it in a failed state.
void write(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::cerr << file.string() << ": cannot write\n";
        std::exit(1);
    }
}

// The test for empty is needed because all_of holds for an empty range; callers pass accepted
// names to stol.
bool numeric(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: helpgen <source folder> <output folder>\n";
        return 2;
    }
    const fs::path source = argv[1], output = argv[2];
    std::vector<fs::path> manuals;
    // The index.md condition matters further down, where the index page is used without checking
    // that it was found.
    for (const auto& e : fs::directory_iterator(source))
        if (e.is_directory() && fs::exists(e.path() / "index.md"))
            manuals.push_back(e.path());
    // Directory iteration has no defined order; sorting keeps the list of manuals the same from
    // run to run.
    std::sort(manuals.begin(), manuals.end());
    std::vector<std::pair<std::string, std::string>> tops;   // folder, title
    for (const fs::path& dir : manuals) {
        const std::string stem = dir.filename().string();
        const fs::path out = output / stem;
        // Clears pages whose sources are gone. The output folder must therefore differ from the
        // source folder, or the sources would be deleted before they are read.
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<Page> pages;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() == ".md")
                pages.push_back(readPage(e.path()));
        // Numbered pages in number order, then named ones by name.
        std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) {
            // Numbers are compared by value, so 9 comes before 10, which as text would come first.
            const bool na = numeric(a.name), nb = numeric(b.name);
            if (na != nb)
                return na;
            return na ? std::stol(a.name) < std::stol(b.name) : a.name < b.name;
        });
        // Looked up after the sort, which moves the pages about.
        const auto index = std::find_if(pages.begin(), pages.end(), [](const Page& p) { return p.name == "index"; });
        // Maps each number to the page that claims it. Two pages with one number would write the
        // same file, so this is settled before any page of the manual is written. A page numbered
        // 25001 that also lists 25001 is no conflict, as both claims carry its own name.
        std::map<long, std::string> taken;
        for (const Page& p : pages) {
            std::vector<long> numbers = p.contexts;
            if (numeric(p.name))
                numbers.push_back(std::stol(p.name));
            for (long n : numbers) {
                auto [it, fresh] = taken.emplace(n, p.name);
                if (!fresh && it->second != p.name) {
                    std::cerr << dir.string() << ": context " << n << " on both " << it->second << " and " << p.name << "\n";
                    return 1;
                }
            }
        }
        const std::string nav = "<a href=\"index.html\">" + escape(index->title) + "</a> | <a href=\"../index.html\">マニュアル一覧</a>";
        std::string list = "<h2>このマニュアルのページ</h2>\n<ul>\n";
        for (const Page& p : pages)
            if (p.name != "index")
                list += "<li><a href=\"" + p.name + ".html\">" + escape(p.title) + "</a></li>\n";
        list += "</ul>\n";
        for (const Page& p : pages) {
            const bool isIndex = p.name == "index";
            const std::string html = isIndex ? document(p.title, p.body + list, "<a href=\"../index.html\">マニュアル一覧</a>")
                                             : document(p.title, p.body, nav);
            write(out / (p.name + ".html"), html);
            // The copies are complete pages in the same folder, so their relative links still
            // work. A page "setup" with context 25001 gives setup.html and 25001.html; a number
            // equal to the page's own name is already written.
            for (long n : p.contexts)
                if (std::to_string(n) != p.name)
                    write(out / (std::to_string(n) + ".html"), html);
        }
        tops.emplace_back(stem, index->title);
    }
    std::string body = "<ul>\n";
    for (const auto& [stem, title] : tops)
        body += "<li><a href=\"" + stem + "/index.html\">" + escape(title) + "</a></li>\n";
    body += "</ul>\n";
    // With no manuals found, nothing above has created the output folder, so this write succeeds
    // only if it already exists.
    write(output / "index.html", document("Kelvara Pro マニュアル", body, ""));
    return 0;
}
