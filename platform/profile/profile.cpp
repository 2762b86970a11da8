#include "platform/profile/profile.h"

#include "platform/base/log.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile_p.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace kv::profile {

namespace detail {

namespace {

// What a key line holds, as GetPrivateProfileString hands it back: blanks around it dropped,
// then one pair of matching quotes.
std::string_view valueOf(std::string_view line)
{
    std::string_view v = trimBlanks(line.substr(line.find('=') + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// Lines that are neither a header nor a key line: blank lines, comments and stray text.
// A key line is "name=value" inside a section, with a non-empty name not starting with ';'.
bool keyOfLine(std::string_view line, std::string_view& key)
{
    const std::string_view t = trimBlanks(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return false;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trimBlanks(t.substr(0, eq));
    return !key.empty();
}

bool headerOfLine(std::string_view line, std::string_view& name)
{
    const std::string_view t = trimBlanks(line);
    if (t.empty() || t.front() != '[')
        return false;
    const std::size_t close = t.find(']');
    name = trimBlanks(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

} // namespace

void Document::reindex()
{
    sections.clear();
    firstSection.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (headerOfLine(lines[i], name)) {
            if (!sections.empty())
                sections.back().end = i;
            Section s;
            s.name = std::string(name);
            s.header = i;
            s.end = lines.size();
            sections.push_back(std::move(s));
            firstSection.emplace(text::foldCase(name), sections.size() - 1);
            continue;
        }
        std::string_view key;
        if (!sections.empty() && keyOfLine(lines[i], key))
            sections.back().keys.emplace(text::foldCase(key), i); // the first one wins
    }
}

const Section* Document::findSection(std::string_view name) const
{
    const auto it = firstSection.find(text::foldCase(trimBlanks(name)));
    return it == firstSection.end() ? nullptr : &sections[it->second];
}

std::optional<std::string_view> Document::find(std::string_view section, std::string_view key) const
{
    const Section* s = findSection(section);
    if (!s)
        return std::nullopt;
    const auto it = s->keys.find(text::foldCase(trimBlanks(key)));
    if (it == s->keys.end())
        return std::nullopt;
    return valueOf(lines[it->second]);
}

std::vector<std::string> Document::sectionNames() const
{
    std::vector<std::string> names;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        if (firstSection.at(text::foldCase(sections[k].name)) == k)
            names.push_back(sections[k].name);
    }
    return names;
}

std::vector<std::string> Document::keyNames(std::string_view section) const
{
    std::vector<std::string> names;
    const Section* s = findSection(section);
    if (!s)
        return names;
    for (std::size_t i = s->header + 1; i < s->end; ++i) {
        std::string_view key;
        if (keyOfLine(lines[i], key) && s->keys.at(text::foldCase(key)) == i)
            names.emplace_back(key);
    }
    return names;
}

bool Document::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    const Section* s = findSection(section);
    if (!s) {
        // Appended at the end: indexed in place, so filling a file of thousands of sections
        // stays linear.
        const std::size_t header = lines.size();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::string(key) + "=" + std::string(value));
        std::string_view name;
        std::string_view k;
        if (!headerOfLine(lines[header], name) || !keyOfLine(lines[header + 1], k)) {
            reindex();
            return true;
        }
        Section added;
        added.name = std::string(name);
        added.header = header;
        added.end = lines.size();
        added.keys.emplace(text::foldCase(k), header + 1);
        firstSection.emplace(text::foldCase(name), sections.size());
        sections.push_back(std::move(added));
        return true;
    }
    const auto it = s->keys.find(text::foldCase(trimBlanks(key)));
    if (it != s->keys.end()) {
        std::string& line = lines[it->second];
        // Keep the name as the file spells it; only the value changes.
        std::string updated = std::string(trimBlanks(line.substr(0, line.find('=')))) + "=" +
                              std::string(value);
        if (updated == line)
            return false;
        line = std::move(updated);
        return true; // line numbers are unchanged
    }
    // After the section's last non-blank line, so the blank line before the next header stays.
    std::size_t at = s->end;
    while (at > s->header + 1 && trimBlanks(lines[at - 1]).empty())
        --at;
    lines.insert(lines.begin() + std::ptrdiff_t(at), std::string(key) + "=" + std::string(value));
    std::string_view k;
    if (at + 1 == lines.size() && &sections.back() == s && keyOfLine(lines[at], k)) {
        // At the end of the last section: no line moved.
        Section& last = sections.back();
        last.end = lines.size();
        last.keys.emplace(text::foldCase(k), at);
        return true;
    }
    reindex();
    return true;
}

bool Document::removeKey(std::string_view section, std::string_view key)
{
    const Section* s = findSection(section);
    if (!s)
        return false;
    const std::string folded = text::foldCase(trimBlanks(key));
    // Every line of the key goes, so that a duplicate further down does not surface.
    bool removed = false;
    for (std::size_t i = s->end; i-- > s->header + 1;) {
        std::string_view k;
        if (keyOfLine(lines[i], k) && text::foldCase(k) == folded) {
            lines.erase(lines.begin() + std::ptrdiff_t(i));
            removed = true;
        }
    }
    if (removed)
        reindex();
    return removed;
}

bool Document::removeSection(std::string_view section)
{
    const std::string folded = text::foldCase(trimBlanks(section));
    bool removed = false;
    for (std::size_t k = sections.size(); k-- > 0;) {
        if (text::foldCase(sections[k].name) != folded)
            continue;
        lines.erase(lines.begin() + std::ptrdiff_t(sections[k].header),
                    lines.begin() + std::ptrdiff_t(sections[k].end));
        removed = true;
    }
    if (removed)
        reindex();
    return removed;
}

Document parse(std::string bytes)
{
    Document doc;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        doc.bom = true;
        bytes.erase(0, 3);
    }
    std::string textUtf8;
    if (text::isValidUtf8(bytes)) {
        textUtf8 = std::move(bytes);
    } else if (auto decoded = text::fromCp932(bytes)) {
        textUtf8 = std::move(*decoded);
    } else {
        // Neither encoding: read what can be read line by line, and refuse to write the file
        // back, which would lose the bytes that could not be read.
        doc.unreadable = true;
        textUtf8 = std::move(bytes);
    }

    const std::size_t firstBreak = textUtf8.find('\n');
    doc.crlf = firstBreak != std::string::npos && firstBreak > 0 && textUtf8[firstBreak - 1] == '\r';
    std::size_t pos = 0;
    while (pos < textUtf8.size()) {
        std::size_t nl = textUtf8.find('\n', pos);
        if (nl == std::string::npos)
            nl = textUtf8.size();
        std::string line = textUtf8.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (doc.unreadable && !text::isValidUtf8(line))
            line = text::fromCp932(line).value_or(std::string());
        doc.lines.push_back(std::move(line));
        pos = nl + 1;
    }
    doc.reindex();
    return doc;
}

std::string serialize(const Document& doc)
{
    const char* eol = doc.crlf ? "\r\n" : "\n";
    std::string out;
    if (doc.bom)
        out = "\xEF\xBB\xBF";
    for (const std::string& line : doc.lines) {
        out += line;
        out += eol;
    }
    return out;
}

} // namespace detail

namespace {

using detail::Document;

struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static Stamp of(const struct stat& st)
    {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const Stamp& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// A file found unchanged by this many lookups since it was read is taken as settled: it is
// checked on the disk at most once per kRecheckNs, so that a loop over thousands of keys (a
// folder's thumbnail index) costs hash lookups, not a system call per key. A file read only
// now and then, or found changed (which starts the count again), is checked on every lookup.
constexpr unsigned kSettledAfter = 64;
constexpr std::int64_t kRecheckNs = 10'000'000; // 10 ms

std::int64_t monotonicNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts); // no system call: read from the vDSO
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct CachedFile {
    Stamp stamp;
    Document doc;
    std::int64_t checkedAt = 0; // monotonicNs() of the last check on the disk
    unsigned unchanged = 0;     // lookups found the file unchanged since it was read

    bool settled(std::int64_t now) const
    {
        return unchanged >= kSettledAfter && now - checkedAt < kRecheckNs;
    }
};

// The writes of one file held back by a WriteScope: the edits in order (replayed on the file's
// content at the time of the write, so a change another process made meanwhile is kept) and the
// file as they leave it, which the lookups of this process see.
struct Pending {
    int depth = 0;
    bool loaded = false; // doc holds the file with the edits applied
    Document doc;
    std::vector<std::function<bool(Document&)>> edits;
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, CachedFile> files;
    std::unordered_map<std::string, Pending> scopes; // by resolved path
    // The file of the last lookup by a plain absolute path: callers read many keys of one file
    // in a row, and this spares checking and hashing its name each time. Cleared whenever an
    // entry of files goes away.
    std::string lastPath;
    CachedFile* lastFile = nullptr;

    void forget(const std::string& path)
    {
        files.erase(path);
        lastFile = nullptr;
    }
    void forgetAll()
    {
        files.clear();
        lastFile = nullptr;
    }
};

Cache& cache()
{
    static Cache* c = new Cache; // outlives static destructors of callers
    return *c;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Reads the whole file; nullopt with errno set on failure.
std::optional<std::string> readAll(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buf, std::size_t(n));
    }
    return data;
}

// The cached parse of the file, read again when the file on disk is not the one parsed.
// nullptr when the file does not exist or cannot be read. Call with the cache mutex held.
// A write always checks: it must start from the file as it is on the disk.
enum class Check { Settled, Always };

CachedFile* loadEntry(const std::string& path, CachedFile* known = nullptr, Check check = Check::Settled)
{
    Cache& c = cache();
    const std::int64_t now = monotonicNs();
    if (!known) {
        if (auto it = c.files.find(path); it != c.files.end())
            known = &it->second;
    }
    if (known && check == Check::Settled && known->settled(now))
        return known;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        c.forget(path);
        return nullptr;
    }
    const Stamp stamp = Stamp::of(st);
    if (known && known->stamp == stamp) {
        known->checkedAt = now;
        if (known->unchanged < kSettledAfter)
            ++known->unchanged;
        return known;
    }

    auto bytes = readAll(path);
    if (!bytes) {
        log::warning("profile", "cannot read " + path + ": " + std::strerror(errno));
        c.forget(path);
        return nullptr;
    }
    // Stamp taken before the read: a change during the read makes the next lookup read again.
    CachedFile& entry = c.files[path];
    entry.stamp = stamp;
    entry.doc = detail::parse(std::move(*bytes));
    entry.checkedAt = now;
    entry.unchanged = 0;
    if (entry.doc.unreadable)
        log::warning("profile", path + " is neither UTF-8 nor CP932; it is read as far as possible "
                                       "and not written");
    return &entry;
}

const Document* load(const std::string& path, Check check = Check::Settled)
{
    CachedFile* entry = loadEntry(path, nullptr, check);
    return entry ? &entry->doc : nullptr;
}

// What a lookup sees: the pending content of a file in a write scope, else its cached parse.
// Call with the cache mutex held.
const Document* view(const std::string& path)
{
    Cache& c = cache();
    if (auto it = c.scopes.find(path); it != c.scopes.end() && it->second.loaded)
        return &it->second.doc;
    return load(path);
}

// The permission bits a newly created file gets, as open(..., 0666) would give it.
mode_t newFileMode()
{
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (auto status = readAll("/proc/self/status")) {
            const std::size_t at = status->find("Umask:");
            if (at != std::string::npos)
                mask = mode_t(std::strtoul(status->c_str() + at + 6, nullptr, 8));
        }
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

kv::Unexpected<kv::Error> writeFailure(int code, const std::string& path, const std::string& what)
{
    log::error("profile", "cannot write " + path + ": " + what);
    return kv::fail(code, what);
}

kv::Unexpected<kv::Error> errnoFailure(const std::string& path, const std::string& step)
{
    const int e = errno;
    return writeFailure(e, path, step + ": " + std::strerror(e));
}

// Writes data as the new content of target: a sibling temporary file, fsync, rename over the
// target, fsync of the folder. The old file stays whole until the rename.
Status replaceFile(int dirFd, const std::string& target, const std::string& data, mode_t mode)
{
    const fs::path t(target);
    const std::string base = t.filename().string();
    std::string tmpName;
    Fd fd;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        tmpName = "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd.reset(::openat(dirFd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0 && errno != EEXIST)
            return errnoFailure(target, "cannot create a temporary file");
    }
    if (fd.get() < 0)
        return errnoFailure(target, "cannot create a temporary file");

    auto cleanup = [&](const std::string& step) {
        const int e = errno;
        ::unlinkat(dirFd, tmpName.c_str(), 0);
        errno = e;
        return errnoFailure(target, step);
    };
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return cleanup("write");
        }
        done += std::size_t(n);
    }
    if (::fchmod(fd.get(), mode) != 0)
        return cleanup("chmod");
    if (::fsync(fd.get()) != 0)
        return cleanup("fsync");
    if (::close(fd.release()) != 0)
        return cleanup("close");
    if (::renameat(dirFd, tmpName.c_str(), dirFd, base.c_str()) != 0)
        return cleanup("rename");
    ::fsync(dirFd);
    return {};
}

bool hasAny(std::string_view s, std::string_view chars)
{
    return s.find_first_of(chars) != std::string_view::npos;
}

const std::string_view kBreaks("\r\n\0", 3);

Status checkSection(std::string_view section)
{
    if (hasAny(section, kBreaks) || section.find(']') != std::string_view::npos ||
        !text::isValidUtf8(section))
        return kv::fail(kErrBadName, "section name \"" + std::string(section) + "\" cannot be stored");
    return {};
}

Status checkKey(std::string_view key)
{
    const std::string_view t = detail::trimBlanks(key);
    if (t.empty() || t.front() == '[' || t.front() == ';' || hasAny(key, kBreaks) ||
        key.find('=') != std::string_view::npos || !text::isValidUtf8(key))
        return kv::fail(kErrBadName, "key name \"" + std::string(key) + "\" cannot be stored");
    return {};
}

Status checkValue(std::string_view value)
{
    if (hasAny(value, kBreaks) || !text::isValidUtf8(value))
        return kv::fail(kErrBadValue, "the value has a line break, a NUL or bytes that are not UTF-8");
    return {};
}

Status modifyNow(const fs::path& resolved, const std::function<bool(Document&)>& edit);

// Applies edit to the file: held back while the file is in a write scope, else written now.
template <class Edit>
Status modify(const fs::path& file, Edit edit)
{
    const fs::path resolved = resolve(file);
    {
        Cache& c = cache();
        std::lock_guard guard(c.mutex);
        if (auto it = c.scopes.find(resolved.string()); it != c.scopes.end()) {
            Pending& p = it->second;
            if (!p.loaded) {
                const Document* current = load(resolved.string(), Check::Always);
                p.doc = current ? *current : Document{};
                p.loaded = true;
            }
            if (p.doc.unreadable)
                return writeFailure(kErrUnreadable, resolved.string(),
                                    "the file is neither UTF-8 nor CP932 and is left as it is");
            if (edit(p.doc))
                p.edits.emplace_back(std::move(edit));
            return {};
        }
    }
    return modifyNow(resolved, edit);
}

// Applies edit to the file's current content under the folder lock and writes the result.
Status modifyNow(const fs::path& resolved, const std::function<bool(Document&)>& edit)
{
    // A settings file reached through a symbolic link is replaced where it really lives.
    std::error_code ec;
    fs::path target = resolved;
    if (fs::is_symlink(resolved, ec)) {
        const fs::path real = fs::canonical(resolved, ec);
        if (!ec)
            target = real;
    }
    const std::string targetStr = target.string();
    const std::string dir = target.parent_path().string();

    Fd dirFd(::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0)
        return errnoFailure(targetStr, "cannot open the folder " + dir);

    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    // Serialises writers of every settings file in the folder, across processes; held until
    // the rename is done. The lock goes with the descriptor.
    while (::flock(dirFd.get(), LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        // Some network file systems have no locks; the write is still atomic there, only not
        // serialised against other machines.
        if (errno == ENOLCK || errno == EOPNOTSUPP) {
            log::warning("profile", "no file locks in " + dir + "; writing without one");
            break;
        }
        return errnoFailure(targetStr, "cannot lock the folder " + dir);
    }

    struct stat st;
    Document doc;
    mode_t mode = newFileMode();
    if (::stat(targetStr.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return writeFailure(EISDIR, targetStr, "not a regular file");
        mode = st.st_mode & 07777;
        const Document* current = load(targetStr, Check::Always);
        if (!current)
            return errnoFailure(targetStr, "cannot read the file");
        if (current->unreadable)
            return writeFailure(kErrUnreadable, targetStr,
                                "the file is neither UTF-8 nor CP932 and is left as it is");
        doc = *current;
    } else if (errno != ENOENT) {
        return errnoFailure(targetStr, "stat");
    }

    if (!edit(doc))
        return {};
    // Text read from a CP932 file is written back as UTF-8; other readers accept both.
    if (Status s = replaceFile(dirFd.get(), targetStr, detail::serialize(doc), mode); !s)
        return s;

    if (::stat(targetStr.c_str(), &st) == 0) {
        CachedFile& entry = c.files[targetStr];
        entry.stamp = Stamp::of(st);
        entry.doc = std::move(doc);
        entry.checkedAt = monotonicNs();
        entry.unchanged = 0;
    } else {
        c.forget(targetStr);
    }
    if (target != resolved)
        c.forget(resolved.string());
    return {};
}

// Writes the edits held back for path in one replacement of the file. The edits stay pending when
// the write fails, so a later flush or the scope's end tries again.
Status writePending(const std::string& path)
{
    std::vector<std::function<bool(Document&)>> edits;
    {
        Cache& c = cache();
        std::lock_guard guard(c.mutex);
        auto it = c.scopes.find(path);
        if (it == c.scopes.end() || it->second.edits.empty())
            return {};
        edits = std::move(it->second.edits);
        it->second.edits.clear();
    }
    const Status s = modifyNow(path, [&](Document& doc) {
        bool changed = false;
        for (const auto& edit : edits)
            changed = edit(doc) || changed;
        return changed;
    });
    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    if (auto it = c.scopes.find(path); it != c.scopes.end()) {
        if (!s)
            it->second.edits.insert(it->second.edits.begin(), std::make_move_iterator(edits.begin()),
                                    std::make_move_iterator(edits.end()));
        else
            it->second.loaded = false; // lookups read the written file again
    }
    return s;
}

// Absolute paths without "." or ".." parts or doubled slashes, the usual case, are used as they
// are; the rest go through lexically_normal.
bool isPlainAbsolute(const std::string& p)
{
    if (p.empty() || p.front() != '/')
        return false;
    // One pass over the parts between slashes (every lookup comes here): none is "." or "..",
    // and only the last, after a closing slash, may be empty.
    std::size_t start = 1;
    for (std::size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/')
            continue;
        const std::size_t len = i - start;
        if (len == 0 && i < p.size())
            return false;
        if (p[start] == '.' && (len == 1 || (len == 2 && p[start + 1] == '.')))
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

fs::path resolve(const fs::path& file)
{
    const std::string& s = file.native();
    if (isPlainAbsolute(s))
        return file;
    if (!s.empty() && s.find('/') == std::string::npos)
        return paths::configDir() / file;
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    return (ec ? file : abs).lexically_normal();
}

std::optional<std::string> find(const fs::path& file, std::string_view section, std::string_view key)
{
    // Lookups run by the thousand (a folder index per image): the usual plain absolute path is
    // the cache key as it stands, without the copies resolve() makes.
    const std::string& given = file.native();
    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    const Document* doc = nullptr;
    if (c.lastFile && c.scopes.empty() && given == c.lastPath) {
        CachedFile* entry = loadEntry(c.lastPath, c.lastFile);
        doc = entry ? &entry->doc : nullptr;
    } else {
        // Only a plain absolute path is kept as the last file: a bare or relative name may
        // mean another file after a change of the settings folder or the current folder.
        const bool plain = isPlainAbsolute(given);
        std::string resolved;
        if (!plain)
            resolved = resolve(file).string();
        const std::string& path = plain ? given : resolved;
        doc = view(path);
        if (doc && plain && c.scopes.empty()) {
            if (auto it = c.files.find(path); it != c.files.end()) {
                c.lastPath = path;
                c.lastFile = &it->second;
            }
        }
    }
    if (!doc)
        return std::nullopt;
    const auto v = doc->find(section, key);
    if (!v)
        return std::nullopt;
    return std::string(*v);
}

std::string readString(const fs::path& file, std::string_view section, std::string_view key,
                       std::string_view def, std::size_t maxBytes)
{
    const std::optional<std::string> found = find(file, section, key);
    std::string_view v = found ? std::string_view(*found) : text::rtrim(def);
    v = text::untilNul(v);
    return std::string(v.substr(0, text::fitCp932Bytes(v, maxBytes)));
}

int readInt(const fs::path& file, std::string_view section, std::string_view key, int def)
{
    const std::optional<std::string> found = find(file, section, key);
    if (!found)
        return def;
    std::string_view v = detail::trimBlanks(*found);
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    long long n = 0;
    for (char ch : v) {
        if (ch < '0' || ch > '9')
            break;
        n = std::min<long long>(n * 10 + (ch - '0'), 1LL << 32);
    }
    if (negative)
        n = -n;
    return int(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

Status writeString(const fs::path& file, std::string_view section, std::string_view key,
                   std::string_view value)
{
    for (Status s : {checkSection(section), checkKey(key), checkValue(value)}) {
        if (!s)
            return writeFailure(s.error().code, resolve(file).string(), s.error().message);
    }
    return modify(file, [section = std::string(section), key = std::string(key), value = std::string(value)](
                            Document& doc) { return doc.setValue(section, key, value); });
}

Status deleteKey(const fs::path& file, std::string_view section, std::string_view key)
{
    return modify(file, [section = std::string(section), key = std::string(key)](Document& doc) {
        return doc.removeKey(section, key);
    });
}

Status deleteSection(const fs::path& file, std::string_view section)
{
    return modify(file, [section = std::string(section)](Document& doc) { return doc.removeSection(section); });
}

Status flush(const fs::path& file)
{
    std::vector<std::string> scoped;
    {
        Cache& c = cache();
        std::lock_guard guard(c.mutex);
        if (file.empty()) {
            for (const auto& [path, pending] : c.scopes)
                scoped.push_back(path);
        } else if (const std::string path = resolve(file).string(); c.scopes.contains(path)) {
            scoped.push_back(path);
        }
    }
    Status result;
    for (const std::string& path : scoped)
        if (Status s = writePending(path); !s && result)
            result = s;
    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    if (file.empty())
        c.forgetAll();
    else
        c.forget(resolve(file).string());
    return result;
}

WriteScope::WriteScope(const fs::path& file) : m_file(resolve(file).string())
{
    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    ++c.scopes[m_file].depth;
}

WriteScope::~WriteScope()
{
    if (Status s = close(); !s)
        log::warning("profile", "settings held back for " + m_file + " were not written: " + s.error().message);
}

Status WriteScope::close()
{
    if (m_closed)
        return {};
    m_closed = true;
    {
        Cache& c = cache();
        std::lock_guard guard(c.mutex);
        auto it = c.scopes.find(m_file);
        if (it == c.scopes.end())
            return {};
        if (--it->second.depth > 0)
            return {}; // the outermost scope writes
    }
    const Status s = writePending(m_file);
    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    c.scopes.erase(m_file);
    return s;
}

std::vector<std::string> sectionNames(const fs::path& file)
{
    const std::string path = resolve(file).string();
    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    const Document* doc = view(path);
    return doc ? doc->sectionNames() : std::vector<std::string>{};
}

std::vector<std::string> keyNames(const fs::path& file, std::string_view section)
{
    const std::string path = resolve(file).string();
    Cache& c = cache();
    std::lock_guard guard(c.mutex);
    const Document* doc = view(path);
    return doc ? doc->keyNames(section) : std::vector<std::string>{};
}

} // namespace kv::profile

// ---- Windows-style entry points ----

namespace {

// Copies names as a double-NUL-terminated list; cut at a whole name when it does not fit.
DWORD copyList(const std::vector<std::string>& names, char* buf, DWORD size)
{
    if (!buf || size == 0)
        return 0;
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    std::size_t used = 0;
    for (const std::string& name : names) {
        const std::size_t n = kv::text::untilNul(name).size();
        if (used + n + 1 > std::size_t(size) - 1) { // keep room for the closing NUL
            buf[used] = '\0';
            if (used + 1 < size)
                buf[used + 1] = '\0';
            return size - 2;
        }
        std::memcpy(buf + used, name.data(), n);
        used += n;
        buf[used++] = '\0';
    }
    buf[used] = '\0';
    if (used == 0 && size > 1)
        buf[1] = '\0';
    return DWORD(used);
}

} // namespace

DWORD GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                               char* returnedString, DWORD size, const char* fileName)
{
    if (!returnedString || size == 0)
        return 0;
    if (!fileName || !*fileName) {
        returnedString[0] = '\0';
        return 0;
    }
    if (!appName)
        return copyList(kv::profile::sectionNames(fileName), returnedString, size);
    if (!keyName)
        return copyList(kv::profile::keyNames(fileName, appName), returnedString, size);

    const std::string v = kv::profile::readString(fileName, appName, keyName,
                                                  defaultValue ? defaultValue : "", size - 1);
    // The CP932 budget is size-1; the UTF-8 text must also fit the buffer itself.
    const std::size_t n = kv::text::fitCp932Bytes(v, size - 1, size - 1);
    std::memcpy(returnedString, v.data(), n);
    returnedString[n] = '\0';
    return DWORD(n);
}

UINT GetPrivateProfileIntA(const char* appName, const char* keyName, INT defaultValue,
                           const char* fileName)
{
    if (!appName || !keyName || !fileName || !*fileName)
        return UINT(defaultValue);
    return UINT(kv::profile::readInt(fileName, appName, keyName, defaultValue));
}

BOOL WritePrivateProfileStringA(const char* appName, const char* keyName, const char* value,
                                const char* fileName)
{
    if (!fileName || !*fileName)
        return FALSE;
    kv::Status s;
    if (!appName)
        s = kv::profile::flush(fileName);
    else if (!keyName)
        s = kv::profile::deleteSection(fileName, appName);
    else if (!value)
        s = kv::profile::deleteKey(fileName, appName, keyName);
    else
        s = kv::profile::writeString(fileName, appName, keyName, value);
    return s ? TRUE : FALSE;
}

DWORD GetPrivateProfileSectionNamesA(char* returnBuffer, DWORD size, const char* fileName)
{
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, returnBuffer, size, fileName);
}
