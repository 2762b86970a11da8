// The mail plug-in's rules that need no window: names, the mail program's arguments, option.ini,
// work folders.
#include "output/plugins/qvoutmail/mail_p.h"

#include "platform/com/module.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <tuple>

namespace kv::qvoutmail {

// Holds the rules for names, program arguments, options and dates that need neither a window nor a
// session. An archive name goes through baseName, then archiveNameFromInput, then lowerAscii. The
// option text read from option.ini ends up in mailProgramArgv, which joins it with the attachment
// paths. makeWorkFolder and removeStaleWorkFolders have to agree on the "ZipTmp" prefix, as the
// sweep finds old folders by it.
std::string archiveNameFromInput(std::string_view typed)
{
    std::string out;
    for (const char c : typed) {
        // Swaps ASCII characters that are awkward in file names or on a command line for
        // full-width ones, which take several bytes each. A typed "a.zip" becomes "a．zip", so
        // execute still adds its own extension. Bytes of multi-byte UTF-8 characters match no case
        // and pass unchanged.
        switch (c) {
        case ' ': out += "　"; break;
        case '"': out += "”"; break;
        case '*': out += "＊"; break;
        case ',': out += "，"; break;
        case '.': out += "．"; break;
        case '/': out += "／"; break;
        case ':': out += "："; break;
        case ';': out += "；"; break;
        case '<': out += "＜"; break;
        case '>': out += "＞"; break;
        case '?': out += "？"; break;
        case '\\': out += "￥"; break;
        case '|': out += "｜"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Touches A to Z alone, so the bytes of multi-byte UTF-8 characters stay intact whatever the
// locale.
std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Cuts at the last dot: "report.tar.gz" gives "report.tar". A name without a dot, or with its last
// dot in front as in ".profile", is kept whole.
std::string baseName(std::string_view fileName)
{
    const std::size_t dot = fileName.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? fileName : fileName.substr(0, dot));
}

// With options "/m /a" and files x.zip and y.txt, blankFlag 1 gives /m, /a, x.zip, y.txt; another
// value gives /m, /ax.zip, y.txt.
std::vector<std::string> mailProgramArgv(const std::string& program, const std::string& optionText, int blankFlag,
                                         const std::vector<std::string>& attachments)
{
    std::vector<std::string> argv{program};
    std::vector<std::string> words;
    std::string word;
    // Splits at blanks and tabs; runs of them yield no empty words, and double quotes are ordinary
    // characters here.
    for (const char c : optionText) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    std::size_t first = 0;
    if (!words.empty() && blankFlag != 1 && !attachments.empty()) {
        // No blank after the option text: its last word and the first attachment were one word.
        argv.insert(argv.end(), words.begin(), words.end() - 1);
        argv.push_back(words.back() + attachments.front());
        first = 1;
    } else {
        argv.insert(argv.end(), words.begin(), words.end());
    }
    // first is 1 when the first attachment is already glued to an option word, which keeps it from
    // being passed twice.
    argv.insert(argv.end(), attachments.begin() + std::ptrdiff_t(first), attachments.end());
    return argv;
}

// Looks up the module by an address inside it, which gives the plug-in's folder and not that of
// the host program.
fs::path pluginFolder() { return kv::com::modulePathOf(reinterpret_cast<const void*>(&pluginFolder)).parent_path(); }

fs::path optionIniPath()
{
    // The plug-in's folder is read-only here: a per-user copy in the settings folder wins.
    const fs::path user = kv::paths::configDir() / "option.ini";
    std::error_code ec;
    // The user's file replaces the other one entirely; the two are not merged. An error during the
    // check counts as no user file.
    if (fs::exists(user, ec))
        return user;
    return pluginFolder() / "option.ini";
}

// The program's file name is the key in all three sections. A program without entries gets no
// option text and a blank of 1, so attachments stay separate arguments.
ProgramOptions readProgramOptions(const std::string& programFile)
{
    ProgramOptions o;
    if (programFile.empty())
        return o;
    const fs::path ini = optionIniPath();
    o.optionText = kv::profile::readString(ini, "option", programFile, "");
    o.blank = kv::profile::readInt(ini, "space", programFile, 1);
    o.quote = kv::profile::readInt(ini, "double", programFile, 1);
    return o;
}

bool isMapiOnlyProgram(const std::string& programFile)
{
    const fs::path ini = optionIniPath();
    // The entries must be numbered from 1 without gaps: with MAPI1 and MAPI3 present, the search
    // ends at the missing MAPI2.
    for (int i = 1;; ++i) {
        auto entry = kv::profile::find(ini, "MAPI", "MAPI" + std::to_string(i));
        if (!entry)
            return false;
        if (kv::text::equalsNoCase(kv::text::trim(*entry), programFile))
            return true;
    }
}

// Steps back one day at a time. From 1 March 2024 with n 2, the day drops to 0, becomes 29
// February, then 28 February; n of 0 or less returns d unchanged.
Date daysBefore(Date d, int n)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int i = 0; i < n; ++i) {
        if (--d.day >= 1)
            continue;
        if (--d.month < 1) {
            d.month = 12;
            --d.year;
        }
        const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
        d.day = kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
    }
    return d;
}

Date today()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The C library counts years from 1900 and months from 0, while daysBefore indexes its table
    // with months 1 to 12.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

void removeStaleWorkFolders(const fs::path& tempDir, Date now)
{
    // On 10 May the cutoff is 8 May: a folder last changed on the 8th goes, one from the 9th
    // stays.
    const Date cutoff = daysBefore(now, 2);
    std::error_code ec;
    for (fs::directory_iterator it(tempDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("ZipTmp", 0) != 0)
            continue;
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue; // files and links (to folders too) are passed over
        // The folder's last change stands for its creation: it is never earlier, so a folder is
        // never taken for older than it is.
        std::tm tm{};
        const std::time_t changed = st.st_mtime;
        localtime_r(&changed, &tm);
        const auto made = std::make_tuple(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        if (made <= std::make_tuple(cutoff.year, cutoff.month, cutoff.day)) {
            // Kept apart from ec, which the loop condition tests, so a folder that cannot be
            // removed does not end the sweep.
            std::error_code rmError;
            fs::remove_all(it->path(), rmError); // removes links inside, never what they point to
        }
    }
}

// Gives each run its own folder, such as ZipTmp20240510/zip000, and nothing when the day folder is
// unusable or all 1000 numbers are taken.
std::optional<fs::path> makeWorkFolder(const fs::path& tempDir, Date d)
{
    char day[32];
    std::snprintf(day, sizeof day, "ZipTmp%04d%02d%02d", d.year, d.month, d.day);
    const fs::path dayFolder = tempDir / day;
    std::error_code ec;
    fs::create_directories(dayFolder, ec);
    // This check decides instead of ec: a day folder left by an earlier run is fine, but a link or
    // a file of that name is refused.
    struct stat st{};
    if (::lstat(dayFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    for (int n = 0; n < 1000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "zip%03d", n);
        const fs::path folder = dayFolder / name;
        // Creating the folder is itself the test for a free number, so two processes cannot end up
        // with the same one. Mode 0700 keeps other users out, and an error other than an existing
        // name ends the search at once.
        if (::mkdir(folder.c_str(), 0700) == 0)
            return folder;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kv::qvoutmail
