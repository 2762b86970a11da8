/*
 * Keeps a Windows-style registry in one text file per hive, with the parsed tree of each cached in
 * the process. A public function splits its key path, takes the mutex of the single Store and then
 * reads through readKey and Store::load or edits through Store::mutate. load compares the
 * generation in the file's first line with the cached one and parses again only when they differ.
 * mutate also locks out other processes, reloads, applies the change to the tree and replaces the
 * file by rename. The mutex must be held before load or mutate is called and for as long as a Node
 * pointer is in use.
 */
#include "platform/registry/registry.h"
#include "platform/text/text.h"

#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::registry {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Names

char upper(char c)
{
    // Only ASCII letters change, whatever the locale. Bytes of UTF-8 sequences pass through
    // untouched, so names that differ in the case of an accented letter are different names.
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Windows compares and orders registry names by their upper-case form.
std::string fold(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = upper(c);
    return r;
}

bool sameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// "A\B\C" -> {A, B, C}. One trailing '\' is tolerated; an empty component elsewhere (a leading
// '\' or "\\") is an error, as Windows refuses such paths when creating keys.
Expected<std::vector<std::string>> splitPath(std::string_view path)
{
    std::vector<std::string> parts;
    // An empty path names the root of the hive and gives no parts, which is not an error.
    if (path.empty())
        return parts;
    if (path.back() == '\\')
        path.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (part.empty())
            return fail(kBadName, "empty name in key path");
        parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// ---------------------------------------------------------------------------------------------
// The tree of one hive

struct Node {
    // The spelling from when the key was first made; it stays empty for the root.
    std::string name;
    std::vector<NamedValue> values;              // creation order
    // Lookups must use the folded name. The map's order is also the order in which subKeys() and
    // serialize() list the keys.
    std::map<std::string, std::unique_ptr<Node>> children; // by folded name

    Node* child(std::string_view name) const
    {
        auto it = children.find(fold(name));
        return it == children.end() ? nullptr : it->second.get();
    }
    // The pointer is good only until values gains or loses an entry.
    NamedValue* value(std::string_view name)
    {
        for (auto& v : values)
            if (sameName(v.name, name))
                return &v;
        return nullptr;
    }
};

// Follows parts down without creating anything and gives null at the first missing key. With no
// parts the result is root itself.
Node* walk(Node* root, const std::vector<std::string>& parts)
{
    Node* n = root;
    for (const auto& p : parts) {
        n = n->child(p);
        if (!n)
            return nullptr;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// File format, UTF-8 text:
//   KVREG 1 <generation: 16 hex digits>
//   key "<path>"
//   value "<name>" <type> "<text>"      (REG_SZ, REG_EXPAND_SZ)
//   value "<name>" <type> hex:<bytes>   (any other type)
// Quoted texts escape '"', '\', control bytes and bytes that are not UTF-8 as \xHH (or \\, \").
// The generation changes with every write, so a process knows whether its parsed copy is current
// without parsing the file again.

constexpr std::string_view kMagic = "KVREG 1 ";
// load() cuts the generation out by position, so this has to match the width of 16 in the format
// string of newGeneration().
constexpr std::size_t kGenerationDigits = 16;

// Gives the length of the well-formed multi-byte sequence at i, or 0 if there is none. Bytes 0x80
// to 0xC1 cannot begin one, being continuation bytes or overlong two-byte forms. ASCII gives 0
// too, so appendQuoted asks only about bytes from 0x80 up.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    // A sequence cut off by the end of the text counts as malformed; this test also keeps the
    // reads below within s.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
    // Overlong three- and four-byte forms, surrogates and code points above U+10FFFF.
    if ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F) || (c == 0xF0 && b(i + 1) < 0x90) ||
        (c == 0xF4 && b(i + 1) > 0x8F))
        return 0;
    return n;
}

// Escaping line breaks keeps each record on one line, which parse relies on when it cuts the text
// at '\n'. A newline becomes \x0a and a lone byte 0xFF becomes \xff, while complete UTF-8
// sequences are copied as they are.
void appendQuoted(std::string& out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
        } else if (std::size_t n = c >= 0x80 ? utf8SequenceLength(s, i) : 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // Exactly two digits are written and LineReader::quoted takes exactly two, so a letter
            // or digit that follows is not drawn into the escape.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        }
    }
    out += '"';
}

// A cursor over one line: the methods read a token at m_i and move past it. After an empty
// optional the position may lie inside the bad token, so the caller should give up on the line.
// Only a view is held, so the text must outlive the reader.
class LineReader {
public:
    explicit LineReader(std::string_view line) : m_s(line) {}

    bool atEnd() const { return m_i >= m_s.size(); }
    // Takes a run of spaces and reports false if there was none, which lets parse insist on a
    // separator between tokens.
    bool skipSpace()
    {
        if (m_i >= m_s.size() || m_s[m_i] != ' ')
            return false;
        while (m_i < m_s.size() && m_s[m_i] == ' ')
            ++m_i;
        return true;
    }
    // Undoes appendQuoted up to the first quote that is not escaped. A line that ends before that
    // quote, an unknown escape or a \x without two hex digits makes the token invalid.
    std::optional<std::string> quoted()
    {
        if (m_i >= m_s.size() || m_s[m_i] != '"')
            return std::nullopt;
        ++m_i;
        std::string r;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i++];
            if (c == '"')
                return r;
            if (c != '\\') {
                r += c;
                continue;
            }
            if (m_i >= m_s.size())
                return std::nullopt;
            const char e = m_s[m_i++];
            if (e == '"' || e == '\\') {
                r += e;
            } else if (e == 'x' && m_i + 2 <= m_s.size() && text::hexDigitValue(m_s[m_i]) >= 0 && text::hexDigitValue(m_s[m_i + 1]) >= 0) {
                r += char(text::hexDigitValue(m_s[m_i]) * 16 + text::hexDigitValue(m_s[m_i + 1]));
                m_i += 2;
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    std::optional<uint32_t> number()
    {
        uint64_t v = 0;
        const std::size_t start = m_i;
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') {
            v = v * 10 + uint64_t(m_s[m_i++] - '0');
            // Testing after each digit keeps v small enough that the next step, at most ten times
            // UINT32_MAX plus 9, cannot overflow 64 bits.
            if (v > UINT32_MAX)
                return std::nullopt;
        }
        if (m_i == start)
            return std::nullopt;
        return uint32_t(v);
    }
    // Takes pairs of digits as long as they are valid. An odd last digit or another character is
    // left unread, and the atEnd() test in parse then rejects the line. A bare "hex:" is a value
    // without bytes.
    std::optional<std::vector<uint8_t>> hex()
    {
        if (m_s.substr(m_i, 4) != "hex:")
            return std::nullopt;
        m_i += 4;
        std::vector<uint8_t> r;
        while (m_i + 1 < m_s.size() && text::hexDigitValue(m_s[m_i]) >= 0 && text::hexDigitValue(m_s[m_i + 1]) >= 0) {
            r.push_back(uint8_t(text::hexDigitValue(m_s[m_i]) * 16 + text::hexDigitValue(m_s[m_i + 1])));
            m_i += 2;
        }
        return r;
    }
    // A line that begins with a space gives an empty word, which parse turns down as an unknown
    // line.
    std::string_view word()
    {
        const std::size_t start = m_i;
        while (m_i < m_s.size() && m_s[m_i] != ' ')
            ++m_i;
        return m_s.substr(start, m_i - start);
    }

private:
    std::string_view m_s;
    std::size_t m_i = 0;
};

// serialize, parse and normalised all rely on this split; if they disagreed, a value written as
// text would be read as hex or the reverse.
bool isStringType(uint32_t type)
{
    return type == uint32_t(Type::Sz) || type == uint32_t(Type::ExpandSz);
}

std::string serialize(const Node& root, std::string_view generation)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out += kMagic;
    out += generation;
    out += '\n';
    // Depth first with the path of each key; every key is written, so empty keys persist.
    struct Frame {
        const Node* node;
        std::string path;
    };
    // The stack takes the place of recursion. A frame carries the full path because a Node knows
    // only its own name and has no link to its parent.
    std::vector<Frame> stack{{&root, {}}};
    while (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        // The root has no key line. Its values follow the header directly, and parse gives value
        // lines that come before any key line to the root.
        if (f.node != &root) {
            out += "key ";
            appendQuoted(out, f.path);
            out += '\n';
        }
        for (const auto& v : f.node->values) {
            out += "value ";
            appendQuoted(out, v.name);
            out += ' ';
            out += std::to_string(uint32_t(v.value.type));
            out += ' ';
            if (isStringType(uint32_t(v.value.type))) {
                appendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.value.data.data()), v.value.data.size()));
            } else {
                out += "hex:";
                for (uint8_t b : v.value.data) {
                    out += kHex[b >> 4];
                    out += kHex[b & 15];
                }
            }
            out += '\n';
        }
        // Pushed in reverse, so that the children come off the stack in map order.
        for (auto it = f.node->children.rbegin(); it != f.node->children.rend(); ++it)
            stack.push_back({it->second.get(), f.path.empty() ? it->second->name : f.path + '\\' + it->second->name});
    }
    return out;
}

// Builds the tree from the whole text or fails at the first bad line, naming its number. current
// is the key of the last key line, and the value lines after it belong to that key.
Expected<std::unique_ptr<Node>> parse(std::string_view text)
{
    auto root = std::make_unique<Node>();
    Node* current = nullptr;
    std::size_t lineNo = 0;
    auto bad = [&lineNo](const char* what) { return fail(kBadStore, std::string(what) + " at line " + std::to_string(lineNo)); };

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a line break is accepted; pos then lies beyond the end and the loop
        // stops.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (lineNo == 1) {
            // Only the magic is checked here; the generation behind it matters to load() alone.
            if (line.substr(0, kMagic.size()) != kMagic)
                return bad("not a registry hive");
            continue;
        }
        if (line.empty())
            continue;
        LineReader r(line);
        const std::string_view keyword = r.word();
        if (!r.skipSpace())
            return bad("malformed line");
        if (keyword == "key") {
            auto path = r.quoted();
            if (!path || !r.atEnd())
                return bad("malformed key");
            auto parts = splitPath(*path);
            if (!parts || parts->empty())
                return bad("malformed key path");
            Node* n = root.get();
            for (const auto& p : *parts) {
                // Parents without a line of their own are made on the way. A key named again, in
                // whatever case, is found by its folded name and keeps its first spelling.
                auto& slot = n->children[fold(p)];
                if (!slot) {
                    slot = std::make_unique<Node>();
                    slot->name = p;
                }
                n = slot.get();
            }
            current = n;
        } else if (keyword == "value") {
            auto name = r.quoted();
            if (!name || !r.skipSpace())
                return bad("malformed value name");
            auto type = r.number();
            if (!type || !r.skipSpace())
                return bad("malformed value type");
            NamedValue v;
            v.name = std::move(*name);
            // Any number is accepted: types other than the two string types travel as plain bytes,
            // so they survive a rewrite unchanged.
            v.value.type = Type(*type);
            if (isStringType(*type)) {
                auto s = r.quoted();
                if (!s)
                    return bad("malformed text");
                v.value.data.assign(s->begin(), s->end());
            } else {
                auto bytes = r.hex();
                if (!bytes)
                    return bad("malformed bytes");
                v.value.data = std::move(*bytes);
            }
            if (!r.atEnd())
                return bad("trailing characters");
            Node* target = current ? current : root.get();
            // Names are compared without case, as in lookups. A second entry could not be reached,
            // because value() stops at the first match.
            if (target->value(v.name))
                return bad("value listed twice");
            target->values.push_back(std::move(v));
        } else {
            return bad("unknown line");
        }
    }
    return root;
}

// ---------------------------------------------------------------------------------------------
// Hive files

fs::path userFolder()
{
    return paths::configDir() / "registry";
}

// Only an absolute path is taken from the environment. A relative or empty one is passed over,
// since its meaning would change with the working directory.
fs::path machineFolder()
{
    const char* env = std::getenv("KELVARA_MACHINE_REGISTRY");
    if (env && env[0] == '/')
        return fs::path(env);
    return paths::configDir() / "machine";
}

Status ensureFolder(const fs::path& folder)
{
    std::error_code ec;
    // A folder that already exists leaves ec clear, so repeated calls succeed.
    fs::create_directories(folder, ec);
    if (ec)
        return fail(ec.value(), "cannot create " + folder.string() + ": " + ec.message());
    return {};
}

mode_t fileMode(Hive hive)
{
    // The user's hive holds host choices and the like: private to the user.
    return hive == Hive::CurrentUser ? 0600 : 0644;
}

Status sysFail(int err, const std::string& what)
{
    return fail(err, what + ": " + std::strerror(err));
}

// Closes the descriptor when it goes out of scope, on early returns too; for the lock file in
// mutate() this also releases the lock. Copying is forbidden because two owners would close the
// same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// write() may accept only part of the data, so the loop goes on with the rest, and a call
// interrupted by a signal is repeated.
Status writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno, std::strerror(errno));
        }
        data.remove_prefix(std::size_t(n));
    }
    return {};
}

std::string newGeneration()
{
    uint64_t bits = 0;
    // getrandom rather than a seeded engine: a forked child must not repeat its parent's values.
    while (::getrandom(&bits, sizeof bits, 0) != sizeof bits) {
        if (errno != EINTR)
            break;
    }
    // Zero means that getrandom gave nothing. Process id, time and a stack address then make up a
    // value that still differs between processes and moments.
    if (bits == 0)
        bits = uint64_t(::getpid()) << 32 ^ uint64_t(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&bits);
    char buf[kGenerationDigits + 1];
    // Padding with zeros keeps the width fixed, so the generation can be found by position alone.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
    return buf;
}

// For a missing or empty file the generation is "-". It can never equal the 16 characters taken
// from a file header, so the tree is parsed as soon as such a file appears.
struct HiveCache {
    std::string generation; // empty: nothing cached
    std::unique_ptr<Node> root;
};

// Holds the cached trees. Its methods do not take the mutex themselves: the caller locks it and
// keeps it while using the returned tree, because a later load() may replace that tree and leave
// old Node pointers dangling.
class Store {
public:
    // Serialises this process's users; other processes are kept out by the flock of mutate().
    std::mutex mutex;

    // The current tree of the hive, parsed again only when another writer changed the file.
    Expected<Node*> load(Hive hive)
    {
        const fs::path file = hiveFile(hive);
        // Keyed by path and not by hive, because the environment can point a hive at another file
        // while the process runs.
        HiveCache& h = m_hives[file.string()];
        Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno != ENOENT)
                return fail(errno, "cannot open " + file.string() + ": " + std::strerror(errno));
            // A hive without a file is an empty hive, not an error, so lookups end in "no such
            // key" and a first write can start from here.
            h.generation = "-";
            h.root = std::make_unique<Node>();
            return h.root.get();
        }
        // The magic and the generation take 24 bytes, so an unchanged file costs one open and one
        // short read.
        char head[64];
        ssize_t n;
        do
            n = ::pread(fd.get(), head, sizeof head, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return fail(errno, "cannot read " + file.string() + ": " + std::strerror(errno));
        const std::string_view headView(head, std::size_t(n));
        // A header that is too short or has another magic is not reported here: the code goes on
        // to read the whole file, and parse names the error.
        if (headView.size() >= kMagic.size() + kGenerationDigits && headView.substr(0, kMagic.size()) == kMagic) {
            const std::string_view gen = headView.substr(kMagic.size(), kGenerationDigits);
            if (h.root && gen == h.generation)
                return h.root.get();
        }
        std::string text;
        struct stat st{};
        // The size is only a hint for reserving memory; the loop below reads until the end of the
        // file whatever it says.
        if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
            text.reserve(std::size_t(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t r = ::read(fd.get(), buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return fail(errno, "cannot read " + file.string() + ": " + std::strerror(errno));
            if (r == 0)
                break;
            text.append(buf, std::size_t(r));
        }
        // pread left the file offset at 0, so text is the whole file.
        if (text.empty()) {
            h.generation = "-";
            h.root = std::make_unique<Node>();
            return h.root.get();
        }
        auto parsed = parse(text);
        if (!parsed) {
            // The old tree is dropped as well, so later calls report the damage again and do not
            // answer from content that is no longer on disk.
            h.generation.clear();
            h.root.reset();
            return fail(kBadStore, file.string() + ": " + parsed.error().message);
        }
        // parse has confirmed that the text starts with the magic, so this position lies within
        // it.
        h.generation = text.substr(kMagic.size(), kGenerationDigits);
        h.root = std::move(*parsed);
        return h.root.get();
    }

    // Runs change on the current tree under the hive's file lock and writes the result; change
    // returns false to leave the file untouched (nothing to do, or an error it reports itself).
    template <class Change>
    Status mutate(Hive hive, Change&& change)
    {
        const fs::path file = hiveFile(hive);
        if (auto s = ensureFolder(file.parent_path()); !s)
            return s;
        // The lock sits on a separate file that stays in place. A lock on the hive file itself
        // would remain with the old inode after the rename, and another process could lock the new
        // file at the same time.
        const std::string lockName = file.string() + ".lock";
        Fd lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileMode(hive)));
        if (lock.get() < 0)
            return sysFail(errno, "cannot open " + lockName);
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return sysFail(errno, "cannot lock " + lockName);
        }
        // Loading comes after locking, so the change is applied to the latest content. In the
        // other order, a write made by another process in between would be overwritten.
        auto root = load(hive);
        if (!root)
            return fail(root.error().code, root.error().message);
        Status result;
        // When change returns false it must have left the tree as it was, because the tree stays
        // cached under the old generation. An untouched result means success, so "nothing to do"
        // is reported as such.
        if (!change(**root, result))
            return result;

        HiveCache& h = m_hives[file.string()];
        const std::string generation = newGeneration();
        const std::string text = serialize(**root, generation);
        // From here on the cached tree is ahead of the file; forget it unless the write succeeds.
        h.generation.clear();
        // The temporary file is in the same folder because rename cannot cross file systems.
        // Readers without the lock then see either the whole old file or the whole new one.
        std::string tmpName = file.string() + ".XXXXXX";
        Fd tmp(::mkostemp(tmpName.data(), O_CLOEXEC));
        if (tmp.get() < 0)
            return sysFail(errno, "cannot create a temporary file beside " + file.string());
        auto cleanup = [&tmpName] { ::unlink(tmpName.c_str()); };
        // mkostemp creates the file with mode 0600, so fchmod is what makes the machine hives
        // readable for others. The fsync comes before the rename, so that the final name does not
        // point at data that never reached the disk.
        if (::fchmod(tmp.get(), fileMode(hive)) != 0 || !writeAll(tmp.get(), text) || ::fsync(tmp.get()) != 0) {
            const int err = errno ? errno : EIO;
            cleanup();
            return sysFail(err, "cannot write " + file.string());
        }
        if (::rename(tmpName.c_str(), file.c_str()) != 0) {
            // errno is saved first, because the unlink in cleanup may change it.
            const int err = errno;
            cleanup();
            return sysFail(err, "cannot replace " + file.string());
        }
        // Syncing the folder makes the rename itself durable. A failure here is ignored, as the
        // new file is already in place.
        Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0)
            ::fsync(dir.get());
        // Tree and file agree again from here on, so the next load() can answer from the cache.
        h.generation = generation;
        return result;
    }

private:
    std::map<std::string, HiveCache> m_hives;
};

Store& store()
{
    static Store s;
    return s;
}

Status notFound(std::string_view what)
{
    return fail(kNotFound, std::string(what));
}

// Strings are kept without a terminator; a writer's buffer ends at its first zero.
std::vector<uint8_t> normalised(Type type, std::span<const uint8_t> data)
{
    if (!isStringType(uint32_t(type)))
        return {data.begin(), data.end()};
    // The bytes a, b, 0, c are kept as a, b. Without a zero the whole buffer is the text, so
    // callers may pass strings with or without a terminator.
    auto end = std::find(data.begin(), data.end(), uint8_t(0));
    return {data.begin(), end};
}

// Runs read on the key at path in the hive's current tree, under this process's lock.
template <class T, class Read>
Expected<T> readKey(Hive hive, std::string_view path, Read&& read)
{
    auto parts = splitPath(path);
    if (!parts)
        return fail(parts.error().code, parts.error().message);
    Store& s = store();
    std::lock_guard guard(s.mutex);
    auto root = s.load(hive);
    if (!root)
        return fail(root.error().code, root.error().message);
    Node* n = walk(*root, *parts);
    if (!n)
        return fail(kNotFound, "no such key");
    // read runs while the lock is held and should return copies; a pointer into the tree could
    // dangle once the lock is released.
    return read(*n);
}

// The key at parts below root, made with any missing keys on the way; created tells whether any were.
Node* makePath(Node& root, const std::vector<std::string>& parts, bool& created)
{
    Node* n = &root;
    for (const auto& p : parts) {
        // The lookup itself inserts an empty slot for a missing key. It is filled at once, since
        // other code follows children without testing them for null.
        auto& slot = n->children[fold(p)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = p;
            created = true;
        }
        n = slot.get();
    }
    return n;
}

} // namespace

// Worked out at each call, so a changed environment takes effect at once. LocalMachine and
// ClassesRoot share a folder but not a file, so their writers do not block each other through the
// file lock. A value outside the three hives gives an empty path.
fs::path hiveFile(Hive hive)
{
    switch (hive) {
    case Hive::CurrentUser:
        return userFolder() / "user.reg";
    case Hive::LocalMachine:
        return machineFolder() / "machine.reg";
    case Hive::ClassesRoot:
        return machineFolder() / "classes.reg";
    }
    return {};
}

// Returns true if at least one key was made and false if the whole path was there already. In the
// second case the change reports false too, so the file and its generation stay as they are.
Expected<bool> createKey(Hive hive, std::string_view path)
{
    auto parts = splitPath(path);
    if (!parts)
        return fail(parts.error().code, parts.error().message);
    Store& s = store();
    std::lock_guard guard(s.mutex);
    bool created = false;
    auto st = s.mutate(hive, [&](Node& root, Status&) {
        makePath(root, *parts, created);
        return created;
    });
    if (!st)
        return fail(st.error().code, st.error().message);
    return created;
}

// A bad path or a hive that cannot be read also counts as "does not exist"; callers who need the
// reason have to use a function that returns an error.
bool keyExists(Hive hive, std::string_view path)
{
    return readKey<bool>(hive, path, [](const Node&) { return true; }).value_or(false);
}

// Takes away one key together with its values. Keys with subkeys are refused, so a whole branch
// has to be deleted from its leaves upwards.
Status deleteKey(Hive hive, std::string_view path)
{
    auto parts = splitPath(path);
    if (!parts)
        return fail(parts.error().code, parts.error().message);
    if (parts->empty())
        return fail(EACCES, "the root of a hive cannot be deleted");
    Store& s = store();
    std::lock_guard guard(s.mutex);
    return s.mutate(hive, [&](Node& root, Status& result) {
        // The path without its last name leads to the parent, whose map owns the node; erasing it
        // there frees the key.
        const std::vector<std::string> parentPath(parts->begin(), parts->end() - 1);
        Node* parent = walk(&root, parentPath);
        Node* n = parent ? parent->child(parts->back()) : nullptr;
        if (!n) {
            result = notFound("no such key");
            return false;
        }
        if (!n->children.empty()) {
            result = fail(kHasSubkeys, "the key has subkeys");
            return false;
        }
        parent->children.erase(fold(parts->back()));
        return true;
    });
}

// Gives the direct children only, in the spelling they were created with but sorted by their
// upper-case form.
Expected<std::vector<std::string>> subKeys(Hive hive, std::string_view path)
{
    return readKey<std::vector<std::string>>(hive, path, [](const Node& n) {
        std::vector<std::string> names;
        for (const auto& [folded, child] : n.children)
            names.push_back(child->name);
        return names;
    });
}

// Returns a copy of the value. A missing key and a missing value share the code kNotFound and
// differ only in their message.
Expected<Value> readValue(Hive hive, std::string_view path, std::string_view name)
{
    return readKey<Value>(hive, path, [&](Node& n) -> Expected<Value> {
        const NamedValue* v = n.value(name);
        if (!v)
            return fail(kNotFound, "no such value");
        return v->value;
    });
}

// Makes missing keys on the way and replaces type and data together. The hive file is rewritten
// even when the new value equals the old one.
Status writeValue(Hive hive, std::string_view path, std::string_view name, Type type, std::span<const uint8_t> data)
{
    auto parts = splitPath(path);
    if (!parts)
        return fail(parts.error().code, parts.error().message);
    Value value{type, normalised(type, data)};
    Store& s = store();
    std::lock_guard guard(s.mutex);
    return s.mutate(hive, [&](Node& root, Status&) {
        bool created = false;
        Node* n = makePath(root, *parts, created);
        if (NamedValue* v = n->value(name)) {
            v->value = std::move(value); // the name keeps the spelling it was created with
        } else {
            n->values.push_back({std::string(name), std::move(value)});
        }
        return true;
    });
}

// The key stays, even when its last value goes. A missing key or value is an error here and leaves
// the file untouched.
Status deleteValue(Hive hive, std::string_view path, std::string_view name)
{
    auto parts = splitPath(path);
    if (!parts)
        return fail(parts.error().code, parts.error().message);
    Store& s = store();
    std::lock_guard guard(s.mutex);
    return s.mutate(hive, [&](Node& root, Status& result) {
        Node* n = walk(&root, *parts);
        if (!n) {
            result = notFound("no such key");
            return false;
        }
        auto it = std::find_if(n->values.begin(), n->values.end(), [&](const NamedValue& v) { return sameName(v.name, name); });
        if (it == n->values.end()) {
            result = notFound("no such value");
            return false;
        }
        n->values.erase(it);
        return true;
    });
}

// Copies the whole list in creation order; replacing a value does not move it.
Expected<std::vector<NamedValue>> values(Hive hive, std::string_view path)
{
    return readKey<std::vector<NamedValue>>(hive, path, [](const Node& n) { return n.values; });
}

// Accepts both string types and returns the text as stored, so variable names in an ExpandSz value
// are not expanded here.
Expected<std::string> readString(Hive hive, std::string_view path, std::string_view name)
{
    auto v = readValue(hive, path, name);
    if (!v)
        return fail(v.error().code, v.error().message);
    if (v->type != Type::Sz && v->type != Type::ExpandSz)
        return fail(kWrongType, "not a string value");
    return std::string(v->data.begin(), v->data.end());
}

Expected<uint32_t> readDword(Hive hive, std::string_view path, std::string_view name)
{
    auto v = readValue(hive, path, name);
    if (!v)
        return fail(v.error().code, v.error().message);
    if (v->type != Type::Dword || v->data.size() != 4)
        return fail(kWrongType, "not a 4-byte DWORD value");
    // The lowest byte comes first: the bytes 01 02 00 00 give 1 + 2 * 256 = 513. Shifting makes
    // this the same on any host byte order.
    return uint32_t(v->data[0]) | uint32_t(v->data[1]) << 8 | uint32_t(v->data[2]) << 16 | uint32_t(v->data[3]) << 24;
}

// Text after a NUL character is dropped, because writeValue passes it through normalised().
Status writeString(Hive hive, std::string_view path, std::string_view name, std::string_view text, Type type)
{
    if (type != Type::Sz && type != Type::ExpandSz)
        return fail(kBadName, "not a string type");
    return writeValue(hive, path, name, type, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

Status writeDword(Hive hive, std::string_view path, std::string_view name, uint32_t value)
{
    // The mirror image of readDword: 258 is stored as 02 01 00 00 and appears in the hive file as
    // hex:02010000.
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return writeValue(hive, path, name, Type::Dword, bytes);
}

} // namespace kv::registry
