/*
 * Writes, copies, moves and deletes files and folders, makes temporary names, answers status
 * questions and lists folders. Single-file writes and copies fill a hidden sibling in the target's
 * folder and then rename it over the name, so a reader finds the old file or the whole new one. A
 * batch does the same in two steps: stage() writes siblings and commit() flushes and renames them.
 * Helpers that return -1 leave the reason in errno, so errnoFail has to read it before a clean-up
 * call can change it. Folder copies fill the target entry by entry and reuse the single-file copy.
 */
#include "platform/fileops/fileops.h"
#include "platform/fileops/fileops_p.h"

#include "platform/base/log.h"
#include "platform/paths/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace kv::fileops {

using namespace detail;

namespace {

constexpr const char* kComponent = "fileops";
// Shared by temporary files, links and folders; the leading dot keeps them out of ordinary
// listings while they are being filled.
constexpr const char* kSiblingPrefix = ".kvtmp-";

// A bare name such as "a.txt" has an empty parent, and open() refuses an empty path, so the
// current folder is spelled out as ".".
fs::path folderOf(const fs::path& p)
{
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The process umask without changing it (umask(2) can only be read by setting it, which races
// with other threads creating files).
mode_t currentUmask()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The line reads like "Umask:", a tab and "0022": strtoul starts after the six characters,
        // skips the tab and reads octal, giving 022.
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    // Used when /proc cannot be read or has no such line.
    return 022;
}

// Both parts are added as nanoseconds first and then cut to Clock's own tick, so a coarser clock
// drops the remainder.
Clock::time_point toTimePoint(std::int64_t sec, std::uint32_t nsec)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

// path: what a failure names (a fs::path, or a string made one only then).
template <class Name>
Status writeAll(int fd, const char* data, std::size_t size, const Name& path)
{
    while (size > 0) {
        // The injected fault sets errno itself, so it takes the same error path as a write that
        // really failed.
        if (injectedFault(testing::FaultPoint::Write))
            return errnoFail("write", fs::path(path));
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoFail("write", fs::path(path));
        }
        // write() may take fewer bytes than asked: of 100 bytes with 60 written, data moves on by
        // 60 and the loop goes round for the other 40.
        data += n;
        size -= std::size_t(n);
    }
    return {};
}

Status copyContents(int in, int out, const fs::path& from)
{
    // copy_file_range lets the file system share or offload the data; it is refused between
    // some file systems, and then a plain read/write loop does the job.
    bool plain = false;
    for (;;) {
        if (!plain) {
            if (injectedFault(testing::FaultPoint::Write))
                return errnoFail("write", from);
            // With null offsets the call moves the file positions of both descriptors. Each round
            // therefore goes on where the last one ended, and the plain loop can take over
            // half-way without losing or repeating bytes.
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return {};
            if (errno == EINTR)
                continue;
            // These errors mean that this pair of files cannot be copied this way, not that the
            // data is bad. Other errors, such as a full disk, end the copy.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
                plain = true;
                continue;
            }
            return errnoFail("copy", from);
        }
        char buffer[1 << 16];
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoFail("read", from);
        }
        if (n == 0)
            return {};
        // writeAll asks for the Write fault itself, so this path needs no check of its own.
        if (auto st = writeAll(out, buffer, std::size_t(n), from); !st)
            return st;
    }
}

// Makes an exclusive hidden sibling of target (a path's text); returns its descriptor and name.
// The name is made as text: a batch makes thousands.
Expected<std::pair<UniqueFd, std::string>> makeSiblingOf(const std::string& target)
{
    // "/a/b.txt" gives "/a/.kvtmp-XXXXXX" and a bare "b.txt" gives "./.kvtmp-XXXXXX". The same
    // folder matters: a rename works only within one file system.
    const std::size_t slash = target.rfind('/');
    std::string templ = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
    templ += kSiblingPrefix;
    templ += "XXXXXX";
    // mkostemp writes the name it chose over the six X's, so templ holds the real name afterwards.
    // The file is created exclusively, readable and writable by its owner alone.
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return errnoFail("create temporary file beside", fs::path(target));
    return std::pair<UniqueFd, std::string>(UniqueFd(fd), std::move(templ));
}

// Makes an exclusive hidden sibling of target; returns its descriptor and path.
Expected<std::pair<UniqueFd, fs::path>> makeSibling(const fs::path& target)
{
    std::string templ = (folderOf(target) / (std::string(kSiblingPrefix) + "XXXXXX")).string();
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return errnoFail("create temporary file beside", target);
    return std::pair<UniqueFd, fs::path>(UniqueFd(fd), fs::path(templ));
}

// Copies the regular file `from` into the new file open as `out` (path `tmp`, removed on a
// failure), with from's permission bits and times, and fsyncs it unless told not to.
Status copyIntoOpened(const fs::path& from, UniqueFd& out, const fs::path& tmp, bool sync = true)
{
    // The error passed in is built before this body runs, so closing and unlinking cannot
    // overwrite the errno it was made from.
    auto failWith = [&](Unexpected<Error> e) -> Status {
        out.reset();
        ::unlink(tmp.c_str());
        return e;
    };
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return failWith(errnoFail("open", from));
    // Asked of the open descriptor, so type, mode and times belong to the file being read even if
    // its name is given to another meanwhile. The folder check is needed because a folder can be
    // opened read-only without an error.
    struct stat st{};
    if (::fstat(in.get(), &st) != 0)
        return failWith(errnoFail("stat", from));
    if (S_ISDIR(st.st_mode))
        return failWith(errnoFail(EISDIR, "copy", from));
    if (auto s = copyContents(in.get(), out.get(), from); !s)
        return failWith({s.error()});
    // Only the nine permission bits are carried over; set-id and sticky bits are dropped.
    if (::fchmod(out.get(), st.st_mode & 0777) != 0)
        return failWith(errnoFail("set permissions of", tmp));
    // Set after the data, because writing would move the modification time on again, and before
    // the fsync, so that the flush covers mode and times too.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0)
        return failWith(errnoFail("set times of", tmp));
    if (sync && ::fsync(out.get()) != 0)
        return failWith(errnoFail("fsync", tmp));
    // Some file systems report a failed write only at close, so its result counts. The descriptor
    // is given up either way, and the reset in failWith then has nothing to close.
    if (out.close() != 0)
        return failWith(errnoFail("close", tmp));
    return {};
}

// Copies the regular file from into a new hidden sibling of target, with from's permission bits
// and times, and fsyncs it. Returns the sibling's path.
Expected<fs::path> copyToSibling(const fs::path& from, const fs::path& target)
{
    // Asked before the sibling exists, so an injected failure leaves nothing to clean up.
    if (injectedFault(testing::FaultPoint::Copy))
        return errnoFail("copy", from);
    // A missing source or a folder is turned down before a temporary file is made. copyIntoOpened
    // checks again on the file it actually opens.
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0)
        return errnoFail("open", from);
    if (S_ISDIR(st.st_mode))
        return errnoFail(EISDIR, "copy", from);
    auto sibling = makeSibling(target);
    if (!sibling)
        return Unexpected<Error>{sibling.error()};
    if (auto s = copyIntoOpened(from, sibling->first, sibling->second); !s)
        return Unexpected<Error>{s.error()};
    return sibling->second;
}


// Takes charge of tmp: on return it either bears the target's name or has been asked to go. If the
// rename works and the folder flush fails, an error is returned although the target is already in
// place. With flushFolder false the caller has to flush the folder if the new name must survive a
// crash.
Status placeSibling(const fs::path& tmp, const fs::path& target, Overwrite overwrite, bool flushFolder = true)
{
    int rc = overwrite == Overwrite::Replace ? sysRename(tmp, target) : renameNoReplace(tmp, target);
    if (rc != 0) {
        // Built before the removal, which may change errno. remove_all is used because copyAcross
        // also passes whole folders.
        auto e = errnoFail("put in place", target);
        std::error_code ec;
        fs::remove_all(tmp, ec);
        return e;
    }
    return flushFolder ? fsyncFolder(folderOf(target)) : Status{};
}

// Compares whole path parts, so /a/bc is not inside /a/b, while /a/b/c is. A path counts as inside
// itself. weakly_canonical resolves links in the part that exists and accepts a tail that does
// not, which lets a target be tested before it is made. If either path cannot be resolved the
// answer is false.
bool isInside(const fs::path& inner, const fs::path& outer)
{
    std::error_code ec1, ec2;
    fs::path a = fs::weakly_canonical(fs::absolute(inner), ec1);
    fs::path b = fs::weakly_canonical(fs::absolute(outer), ec2);
    if (ec1 || ec2)
        return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty())
            continue; // trailing separator
        // Running out of inner parts first means that inner lies above outer.
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

Status setTimesLike(const fs::path& path, const struct stat& st)
{
    // Access time first, then modification time, the order utimensat expects. NOFOLLOW sets the
    // times of a link itself rather than of what it names.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return errnoFail("set times of", path);
    return {};
}

// Copies the contents of the folder src into the existing folder dst, replacing files of the
// same name.
Status copyInto(const fs::path& src, const fs::path& dst)
{
    // Stops at the first failure and leaves what was copied so far; copyAcross removes its
    // temporary folder then, while copyTree leaves the partly filled target.
    std::error_code ec;
    fs::directory_iterator it(src, ec), end;
    if (ec)
        return fail(ec.value(), "list " + src.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        const fs::path from = it->path();
        const fs::path to = dst / from.filename();
        struct stat st{};
        // lstat, so a link is seen as a link and copied as one instead of being followed, which
        // could also lead round in a circle.
        if (::lstat(from.c_str(), &st) != 0)
            return errnoFail("stat", from);
        if (S_ISDIR(st.st_mode)) {
            // Made with 0700 first: a source folder without write permission could not be filled
            // if its mode were copied at once. A folder that is already there is accepted and
            // merged into.
            if (::mkdir(to.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(to, ec)))
                return errnoFail("create folder", to);
            if (auto s = copyInto(from, to); !s)
                return s;
            if (::chmod(to.c_str(), st.st_mode & 0777) != 0)
                return errnoFail("set permissions of", to);
            // Last, because making entries inside the folder changes its modification time.
            if (auto s = setTimesLike(to, st); !s)
                return s;
        } else if (S_ISREG(st.st_mode)) {
            if (auto s = copyFile(from, to, Overwrite::Replace); !s)
                return s;
        } else if (S_ISLNK(st.st_mode)) {
            fs::path link = fs::read_symlink(from, ec);
            if (ec)
                return fail(ec.value(), "read link " + from.string() + ": " + ec.message());
            // symlink() refuses an existing name, so an old file or link is removed first. A
            // folder in the way is an error, since it may hold files of its own.
            struct stat old{};
            if (::lstat(to.c_str(), &old) == 0) {
                if (S_ISDIR(old.st_mode))
                    return errnoFail(EISDIR, "replace folder with link", to);
                ::unlink(to.c_str());
            }
            if (::symlink(link.c_str(), to.c_str()) != 0)
                return errnoFail("create link", to);
        } else {
            // Sockets, pipes and devices are left out with a warning, and the copy still counts as
            // a success.
            log::warning(kComponent, "not copying special file " + from.string());
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished and only ec tells the difference.
    if (ec)
        return fail(ec.value(), "list " + src.string() + ": " + ec.message());
    return {};
}

// Code points of a UTF-8 text folded for case-insensitive matching (ASCII and full-width Latin);
// a byte that is not part of a valid sequence stands for itself above the Unicode range.
std::u32string foldedCodePoints(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte
        // such as 0xA9 fits no case and gives 0, which marks it invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok) {
            cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (std::size_t k = 1; k < len; ++k) {
                unsigned char cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                // Each continuation byte adds six bits: C3 A9 starts as 3, and (3 << 6) | 0x29
                // gives 0xE9.
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        if (!ok) {
            // Unicode ends at 0x10FFFF, so byte 0xFF becomes 0x1100FF and cannot equal a real
            // character. Only this one byte is skipped; decoding starts afresh at the next, so a
            // broken sequence does not swallow a valid character after it.
            out.push_back(char32_t(0x110000 + c));
            ++i;
            continue;
        }
        // In both ranges the small letter lies 0x20 above the capital: 0x41 becomes 0x61 and
        // 0xFF21 becomes 0xFF41. Accented letters are left as they are and so match by exact case.
        if (cp >= U'A' && cp <= U'Z')
            cp += 0x20;
        else if (cp >= 0xFF21 && cp <= 0xFF3A)
            cp += 0x20;
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::atomic<unsigned> g_uniqueCounter{0};

unsigned uniqueStart()
{
    // Chosen once per process, so that two processes are unlikely to try the same names in the
    // same order. GRND_NONBLOCK may fail early in the system's start, and the process id then has
    // to do.
    static const unsigned seed = [] {
        unsigned v = 0;
        if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != sizeof v)
            v = unsigned(::getpid()) * 2654435761u;
        return v;
    }();
    // The atomic step hands different threads different numbers, and unsigned overflow simply
    // wraps. Another process may still hold the same number, so users of it rely on exclusive
    // creation to settle a clash.
    return seed + g_uniqueCounter.fetch_add(1);
}

// The first n bytes of s, shortened so that no UTF-8 sequence is cut.
std::string_view headBytes(std::string_view s, std::size_t n)
{
    if (s.size() <= n)
        return s;
    // s[n] is the first byte left out. If it is a continuation byte the cut falls inside a
    // character: for 61 61 C3 A9 and n = 3, s[3] is A9, so n drops to 2, where C3 starts a
    // character, and "aa" remains.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// A slash would lead into another folder, and a NUL would end the name early once it reaches a
// system call.
bool validNamePart(std::string_view part)
{
    return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

// The result can itself be empty when tempDir() gives no folder, so callers test it before
// building a name.
fs::path defaultFolder(const fs::path& folder)
{
    return folder.empty() ? paths::tempDir() : folder;
}

} // namespace

// ---- detail ------------------------------------------------------------------------------------

namespace detail {

// Despite the name, into must exist already: it is opened without O_CREAT and emptied. It belongs
// to this call, which unlinks it on failure. O_NOFOLLOW refuses a link put in its place.
Status copyIntoNewFile(const fs::path& from, const fs::path& into, bool sync)
{
    if (injectedFault(testing::FaultPoint::Copy)) {
        // Saved because the unlink may change errno.
        const int e = errno;
        ::unlink(into.c_str());
        return errnoFail(e, "copy", from);
    }
    UniqueFd out(::open(into.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (!out) {
        auto e = errnoFail("open", into);
        ::unlink(into.c_str());
        return e;
    }
    return copyIntoOpened(from, out, into, sync);
}

// Takes ownership of fd and closes the one held before. Do not pass the descriptor it already
// holds: that would be closed and then kept.
void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int UniqueFd::close()
{
    // Emptied before closing, so a later reset cannot close the same number again after another
    // thread has been given it. Close is not retried on an error, for the same reason. An empty
    // holder answers 0.
    int fd = std::exchange(m_fd, -1);
    return fd >= 0 ? ::close(fd) : 0;
}

Unexpected<Error> errnoFail(int code, const std::string& what, const fs::path& path)
{
    // Gives text such as "write /a/b: No space left on device", with the errno value kept as the
    // error's code.
    return fail(code, what + " " + path.string() + ": " + std::strerror(code));
}

// Call it directly after the failing call; anything in between may change errno.
Unexpected<Error> errnoFail(const std::string& what, const fs::path& path)
{
    return errnoFail(errno, what, path);
}

// A file's own fsync does not cover the folder entry that names it. After a rename or an unlink,
// this is what makes the change of names last through a crash.
Status fsyncFolder(const fs::path& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errnoFail("open folder", folder);
    // Some file systems cannot sync a folder; the rename itself has still happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return errnoFail("fsync folder", folder);
    return {};
}

// Replaces an existing file in one step and fails with EXDEV across file systems, which moveFile
// and replaceFile take as the sign to copy instead.
int sysRename(const fs::path& from, const fs::path& to)
{
    if (injectedFault(testing::FaultPoint::Rename))
        return -1;
    return ::rename(from.c_str(), to.c_str());
}

int renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (injectedFault(testing::FaultPoint::Rename))
        return -1;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean the flag or the call is not supported here. Anything else, EEXIST
    // included, is the real answer.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // No RENAME_NOREPLACE on this file system: a hard link fails on an existing name atomically.
    struct stat st{};
    if (::lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) == 0)
            return ::unlink(from.c_str());
        // Other link errors, such as a file system without hard links, fall through to the lookup
        // below, as do folders, which cannot be hard linked.
        if (errno == EEXIST)
            return -1;
    }
    if (::lstat(to.c_str(), &st) == 0) {
        // The successful lstat left no error behind, so the code renameat2 would have given is set
        // by hand for the caller.
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// Builds a copy beside `to` according to what `from` is, then puts it in place with one rename.
// The source is left alone; moveFile and replaceFile remove it after success.
Status copyAcross(const fs::path& from, const fs::path& to, Overwrite overwrite)
{
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0)
        return errnoFail("stat", from);
    if (S_ISREG(st.st_mode)) {
        auto tmp = copyToSibling(from, to);
        if (!tmp)
            return Unexpected<Error>{tmp.error()};
        return placeSibling(*tmp, to, overwrite);
    }
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path link = fs::read_symlink(from, ec);
        if (ec)
            return fail(ec.value(), "read link " + from.string() + ": " + ec.message());
        for (int attempt = 0; attempt < 100; ++attempt) {
            // There is no mkstemp for links, so a number from uniqueStart makes the name.
            // symlink() fails on an existing one, which claims the name in one step; EEXIST means
            // trying the next number.
            fs::path tmp = folderOf(to) / (kSiblingPrefix + std::to_string(uniqueStart()));
            if (::symlink(link.c_str(), tmp.c_str()) == 0)
                return placeSibling(tmp, to, overwrite);
            if (errno != EEXIST)
                return errnoFail("create link", tmp);
        }
        return errnoFail(EEXIST, "create link beside", to);
    }
    if (S_ISDIR(st.st_mode)) {
        std::string templ = (folderOf(to) / (std::string(kSiblingPrefix) + "XXXXXX")).string();
        if (::mkdtemp(templ.data()) == nullptr)
            return errnoFail("create folder beside", to);
        fs::path tmp = templ;
        auto cleanup = [&](Status s) {
            std::error_code ec;
            fs::remove_all(tmp, ec);
            return s;
        };
        if (auto s = copyInto(from, tmp); !s)
            return cleanup(s);
        // The mode waits until the folder is filled, and the times wait until its last entry is
        // made. mkdtemp created it as 0700, so other users cannot look into it meanwhile.
        if (::chmod(tmp.c_str(), st.st_mode & 0777) != 0)
            return cleanup(errnoFail("set permissions of", tmp));
        if (auto s = setTimesLike(tmp, st); !s)
            return cleanup(s);
        if (auto s = fsyncFolder(tmp); !s)
            return cleanup(s);
        // Even with Replace, rename() puts a folder only over an empty one. A target folder with
        // contents makes this fail, and placeSibling then removes the copy.
        return placeSibling(tmp, to, overwrite);
    }
    return errnoFail(EINVAL, "move special file", from);
}

} // namespace detail

// ---- Whole-file writes and replacement ----------------------------------------------------------

namespace {

// A whole new file written beside `target` and closed, not yet in place: the file a link names
// (so the link survives), with the old file's permissions, else `mode` less `umask`. `flush`
// puts the data on disk before the close; otherwise the data waits for one flush later (no
// write-back started per file: thousands of small requests, each with its own interrupt, cost
// a batch more than the one flush that writes them together). Answers the real target and the
// written sibling; nothing is left behind on failure.
// (The two paths as text: a batch stages thousands, and a path made of a text splits it into
// its parts.)
Expected<std::pair<std::string, std::string>> writeSibling(const fs::path& target, std::string_view bytes,
                                                           fs::perms mode, mode_t umask, bool flush,
                                                           bool lookAtTarget = true)
{
    std::string real = target.native();
    std::error_code ec;
    // One look at the name: a link is followed to what it names, anything else is the target.
    struct stat old{};
    // Without the look, neither an old file's permissions nor a link are noticed, and the later
    // rename would replace the link itself. That is why stageNew is for names that do not exist
    // yet.
    bool found = lookAtTarget && ::lstat(target.c_str(), &old) == 0;
    if (found && S_ISLNK(old.st_mode)) {
        // weakly_canonical also resolves a link whose end does not exist, so writing through such
        // a link can create the file it names.
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            real = resolved.native();
        // old still describes the link itself; this second look fetches the permissions of the
        // file behind it.
        found = ::stat(real.c_str(), &old) == 0;
    }
    // For a new file, 0666 with umask 022 gives 0644. An existing file's own bits replace this
    // below, without the umask.
    mode_t wanted = mode_t(mode) & 0777 & ~umask;
    if (found) {
        if (S_ISDIR(old.st_mode))
            return errnoFail(EISDIR, "replace", fs::path(real));
        wanted = old.st_mode & 0777;
    }
    auto sibling = makeSiblingOf(real);
    if (!sibling)
        return Unexpected<Error>{sibling.error()};
    UniqueFd& fd = sibling->first;
    std::string& tmp = sibling->second;
    auto failWith = [&](Unexpected<Error> e) -> Unexpected<Error> {
        fd.reset();
        ::unlink(tmp.c_str());
        return e;
    };
    if (auto s = writeAll(fd.get(), bytes.data(), bytes.size(), tmp); !s)
        return failWith({s.error()});
    // The sibling was made 0600 less the umask: most files written here (private ones) have
    // that mode already.
    if (wanted != (0600 & ~umask) && ::fchmod(fd.get(), wanted) != 0)
        return failWith(errnoFail("set permissions of", fs::path(tmp)));
    if (flush && ::fsync(fd.get()) != 0)
        return failWith(errnoFail("fsync", fs::path(tmp)));
    if (fd.close() != 0)
        return failWith(errnoFail("close", fs::path(tmp)));
    return std::pair{std::move(real), std::move(tmp)};
}

} // namespace

// The data is flushed before the rename. In the other order a crash could leave the target's name
// on a file whose contents never reached the disk. The last step flushes the folder of the real
// file, which for a link may differ from the folder of target.
Status writeFileAtomic(const fs::path& target, std::string_view bytes, fs::perms mode)
{
    auto written = writeSibling(target, bytes, mode, currentUmask(), true);
    if (!written)
        return Unexpected<Error>{written.error()};
    const fs::path real = written->first, tmp = written->second;
    if (sysRename(tmp, real) != 0) {
        ::unlink(tmp.c_str());
        return errnoFail("replace", real);
    }
    return fsyncFolder(folderOf(real));
}

// ---- AtomicWriteBatch ---------------------------------------------------------------------------

AtomicWriteBatch::~AtomicWriteBatch()
{
    // A batch dropped without a commit removes its siblings and leaves the targets as they were.
    discard();
}

AtomicWriteBatch::AtomicWriteBatch(AtomicWriteBatch&& other) noexcept
    : m_staged(std::move(other.m_staged)), m_byTarget(std::move(other.m_byTarget)), m_umask(other.m_umask)
{
    // Emptied explicitly so the destructor of other cannot unlink siblings that now belong to this
    // batch.
    other.m_staged.clear();
    other.m_byTarget.clear();
}

AtomicWriteBatch& AtomicWriteBatch::operator=(AtomicWriteBatch&& other) noexcept
{
    if (this != &other) {
        // Siblings staged here so far would otherwise be forgotten and stay on disk.
        discard();
        m_staged = std::move(other.m_staged);
        m_byTarget = std::move(other.m_byTarget);
        m_umask = other.m_umask;
        other.m_staged.clear();
        other.m_byTarget.clear();
    }
    return *this;
}

Status AtomicWriteBatch::stage(const fs::path& target, std::string_view bytes, fs::perms mode)
{
    return stageAs(target, bytes, mode, true);
}

Status AtomicWriteBatch::stageNew(const fs::path& target, std::string_view bytes, fs::perms mode)
{
    return stageAs(target, bytes, mode, false);
}

Status AtomicWriteBatch::stageAs(const fs::path& target, std::string_view bytes, fs::perms mode, bool lookAtTarget)
{
    // A negative value means not read yet. Reading it once per batch saves parsing /proc for each
    // file, and a change of umask during the batch goes unnoticed.
    if (m_umask < 0)
        m_umask = int(currentUmask());
    auto written = writeSibling(target, bytes, mode, mode_t(m_umask), false, lookAtTarget);
    if (!written)
        return Unexpected<Error>{written.error()};
    auto& [real, tmp] = *written;
    // The key is the resolved path, so a link and the file it names count as one target. The last
    // write wins: staging A, B, A leaves two entries, with A still at index 0 but holding the
    // newer sibling.
    if (auto at = m_byTarget.find(real); at != m_byTarget.end()) {
        Staged& s = m_staged[at->second];
        ::unlink(s.sibling.c_str());
        s.sibling = std::move(tmp);
        return {};
    }
    // The size before the push is the index the new entry gets. The map has to take its copy of
    // real before the next line moves it away.
    m_byTarget.emplace(real, m_staged.size());
    m_staged.push_back({std::move(real), std::move(tmp)});
    return {};
}

namespace {

// The folder part of a path as folderOf names it, without making a path of it.
std::string_view folderPart(const std::string& s)
{
    // "/a/b" gives "/a", "/b" gives "/" and "b" gives ".". The view points into s and is valid
    // only as long as s is.
    const std::size_t slash = s.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string_view("/") : std::string_view(s).substr(0, slash);
}

// The last part of a path, a suffix of its text (so ended as the text is).
const char* leafOf(const std::string& s)
{
    const std::size_t slash = s.rfind('/');
    return s.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

} // namespace

// Runs in a fixed order: open the folders, flush the data, rename, flush the folders. A failure
// before the first rename discards the whole batch. Each file is replaced in one step but the
// batch is not: if the third rename fails, the first two targets keep their new contents and the
// remaining siblings are removed. The batch is empty afterwards in either case.
Status AtomicWriteBatch::commit()
{
    if (m_staged.empty())
        return {};
    // Each folder is opened once: the renames name their files from it (no walk of the whole
    // path twice per file), and it is what is flushed. A staged file lies beside its target.
    // (the folders' names are copies: the error of the last sync names its folder after the
    // staged list is cleared)
    std::vector<std::string> names;
    // Runs parallel to names; folderOfStaged holds, for each staged file, the index into both.
    std::vector<UniqueFd> folders;
    std::vector<std::size_t> folderOfStaged;
    folderOfStaged.reserve(m_staged.size());
    for (const Staged& s : m_staged) {
        const std::string_view name = folderPart(s.target);
        std::size_t at = 0;
        while (at < names.size() && names[at] != name)
            ++at;
        if (at == names.size()) {
            const fs::path folder{std::string(name)};
            UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd) {
                // Built before discard(), whose unlinks may change errno.
                const Status st = errnoFail("open folder", folder);
                discard();
                return st;
            }
            names.emplace_back(name);
            folders.push_back(std::move(fd));
        }
        folderOfStaged.push_back(at);
    }
    // One flush of every file system a staged file is on puts all their data on disk before any
    // of them takes its target's name.
    std::vector<dev_t> devices;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        struct stat st{};
        if (::fstat(folders[i].get(), &st) != 0) {
            const Status s = errnoFail("open folder", fs::path(names[i]));
            discard();
            return s;
        }
        // Several folders can share a file system, and syncfs flushes the whole of it, so one call
        // per device is enough.
        if (std::find(devices.begin(), devices.end(), st.st_dev) != devices.end())
            continue;
        devices.push_back(st.st_dev);
        if (::syncfs(folders[i].get()) != 0) {
            const Status s = errnoFail("flush the file system of", fs::path(names[i]));
            discard();
            return s;
        }
    }
    std::size_t done = 0;
    for (; done < m_staged.size(); ++done) {
        const int fd = folders[folderOfStaged[done]].get();
        // An injected fault sets errno and skips the real rename. The same descriptor serves both
        // names because a sibling lies in its target's folder.
        if (injectedFault(testing::FaultPoint::Rename) ||
            ::renameat(fd, leafOf(m_staged[done].sibling), fd, leafOf(m_staged[done].target)) != 0)
            break;
    }
    Status result;
    if (done < m_staged.size()) {
        result = errnoFail("replace", fs::path(m_staged[done].target));
        // done counts the renames that worked. Their entries are dropped because those siblings
        // now bear the targets' names, and discard() should unlink only the rest. The indices in
        // m_byTarget are stale from here until discard() clears them.
        m_staged.erase(m_staged.begin(), m_staged.begin() + std::ptrdiff_t(done));
        discard();
    } else {
        m_staged.clear();
        m_byTarget.clear();
    }
    // Some file systems cannot sync a folder; the renames themselves have still happened.
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (::fsync(folders[i].get()) != 0 && errno != EINVAL && errno != EROFS && result)
            result = errnoFail("fsync folder", fs::path(names[i]));
    // The first error is the one reported: a folder flush sets result only while it is still a
    // success. The folders are flushed after a failed rename too, for the sake of the files
    // already replaced.
    return result;
}

// Touches siblings only, and ignores a failed unlink because callers have no use for it.
void AtomicWriteBatch::discard()
{
    for (const Staged& s : m_staged)
        ::unlink(s.sibling.c_str());
    m_staged.clear();
    m_byTarget.clear();
}

Status syncFileData(const fs::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errnoFail("open", file);
    // Flushes the contents and what is needed to read them back, such as the size, but may leave
    // the times for later.
    if (::fdatasync(fd.get()) != 0)
        return errnoFail("fdatasync", file);
    return {};
}

Status syncFolder(const fs::path& folder) { return detail::fsyncFolder(folder); }

Status adoptTargetMode(const fs::path& replacement, const fs::path& target, NewFileMode newFile)
{
    struct stat old{};
    // stat follows a link, so the mode is that of the file behind it. A target that is missing or
    // not a regular file is treated as new.
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Owner first: a change of owner may clear the set-id bits the mode then puts back.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::chown(replacement.c_str(), old.st_uid, old.st_gid) != 0)
            (void)::chown(replacement.c_str(), uid_t(-1), old.st_gid);   // the group at least, where allowed
        // Takes the set-id and sticky bits along, unlike the copying functions, which keep only
        // 0777.
        if (::chmod(replacement.c_str(), old.st_mode & 07777) != 0)
            return errnoFail("set permissions of", replacement);
        return {};
    }
    // Private keeps whatever mode the replacement already has.
    if (newFile == NewFileMode::Private)
        return {};
    if (::chmod(replacement.c_str(), 0666 & ~currentUmask()) != 0)
        return errnoFail("set permissions of", replacement);
    return {};
}

// On success the replacement's name is gone. Its contents are not flushed before a plain rename,
// so a caller that needs them to outlast a crash calls syncFileData first.
Status replaceFile(const fs::path& target, const fs::path& replacement, NewFileMode newFile)
{
    struct stat st{};
    if (::stat(replacement.c_str(), &st) != 0)
        return errnoFail("stat", replacement);
    if (!S_ISREG(st.st_mode))
        return errnoFail(EINVAL, "replace with non-file", replacement);
    // Done before the rename, so the target's name does not appear with the wrong permissions even
    // for a moment.
    if (auto s = adoptTargetMode(replacement, target, newFile); !s)
        return s;
    if (sysRename(replacement, target) == 0)
        return fsyncFolder(folderOf(target));
    if (errno != EXDEV)
        return errnoFail("replace", target);
    // The copy takes its permission bits from the replacement, which has just been given the
    // target's. It is flushed and in place before the replacement is unlinked.
    if (auto s = copyAcross(replacement, target, Overwrite::Replace); !s)
        return s;
    if (::unlink(replacement.c_str()) != 0)
        return errnoFail("remove", replacement);
    return {};
}

Expected<std::string> readFile(const fs::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errnoFail("open", path);
    std::string data;
    char buffer[1 << 16];
    // Reads until the end instead of trusting a size asked beforehand, so a file that grows or
    // reports size 0, as many under /proc do, is still read. An error gives no partial data.
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoFail("read", path);
        }
        if (n == 0)
            return data;
        data.append(buffer, std::size_t(n));
    }
}

// ---- Copy, move, delete -------------------------------------------------------------------------

Status copyFile(const fs::path& from, const fs::path& to, Overwrite overwrite, FolderSync folderSync)
{
    // Follows a link, so the file it names is copied rather than the link.
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0)
        return errnoFail("stat", from);
    if (S_ISDIR(st.st_mode))
        return errnoFail(EISDIR, "copy", from);
    // An early answer that saves copying a large file in vain; renameNoReplace still decides if
    // the name appears meanwhile. lstat makes a dangling link count as existing.
    if (overwrite == Overwrite::Fail && ::lstat(to.c_str(), &st) == 0)
        return errnoFail(EEXIST, "copy to", to);
    auto tmp = copyToSibling(from, to);
    if (!tmp)
        return Unexpected<Error>{tmp.error()};
    return placeSibling(*tmp, to, overwrite, folderSync == FolderSync::Now);
}

Status moveFile(const fs::path& from, const fs::path& to, Overwrite overwrite)
{
    struct stat st{};
    // lstat, so a link is moved as a link; st also decides further down how the source is removed.
    if (::lstat(from.c_str(), &st) != 0)
        return errnoFail("stat", from);
    int rc = overwrite == Overwrite::Replace ? sysRename(from, to) : renameNoReplace(from, to);
    if (rc == 0)
        return fsyncFolder(folderOf(to));
    if (errno != EXDEV)
        return errnoFail("move to", to);
    // A source its folder will not give up (a read-only folder or file system) is not copied at
    // all: the copy would stay behind as a second file the move never meant to make.
    if (::access(folderOf(from).c_str(), W_OK | X_OK) != 0)
        return errnoFail("move from", folderOf(from));
    // Across file systems the target is complete and durable before the source goes.
    if (auto s = copyAcross(from, to, overwrite); !s)
        return s;
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        fs::remove_all(from, ec);
        if (ec)
            return fail(ec.value(), "remove moved folder " + from.string() + ": " + ec.message());
    } else if (::unlink(from.c_str()) != 0) {
        // Kept because unlinking the copy may change errno.
        const int error = errno;
        // The source stays whole, so the copy made for the move goes again.
        if (overwrite == Overwrite::Fail)
            ::unlink(to.c_str());
        return errnoFail(error, "remove moved file", from);
    }
    // The target's folder was flushed while placing the copy; this flush makes the removal of the
    // source last as well.
    return fsyncFolder(folderOf(from));
}

Status removeFile(const fs::path& path)
{
    // Removes a link rather than the file it names, and fails on a folder; removeTree handles
    // those.
    if (::unlink(path.c_str()) != 0)
        return errnoFail("delete", path);
    return {};
}

Status copyTree(const fs::path& from, const fs::path& to, Overwrite overwrite)
{
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0)
        return errnoFail("stat", from);
    if (!S_ISDIR(st.st_mode))
        return errnoFail(ENOTDIR, "copy folder", from);
    // Otherwise the walk could meet its own output and copy it again and again. Copying a folder
    // onto itself is refused here too.
    if (isInside(to, from))
        return errnoFail(EINVAL, "copy folder into itself:", to);
    struct stat dst{};
    // With Replace an existing folder is merged into: files of the same name are replaced and
    // others stay. For a new target only the last folder is created, so its parent must exist.
    if (::lstat(to.c_str(), &dst) == 0) {
        if (overwrite == Overwrite::Fail)
            return errnoFail(EEXIST, "copy folder to", to);
        if (!S_ISDIR(dst.st_mode))
            return errnoFail(ENOTDIR, "copy folder to", to);
    } else if (::mkdir(to.c_str(), 0700) != 0) {
        return errnoFail("create folder", to);
    }
    if (auto s = copyInto(from, to); !s)
        return s;
    // The root is treated like the folders inside it: contents first, then mode, then times.
    if (::chmod(to.c_str(), st.st_mode & 0777) != 0)
        return errnoFail("set permissions of", to);
    return setTimesLike(to, st);
}

Status removeTree(const fs::path& path)
{
    std::error_code ec;
    // Does not follow links, and a path that does not exist is no error.
    fs::remove_all(path, ec);
    if (ec)
        return fail(ec.value(), "delete " + path.string() + ": " + ec.message());
    return {};
}

// ---- Temporary files ----------------------------------------------------------------------------

Expected<fs::path> createTempFile(std::string_view prefix, std::string_view suffix, const fs::path& folder)
{
    if (!validNamePart(prefix) || !validNamePart(suffix))
        return fail(EINVAL, "temporary file name part contains '/'");
    fs::path dir = defaultFolder(folder);
    if (dir.empty())
        return fail(EACCES, "no private temporary folder");
    std::string templ = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    // The suffix length tells mkostemps where the X's end: with ".txt" they stand before the last
    // 4 characters. The empty file is left in place to hold the name, and the caller has to delete
    // it.
    int fd = ::mkostemps(templ.data(), int(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return errnoFail("create temporary file in", dir);
    ::close(fd);
    return fs::path(templ);
}

Expected<fs::path> createTempFolder(std::string_view prefix, const fs::path& folder)
{
    if (!validNamePart(prefix))
        return fail(EINVAL, "temporary folder name contains '/'");
    fs::path dir = defaultFolder(folder);
    if (dir.empty())
        return fail(EACCES, "no private temporary folder");
    std::string templ = (dir / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the X's in templ and makes the folder with mode 0700.
    if (::mkdtemp(templ.data()) == nullptr)
        return errnoFail("create temporary folder in", dir);
    return fs::path(templ);
}

Expected<fs::path> uniqueTempName(const fs::path& folder, std::string_view prefix, unsigned unique)
{
    if (!validNamePart(prefix))
        return fail(EINVAL, "temporary name prefix contains '/'");
    fs::path dir = defaultFolder(folder);
    if (dir.empty())
        return fail(EACCES, "no private temporary folder");
    const std::string head(headBytes(prefix, 3));
    auto nameFor = [&](unsigned n) {
        // The numbers used here are at most 0xFFFF, so four digits and the closing NUL fit.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", n);
        return dir / (head + hex + ".tmp");
    };
    // A given number is only turned into a name; nothing is created or looked up. Its low 16 bits
    // count: prefix "abcd" with 0x12345 gives "abc2345.tmp", and 0x10000, whose low bits are 0,
    // uses 1.
    if (unique != 0)
        return nameFor((unique & 0xFFFF) == 0 ? 1 : unique & 0xFFFF);
    // Every number is tried once; when all are taken the caller hears so, rather than being handed
    // a name that somebody else's file already has.
    const unsigned start = uniqueStart();
    for (unsigned i = 0; i < 0xFFFF; ++i) {
        // Keeps n between 1 and 0xFFFF, the same range as above: a remainder of 0 gives 1 and
        // 0xFFFE gives 0xFFFF.
        unsigned n = (start + i) % 0xFFFF + 1;
        fs::path candidate = nameFor(n);
        // O_EXCL tests and claims the name in one step. The empty file stays behind so that nobody
        // else is given the same name.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return errnoFail("create temporary file", candidate);
    }
    return errnoFail(EEXIST, "every temporary name is taken in", dir);
}

// ---- Attributes and status ----------------------------------------------------------------------

Expected<bool> isReadOnly(const fs::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return errnoFail("stat", path);
    // Read-only means that nobody has a write bit; it does not say whether this process may write.
    return (st.st_mode & 0222) == 0;
}

Status setReadOnly(const fs::path& path, bool readOnly)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return errnoFail("stat", path);
    mode_t mode = st.st_mode & 07777;
    // Setting takes away each write bit, so 0666 becomes 0444. Clearing gives back just the
    // owner's, so 0444 becomes 0644, and a mode that already has a write bit is left alone.
    mode_t wanted = readOnly ? (mode & ~mode_t(0222)) : ((mode & 0222) ? mode : (mode | S_IWUSR));
    // Leave an unchanged file alone: a chmod changes ctime and wakes every folder watcher.
    if (wanted == mode)
        return {};
    if (::chmod(path.c_str(), wanted) != 0)
        return errnoFail("set attributes of", path);
    return {};
}

Expected<FileStatus> status(const fs::path& path)
{
    struct statx sx{};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return errnoFail("stat", path);
    FileStatus s;
    s.size = sx.stx_size;
    s.isDirectory = S_ISDIR(sx.stx_mode);
    s.readOnly = (sx.stx_mode & 0222) == 0;
    s.modified = toTimePoint(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    s.accessed = toTimePoint(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    // Not each file system records a creation time; the mask says whether it was filled in, and
    // the modification time stands in otherwise.
    s.created = (sx.stx_mask & STATX_BTIME) ? toTimePoint(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : s.modified;
    return s;
}

Status setModificationTime(const fs::path& path, Clock::time_point when)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec is ignored with this value.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ns / 1000000000);
    times[1].tv_nsec = long(ns % 1000000000);
    // Division rounds towards zero, so times before 1970 give a negative remainder, which
    // utimensat rejects. For -1.5 s, -1 and -500000000 become -2 and 500000000, which is the same
    // moment.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return errnoFail("set modification time of", path);
    return {};
}

// The mutex guards kept, which maps a path's text to the stamp and the value stored with it. It is
// mutable so that the const recall can lock it. Two spellings of one path are two entries.
struct FileMemo::Impl {
    std::chrono::nanoseconds settle;
    std::size_t capacity;
    mutable std::mutex mutex;
    std::unordered_map<std::string, std::pair<Stamp, std::int64_t>> kept;
};

FileMemo::FileMemo(std::chrono::seconds settle, std::size_t capacity) : m(new Impl {settle, capacity, {}, {}}) {}

FileMemo::~FileMemo() = default;

// A null path or a failed stat gives a stamp that is not valid; recall and keep both ignore such a
// stamp. Take it before reading the file: if the file changes during the reading, the stamp is
// already out of date and will not match later.
FileMemo::Stamp FileMemo::stampOf(const char* path)
{
    Stamp s;
    struct stat st {};
    if (!path || ::stat(path, &st) != 0) return s;
    const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    s.valid = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = std::uint64_t(st.st_size);
    s.modified = ns(st.st_mtim);
    s.changed = ns(st.st_ctim);
    s.taken = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return s;
}

std::optional<std::int64_t> FileMemo::recall(const char* path, const Stamp& stamp) const
{
    if (!path || !stamp.valid) return std::nullopt;
    std::lock_guard lock(m->mutex);
    const auto it = m->kept.find(path);
    if (it == m->kept.end()) return std::nullopt;
    const Stamp& k = it->second.first;
    // All five must agree. Inode and device catch a file replaced by rename, and the change time
    // catches one whose modification time was set back. The time the stamp was taken plays no
    // part.
    if (k.device != stamp.device || k.inode != stamp.inode || k.size != stamp.size || k.modified != stamp.modified ||
        k.changed != stamp.changed)
        return std::nullopt;
    return it->second.second;
}

void FileMemo::keep(const char* path, const Stamp& stamp, std::int64_t value)
{
    // A file changed just before its stamp could change again within the same timestamp tick and
    // look the same. With a settle time of 2 s and a stamp taken at 100 s, a file modified at 99 s
    // is not kept, while one last changed at 97 s is.
    const std::int64_t settled = stamp.taken - m->settle.count();
    if (!path || !stamp.valid || stamp.modified > settled || stamp.changed > settled) return;
    std::lock_guard lock(m->mutex);
    // At capacity the whole memory is emptied rather than one entry chosen to go. This loses no
    // more than time, since a forgotten value can be worked out again.
    if (m->kept.size() >= m->capacity) m->kept.clear();
    m->kept[path] = {stamp, value};
}

Expected<DiskSpace> diskSpace(const fs::path& path)
{
    struct statvfs sv{};
    if (::statvfs(path.c_str(), &sv) != 0)
        return errnoFail("query free space of", path);
    DiskSpace d;
    // Block counts are in units of f_frsize and are widened before multiplying, so large disks do
    // not overflow. f_bavail leaves out blocks reserved for the superuser, which f_bfree includes.
    d.availableToUser = std::uint64_t(sv.f_bavail) * sv.f_frsize;
    d.total = std::uint64_t(sv.f_blocks) * sv.f_frsize;
    d.free = std::uint64_t(sv.f_bfree) * sv.f_frsize;
    return d;
}

// ---- Listing ------------------------------------------------------------------------------------

bool matchesPattern(std::string_view name, std::string_view pattern)
{
    // "*.*" also accepts names without a dot, which the general matching below would refuse.
    if (pattern == "*.*" || pattern == "*")
        return true;
    const std::u32string n = foldedCodePoints(name);
    const std::u32string p = foldedCodePoints(pattern);
    // starP is the last star met and starN the place in the name up to which that star has
    // swallowed characters.
    std::size_t pi = 0, ni = 0, starP = std::u32string::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::u32string::npos) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // For "abcb" and "*b" the first b matches, but c finds the pattern used up; the star
            // then swallows "abc" and the final b matches. Going back to the last star is enough,
            // as an earlier one could gain nothing by taking more.
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "abc" fits "abc*"; any other remainder means the name was
    // too short.
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

Expected<std::vector<fs::path>> glob(const fs::path& folder, std::string_view pattern)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return errnoFail("list", folder);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and errno is the only way to tell them
    // apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name != "." && name != ".." && matchesPattern(name, pattern))
            names.emplace_back(name);
    }
    // Read before closedir, which may change it.
    int err = errno;
    ::closedir(dir);
    if (err != 0)
        return errnoFail(err, "list", folder);
    // readdir gives no particular order; sorting by bytes makes the result repeatable, with
    // capitals before small letters. No match gives an empty list, not an error.
    std::sort(names.begin(), names.end());
    std::vector<fs::path> result;
    result.reserve(names.size());
    for (const auto& n : names)
        result.push_back(folder / n);
    return result;
}

} // namespace kv::fileops
