/*
 * Converts between stored host lines, the connection dialog's values and the remembered slots, and
 * rewrites the list on disk. An edit normally runs from inputFromLine through checkInput and
 * lineFromInput to hostInfoWrite, which reads the list again under a lock instead of relying on
 * lines the caller read earlier. Fields are found by position, so reader and writer must agree on
 * their order. Line numbers used by checkInput and fillSlot count the non-empty lines that
 * readHostLines returns.
 */
#include "ftp/client/hostedit.h"

#include "ftp/shellfolder/hostlist.h"
#include "platform/ftp/trust.h"
#include "platform/text/text.h"

#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace qvftp {
namespace {

// Empty fields are kept so that positions stay right: "a,,b" gives three fields, and an empty line
// gives one.
std::vector<std::string> heFields(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const auto c = line.find(',', from);
        out.push_back(line.substr(from, c == std::string::npos ? std::string::npos : c - from));
        if (c == std::string::npos)
            return out;
        from = c + 1;
    }
}

// The list's texts are CP932 (a UTF-8 line another writer left reads as it is).
std::string heText(const std::string& bytes) { return kvraftp::hostListText(bytes); }

std::string heStored(const std::string& utf8) { return kvraftp::hostListStored(utf8); }

// Accepts 0 to 46 and falls back to 23 for everything else, such as "47", "5x" or an empty field.
int heIndex(const std::string& text)
{
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < 0 || v > 46)
        return 23;
    return v;
}

// Only digits filling the whole text and a value from 1 to 65535 pass, which is what lets
// inputFromLine call stoi and narrow to 16 bits without a check of its own.
bool hePortOk(const std::string& port)
{
    int v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    return !port.empty() && ec == std::errc() && p == port.data() + port.size() && v >= 1 && v <= 65535;
}

bool heComma(const std::string& s) { return s.find(',') != std::string::npos; }

std::string heMessage(const char* field)
{
    return std::string("接続情報の設定内容に誤りがあります（") + field + "）。設定し直してください。";
}

} // namespace

std::vector<std::string> readHostLines(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    for (auto& l : kvraftp::splitHostLines(body))
        if (!l.empty())
            out.push_back(l);
    return out;
}

std::string hostLineName(const std::string& line) { return heText(line.substr(0, line.find(','))); }

ConnectInput inputFromLine(const std::string& line)
{
    const auto f = heFields(line);
    // Short lines are allowed: a missing field reads as empty.
    auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string{}; };
    ConnectInput in;
    in.name = heText(at(0));
    in.address = heText(at(1));
    in.folder = heText(at(2));
    in.user = heText(at(3));
    // Name, user and password go in as the stored bytes; only the result is converted to UTF-8.
    in.password = heText(kvraftp::passwordOfField(at(0), at(3), at(4)));
    in.port = heText(at(5));
    in.download = heText(at(7));
    in.httpd = heText(at(8));
    in.timeIndex = f.size() >= 12 ? heIndex(at(11)) : 23;
    in.anonymous = at(10) == "1" && in.user == "anonymous";
    if (hePortOk(in.port))
        in.requireTls = kv::ftp::tlsRequired(in.address, static_cast<std::uint16_t>(std::stoi(in.port)));
    return in;
}

// Writes twelve fields, positions 0 to 11, with the constants at 6 and 9, which inputFromLine
// skips. Nothing is quoted or escaped, so a comma in a text would shift every later field;
// checkInput has to run first.
std::string lineFromInput(const ConnectInput& i)
{
    return heStored(i.name) + "," + heStored(i.address) + "," + heStored(i.folder) + "," + heStored(i.user) + "," +
           kvraftp::scramblePassword(heStored(i.password)) + "," + i.port + ",0," + heStored(i.download) + "," +
           heStored(i.httpd) + ",N," + (i.anonymous ? "1" : "0") + "," + std::to_string(i.timeIndex);
}

// The first failed check decides the message and the focus.
InputCheck checkInput(const ConnectInput& i, const std::vector<std::string>& lines, std::size_t editedIndex)
{
    auto fail = [](std::string m, const char* focus) { return InputCheck{false, std::move(m), focus}; };
    if (i.name.empty() || heComma(i.name))
        return fail(heMessage("ホスト名称"), "EditHost");
    if (i.address.empty() || heComma(i.address))
        return fail(heMessage("ホストアドレス"), "RemoteHostEdit");
    // The folder must be absolute without a closing slash, except for the root: "/" and "/pub"
    // pass, "/pub/" and "pub" do not.
    if (heComma(i.folder) || i.folder.empty() || i.folder[0] != '/' || (i.folder.size() > 1 && i.folder.back() == '/'))
        return fail(heMessage("初期フォルダ"), "RemoteDirEdit");
    if (heComma(i.user))
        return fail(heMessage("ユーザ名"), "UserNameEdit");
    if (!hePortOk(i.port))
        return fail(heMessage("ポート番号"), "RemotePortEdit");
    if (heComma(i.download))
        return fail(heMessage("ﾀﾞｳﾝﾛｰﾄﾞのﾊﾟｽ"), "DownLoadPathEdit");
    if (heComma(i.httpd))
        return fail(heMessage("HTTPDホスト名"), "HttpdHostEdit");
    // The edited line may keep its own name. When adding, `editedIndex` equals lines.size(), so no
    // line is left out. Case is ignored because hostInfoWrite finds lines that way, and two names
    // differing only in case would be ambiguous there.
    for (std::size_t n = 0; n < lines.size(); ++n)
        if (n != editedIndex && kv::text::equalsNoCase(hostLineName(lines[n]), i.name))
            return fail("'" + i.name + "'の接続情報は既に存在します。別のホスト名称を指定してください。", "EditHost");
    return InputCheck{true, {}, {}};
}

bool hostInfoWrite(const fs::path& file, HostWrite type, const std::string& oldName, const std::string& line)
{
    // The lock file the shell folder's writers take too.
    const int lock = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The lock sits on a separate file because the rename below replaces the list itself, and a
    // lock on the old file would not hold back a writer opening the new one. flock waits until the
    // other writer is done.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    // Read only once the lock is held; lines read earlier could lack another writer's change.
    std::vector<std::string> lines = readHostLines(file);
    std::string oldStoredName;
    if (type == HostWrite::Append) {
        lines.push_back(line);
    } else {
        auto it = lines.begin();
        for (; it != lines.end(); ++it)
            if (kv::text::equalsNoCase(hostLineName(*it), oldName))
                break;
        if (it != lines.end()) {
            // The stored password of the name as the file spells it goes with the line.
            oldStoredName = std::string(kvraftp::hostLineField(*it, 0));
            if (type == HostWrite::Replace)
                *it = line;
            else
                lines.erase(it);
        } else if (type == HostWrite::Replace) {
            // A line to replace that has vanished meanwhile is added, so the edit is not lost. A
            // delete without a match just writes the remaining lines again.
            lines.push_back(line);
        }
    }
    kvraftp::movePasswordsToStore(lines);
    std::string body;
    for (const auto& l : lines)
        body += l + "\r\n";
    // The temp file is in the same folder, so rename stays within one file system and swaps the
    // list in one step. mkstemp fills in the X characters in `tmp`.
    std::string tmp = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    bool ok = fd >= 0;
    if (ok) {
        ::fchmod(fd, 0600);
        std::size_t off = 0;
        while (ok && off < body.size()) {
            const ssize_t n = ::write(fd, body.data() + off, body.size() - off);
            ok = n > 0;
            off += ok ? std::size_t(n) : 0;
        }
        // The data is flushed to disk before the rename, so a crash should not leave the new name
        // on an incomplete file.
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
        ok = ok && std::rename(tmp.c_str(), file.c_str()) == 0;
        if (!ok)
            ::unlink(tmp.c_str());
    }
    // Stored passwords are dropped only after the new list is in place; a failed write leaves them
    // usable with the old one.
    if (ok) {
        const std::string newName(kvraftp::hostLineField(line, 0));
        // The names are compared byte by byte, so changing "Web" to "web" counts as a rename and
        // drops the entry under "Web".
        if (!oldStoredName.empty() && (type == HostWrite::Delete || oldStoredName != newName))
            kvraftp::forgetStoredPassword(oldStoredName);
        // An empty password field means the host has none now, so one kept earlier under this name
        // must not come back.
        if (type != HostWrite::Delete && kvraftp::hostLineField(line, 4).empty())
            kvraftp::forgetStoredPassword(newName);
    }
    ::close(lock);
    return ok;
}

void fillSlot(HostSlot& slot, const std::vector<std::string>& lines, bool withFolder)
{
    // A number outside the list leaves the slot as it is, name included.
    if (slot.number < 0 || std::size_t(slot.number) >= lines.size())
        return;
    const std::string& line = lines[std::size_t(slot.number)];
    // The number may point to another host after lines were added or deleted, so the name must
    // match too, here including case. Only the name is cleared; the other values stay.
    if (hostLineName(line) != slot.name) {
        slot.name.clear();
        return;
    }
    const ConnectInput i = inputFromLine(line);
    slot.address = i.address;
    if (withFolder)
        slot.folder = i.folder;
    slot.user = i.user;
    slot.password = i.password;
    slot.port = i.port;
    slot.download = i.download;
    slot.httpd = i.httpd;
    slot.timeIndex = i.timeIndex;
}

} // namespace qvftp
