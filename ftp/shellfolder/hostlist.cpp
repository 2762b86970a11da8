/*
 * Reads and rewrites the host list file: a read parses a line into an FtpHostEntry, a write
 * rebuilds one line and puts the whole file back. An operation on the list takes HostListLock,
 * then calls readLines; the writers change the lines in memory, run movePasswordsToStore, call
 * writeLines and only then drop stored passwords that belong to no line any more. Passwords are
 * clear text in the record, but scrambled or moved to the secret store on the way to disk. Nothing
 * is cached between calls.
 */
#include "ftp/shellfolder/hostlist.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/secrets/secrets.h"
#include "platform/text/text.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace kvraftp {

namespace {

// The bytes a password holds, in order, and the bytes they may become: 223 each. 0x7F and the
// tab take the places of the blank and the comma, which may not appear in the stored field.
struct ScrambleTables {
    std::array<unsigned char, 256> forward{};
    std::array<unsigned char, 256> backward{};
};

// Runs at compile time. The blank, first in from at i = 0, goes to place 41 of to, which is 0x4A,
// so it is stored as "J". Changing either list, the multiplier or the offset would make passwords
// already in files unreadable.
constexpr ScrambleTables makeTables()
{
    std::array<unsigned char, 223> from{}, to{};
    int n = 0, m = 0;
    for (int b = 0x20; b <= 0xFF; ++b)
        if (b != 0x7F)
            from[static_cast<std::size_t>(n++)] = static_cast<unsigned char>(b);
    to[static_cast<std::size_t>(m++)] = 0x09;
    for (int b = 0x21; b <= 0xFF; ++b)
        if (b != 0x2C)
            to[static_cast<std::size_t>(m++)] = static_cast<unsigned char>(b);
    ScrambleTables t{};
    for (int b = 0; b < 256; ++b)
        t.forward[static_cast<std::size_t>(b)] = t.backward[static_cast<std::size_t>(b)] =
            static_cast<unsigned char>(b);
    // 223 is prime, so i -> (97 i + 41) mod 223 visits every place once.
    for (int i = 0; i < 223; ++i) {
        unsigned char a = from[static_cast<std::size_t>(i)];
        unsigned char s = to[static_cast<std::size_t>((97 * i + 41) % 223)];
        t.forward[a] = s;
    }
    // The bytes no password holds (controls) take the remaining places, so the map stays one to one.
    std::array<bool, 256> used{};
    for (int i = 0; i < 223; ++i)
        used[to[static_cast<std::size_t>(i)]] = true;
    // 33 bytes are left over for 33 unused places, so the search below ends inside the table. The
    // last two pairs are 0x1F to the blank and 0x7F to the comma, which is why buildHostLine
    // refuses such bytes in a password.
    int free = 0;
    for (int b = 0; b < 256; ++b) {
        if (b >= 0x20 && b != 0x7F)
            continue;
        while (used[static_cast<std::size_t>(free)])
            ++free;
        t.forward[static_cast<std::size_t>(b)] = static_cast<unsigned char>(free);
        used[static_cast<std::size_t>(free)] = true;
    }
    for (int b = 0; b < 256; ++b)
        t.backward[t.forward[static_cast<std::size_t>(b)]] = static_cast<unsigned char>(b);
    return t;
}

constexpr ScrambleTables kTables = makeTables();

// Zeroes the whole buffer, so the text ends in a NUL with no old bytes behind it. size must be at
// least 1, or size - 1 wraps round. With size 4, "abc" fits whole and "abcd" is cut to three
// bytes.
void copyField(char* out, std::size_t size, std::string_view value)
{
    // A value that fits is kept whole: only a longer one is cut, and then not inside a double-byte
    // character. (Cutting by CP932 rules every time dropped the last byte of texts such as the
    // UTF-8 "社内サーバ", whose final byte reads as a CP932 lead byte.)
    std::size_t n = value.size() < size ? value.size() : kv::text::cp932PrefixLength(value, size - 1);
    std::memset(out, 0, size);
    if (n)
        std::memcpy(out, value.data(), n);
}

std::string_view fieldText(const char* field, std::size_t size)
{
    return std::string_view(field, strnlen(field, size));
}

bool holdsSeparator(std::string_view s)
{
    return s.find_first_of(std::string_view(",\r\n\0", 4)) != std::string_view::npos;
}

std::filesystem::path listPath()
{
    return kv::paths::configDir() / "TavrinHost.csv";
}

// flock on the sibling lock file for the lifetime of the object.
class HostListLock {
public:
    // Waits until the lock is granted. It sits on a sibling file because the list is replaced by a
    // rename, and a lock on the old file would not hold back a program opening the new one. A
    // second lock taken while the exclusive one is held would wait forever, so the writers call
    // readLines, not ReadHostEntry.
    explicit HostListLock(bool exclusive)
    {
        auto p = listPath();
        p += ".lock";
        m_fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HostListLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Writers must test this before they touch the list. The read operations go on without the
    // lock, since an atomic replace still shows them a whole file.
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Missing lets WriteHostEntry and RenameHostEntry start a new list. Failed makes them stop,
// because writing then would replace an unread list by a single host.
enum class ReadResult { Ok, Missing, Failed };

ReadResult readLines(std::vector<std::string>& lines)
{
    std::ifstream in(listPath(), std::ios::binary);
    if (!in)
        return std::filesystem::exists(listPath()) ? ReadResult::Failed : ReadResult::Missing;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return ReadResult::Failed;
    lines = splitHostLines(ss.str());
    return ReadResult::Ok;
}

// Puts CR LF after each line, whatever end it was read with. The caller must hold the exclusive
// lock from before readLines, or another program's change in between would be lost.
bool writeLines(const std::vector<std::string>& lines)
{
    std::string body;
    for (const auto& l : lines)
        body += l + "\r\n";
    auto target = listPath();
    if (!kv::fileops::writeFileAtomic(target, body, std::filesystem::perms(0600)))
        return false;
    std::error_code ec;
    std::filesystem::permissions(target, std::filesystem::perms(0600), ec);
    return true;
}

std::string_view nameOf(std::string_view line)
{
    return line.substr(0, std::min(line.find(','), line.size()));
}

} // namespace

std::string scramblePassword(std::string_view clear)
{
    std::string out(clear.size(), '\0');
    for (std::size_t i = 0; i < clear.size(); ++i)
        out[i] = static_cast<char>(kTables.forward[static_cast<unsigned char>(clear[i])]);
    return out;
}

std::string unscramblePassword(std::string_view scrambled)
{
    std::string out(scrambled.size(), '\0');
    for (std::size_t i = 0; i < scrambled.size(); ++i)
        out[i] = static_cast<char>(kTables.backward[static_cast<unsigned char>(scrambled[i])]);
    return out;
}

// An LF at the end of the body adds no empty line, but an empty line in the middle is kept:
// "a\r\n\r\nb" gives "a", "" and "b". At most one CR is dropped from a line's end.
std::vector<std::string> splitHostLines(std::string_view body)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? body.size() : nl;
        std::string_view l = body.substr(pos, end - pos);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        lines.emplace_back(l);
        pos = nl == std::string_view::npos ? body.size() : nl + 1;
    }
    return lines;
}

std::string hostListText(std::string_view stored)
{
    if (kv::text::isValidUtf8(stored))
        return std::string(stored);
    auto u = kv::text::fromCp932(stored);
    return u ? *u : std::string(stored);
}

std::string hostListStored(std::string_view utf8, bool* exact)
{
    auto c = kv::text::toCp932(utf8);
    if (exact)
        *exact = bool(c);
    return c ? *c : std::string(utf8);
}

// Once there is a comma, all eleven fields are written, and those the line lacks come out empty.
// dialogFlag keeps its old value, and without a comma so does the whole record.
bool parseHostLine(std::string_view line, std::string& name, FtpHostEntry& entry)
{
    auto comma = line.find(',');
    name.assign(line.substr(0, std::min(comma, line.size())));
    if (comma == std::string_view::npos)
        return false;
    struct Field {
        char* out;
        std::size_t size;
    };
    const Field fields[] = {
        {entry.address, sizeof entry.address}, {entry.initialFolder, sizeof entry.initialFolder},
        {entry.user, sizeof entry.user},       {entry.password, sizeof entry.password},
        {entry.port, sizeof entry.port},       {entry.firstFlag, sizeof entry.firstFlag},
        {entry.downloadFolder, sizeof entry.downloadFolder}, {entry.webHost, sizeof entry.webHost},
        {entry.secondFlag, sizeof entry.secondFlag}, {entry.anonymous, sizeof entry.anonymous},
        {entry.timeDifference, sizeof entry.timeDifference},
    };
    std::string_view rest = line.substr(comma + 1);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        std::string_view value;
        if (i + 1 == std::size(fields)) {
            value = rest; // field 12 runs to the line end
        } else {
            auto c = rest.find(',');
            value = rest.substr(0, std::min(c, rest.size()));
            rest = c == std::string_view::npos ? std::string_view() : rest.substr(c + 1);
        }
        // The address picks out the password, which skips the trimming of blanks below. The store
        // mark must not be unscrambled, as that would give a false password.
        if (fields[i].out == entry.password) {
            copyField(fields[i].out, fields[i].size, value == kPasswordInStore ? std::string() : unscramblePassword(value));
        } else {
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            copyField(fields[i].out, fields[i].size, value);
        }
    }
    return true;
}

bool buildHostLine(std::string_view name, const FtpHostEntry& e, std::string& line)
{
    const std::string_view values[] = {
        fieldText(e.address, sizeof e.address), fieldText(e.initialFolder, sizeof e.initialFolder),
        fieldText(e.user, sizeof e.user),       fieldText(e.password, sizeof e.password),
        fieldText(e.port, sizeof e.port),       fieldText(e.firstFlag, sizeof e.firstFlag),
        fieldText(e.downloadFolder, sizeof e.downloadFolder), fieldText(e.webHost, sizeof e.webHost),
        fieldText(e.secondFlag, sizeof e.secondFlag), fieldText(e.anonymous, sizeof e.anonymous),
        fieldText(e.timeDifference, sizeof e.timeDifference),
    };
    if (holdsSeparator(name))
        return false;
    line.assign(name);
    for (auto v : values) {
        line += ',';
        if (v.data() == e.password) {
            // A password may hold commas and blanks: only its scrambled form is stored.
            for (char c : v)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    return false;
            line += scramblePassword(v);
        } else {
            if (holdsSeparator(v))
                return false;
            line += v;
        }
    }
    return true;
}

// Walks past index commas: for "a,b,c", 1 gives "b" and 3 gives nothing. The result is a view into
// line, from which movePasswordsToStore works out an offset, so it must not be used after the line
// changes.
std::string_view hostLineField(std::string_view line, std::size_t index)
{
    for (std::size_t i = 0; i < index; ++i) {
        const auto c = line.find(',');
        if (c == std::string_view::npos)
            return {};
        line.remove_prefix(c + 1);
    }
    return line.substr(0, std::min(line.find(','), line.size()));
}

namespace {

// Both parts become UTF-8 first, so a host gets the same key whether its line holds CP932 or UTF-8
// bytes.
kv::secrets::Key storeKey(std::string_view name, std::string_view user)
{
    return {kHostListService, hostListText(name), hostListText(user)};
}

} // namespace

std::string passwordOfField(std::string_view name, std::string_view user, std::string_view field)
{
    if (field != kPasswordInStore)
        return unscramblePassword(field);
    std::string secret;
    if (kv::secrets::lookup(storeKey(name, user), secret) != kv::secrets::Status::Done)
        return {};
    return hostListStored(secret);
}

// The writers call this between changing the lines and writeLines, so a password just entered is
// moved before it reaches the file. A line is altered only after the store reports Done; otherwise
// its scrambled field stays usable.
void movePasswordsToStore(std::vector<std::string>& lines)
{
    if (!kv::secrets::busReachable())
        return;
    for (auto& line : lines) {
        const std::string_view field = hostLineField(line, 4);
        if (field.empty() || field == kPasswordInStore || line.size() > kMaxHostLine)
            continue;
        const std::string name(hostLineField(line, 0)), user(hostLineField(line, 3));
        const std::string clear = hostListText(unscramblePassword(field));
        // One item per host: a password stored under an earlier user name goes.
        kv::secrets::clear({kHostListService, hostListText(name), {}});
        if (kv::secrets::store(storeKey(name, user), clear, hostListText(name) + " (FTP)") != kv::secrets::Status::Done)
            continue;
        const auto at = static_cast<std::size_t>(field.data() - line.data());
        line.replace(at, field.size(), kPasswordInStore);
    }
}

// The empty user in the key covers every user of the host. An empty name is turned away, as the
// key would then name no host at all.
void forgetStoredPassword(std::string_view name)
{
    if (!name.empty())
        kv::secrets::clear({kHostListService, hostListText(name), {}});
}

} // namespace kvraftp

using namespace kvraftp;

int GetInstallFolder(char* path)
{
    copyField(path, 260, kv::paths::configDir().string());
    return 1;
}

int GetHostListPath(char* path)
{
    copyField(path, 260, listPath().string());
    return 1;
}

int CountHosts()
{
    HostListLock lock(false);
    std::vector<std::string> lines;
    return readLines(lines) == ReadResult::Ok ? static_cast<int>(lines.size()) : 0;
}

int GetHostNameAt(std::uint16_t index, char* name)
{
    HostListLock lock(false);
    std::vector<std::string> lines;
    if (readLines(lines) != ReadResult::Ok)
        return 0;
    if (index < lines.size())
        copyField(name, 260, nameOf(lines[index]));
    return 1;
}

// Returns 1 once the list was read, found or not, and leaves entry untouched when no line with a
// comma has the name. A caller should therefore clear the record first, as GetHostTimeDifference
// does.
int ReadHostEntry(const char* name, FtpHostEntry* entry)
{
    HostListLock lock(false);
    std::vector<std::string> lines;
    if (readLines(lines) != ReadResult::Ok)
        return 0;
    for (const auto& l : lines) {
        if (nameOf(l) == name && l.find(',') != std::string::npos) {
            std::string n;
            parseHostLine(l, n, *entry);
            // parseHostLine left the password empty here. The key uses the line's raw user field,
            // as movePasswordsToStore did, because entry->user may have lost leading blanks or
            // been cut.
            if (hostLineField(l, 4) == kPasswordInStore)
                copyField(entry->password, sizeof entry->password,
                          passwordOfField(n, hostLineField(l, 3), kPasswordInStore));
            break;
        }
    }
    return 1;
}

int WriteHostEntry(const char* name, const FtpHostEntry* entry)
{
    std::string line;
    if (!buildHostLine(name, *entry, line))
        return 0;
    HostListLock lock(true);
    if (!lock.held())
        return 0;
    std::vector<std::string> lines;
    if (readLines(lines) == ReadResult::Failed)
        return 0;
    bool replaced = false;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (nameOf(*it) == name) {
            *it = line;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        lines.push_back(line);
    movePasswordsToStore(lines);
    if (!writeLines(lines))
        return 0;
    // An empty password leaves field 5 empty, which movePasswordsToStore skips, so an older secret
    // of this host is removed here, once the write has succeeded.
    if (!entry->password[0])
        forgetStoredPassword(name);
    return 1;
}

int RenameHostEntry(const char* oldName, const char* name, const FtpHostEntry* entry)
{
    std::string line;
    if (!buildHostLine(name, *entry, line))
        return 0;
    HostListLock lock(true);
    if (!lock.held())
        return 0;
    std::vector<std::string> lines;
    if (readLines(lines) == ReadResult::Failed)
        return 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (nameOf(*it) == oldName) {
            lines.erase(std::next(it).base());
            break;
        }
    }
    // This search comes after the erase. With oldName equal to name, the new line therefore goes
    // to the end of the list, unless another line has that name too.
    bool replaced = false;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (nameOf(*it) == name) {
            *it = line;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        lines.push_back(line);
    movePasswordsToStore(lines);
    if (!writeLines(lines))
        return 0;
    // With an unchanged name, forgetting would delete the password movePasswordsToStore may just
    // have stored.
    if (std::string_view(oldName) != name)
        forgetStoredPassword(oldName);
    if (!entry->password[0])
        forgetStoredPassword(name);
    return 1;
}

int DeleteHostEntry(const char* name)
{
    HostListLock lock(true);
    if (!lock.held())
        return 0;
    std::vector<std::string> lines;
    if (readLines(lines) != ReadResult::Ok)
        return 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (nameOf(*it) == name) {
            lines.erase(std::next(it).base());
            movePasswordsToStore(lines);
            if (!writeLines(lines))
                return 0;
            forgetStoredPassword(name);
            return 1;
        }
    }
    return 0;
}

// The search starts at 1 to step over a leading slash: "/pub/docs" gives "/pub", while "/" or a
// path with no further slash comes back whole.
int GetSiteTopFolder(const char* serverPath, char* topFolder)
{
    std::string_view p(serverPath);
    std::string_view top = p;
    if (p != "/" && p.size() > 1) {
        auto slash = p.find('/', 1);
        top = p.substr(0, std::min(slash, p.size()));
    }
    copyField(topFolder, 260, top);
    return 1;
}

// The field holds an index in which 23 means no difference: "32" gives 9 and "14" gives -9.
// Anything above 46 returns 0, and reading stops at the first byte that is no digit.
int GetHostTimeDifference(const char* name)
{
    FtpHostEntry e{};
    ReadHostEntry(name, &e);
    int index = 0;
    for (const char* c = e.timeDifference; *c >= '0' && *c <= '9' && index < 1000; ++c)
        index = index * 10 + (*c - '0');
    return index <= 46 ? index - 23 : 0;
}

// Returns the bytes used, terminator included: "abc" gives 4. Null or empty text becomes one blank
// and gives 2 when there is room. copyField needs a size of at least 1, hence the first test.
int CopyTextOrBlank(const char* text, char* out, int outSize)
{
    if (outSize <= 0)
        return 0;
    std::string_view t = text && *text ? std::string_view(text) : std::string_view(" ");
    copyField(out, static_cast<std::size_t>(outSize), t);
    return static_cast<int>(strlen(out)) + 1;
}

// out must hold strlen(text) + 1 bytes, as scrambling keeps the length. The result is built before
// out is written, so text and out may be the same buffer.
int ScrambleHostPassword(const char* text, char* out)
{
    std::string s = scramblePassword(text);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 1;
}

int UnscrambleHostPassword(const char* text, char* out)
{
    std::string s = unscramblePassword(text);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 1;
}
