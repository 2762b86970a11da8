/*
 * Answers menu queries from an ini file and starts the commands it lists. Apart from the path
 * override, nothing is kept here between calls: each query asks kv::profile with configPath()
 * again. A caller gets the entry count, then an entry's action count, then each action text, which
 * it can hand to ExecExtraApp. Text results leave through put, and entryExists checks each entry
 * index first.
 */
#include "card/q7rmcadm/q7rmcadm.h"

#include "platform/base/log.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <optional>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kMaxEntries = 100;
constexpr int kMaxActions = 100;

// Built on first use, so setConfigPath also works during static initialisation. Set it before
// other threads start querying.
fs::path& overridePath()
{
    static fs::path p;
    return p;
}

std::optional<std::string> value(const std::string& section, const std::string& key)
{
    return kv::profile::find(q7rmcadm::configPath(), section, key);
}

std::string entrySection(int32_t entry) { return "ENTRY" + std::to_string(entry); }

int32_t put(char* buffer, int32_t size, const std::optional<std::string>& text)
{
    if (!buffer || size <= 0)
        return 0;
    // Terminated before the checks below, so a 0 result leaves an empty string in a usable buffer.
    // A 5-byte text needs size 6; with size 5 the caller gets 0 and "".
    buffer[0] = '\0';
    if (!text || text->empty() || text->size() + 1 > std::size_t(size))
        return 0;
    std::memcpy(buffer, text->data(), text->size() + 1);
    return int32_t(text->size());
}

bool entryExists(int32_t entry)
{
    // The upper bound also ends the loop in GetExtraSubMenuCount, at 100 entries.
    if (entry < 0 || entry >= kMaxEntries)
        return false;
    for (const auto& s : kv::profile::sectionNames(q7rmcadm::configPath()))
        if (kv::paths::equalsIgnoringCase(s, entrySection(entry)))
            return true;
    return false;
}

} // namespace

namespace q7rmcadm {

void setConfigPath(const fs::path& path)
{
    overridePath() = path;
}

fs::path configPath()
{
    return overridePath().empty() ? kv::paths::configDir() / "kpcard-extramenu.ini" : overridePath();
}

std::vector<std::string> splitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so "" yields an empty argument: view "a b"c "" gives
            // view, a bc and an empty word.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    // The last word has no blank after it to push it. An unclosed quote runs to the end of the
    // line.
    if (inWord)
        words.push_back(word);
    return words;
}

} // namespace q7rmcadm

extern "C" int32_t IsExtraMenu()
{
    for (const auto& s : kv::profile::sectionNames(q7rmcadm::configPath()))
        if (kv::paths::equalsIgnoringCase(s, "MENU"))
            return 1;
    return 0;
}

extern "C" int32_t GetExtraRootMenu(char* buffer, int32_t size)
{
    return put(buffer, size, value("MENU", "TITLE"));
}

extern "C" int32_t GetExtraSubMenuCount()
{
    int32_t n = 0;
    // Stops at the first gap: ENTRY0, ENTRY1 and ENTRY3 count as 2.
    while (entryExists(n))
        ++n;
    return n;
}

extern "C" int32_t GetExtraSubMenu(int32_t entry, char* buffer, int32_t size)
{
    return entryExists(entry) ? put(buffer, size, value(entrySection(entry), "CAPTION")) : put(buffer, size, {});
}

extern "C" int32_t GetExtraSubCloseDB(int32_t entry)
{
    if (!entryExists(entry))
        return 0;
    return kv::profile::readInt(q7rmcadm::configPath(), entrySection(entry), "CLOSEDB", 0) != 0 ? 1 : 0;
}

extern "C" int32_t GetExtraSubActionCount(int32_t entry)
{
    if (!entryExists(entry))
        return 0;
    int32_t n = 0;
    while (n < kMaxActions && value(entrySection(entry), "ACTION" + std::to_string(n)))
        ++n;
    return n;
}

extern "C" int32_t GetExtraSubAction(int32_t entry, int32_t action, char* buffer, int32_t size)
{
    if (!entryExists(entry) || action < 0)
        return put(buffer, size, {});
    return put(buffer, size, value(entrySection(entry), "ACTION" + std::to_string(action)));
}

extern "C" int32_t GetExtraAddAboutString(char* buffer, int32_t size)
{
    return put(buffer, size, value("MENU", "ABOUT"));
}

extern "C" int32_t GetExtraHelpPath(char* buffer, int32_t size)
{
    return put(buffer, size, value("MENU", "HELP"));
}

extern "C" int32_t ExecExtraApp(HWND, const char* action, int32_t, int32_t)
{
    if (!action)
        return -1;
    std::vector<std::string> words = q7rmcadm::splitCommandLine(action);
    if (words.empty())
        return -1;
    // The pointers lead into words, which must stay unchanged until the spawn returns.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        kv::log::warning("q7rmcadm", "cannot start " + words[0] + ": " + std::strerror(rc));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs; only then is it repeated.
        if (errno != EINTR)
            return -1;
    }
    // An exit status is 0 to 255, so -1 stays distinct; a child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
