/*
 * Carries out a command file of FTP uploads, downloads and folder creations and records result
 * codes in the outcome. Runner::run reads and parses the lines; line() connects if needed, passes
 * the work to put, get or makeFolder, and closes the connection again unless the line's prefix is
 * '+' or '*'. m_nm does the listing, deleting and most transfers, while m_star takes the replacing
 * uploads when active mode applies. Index requests collected on the way are sent by flushRequests,
 * which needs m_nm still connected.
 */
#include "ftp/client/batch.h"

#include "ftp/Sitetopw/sitetopw.h"
#include "ftp/client/folderops.h"
#include "ftp/client/starftp.h"
#include "ftp/shellfolder/tlsprompt.h"
#include "platform/ftp/trust.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/ftp/component.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvftp {
namespace {

bool bEqualNoCase(std::string_view a, std::string_view b) { return kv::text::equalsNoCase(a, b); }

bool bWriteFile(const fs::path& file, const std::string& bytes)
{
    // The temp file is a sibling because rename cannot cross file systems. It takes the target's
    // name only after a complete write and sync, so on a failure the old file stays as it was.
    std::string tmp = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    std::size_t off = 0;
    bool ok = true;
    while (ok && off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        ok = n > 0;
        off += ok ? std::size_t(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

// Matches by extension: "index.HTM" is turned into "*.HTM" and compared with each comma-separated
// entry, ignoring case. Entries are compared as whole strings and not as wildcards, so "*" stands
// only for names without a dot, and a blank after a comma would be part of the entry.
bool isAsciiName(const std::string& name, const std::string& patterns)
{
    const auto slash = name.find_last_of('/');
    // Cutting off the folders first keeps a dot in a folder name from being taken for the
    // extension.
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = base.rfind('.');
    const std::string pattern = "*" + (dot == std::string::npos ? std::string{} : base.substr(dot));
    std::size_t from = 0;
    while (from <= patterns.size()) {
        auto comma = patterns.find(',', from);
        if (comma == std::string::npos)
            comma = patterns.size();
        const std::string entry = patterns.substr(from, comma - from);
        if (!entry.empty() && bEqualNoCase(entry, pattern))
            return true;
        from = comma + 1;
    }
    return false;
}

// Judges by the first 65536 bytes at most. An empty file counts as plain text; a file that cannot
// be opened does not.
bool isPlainTextFile(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char buffer[65536];
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
        // A read interrupted by a signal is repeated; otherwise the file would be judged by less
        // than could be read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += std::size_t(n);
        if (have == sizeof buffer)
            break;
    }
    ::close(fd);
    for (std::size_t i = 0; i < have; ++i) {
        const unsigned char b = buffer[i];
        // Escape (0x1B) is allowed because ISO-2022-JP text switches character sets with it. Bytes
        // from 0x80 up pass too, so CP932 and UTF-8 text counts as plain, while a zero byte, as in
        // UTF-16 text, does not.
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1B)
            return false;
        if (b == 0x7F)
            return false;
    }
    return true;
}

// Type 0 asks for a text transfer, type 2 leaves it to the name patterns, any other value means
// binary. The content test can only turn a text transfer into a binary one, since a text transfer
// may change line-end bytes and so damage binary data.
bool uploadAsAscii(const fs::path& local, int type, const std::string& patterns)
{
    const bool asked = type == 0 || (type == 2 && isAsciiName(local.filename().string(), patterns));
    return asked && isPlainTextFile(local);
}

bool writeResultFile(const fs::path& file, const BatchOutcome& outcome)
{
    return bWriteFile(file, std::string(outcome.error ? "NG" : "OK") + "\r\n" + outcome.code + "\r\n");
}

bool writeErrorLog(const fs::path& file, const std::string& name, const std::string& code, const std::string& ftpError)
{
    return bWriteFile(file, "MSG_Name = " + name + "\r\nMSG_Code = " + code + "\r\nFTP_Error = " + ftpError + "\r\n");
}

// Returns an empty string once logged in, "0001" when the client reports a failure and "0002" when
// the time runs out. Log-in is learned only through OnLoggedIn, so `wait` has to let the client's
// events run.
std::string connectStarFtp(TStarFtp& ftp, const StarLogin& login, const std::function<void(int)>& wait, int limitMs)
{
    bool loggedIn = false;
    auto previous = ftp.OnLoggedIn;
    // The handler refers to locals of this function, so the previous one must be put back before
    // every return. Until then it is called from here, so its owner still gets the notice.
    ftp.OnLoggedIn = [&](TStarFtp& f) {
        loggedIn = true;
        if (previous)
            previous(f);
    };
    ftp.setFtpServer(login.server);
    ftp.FtpPort = std::uint16_t(login.port);
    ftp.UserName = login.user;
    ftp.UserPassword = login.password;
    ftp.InitialDirectory = login.initialFolder;
    ftp.Connect();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!loggedIn && ftp.Success() && std::chrono::steady_clock::now() < end)
        wait(10);
    ftp.OnLoggedIn = previous;
    if (loggedIn)
        return {};
    if (!ftp.Success())
        return "0001";
    // A server that kept silent through the log-in is not waited for longer on its QUIT.
    quitStarFtp(ftp, wait, std::min(limitMs, 1000));
    wait(300);
    return "0002";
}

// Nothing to close counts as success. Otherwise QUIT gets up to limitMs, and a client that is
// still busy or connected after that is cut off.
bool quitStarFtp(TStarFtp& ftp, const std::function<void(int)>& wait, int limitMs)
{
    if (!ftp.ControlConnected())
        return true;
    ftp.Quit();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (ftp.Busy() && std::chrono::steady_clock::now() < end)
        wait(10);
    if (ftp.Busy() || ftp.ControlConnected())
        ftp.Disconnect();
    return ftp.Success();
}

namespace {

// Holds the state of one run. The constructor's arguments are kept by reference and must outlive
// the object. Its callbacks capture `this` and m_walk points at m_nm, so a Runner must stay where
// it was built and not be copied.
class Runner {
public:
    Runner(StartArguments& a, const BatchSettings& s, BatchOutcome& o) : m_args(a), m_set(s), m_out(o)
    {
        m_nm.pump = [this] { pump(0); };
        m_nm.OnStatus = [this](const std::string& t) { log(t); };
        m_star.TimeOutConnect = 30;
        m_star.TimeOutArp = 20;
        // put clears this flag before a store and watches it to learn that the file has arrived.
        m_star.OnFileStored = [this](TStarFtp&) { m_stored = true; };
        m_walk.ftp = &m_nm;
        m_walk.wait = [this](int ms) { pump(ms); };
        m_walk.retryMs = s.removeRetryMs;
    }

    fs::path run();

private:
    void pump(int ms)
    {
        if (m_set.wait)
            m_set.wait(ms);
    }
    void log(const std::string& line)
    {
        if (m_set.log)
            m_set.log(line);
    }
    // Without an ask handler the answer is no, so a line in mode 2 does not overwrite anything.
    bool ask(const std::string& q) { return m_set.ask ? m_set.ask(q) : false; }

    bool connected() const { return m_nm.Connected(); }
    // The active-mode component has no TLS: a protected connection keeps its uploads on itself.
    bool active() const { return m_set.activeUpload && !m_nm.Secure(); }
    // The second client matters only while active mode applies; otherwise m_nm alone decides.
    bool bothConnected() const { return m_nm.Connected() && (!active() || m_star.ControlConnected()); }
    // When one needed connection is lost, both are closed, so the next line logs in afresh instead
    // of working with half a pair.
    bool checkConnection()
    {
        if (bothConnected())
            return true;
        m_nm.Disconnect();
        quitStar();
        pump(300);
        return false;
    }
    bool quitStar() { return quitStarFtp(m_star, [this](int ms) { pump(ms); }); }
    bool connect(const CommandLine& l);
    bool listFolder(const std::string& folder, int purpose);
    void line(const CommandLine& l);
    void put(const CommandLine& l);
    void get(const CommandLine& l);
    void makeFolder(const CommandLine& l);
    void flushRequests();

    StartArguments& m_args;
    const BatchSettings& m_set;
    BatchOutcome& m_out;
    kv::ftp::FtpComponent m_nm;
    TStarFtp m_star;
    SiteState m_site;
    WalkContext m_walk;
    // m_stop ends the loop in run after the current line; m_go remembers that a "$Indexgo.txt"
    // request is due.
    bool m_stored = false, m_stop = false, m_go = false;
    std::vector<std::string> m_indexLines;
    std::string m_siteRoot;
    // Each entry has a kind letter first, 'F' or 'D' in the tests below, and the name from the
    // third character on.
    std::vector<std::string> m_names;
};

// Leaves the server in `folder`. The handler also works on m_site, where put later looks up the
// site's version, and the names found replace those of the previous listing.
bool Runner::listFolder(const std::string& folder, int purpose)
{
    if (!m_nm.ChangeDir(folder.empty() ? "/" : folder) || !m_nm.LastSucceeded())
        return false;
    ListHandler handler(m_site, DateContext{});
    handler.setServerIsUnix(m_nm.serverIsUnix());
    handler.begin(purpose);
    m_nm.OnListItem = [&](const std::string& raw) { handler.line(raw); };
    const bool ok = m_nm.List() && m_nm.LastSucceeded();
    // The callback refers to the local handler, so it must be gone before this function returns.
    m_nm.OnListItem = nullptr;
    m_names = handler.rawNameList();
    return ok;
}

// Opens only what is missing, so a line that finds m_nm still connected may just log in the second
// client. Any failure is recorded as 403 and leaves m_nm disconnected.
bool Runner::connect(const CommandLine& l)
{
    const std::string password = kvraftp::unscramblePassword(l.scrambledPassword);
    if (!m_nm.Connected()) {
        m_nm.Host = l.server;
        m_nm.Port = l.port;
        m_nm.UserID = l.user;
        m_nm.Password = password;
        m_nm.Tls = kv::ftp::tlsPolicyFor(l.server, static_cast<std::uint16_t>(l.port));
        m_nm.TrustCertificate = kvraftp::certificatePrompt();
        // What was learned about the previous server must not carry over; the listing of the site
        // root below starts from an empty state.
        m_site = SiteState{};
        const bool opened = m_nm.Connect() && m_nm.Connected();
        if (!opened) {
            if (std::string text = kvraftp::tlsFailureText(m_nm.LastConnectError(), m_nm.LastReply()); !text.empty()) {
                log(text);
                m_out.ftpError = std::move(text);
            }
        }
        // The root is listed only after a successful log-in, and a root that cannot be listed
        // counts as a failed connection.
        if (!opened || !listFolder(l.siteRoot, kMarkersOnly)) {
            m_out.record("403");
            m_nm.Disconnect();
            return false;
        }
    }
    // active() depends on whether m_nm is secured, so it is asked only after the main connection
    // stands.
    if (active() && !m_star.ControlConnected()) {
        const std::string code = connectStarFtp(m_star, StarLogin{l.server, l.user, password, l.siteRoot, l.port},
                                                [this](int ms) { pump(ms); }, m_set.loginLimitMs);
        if (!code.empty()) {
            log("MSG_ERR_SFTP " + code);
            m_out.record("403");
            m_nm.Disconnect();
            pump(300);
            return false;
        }
        pump(200);
    }
    return true;
}

// Mode 0 adds, mode 2 asks before it replaces, any other mode replaces at once. The codes are 430
// for a refusal or a connection lost while asking, 431 for a failed or blocked store, 432 for a
// failed listing and 433 for a failed delete.
void Runner::put(const CommandLine& l)
{
    const std::string folder = l.folderPart.empty() ? "/" : l.folderPart;
    const bool ascii = uploadAsAscii(l.local, 2, m_set.asciiPatterns);
    // With index updates on, the part from "$!" to the last dot is left out before names are
    // compared: "page$!x.htm" counts as "page.htm".
    auto listedAs = [&](const std::string& listed) {
        if (!l.indexUpdate || listed.find("$!") == std::string::npos)
            return listed;
        const auto dot = listed.rfind('.');
        return listed.substr(0, listed.find("$!")) + (dot == std::string::npos ? std::string{} : listed.substr(dot));
    };
    const bool replace = l.mode != 0;
    // Modes that replace look for the file first; so does adding a binary file, which is never
    // appended onto an existing one (that would corrupt it).
    if (replace || !ascii) {
        if (!listFolder(folder, kNamesOnly)) {
            m_out.record(replace ? "432" : "431");
            return;
        }
        for (const auto& n : m_names) {
            if (n[0] != 'F' || !bEqualNoCase(listedAs(n.substr(2)), l.name))
                continue;
            if (!replace) {
                m_out.record("431");
                return;
            }
            // The answer may take long enough for the server to hang up, so the connections are
            // tested again before anything is deleted. A refusal skips that test.
            if (l.mode == 2 && (!ask("'" + l.name + "'ファイルが存在します。上書きしますか？") || !checkConnection())) {
                m_out.record("430");
                return;
            }
            // Built from the listed name, which may differ from l.name in case or by its "$!"
            // part. The root is treated apart, since "/" + "/" + name would give a double slash.
            const std::string path = folder == "/" ? "/" + n.substr(2) : folder + "/" + n.substr(2);
            if (!m_nm.Delete(path) || !m_nm.LastSucceeded()) {
                m_out.record("433");
                return;
            }
            break;
        }
    }
    const bool marked = !l.title.empty() && m_site.version == "V3.0";
    // Uses l.folderPart and not `folder`, because an empty part must give "/a.htm" and not
    // "//a.htm". With "/docs" a marked page goes to "/docs/$!Ra.htm".
    const std::string remote = (l.folderPart) + (marked ? "/$!R" : "/") + l.name;
    bool ok;
    if (replace && !active()) {
        m_nm.Mode(ascii ? 'A' : 'I');
        ok = m_nm.Upload(l.local.string(), remote) && m_nm.LastSucceeded();
    } else if (replace) {
        // Still true from an earlier store, the flag would end the wait below at once.
        m_stored = false;
        m_star.TransferMode = ascii ? TTransferType::AsciiTransfer : TTransferType::BinaryTransfer;
        m_star.LocalFile = l.local.string();
        m_star.RemoteFile = remote;
        m_star.Store();
        // A refused store ends the component's work without the stored notice: waiting for the
        // notice alone held the batch for ten minutes.
        for (int i = 0; !m_stored && m_star.Busy() && i < 600000; ++i)
            pump(1);
        ok = m_star.Success();
    } else {
        m_nm.Mode(ascii ? 'A' : 'I');
        // Only mode 0 gets here. A text file is added to the end of one that already has its name;
        // a binary file has passed the name check above.
        ok = m_nm.UploadAppend(l.local.string(), remote) && m_nm.LastSucceeded();
    }
    if (!ok) {
        m_out.record("431");
        return;
    }
    // Reached only after a successful upload, so the index does not list a file that failed.
    // Marked pages carry their title after a comma.
    if (l.indexUpdate && m_site.version != "V0.0")
        m_indexLines.push_back(marked ? l.folderPart + "/$!R" + l.name + "," + l.title : l.remotePath);
}

void Runner::get(const CommandLine& l)
{
    if (!m_nm.ChangeDir(l.folderPart.empty() ? "/" : l.folderPart) || !m_nm.LastSucceeded()) {
        m_out.record("442");
        return;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and is asked about. Mode 0 skips these checks.
    if (l.mode != 0 && fs::exists(fs::symlink_status(l.local, ec))) {
        if (l.mode == 2 && (!ask("'" + l.local.filename().string() + "'ファイルが存在します。上書きしますか？") ||
                            !checkConnection())) {
            m_out.record("440");
            return;
        }
        // The old file stays until the download renames the finished copy over it.
        if (fs::is_directory(fs::symlink_status(l.local, ec))) {
            m_out.record("443");
            return;
        }
    }
    // The name alone decides here, since there is no local content yet for isPlainTextFile to look
    // at.
    m_nm.Mode(isAsciiName(l.name, m_set.asciiPatterns) ? 'A' : 'I');
    if (!m_nm.Download(l.remotePath, l.local.string()) || !m_nm.LastSucceeded())
        m_out.record("441");
}

// A failure here sets m_stop, so the remaining lines are not run, whereas a failed put or get lets
// the next line go ahead. In mode 0 the folder is created without looking for an existing one.
void Runner::makeFolder(const CommandLine& l)
{
    const std::string parent = l.folderPart.empty() ? "/" : l.folderPart;
    if (l.mode != 0) {
        if (!listFolder(parent, kNamesOnly)) {
            m_out.record("452");
            m_stop = true;
            return;
        }
        for (const auto& n : m_names) {
            if (n[0] != 'D' || !bEqualNoCase(n.substr(2), l.name))
                continue;
            if (l.mode == 2 && (!ask("'" + l.name + "'フォルダが存在します。上書きしますか？") || !checkConnection())) {
                m_out.record("450");
                m_stop = true;
                return;
            }
            const std::string root = parent == "/" ? "/" + n.substr(2) : parent + "/" + n.substr(2);
            // The list starts with the folder itself and goes through both calls. Files are dealt
            // with first, because FTP servers commonly refuse to remove a folder that is not
            // empty.
            std::vector<std::string> folders{root};
            bool deleteError = false, removeError = false;
            DelFoldInFile(m_walk, {root}, folders, deleteError);
            HostRemoveDir(m_walk, folders, parent, removeError);
            if (deleteError || removeError) {
                m_out.record("453");
                m_stop = true;
                return;
            }
            break;
        }
    }
    if (!m_nm.MakeDirectory(l.remotePath) || !m_nm.LastSucceeded()) {
        m_out.record("451");
        m_stop = true;
        return;
    }
    if (l.indexUpdate) {
        // Folders whose name starts with '!' or contains ".files" are reported by path, with a
        // slash at the end to set them apart from files; any other folder only raises m_go.
        if (!l.name.empty() && (l.name[0] == '!' || l.name.find(".files") != std::string::npos))
            m_indexLines.push_back(l.remotePath + "/");
        else
            m_go = true;
    }
}

// Without a connection the collected requests are dropped, not kept for a later one.
void Runner::flushRequests()
{
    if (!m_nm.Connected()) {
        m_indexLines.clear();
        m_go = false;
        return;
    }
    // Request files are CP932 lines; both are appended, never stored over what is there.
    auto append = [&](const std::string& name, const std::string& bytes) {
        const fs::path local = m_set.workFolder / name;
        if (!bWriteFile(local, bytes))
            return;
        m_nm.ChangeDir(m_siteRoot);
        m_nm.Mode('A');
        m_nm.UploadAppend(local.string(), m_siteRoot + "/" + name);
        std::error_code ec;
        fs::remove(local, ec);
    };
    if (!m_indexLines.empty()) {
        std::string bytes;
        for (const auto& l : m_indexLines) {
            auto c = kv::text::toCp932(l);
            // A line with no CP932 form is sent in the bytes it has, so the index entry is not
            // lost.
            bytes += (c ? *c : l) + "\r\n";
        }
        append("$IndexAdd.txt", bytes);
    }
    if (m_go)
        append("$Indexgo.txt", " \r\n");
    // Cleared after sending because run calls this once more at the end, and the requests are
    // appended: a second round would double them on the server.
    m_indexLines.clear();
    m_go = false;
}

void Runner::line(const CommandLine& parsed)
{
    // A private copy, since l.local is pointed at the work file below while the caller keeps the
    // parsed path.
    CommandLine l = parsed;
    fs::path copy;
    if (l.needsMofCopy) {
        // The page goes up under its site name: a copy in the work folder has its references
        // to the companion folder rewritten first.
        std::error_code ec;
        // The copy has to keep the original name: OverWriteMofTop takes the old folder name from
        // the file's own name and the new one from l.name.
        copy = m_set.workFolder / l.originalName;
        fs::copy_file(l.local, copy, fs::copy_options::overwrite_existing, ec);
        const std::string f = copy.string();
        OverWriteMofTop(f.c_str(), l.name.c_str(), int(f.size()), int(l.name.size()));
        l.local = copy;
    }
    if (!m_out.error && !prefixFits(l.prefix, connected())) {
        m_out.record("411");
        return;
    }
    // connect has already recorded its code when it fails, so nothing is added here.
    if (!bothConnected() && !connect(l))
        return;
    m_siteRoot = l.siteRoot;
    switch (l.op) {
    case 'p': put(l); break;
    case 'g': get(l); break;
    default: makeFolder(l); break;
    }
    if (!copy.empty() && l.mode != 0) {
        std::error_code ec;
        fs::remove(copy, ec);
    }
    // The connections stay open in this case; run closes them after its loop.
    if (m_stop)
        return;
    if (!checkConnection()) {
        m_out.record("404");
        m_indexLines.clear();
        m_go = false;
        return;
    }
    // These prefixes keep the connection, and the index requests collected so far, for the lines
    // that follow.
    if (l.prefix == '+' || l.prefix == '*')
        return;
    // Must come before Disconnect, or flushRequests would find no connection and drop the
    // requests.
    flushRequests();
    m_nm.Disconnect();
    if (m_star.ControlConnected()) {
        if (!quitStar()) {
            m_out.record("404");
            m_stop = true;
        }
    }
    pump(200);
}

// Returns the last local path that a line named, even if that line was refused or failed, and an
// empty path when there was none.
fs::path Runner::run()
{
    fs::path lastLocal;
    std::string body;
    {
        std::ifstream in(m_args.commandFile, std::ios::binary);
        if (!in) {
            m_out.record("402");
            return lastLocal;
        }
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t from = 0;
    while (from < body.size() && !m_stop) {
        auto nl = body.find('\n', from);
        if (nl == std::string::npos)
            nl = body.size();
        std::string raw = body.substr(from, nl - from);
        from = nl + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        // Lines are in the system code page (CP932) unless they are UTF-8.
        std::string text = raw;
        // Each line is judged on its own, so one file may mix both encodings. A line that is
        // neither ends the run with 402.
        if (!kv::text::isValidUtf8(raw)) {
            auto u = kv::text::fromCp932(raw);
            if (!u) {
                m_out.record("402");
                break;
            }
            text = *u;
        }
        if (skipLine(text))
            continue;
        // Built anew for each line, because a refused line can change m_args.state for those after
        // it.
        LineContext ctx;
        ctx.plusMode = m_args.state == kCommandFileIndex;
        ctx.rejected = m_args.state == kRejected;
        ctx.home = m_set.home;
        CommandLine l = parseCommandLine(text, ctx);
        if (text != raw) {
            // The password field is scrambled bytes, not text: take it as the file holds it.
            // (No CP932 trail byte is a comma, so the raw line splits the same way.)
            std::string_view r = raw;
            if (l.prefix)
                r.remove_prefix(1);
            // Skips five fields to reach the password, which is the sixth; it then runs to the
            // next comma or to the end of the line.
            for (int i = 0; i < 5 && r.find(',') != std::string_view::npos; ++i)
                r.remove_prefix(r.find(',') + 1);
            l.scrambledPassword = std::string(r.substr(0, r.find(',')));
        }
        if (!l.local.empty())
            lastLocal = l.local;
        // A line with a code is not carried out. `reject` makes the lines after it parse as
        // rejected, and the caller sees that state too, since m_args is a reference; `stop` ends
        // the run.
        if (l.code != 0) {
            m_out.record(std::to_string(l.code));
            if (l.reject)
                m_args.state = kRejected;
            if (l.stop)
                m_stop = true;
            continue;
        }
        line(l);
    }
    // Needed when the last line had a '+' or '*' prefix and left requests and connections open.
    // After a line that closed everything it finds nothing to send.
    flushRequests();
    m_nm.Disconnect();
    quitStar();
    return lastLocal;
}

} // namespace

fs::path runCommandFile(StartArguments& arguments, const BatchSettings& settings, BatchOutcome& outcome)
{
    Runner r(arguments, settings, outcome);
    return r.run();
}

} // namespace qvftp
