/*
 * Turns a drag of remote items into text, stores it as a file in a folder, and turns it back into
 * a structure in the receiving window. Writing goes from handOverText into a freshly created file;
 * reading checks the opened file first and only then hands its bytes to parseHandOver, which
 * accepts the whole text or nothing. No state is kept between calls, so the file itself is the
 * only link between the two windows.
 */
#include "ftp/client/handover.h"

#include "ftp/client/listitem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace fs = std::filesystem;

namespace qvftp {

namespace {

// A hand-over names at most a few thousand items; anything larger is not one of ours.
constexpr std::size_t kHoMaxBytes = 4 * 1024 * 1024;

// The views point into `text`, which must outlive them. A final line break adds no empty last
// line: "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string_view> hoLines(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (from < text.size()) {
        auto nl = text.find('\n', from);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view line = text.substr(from, nl - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        from = nl + 1;
    }
    return out;
}

} // namespace

// "/pub/a.txt" gives "a.txt"; a path ending in a slash gives an empty name.
std::string HandOverItem::name() const
{
    const auto slash = remotePath.rfind('/');
    return slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
}

// The order of the six fields must match the `fields` array in parseHandOver, since lines are told
// apart by position alone.
std::string handOverText(const HandOver& h)
{
    std::string out;
    for (const std::string* s : {&h.address, &h.user, &h.hostName, &h.port, &h.initialFolder, &h.currentFolder})
        out += *s + "\r\n";
    out += std::to_string(h.tavrin) + "\r\n";
    for (const auto& i : h.items)
        out += i.remotePath + "," + i.kind + "," + i.size + "\r\n";
    return out;
}

std::optional<HandOver> parseHandOver(std::string_view text)
{
    if (text.size() > kHoMaxBytes || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto lines = hoLines(text);
    if (lines.size() < 7)
        return std::nullopt;
    HandOver h;
    std::string* fields[] = {&h.address, &h.user, &h.hostName, &h.port, &h.initialFolder, &h.currentFolder};
    for (std::size_t i = 0; i < 6; ++i)
        *fields[i] = std::string(lines[i]);
    const std::string_view t = lines[6];
    // The number must fill the whole line, so an empty line or "1x" is refused.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), h.tavrin);
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    for (std::size_t i = 7; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty())
            continue;
        // In "/pub/a.txt,F,120" the comma is at 10, the kind at 11, the next comma at 12 and the
        // size starts at 13. "/pub/a.txt,D" also passes and leaves the size empty.
        const auto comma = line.find(',');
        if (comma == std::string_view::npos || comma + 1 >= line.size())
            return std::nullopt;
        HandOverItem item;
        item.remotePath = std::string(line.substr(0, comma));
        item.kind = line[comma + 1];
        if (item.kind != 'F' && item.kind != 'D' && item.kind != 'M')
            return std::nullopt;
        if (comma + 2 < line.size()) {
            if (line[comma + 2] != ',')
                return std::nullopt;
            item.size = std::string(line.substr(comma + 3));
        }
        if (isUnsafeLocalName(item.name()))
            return std::nullopt;
        h.items.push_back(std::move(item));
    }
    return h;
}

bool writeHandOver(const fs::path& folder, const HandOver& h)
{
    const fs::path file = folder / kHandOverName;
    const std::string text = handOverText(h);
    // The folder is the user's private runtime folder: a file already there is a stale one of
    // this user, left by a window that ended during a drag.
    ::unlink(file.c_str());
    // O_EXCL makes the open fail if anything has taken the name since the unlink, so the text
    // never goes into a file someone else created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    // write may take only part of the text, so the loop goes on from `done`.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    // close stands first so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(file.c_str());
    return ok;
}

std::optional<HandOver> readHandOver(const fs::path& folder)
{
    const fs::path file = folder / kHandOverName;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text;
    // The checks look at the open descriptor, not the path, so they hold for the very file that is
    // read. The mask 077 covers group and others: 0600 passes, 0640 does not. The size is limited
    // before memory is taken for it.
    const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                         (st.st_mode & 077) == 0 && std::size_t(st.st_size) <= kHoMaxBytes;
    if (trusted) {
        text.resize(std::size_t(st.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        // The file may have shrunk since fstat; the unread tail is cut off before parsing.
        text.resize(done);
    }
    ::close(fd);
    if (!trusted)
        return std::nullopt;
    return parseHandOver(text);
}

bool handOverExists(const fs::path& folder)
{
    // symlink_status does not follow links, so a dangling link counts as existing too; an error
    // gives false instead of throwing.
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder / kHandOverName, ec));
}

void removeHandOver(const fs::path& folder)
{
    ::unlink((folder / kHandOverName).c_str());
}

} // namespace qvftp
