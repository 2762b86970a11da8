/*
 * Turns the program's start arguments, and each line of a command file, into plain structures that
 * carry either usable values or a result code. Parsing opens no connection and reads no file
 * content; it only asks the file system whether paths exist. A start state chosen from the
 * arguments decides which fields are filled, and later where the result file goes. Lines are
 * parsed independently of each other, so whatever spans lines, such as the rejected state or an
 * open connection, has to be passed in by the caller.
 */
#include "ftp/client/cmdfile.h"

#include <cctype>
#include <charconv>
#include <system_error>

namespace fs = std::filesystem;

namespace qvftp {
namespace {

// Accepts a decimal number only when it fills the whole text, so "21x", " 21", "+21" and
// overflowing values fail. A failed call can still change v: "21x" leaves 21 there.
bool cfNumber(std::string_view s, int& v)
{
    v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// Keeps empty entries, so positions stay aligned: "a,,b" gives three entries, and an empty text
// gives one empty entry.
std::vector<std::string> cfSplit(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const auto c = s.find(',', from);
        out.emplace_back(s.substr(from, c == std::string_view::npos ? std::string_view::npos : c - from));
        if (c == std::string_view::npos)
            break;
        from = c + 1;
    }
    return out;
}

// A bare name (no folder part) lies in the program's folder.
fs::path cfLocal(const std::string& p, const fs::path& home)
{
    if (p.find('/') == std::string::npos)
        return home / p;
    return fs::path(p);
}

std::string cfWithSlash(std::string p)
{
    if (p.empty() || p.back() != '/')
        p += '/';
    return p;
}

bool cfIsFile(const fs::path& p)
{
    // The error_code overload keeps a bad or unreadable path from throwing; it simply counts as no
    // file.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool cfIsFolder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool cfLocalPathStart(const std::string& a)
{
    if (a.size() < 2 || a[0] != '/')
        return false;
    std::error_code ec;
    // With a second "/" the text counts as a path even if nothing is there, so a missing file is
    // still listed; a single component such as "/tmp" must exist, which tells it apart from a
    // mistyped switch.
    return a.find('/', 1) != std::string::npos || fs::exists(a, ec);
}

bool cfEqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

} // namespace

StartArguments parseStartArguments(const std::vector<std::string>& args, const fs::path& home)
{
    StartArguments a;
    const std::size_t n = args.size();
    // Each call overwrites the code, so the last failed check is the one reported. Rejection is
    // sticky: a later failure without it changes the code but leaves the state at 9.
    auto fail = [&](const char* code, bool reject) {
        a.code = code;
        if (reject)
            a.state = kRejected;
    };
    if (n == 0)
        return a;
    const std::string& first = args[0];
    // The known switches are ruled out before the path test, so a real folder named "/d" in the
    // root can't hide the switch.
    const bool isSwitch = first == "/c" || first == "/c+" || first == "/d" || first == "/d+" || first == "/dm";
    if (!isSwitch && cfLocalPathStart(first)) {
        a.state = kLocalPaths;
        a.localPaths = args;
        return a;
    }
    switch (n) {
    case 2:
        if (first != "/c" && first != "/c+") {
            fail("101", true);
            return a;
        }
        a.state = first == "/c" ? kCommandFile : kCommandFileIndex;
        a.commandFile = cfLocal(args[1], home);
        if (!cfIsFile(a.commandFile))
            fail("401", true);
        return a;
    case 3:
        if (first != "/d") {
            fail("101", true);
            return a;
        }
        a.state = kRegisterFile;
        if (args[1] == "/r")
            a.uploadMode = 1;
        else if (args[1] == "/a")
            a.uploadMode = 0;
        else
            fail("201", false);
        a.localFile = cfLocal(args[2], home);
        // A folder is accepted in place of a file; localFile keeps the path as given, while
        // registrationFolder gets the closing "/".
        if (cfIsFolder(a.localFile)) {
            a.folderGiven = true;
            a.registrationFolder = cfWithSlash(a.localFile.string());
        } else if (!cfIsFile(a.localFile)) {
            fail("231", true);
        }
        return a;
    case 5:
    case 7:
    case 8:
        if (first != "/d+" && first != "/dm") {
            fail("101", true);
            return a;
        }
        // The count alone doesn't settle the form: "/d+" takes 5 or 7 arguments and "/dm" takes 7
        // or 8.
        if ((first == "/d+" && n == 8) || (first == "/dm" && n == 5)) {
            fail("102", true);
            return a;
        }
        break;
    default:
        fail("102", true);
        return a;
    }

    a.registrationFolder = cfWithSlash(args[3]);
    a.title = args[4];
    if (first == "/d+") {
        a.state = n == 5 ? kRegisterTypes : kRegisterTypesCodes;
        a.types = cfSplit(args[1]);
        // The default type counts from 1: with "a,b,c" the values 1 to 3 pass, while 0 and 4 give
        // 241 without rejecting the start.
        if (!cfNumber(args[2], a.defaultType) || a.defaultType <= 0 || std::size_t(a.defaultType) > a.types.size())
            fail("241", false);
        if (n == 7) {
            a.typeCodes = cfSplit(args[5]);
            if (a.typeCodes.size() != a.types.size())
                fail("242", false);
        }
        if (!cfIsFolder(a.registrationFolder))
            fail("243", true);
        if (n == 7 && (!cfNumber(args[6], a.fileCount) || a.fileCount <= 0 || a.fileCount > 997))
            fail("244", false);
        return a;
    }
    a.state = kRegisterMail;
    a.textFile = cfLocal(args[6], home);
    if (n == 8) {
        a.attachments = args[7];
        a.withAttachments = true;
    }
    if (!cfIsFolder(a.registrationFolder))
        fail("251", true);
    if (!cfIsFile(a.textFile))
        fail("252", true);
    return a;
}

fs::path resultFolder(const StartArguments& a, const fs::path& home, const fs::path& lastLocal)
{
    switch (a.state) {
    case kRejected:
        return home;
    case kRegisterFile: {
        // A folder named without its trailing "/" gives its parent, as a file does.
        const std::string s = a.localFile.string();
        // "/data/in/" gives "/data/in", but "/data/in" gives "/data".
        return fs::path(s).parent_path();
    }
    case kCommandFile:
    case kCommandFileIndex: {
        std::error_code ec;
        // With no usable local folder the current folder serves; if that can't be read either, the
        // error code overload returns an empty path.
        if (lastLocal.empty() || lastLocal.parent_path().empty())
            return fs::current_path(ec);
        return lastLocal.parent_path();
    }
    case kRegisterTypes:
    case kRegisterTypesCodes:
    case kRegisterMail:
        return a.registrationFolder;
    default:
        return {};
    }
}

bool skipLine(std::string_view line)
{
    // Only line ends are stripped. A line of blanks, or one with a blank before "#", is not
    // skipped and goes on to the parser.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line.empty() || line.front() == '#';
}

bool prefixFits(char prefix, bool connected)
{
    // "+" doesn't fit while a connection is open, and neither does a line without prefix, since
    // both open one of their own.
    if (connected)
        return prefix == '*' || prefix == '-';
    return prefix == 0 || prefix == '+';
}

std::string siteName(std::string_view name)
{
    std::string out;
    // Working byte by byte is sound in UTF-8, because the bytes of a multi-byte character never
    // equal these ASCII characters.
    for (char c : name) {
        switch (c) {
        case ' ': out += "　"; break;
        case ',': out += "，"; break;
        case '#': out += "＃"; break;
        case '%': out += "％"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Checks run in field order and the first failure returns at once, so fields after it keep their
// defaults. Code 0 is reached only past the last check.
CommandLine parseCommandLine(std::string_view line, const LineContext& ctx)
{
    CommandLine c;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (!line.empty() && (line.front() == '+' || line.front() == '*' || line.front() == '-')) {
        c.prefix = line.front();
        line.remove_prefix(1);
    }
    auto isFile = ctx.fileExists ? ctx.fileExists : [](const fs::path& p) { return cfIsFile(p); };
    auto isFolder = ctx.folderExists ? ctx.folderExists : [](const fs::path& p) { return cfIsFolder(p); };

    // Fields 1-7 each need their separator.
    std::string_view rest = line;
    // Without a further comma this fails and leaves both the field and the rest untouched, so the
    // seventh field also needs a comma after it.
    auto next = [&](std::string_view& field) {
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos)
            return false;
        field = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
        return true;
    };
    std::string_view f;
    if (!next(f))
        return c.code = 410, c;
    if (f == "/a")
        c.mode = 0;
    else if (f == "/r")
        c.mode = 1;
    else if (f == "/d")
        c.mode = 2;
    else
        return c.code = 412, c;
    if (!next(f))
        return c.code = 410, c;
    if (f == "/p" || f == "/g" || f == "/m")
        c.op = f[1];
    else
        return c.code = 413, c;
    if (!next(f)) {
        // A missing local field, like a missing upload file below, also rejects the start; the
        // other failures only set the line's code.
        c.reject = true;
        return c.code = 410, c;
    }
    const std::string local(f);
    if (c.op == 'm') {
        c.local = fs::path(local);
        // A bare name has no parent folder, so with the default test it too falls back to the
        // fixed log name in the home folder.
        if (!isFolder(c.local.parent_path()))
            c.local = ctx.home / "aaaa.log";
    } else {
        c.local = cfLocal(local, ctx.home);
    }
    if (c.op == 'p' && !isFile(c.local)) {
        c.reject = true;
        return c.code = 414, c;
    }
    // The server must not be empty; user and password may be.
    if (!next(f) || f.empty())
        return c.code = 410, c;
    c.server = std::string(f);
    if (!next(f))
        return c.code = 410, c;
    c.user = std::string(f);
    if (!next(f))
        return c.code = 410, c;
    c.scrambledPassword = std::string(f);
    if (!next(f))
        return c.code = 410, c;
    if (!cfNumber(f, c.port) || c.port <= 0 || c.port > 65535)
        return c.code = 415, c;
    // The path ends at the next comma, so it can't contain one itself. A lone comma after it
    // counts as no trail.
    const auto comma = rest.find(',');
    c.remotePath = std::string(rest.substr(0, comma));
    if (c.remotePath.empty() || c.remotePath == "/")
        return c.code = 417, c;

    // Trailing switch and title.
    if (comma != std::string_view::npos) {
        std::string_view trail = rest.substr(comma + 1);
        if (!trail.empty()) {
            if (trail.front() != '/' && trail.front() != '"')
                return c.code = 416, c;
            if (trail.front() == '/') {
                const auto end = trail.find(',');
                if (trail.substr(0, end) != "/i")
                    return c.code = 418, c;
                c.indexSwitch = true;
                trail = end == std::string_view::npos ? std::string_view{} : trail.substr(end + 1);
            }
            if (!trail.empty()) {
                // The title runs to the next quote, so it may hold commas: /i,"Minutes, May" gives
                // Minutes, May. Text after the closing quote is ignored.
                const auto close = trail.find('"', 1);
                if (trail.front() != '"' || close == std::string_view::npos)
                    return c.code = 419, c;
                c.title = std::string(trail.substr(1, close - 1));
            }
        }
    }
    // The switch reverses the mode's default: "/i" turns the index update on under "/c" and off
    // under "/c+". A title needs the update, so under "/c+" the trail /i,"x" ends in 419.
    c.indexUpdate = !ctx.rejected && (ctx.plusMode ? !c.indexSwitch : c.indexSwitch);
    if (!c.title.empty() && !c.indexUpdate)
        return c.code = 419, c;

    // "/docs/a/b.htm" splits into folder part "/docs/a", name "b.htm" and site root "/docs". For
    // "/b.htm" the folder part is empty and the site root is "/b.htm".
    const auto last = c.remotePath.rfind('/');
    c.folderPart = last == std::string::npos || last == 0 ? std::string{} : c.remotePath.substr(0, last);
    c.name = last == std::string::npos ? c.remotePath : c.remotePath.substr(last + 1);
    c.originalName = c.name;
    const auto firstSlash = c.remotePath.find('/');
    if (firstSlash != std::string::npos) {
        const auto second = c.remotePath.find('/', firstSlash + 1);
        c.siteRoot = "/" + c.remotePath.substr(firstSlash + 1, second == std::string::npos ? std::string::npos
                                                                                            : second - firstSlash - 1);
    }

    if (c.op == 'p' || c.op == 'm') {
        // Downloads skip these name checks. For 'm' a bad name also stops the run, while for an
        // upload only the line fails.
        if (c.name.find_first_of("\\/:;*?\"<>|") != std::string::npos || c.name.empty() || c.name.front() == '.') {
            c.stop = c.op == 'm';
            return c.code = 417, c;
        }
        if (c.indexUpdate) {
            // From here on name and remotePath hold the site form, and the checks below compare
            // that form; originalName keeps the written one. The folder part isn't converted.
            c.name = siteName(c.name);
            c.remotePath = c.folderPart + "/" + c.name;
            const auto dot = c.name.rfind('.');
            c.needsMofCopy = dot != std::string::npos && cfEqualNoCase(c.name.substr(dot), ".htm");
            const auto lastSlash = c.remotePath.rfind('/');
            // An index update needs a folder above the file: "/a.htm" has its last slash at 0 and
            // gives 420, while "/d/a.htm" has it at 2 and passes.
            if (lastSlash <= 1) {
                c.stop = c.op == 'm';
                return c.code = 420, c;
            }
        }
    }
    if (c.op == 'p' && c.indexUpdate &&
        (cfEqualNoCase(c.name, "_一般台帳.htm") || cfEqualNoCase(c.name, "_画像台帳.htm")))
        return c.code = 417, c;
    if (c.op == 'p' && c.indexUpdate && c.name.find("$!") != std::string::npos)
        return c.code = 419, c;
    if (c.op == 'm' && !c.folderPart.empty()) {
        const std::string inner = c.folderPart.substr(1);
        const auto s = inner.rfind('/');
        // Takes the innermost folder: "/docs/a/x" gives "a". A doubled slash, as in "/docs//x",
        // leaves it empty and ends the run with 452.
        const std::string parent = s == std::string::npos ? inner : inner.substr(s + 1);
        if (parent.empty()) {
            c.stop = true;
            return c.code = 452, c;
        }
        if (c.indexUpdate && (parent.front() == '!' || parent.find(".files") != std::string::npos)) {
            c.stop = true;
            return c.code = 454, c;
        }
    }
    return c;
}

} // namespace qvftp
