// The freedesktop Trash: the home trash under the data home, and per file system
// $topdir/.Trash/$uid (when an administrator made a sticky .Trash) or $topdir/.Trash-$uid.
// An item is a file in files/ plus an info file in info/ with its original path and the time of
// deletion, so desktop file managers show and restore what the suite deleted, and the other way
// round.

#include "platform/fileops/fileops.h"
#include "platform/text/text.h"
#include "platform/fileops/fileops_p.h"

#include "platform/base/log.h"
#include "platform/paths/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace kv::fileops {

using namespace detail;

namespace {

constexpr const char* kInfoSuffix = ".trashinfo";

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Paths in info files are URI-escaped; everything but the unreserved characters and '/' is %XX.
std::string escapePath(std::string_view path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string unescapePath(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = kv::text::hexDigitValue(text[i + 1]), lo = kv::text::hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string formatLocal(Clock::time_point t)
{
    std::time_t tt = Clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

bool parseLocal(const std::string& text, Clock::time_point& out)
{
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end)
        return false;
    tm.tm_isdst = -1;
    std::time_t tt = std::mktime(&tm);
    if (tt == std::time_t(-1))
        return false;
    out = Clock::from_time_t(tt);
    return true;
}

struct TrashDir {
    fs::path root;   // holds files/ and info/
    fs::path topdir; // empty for the home trash: its paths are absolute
};

// A trash folder must be ours and real; one that another user could prepare is not used.
bool ownPrivateFolder(const fs::path& dir, bool create)
{
    if (create)
        ::mkdir(dir.c_str(), 0700);
    struct stat st{};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool prepare(const TrashDir& t)
{
    return ownPrivateFolder(t.root, true) && ownPrivateFolder(t.root / "files", true) &&
           ownPrivateFolder(t.root / "info", true);
}

// The highest folder above path that is still on path's file system.
fs::path mountTop(const fs::path& path, dev_t dev)
{
    fs::path top = path;
    for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0 || st.st_dev != dev)
            break;
        top = p;
        if (p == p.root_path())
            break;
    }
    return top;
}

std::optional<TrashDir> topdirTrash(const fs::path& topdir, bool create)
{
    const std::string uid = std::to_string(::geteuid());
    // An administrator-provided .Trash must be a real sticky folder, or a user could plant one.
    struct stat st{};
    fs::path shared = topdir / ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        TrashDir t{shared / uid, topdir};
        if (create ? prepare(t) : ownPrivateFolder(t.root, false))
            return t;
    }
    TrashDir t{topdir / (".Trash-" + uid), topdir};
    if (create ? prepare(t) : ownPrivateFolder(t.root, false))
        return t;
    return std::nullopt;
}

// Mount points of the mounted file systems, leaving out the kernel's own.
std::vector<fs::path> mountPoints()
{
    static const std::set<std::string> skip = {
        "proc", "sysfs", "cgroup", "cgroup2", "devpts", "mqueue", "debugfs", "tracefs", "securityfs",
        "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "autofs", "binfmt_misc", "nsfs", "devtmpfs"};
    std::vector<fs::path> result;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, point, type;
        if (!(fields >> device >> point >> type) || skip.count(type))
            continue;
        // The kernel writes blanks and tabs in mount points as octal escapes.
        std::string decoded;
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                int v = 0;
                bool ok = true;
                for (int k = 1; k <= 3; ++k) {
                    char c = point[i + k];
                    ok = ok && c >= '0' && c <= '7';
                    v = v * 8 + (c - '0');
                }
                if (ok) {
                    decoded += char(v);
                    i += 3;
                    continue;
                }
            }
            decoded += point[i];
        }
        result.emplace_back(decoded);
    }
    return result;
}

std::optional<TrashItem> readInfo(const TrashDir& t, const fs::path& infoPath)
{
    std::ifstream in(infoPath);
    if (!in)
        return std::nullopt;
    std::string line, path, date;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inSection = line == "[Trash Info]";
            continue;
        }
        if (!inSection)
            continue;
        if (line.rfind("Path=", 0) == 0)
            path = line.substr(5);
        else if (line.rfind("DeletionDate=", 0) == 0)
            date = line.substr(13);
    }
    if (path.empty())
        return std::nullopt;
    TrashItem item;
    item.infoPath = infoPath;
    std::string name = infoPath.filename().string();
    item.trashedPath = t.root / "files" / name.substr(0, name.size() - std::string(kInfoSuffix).size());
    fs::path original = unescapePath(path);
    item.originalPath = original.is_absolute() || t.topdir.empty() ? original : (t.topdir / original);
    item.originalPath = item.originalPath.lexically_normal();
    if (!parseLocal(date, item.deletedAt))
        item.deletedAt = Clock::time_point{};
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(item.trashedPath, ec)))
        return std::nullopt;
    return item;
}

// The names files/<name> and info/<name>.trashinfo, the info file created exclusively so that
// two deleting processes never pick the same name.
Expected<std::pair<std::string, UniqueFd>> reserveName(const TrashDir& t, const std::string& base)
{
    const std::string ext = paths::extension(base);
    const std::string stem = base.substr(0, base.size() - ext.size());
    for (int n = 1; n < 100000; ++n) {
        std::string name = n == 1 ? base : stem + "." + std::to_string(n) + ext;
        fs::path info = t.root / "info" / (name + kInfoSuffix);
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errnoFail("create", info);
        }
        struct stat st{};
        if (::lstat((t.root / "files" / name).c_str(), &st) == 0) {
            // A leftover without its info file: keep it and look further.
            ::close(fd);
            ::unlink(info.c_str());
            continue;
        }
        return std::pair<std::string, UniqueFd>(name, UniqueFd(fd));
    }
    return errnoFail(EEXIST, "no free name in", t.root);
}

} // namespace

fs::path homeTrashDir()
{
    std::string home = env("KELVARA_HOME");
    if (!home.empty()) {
        std::error_code ec;
        return fs::absolute(home, ec) / "Trash";
    }
    std::string data = env("XDG_DATA_HOME");
    if (!data.empty() && data.front() == '/')
        return fs::path(data) / "Trash";
    std::string h = env("HOME");
    return fs::path(h.empty() ? "/" : h) / ".local/share/Trash";
}

Expected<TrashItem> moveToTrash(const fs::path& path, const fs::path& recordAs)
{
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec).lexically_normal();
    if (!abs.has_filename())
        abs = abs.parent_path();
    // Resolve the folder but not the item itself: trashing a link trashes the link.
    fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
    if (!ec)
        abs = parent / abs.filename();
    struct stat st{};
    if (::lstat(abs.c_str(), &st) != 0)
        return errnoFail("trash", abs);
    if (abs == abs.root_path())
        return errnoFail(EINVAL, "trash", abs);

    TrashDir home{homeTrashDir(), {}};
    fs::create_directories(home.root.parent_path(), ec);
    if (!prepare(home))
        return errnoFail(EACCES, "use trash folder", home.root);
    if (paths::samePath(abs, home.root) || abs.string().rfind(home.root.string() + "/", 0) == 0)
        return errnoFail(EINVAL, "trash the trash itself:", abs);

    struct stat homeSt{};
    ::stat(home.root.c_str(), &homeSt);
    TrashDir target = home;
    if (homeSt.st_dev != st.st_dev) {
        fs::path top = mountTop(abs, st.st_dev);
        if (auto t = topdirTrash(top, true))
            target = *t;
        // Otherwise the home trash takes it, moved across file systems.
    }

    auto reserved = reserveName(target, abs.filename().string());
    if (!reserved)
        return Unexpected<Error>{reserved.error()};
    const std::string& name = reserved->first;
    UniqueFd& infoFd = reserved->second;
    const fs::path infoPath = target.root / "info" / (name + kInfoSuffix);
    const fs::path trashed = target.root / "files" / name;
    fs::path origin = abs;
    if (!recordAs.empty()) {
        origin = fs::absolute(recordAs, ec).lexically_normal();
        if (!target.topdir.empty() && origin.lexically_relative(target.topdir).string().starts_with(".."))
            origin = abs;   // a trash of a mount records paths below its top only
    }
    const fs::path stored = target.topdir.empty() ? origin : origin.lexically_relative(target.topdir);
    const Clock::time_point now = Clock::now();
    const std::string info =
        "[Trash Info]\nPath=" + escapePath(stored.string()) + "\nDeletionDate=" + formatLocal(now) + "\n";

    auto dropInfo = [&](Unexpected<Error> e) -> Expected<TrashItem> {
        infoFd.reset();
        ::unlink(infoPath.c_str());
        return e;
    };
    std::size_t done = 0;
    while (done < info.size()) {
        if (injectedFault(testing::FaultPoint::Write))
            return dropInfo(errnoFail("write", infoPath));
        ssize_t n = ::write(infoFd.get(), info.data() + done, info.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return dropInfo(errnoFail("write", infoPath));
        }
        done += std::size_t(n);
    }
    if (::fsync(infoFd.get()) != 0 || infoFd.close() != 0)
        return dropInfo(errnoFail("write", infoPath));
    if (auto s = moveFile(abs, trashed, Overwrite::Fail); !s)
        return dropInfo({s.error()});

    TrashItem item;
    item.trashedPath = trashed;
    item.infoPath = infoPath;
    item.originalPath = origin;
    item.deletedAt = Clock::from_time_t(Clock::to_time_t(now));
    return item;
}

Expected<std::vector<TrashItem>> listTrash()
{
    std::vector<TrashDir> dirs;
    TrashDir home{homeTrashDir(), {}};
    if (ownPrivateFolder(home.root, false))
        dirs.push_back(home);
    for (const fs::path& mp : mountPoints()) {
        if (auto t = topdirTrash(mp, false)) {
            bool seen = std::any_of(dirs.begin(), dirs.end(),
                                    [&](const TrashDir& d) { return paths::samePath(d.root, t->root); });
            if (!seen)
                dirs.push_back(*t);
        }
    }
    std::vector<TrashItem> items;
    for (const TrashDir& t : dirs) {
        std::error_code ec;
        fs::directory_iterator it(t.root / "info", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path p = it->path();
            if (p.extension() != kInfoSuffix)
                continue;
            if (auto item = readInfo(t, p))
                items.push_back(std::move(*item));
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const TrashItem& a, const TrashItem& b) {
        if (a.deletedAt != b.deletedAt)
            return a.deletedAt < b.deletedAt;
        return a.trashedPath < b.trashedPath;
    });
    return items;
}

namespace {

// When an entry was made, to the nanosecond: its info file's modification time (the deletion date
// it records has whole seconds only).
std::optional<std::pair<std::int64_t, std::int64_t>> infoWritten(const TrashItem& item)
{
    struct stat st{};
    if (::stat(item.infoPath.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// A web page's connected folder "<stem>.files" went to the trash right after its page (the shell
// operation carries it): the trashed folder of this trash recorded from that place and trashed
// first after the page (the same page may have been trashed more than once), else the last one.
std::optional<TrashItem> trashedCompanion(const TrashItem& page)
{
    std::string ext = page.originalPath.extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".htm" && ext != ".html")
        return std::nullopt;
    struct stat st{};
    if (::lstat(page.trashedPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::nullopt;
    const auto pageWritten = infoWritten(page);
    const fs::path folder = page.originalPath.parent_path() / (page.originalPath.stem().string() + ".files");
    auto listed = listTrash();
    if (!pageWritten || !listed)
        return std::nullopt;
    std::optional<TrashItem> after, before;
    std::pair<std::int64_t, std::int64_t> afterWritten{}, beforeWritten{};
    for (TrashItem& t : *listed) {
        if (t.originalPath != folder || t.trashedPath.parent_path() != page.trashedPath.parent_path())
            continue;
        const auto written = infoWritten(t);
        if (!written || ::lstat(t.trashedPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (*written >= *pageWritten) {
            if (!after || *written < afterWritten) {
                after = std::move(t);
                afterWritten = *written;
            }
        } else if (!before || *written > beforeWritten) {
            before = std::move(t);
            beforeWritten = *written;
        }
    }
    return after ? after : before;
}

Status restoreOne(const TrashItem& item, const fs::path& dest)
{
    if (dest.empty() || !dest.has_filename())
        return errnoFail(EINVAL, "restore to", dest);
    struct stat st{};
    if (::lstat(dest.c_str(), &st) == 0)
        return errnoFail(EEXIST, "restore to", dest);
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec)
        return fail(ec.value(), "create folder " + dest.parent_path().string() + ": " + ec.message());
    if (auto s = moveFile(item.trashedPath, dest, Overwrite::Fail); !s)
        return s;
    // The item is back; a stale info file would only list a ghost, so a failure here is logged.
    if (::unlink(item.infoPath.c_str()) != 0 && errno != ENOENT)
        log::warning("fileops", "cannot remove " + item.infoPath.string());
    return {};
}

} // namespace

Status restoreFromTrash(const TrashItem& item, const fs::path& restoreTo)
{
    const fs::path dest = restoreTo.empty() ? item.originalPath : restoreTo;
    // Found before the page leaves: the page's own entry is what finds it.
    const std::optional<TrashItem> companion = trashedCompanion(item);
    if (auto s = restoreOne(item, dest); !s)
        return s;
    // The page is back whatever becomes of its folder; a folder that cannot follow (its name is
    // taken) stays in the trash and is logged.
    if (companion) {
        const fs::path to = dest.parent_path() / (dest.stem().string() + ".files");
        if (auto s = restoreOne(*companion, to); !s)
            log::warning("fileops", "the pages of " + dest.string() + " stay in the trash: " + s.error().message);
    }
    return {};
}

namespace {

Status purgeOne(const TrashItem& item)
{
    if (auto s = removeTree(item.trashedPath); !s)
        return s;
    if (::unlink(item.infoPath.c_str()) != 0 && errno != ENOENT)
        return errnoFail("delete", item.infoPath);
    return {};
}

} // namespace

Status purgeFromTrash(const TrashItem& item)
{
    // A web page's folder of pages goes with it: the trash lists only the page, so a folder left
    // behind could never be reached or removed.
    const std::optional<TrashItem> companion = trashedCompanion(item);
    if (auto s = purgeOne(item); !s)
        return s;
    if (companion) {
        if (auto s = purgeOne(*companion); !s)
            log::warning("fileops", "the pages of " + item.trashedPath.string() + " stay in the trash: " +
                                        s.error().message);
    }
    return {};
}

} // namespace kv::fileops
