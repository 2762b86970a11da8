/*
 * Logs in to an FTP server and stores one file at a time, without blocking the caller's message
 * loop. Connect() opens the control connection; readControl() cuts its input into lines, and
 * reply() uses m_state to tell which command a line answers and sends the next one. A store goes
 * through TYPE, PORT and STOR, then the server connects back and sendFile() runs. Completion is
 * reported through the message loop by ready(). Sending pumps that loop, so members can change or
 * the object can vanish during a send; m_life and m_halted are tested afterwards for that reason.
 */
#include "ftp/client/starftp.h"

#include "platform/ui/forms/forms.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <sys/stat.h>

namespace qvftp {
namespace {

// A steady clock, so that setting the system time cannot distort elapsed times or the pump
// interval.
std::int64_t sfNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Reads the system type from a SYST reply: in "215 UNIX Type: L8" the search starts behind the
// code and the space, and ignores case. A 5xx reply gives the default type. The tests run on
// without stopping, so a later match replaces an earlier one.
TFTPServerType classifyServer(const std::string& reply)
{
    using T = TFTPServerType;
    if (!reply.empty() && reply[0] == '5')
        return T::ftpstDefault;
    std::string t = reply.size() > 4 ? reply.substr(4, 99) : std::string{};
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
    T type = T::ftpstDefault;
    if (has("UNIX")) type = T::ftpstUNIX;
    if (has("CLIX")) type = T::ftpstClix;
    if (has("ULTRIX")) type = T::ftpstULTRIX;
    if (has("MVS")) type = T::ftpstMVS;
    if (has("QVT")) type = T::ftpstQVT;
    if (has("NCSA")) type = T::ftpstNCSA;
    if (has("CHAMELEON")) type = T::ftpstChameleon;
    // "VMS" has to be tried before "VM", since a VMS reply contains both.
    if (has("VMS"))
        type = has("MULTINET") ? T::ftpstVmsMultinet : T::ftpstVmsUcx;
    else if (has("VM"))
        type = has("VPS") ? T::ftpstVMVPS : T::ftpstVM;
    return type;
}

// Folds Winsock error numbers into the component's own smaller set, which fatal() reports: 10060
// (timed out) becomes 8 and 10061 (refused) becomes 12. An unlisted number becomes 15.
int ftpErrorFromWsa(int w)
{
    switch (w) {
    case 0: return 0;
    case 10004: case 10014: case 10022: case 10036: case 10038: case 10040: case 10045: case 10047:
    case 10048: case 10056: case 10057: case 10058: return 4;
    case 10013: return 3;
    case 10024: return 9;
    case 10049: return 11;
    case 10050: return 2;
    case 10051: return 10;
    case 10052: case 10055: return 5;
    case 10053: return 6;
    case 10054: return 7;
    case 10060: return 8;
    case 10061: return 12;
    case 10065: return 18;
    case 10093: return 1;
    case 11001: case 11002: case 11003: case 11004: return 16;
    default: return 15;
    }
}

TStarFtp::TStarFtp()
{
    m_listener.StartWinsock();
    m_data.StartWinsock();
}

// The life flag is cleared before anything is closed, so jobs still waiting in the message loop,
// and send loops further up the stack, find the object gone and leave its members alone.
TStarFtp::~TStarFtp()
{
    *m_life = false;
    if (m_file)
        std::fclose(m_file);
    m_listener.Close();
    m_data.Close();
    Close();
}

// Fills exactly one of m_numeric and m_host and clears the other; Connect() skips the name lookup
// when m_numeric is set.
void TStarFtp::setFtpServer(const std::string& server)
{
    m_server = server;
    // Only a real dotted address is taken as one: a host name may begin with a digit.
    in_addr a{};
    if (::inet_pton(AF_INET, server.c_str(), &a) == 1) {
        m_numeric = server;
        m_host.clear();
    } else {
        m_host = server;
        m_numeric.clear();
    }
}

void TStarFtp::info(int code, const std::string& text)
{
    if (OnFtpInfo)
        OnFtpInfo(*this, code, text);
}

// Records and reports a failure but closes nothing; fatal() is the variant that also drops both
// connections.
void TStarFtp::error(int n)
{
    m_success = false;
    m_error = n;
    if (OnFtpError)
        OnFtpError(*this, n, "Error");
}

void TStarFtp::fatal(int n)
{
    if (m_halted)
        return;
    closeData();
    Close();
    m_controlConnected = false;
    error(n);
    postQuit();
}

// Stops the instance until the next Connect() clears m_halted. Meanwhile fatal() does nothing and
// sendRaw() refuses to send.
void TStarFtp::halt()
{
    m_halted = true;
    m_listener.Close();
    m_data.Close();
    Close();
    postQuit();
}

// Returns true when the socket has no error, but also when the instance is already halted, so a
// caller that goes on sending must look at m_halted as well.
bool TStarFtp::check(TStarSocket& s)
{
    if (m_halted) {
        m_error = 0;
        return true;
    }
    if (s.LastError == 0)
        return true;
    // fatal() has to come first: once halt() has set m_halted, fatal() returns at once and the
    // error would never be reported.
    fatal(ftpErrorFromWsa(s.LastError));
    halt();
    return false;
}

void TStarFtp::postReady()
{
    // The job runs later from the message loop, when the object may have been destroyed. The weak
    // pointer lets it find that out before it touches a member.
    std::weak_ptr<bool> life = m_life;
    kv::ui::postToLoop([this, life] {
        if (auto l = life.lock(); l && *l)
            ready();
    });
}

void TStarFtp::postQuit()
{
    std::weak_ptr<bool> life = m_life;
    kv::ui::postToLoop([this, life] {
        auto l = life.lock();
        if (!l || !*l)
            return;
        m_busy = false;
        if (OnFtpQuit)
            OnFtpQuit(*this);
    });
}

void TStarFtp::ready()
{
    // Cleared before the handlers run, so that a handler can start the next operation without
    // being turned away as busy.
    m_busy = false;
    if (OnFtpReady)
        OnFtpReady(*this);
    if (m_aborting) {
        closeData();
        m_aborting = false;
    }
    // Taken and cleared before the handler is called: a Store() started from OnLoggedIn sets
    // m_pending again, and clearing it afterwards would lose that store's completion.
    const Pending p = m_pending;
    m_pending = Pending::None;
    if (p == Pending::LoggedIn && OnLoggedIn)
        OnLoggedIn(*this);
    else if (p == Pending::FileStored && OnFileStored)
        OnFileStored(*this);
}

// Can be called repeatedly, since the file pointer is cleared after closing. That null pointer
// also tells a running sendFile() that its store has ended.
void TStarFtp::closeData()
{
    m_listener.Close();
    m_data.Close();
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool TStarFtp::sendRaw(TStarSocket& s, const char* data, int length, bool urgent)
{
    std::weak_ptr<bool> life = m_life;
    int done = 0;
    while (done < length) {
        // Events are handled before each attempt and may destroy or halt the object, so both are
        // tested before the socket is used again.
        kv::ui::forms::doEvents();
        if (auto l = life.lock(); !l || !*l)
            return false;
        if (m_halted)
            return false;
        const int n = urgent ? s.SendUrgent(data + done, length - done) : s.Send(data + done, length - done);
        if (!check(s))
            return false;
        // Nothing was accepted, so wait for room in the socket buffer instead of spinning.
        if (n == 0)
            s.waitWritable(20);
        done += n;
    }
    return true;
}

bool TStarFtp::sendCommand(const std::string& command, int nextState)
{
    const std::string line = command + "\r\n";
    // The password is masked in what the handler is told; the real line is still what goes to the
    // server.
    if (!m_halted)
        info(kInfoCommand, command.rfind("PASS ", 0) == 0 ? std::string("PASS ****\r\n") : line);
    if (!sendRaw(*this, line.data(), int(line.size()), false))
        return false;
    // Set only once the whole line is out. No events are pumped between the last successful send
    // and this point, so the answer is read under the new state.
    m_state = nextState;
    return true;
}

void TStarFtp::Connect()
{
    if (m_busy) {
        info(kInfoBusy, {});
        return;
    }
    // A new log-in starts from a clean slate, also after a socket error halted the last one.
    m_halted = false;
    OnTimeout = [this](TStarSocket&) { fatal(8); };
    m_error = 0;
    m_success = true;
    if (!StartWinsock()) {
        error(1);
        return;
    }
    // The request number tells the handler what is wanted: 0 the server, and in reply() 1 the user
    // name, 2 the password and 3 the account.
    if (m_server.empty() && OnFtpNeedInfo) {
        std::string v;
        OnFtpNeedInfo(*this, 0, v);
        setFtpServer(v);
    }
    if (m_server.empty()) {
        error(19);
        return;
    }
    if (FtpPort == 0)
        FtpPort = 21;
    m_multi = false;
    m_state = 0;
    if (handle() >= 0) {
        // A control connection left from an earlier log-in (refused, or its QUIT not yet
        // answered) is dropped: connecting it again would fail with "already connected".
        closeData();
        Close();
        m_controlConnected = false;
    }
    OnConnect = [this](TStarSocket&) {
        // A refused or failed connect is an error at once, not a wait for a greeting.
        if (!check(*this))
            return;
        m_state = 0;
        info(kInfoConnected, AddressText());
        m_controlConnected = true;
        m_leftover.clear();
        m_inReply = false;
    };
    OnRead = [this](TStarSocket&) { readControl(); };
    OnClose = [this](TStarSocket&) {
        // A reset is a socket error like any other: it halts the instance.
        if (!check(*this))
            return;
        info(kInfoNoConnection, "Disconnected");
        postReady();
        postQuit();
        m_controlConnected = false;
    };
    CreateSocket();
    if (!check(*this))
        return;
    // A known address is connected directly. Otherwise the lookup is only started here, and
    // lookupDone() goes on from there.
    if (!m_numeric.empty()) {
        SetAddress(m_numeric);
        SetPort(FtpPort);
        TStarSocket::Connect();
        check(*this);
        return;
    }
    info(kInfoLookup, m_host);
    LookupHost(m_host);
    check(*this);
}

void TStarFtp::lookupDone()
{
    if (!check(*this))
        return;
    UseLookupAddress();
    SetPort(FtpPort);
    // Keeping the resolved address means a later Connect() to the same server skips the lookup,
    // until setFtpServer() is called again.
    m_numeric = AddressText();
    info(kInfoResolved, m_numeric);
    TStarSocket::Connect();
    check(*this);
}

void TStarFtp::readControl()
{
    // reply() sends commands, and sending pumps events, so this handler can be entered again in
    // the middle of a reply. The inner call leaves at once and the outer loop receives whatever
    // has arrived.
    if (m_halted || m_inReply)
        return;
    std::weak_ptr<bool> life = m_life;
    char buffer[2049];
    while (true) {
        const int n = Receive(buffer, 2048);
        if (!check(*this))
            return;
        std::string text(buffer, std::size_t(std::max(n, 0)));
        if (const auto z = text.find('\0'); z != std::string::npos)
            text.resize(z);
        if (text.empty())
            return;
        info(kInfoText, text);
        m_leftover += text;
        std::size_t crlf;
        // Only complete lines are handled. If "331 Pass" arrives first and "word\r\n" later, the
        // first part waits in m_leftover until the second completes it.
        while ((crlf = m_leftover.find("\r\n")) != std::string::npos) {
            const std::string line = m_leftover.substr(0, crlf);
            m_leftover.erase(0, crlf + 2);
            m_inReply = true;
            reply(line);
            // m_inReply is a member, so it may be reset only after the object is known to exist
            // still.
            if (auto l = life.lock(); !l || !*l)
                return;
            m_inReply = false;
            if (m_halted || handle() < 0)
                return;
        }
    }
}

void TStarFtp::reply(const std::string& line)
{
    // Inside a multi-line reply everything is skipped up to the line with the same code and a
    // space: after "230-Welcome" only a line starting "230 " counts, and that one is then handled
    // as the reply.
    if (m_multi && line.compare(0, 4, m_multiCode + " ") != 0)
        return;
    if (line.size() >= 4 && line[3] == '-') {
        m_multi = true;
        m_multiCode = line.substr(0, 3);
        return;
    }
    m_multi = false;
    const char c = line.empty() ? ' ' : line[0];
    // The value is taken by reference, so what the handler supplies stays in UserName,
    // UserPassword or UserAccount for the next log-in.
    auto askAndSend = [&](int need, std::string& value, const char* verb, int next) {
        if (value.empty() && OnFtpNeedInfo)
            OnFtpNeedInfo(*this, need, value);
        sendCommand(std::string(verb) + value, next);
    };
    auto refused = [&] {
        error(27);
        sendCommand("QUIT", 60);
    };
    // m_state names the command being answered: 0 the greeting, 1 USER, 2 PASS, 3 ACCT, 5 SYST, 6
    // CWD, 30 TYPE, 31 PORT, 32 STOR, 60 QUIT. In 100 nothing is awaited and lines are ignored.
    switch (m_state) {
    case 0:
        if (c == '2')
            askAndSend(1, UserName, "USER ", 1);
        else
            fatal(26);
        break;
    case 1:
        if (c == '2')
            sendCommand("SYST", 5);
        else if (c == '3')
            askAndSend(2, UserPassword, "PASS ", 2);
        else
            refused();
        break;
    case 2:
        if (c == '2')
            sendCommand("SYST", 5);
        else if (c == '3')
            askAndSend(3, UserAccount, "ACCT ", 3);
        else
            refused();
        break;
    case 3:
        if (c == '2')
            sendCommand("SYST", 5);
        else
            refused();
        break;
    case 5:
        // Makes ready() call OnLoggedIn. Even a refused SYST completes the log-in, only with the
        // default server type.
        m_pending = Pending::LoggedIn;
        ServerType = classifyServer(line);
        if (!InitialDirectory.empty()) {
            sendCommand("CWD " + InitialDirectory, 6);
        } else {
            info(kInfoLoggedIn, "Logged in");
            m_state = 100;
            postReady();
        }
        break;
    case 6:
        // A refused start folder is reported but does not fail the log-in.
        if (c != '2')
            info(kInfoRefused, {});
        info(kInfoLoggedIn, "Logged in");
        m_state = 100;
        postReady();
        break;
    case 30: {
        m_dataDone = m_replyDone = false;
        if (c != '2') {
            fatal(13);
            break;
        }
        // PORT names the control connection's own address and a port the system picks.
        m_listener.SetAddress(LocalAddressText());
        m_listener.SetPort(0);
        m_listener.CreateSocket();
        m_listener.Listen();
        if (!check(m_listener))
            break;
        std::string address = m_listener.LocalAddressText();
        std::replace(address.begin(), address.end(), '.', ',');
        const unsigned port = m_listener.LocalPort();
        // PORT wants the address with commas and the port as two bytes: port 50000 is sent as
        // 195,80, since 195 * 256 + 80 = 50000.
        sendCommand("PORT " + address + "," + std::to_string(port / 256) + "," + std::to_string(port % 256), 31);
        break;
    }
    case 31:
        if (c != '2') {
            fatal(13);
            m_success = false;
            break;
        }
        // The handlers are in place before STOR goes out, because the server may connect back as
        // soon as it has read the command.
        m_listener.OnAccept = [this](TStarSocket&) { sendFile(); };
        m_data.OnClose = [this](TStarSocket&) { transferEnd(); };
        m_data.OnRead = nullptr;
        m_data.OnWrite = nullptr;
        sendCommand("STOR " + RemoteFile, 32);
        break;
    case 32:
        if (c == '1')
            break;
        // A store is finished when the server has confirmed it and the data connection has ended.
        // The two can come in either order, so whichever is second posts the completion.
        if (c == '2') {
            m_replyDone = true;
            if (m_dataDone)
                postReady();
            break;
        }
        if (line.compare(0, 3, "426") == 0)
            break; // the final reply that follows ends the store
        // Closing the file here also ends a sendFile() that is still running further up the stack.
        closeData();
        info(kInfoRefused, {});
        m_success = false;
        postReady();
        break;
    case 60:
        if (c != '2')
            fatal(0);
        m_state = 100;
        break;
    default:
        break;
    }
}

void TStarFtp::Store()
{
    m_success = true;
    // Set before the checks, so that a store failing on a missing connection or file name still
    // reaches OnFileStored, with m_success false.
    m_pending = Pending::FileStored;
    m_error = 0;
    if (!m_controlConnected) {
        info(kInfoNoConnection, {});
        m_success = false;
        postReady();
        return;
    }
    if (m_busy) {
        info(kInfoBusy, {});
        return;
    }
    m_busy = true;
    if (RemoteFile.empty()) {
        error(24);
        postReady();
        return;
    }
    if (LocalFile.empty()) {
        error(21);
        postReady();
        return;
    }
    // Read only: the file is only read, so a read-only file is no reason to fail.
    m_file = std::fopen(LocalFile.c_str(), "rb");
    if (!m_file) {
        error(21);
        postReady();
        return;
    }
    // Only starts the chain: the replies lead on to PORT and STOR, and the file is sent once the
    // server has connected.
    sendCommand(TransferMode == TTransferType::BinaryTransfer ? "TYPE I" : "TYPE A", 30);
}

void TStarFtp::sendFile()
{
    std::weak_ptr<bool> life = m_life;
    auto gone = [&] {
        auto l = life.lock();
        return !l || !*l;
    };
    m_aborting = false;
    m_data.Accept(m_listener);
    BytesTransferred = 0;
    m_startTick = sfNowMs();
    struct stat st {};
    const long long size = m_file && ::fstat(::fileno(m_file), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    info(kInfoDataAccepted, std::to_string(size));
    // Progress goes in 2048-byte blocks, but the socket is handed a run of blocks at a time: a
    // system call per 2 KB (and the peer woken as often) cost more than the bytes. The system
    // sends each run straight from the file, with no copy through the program; a file it cannot
    // send that way (or whose read fails) goes on through a buffer from where it stopped.
    constexpr std::size_t kBlock = 2048, kRun = 32 * kBlock;
    // The loop is pumped between sends, at most every few milliseconds and whenever the socket's
    // buffer is full: replies, cancel clicks and repaints are served as promptly, at a fraction
    // of the cost of one pump per send. False when the store ended meanwhile.
    auto pump = [&](bool full) {
        // The argument is true when part of the current run has already gone, meaning that the
        // last send fell short; events are then handled without waiting for the 5 ms to pass.
        const std::int64_t now = sfNowMs();
        if (now - m_lastPump >= 5 || full) {
            m_lastPump = now;
            kv::ui::forms::doEvents();
        }
        // Ended: the component gone, halted, or the store refused or aborted.
        return !gone() && !m_halted && m_file;
    };
    auto sendFailed = [&] {
        // While aborting, a failing data connection is expected and not reported; ready() closes
        // the data side later.
        if (!m_aborting) {
            check(m_data);
            if (!m_halted)
                fatal(28);
        }
    };
    const int fd = m_file ? ::fileno(m_file) : -1;
    std::int64_t offset = 0;
    bool direct = fd >= 0;
    while (m_file) {
        // An abort is noticed between runs, so a run already begun is still sent unless the store
        // ends under it.
        if (m_aborting) {
            m_success = false;
            break;
        }
        std::size_t n = 0;
        bool end = false, unreadable = false;
        while (direct && n < kRun && !end) {
            if (!pump(n > 0))
                return;
            bool refused = false;
            const int sent = m_data.SendFile(fd, offset, int(kRun - n), end, refused);
            if (refused) {
                // The file is read on from where the system stopped (a pipe, which cannot seek,
                // is refused before its first byte).
                direct = false;
                unreadable = offset != 0 && ::fseeko(m_file, off_t(offset), SEEK_SET) != 0;
                break;
            }
            if (m_data.LastError != 0) {
                sendFailed();
                return;
            }
            if (sent == 0 && !end)
                m_data.waitWritable(20);
            n += std::size_t(sent);
        }
        // Fills up the run the direct path began: if 20000 bytes went out before the refusal,
        // 45536 are read here to make 65536.
        if (!direct && !unreadable && n < kRun && !end) {
            if (m_buffer.size() != kRun)
                m_buffer.resize(kRun);
            char* const run = m_buffer.data();
            const std::size_t want = kRun - n;
            const std::size_t got = std::fread(run, 1, want, m_file);
            // A short read means the end of the file or a read error. Bytes read before an error
            // are still sent, and the error is reported after them.
            unreadable = got < want && std::ferror(m_file);
            end = got < want;
            std::size_t done = 0;
            while (done < got) {
                if (!pump(done > 0))
                    return;
                const int sent = m_data.Send(run + done, int(got - done));
                if (m_data.LastError != 0) {
                    sendFailed();
                    return;
                }
                if (sent == 0)
                    m_data.waitWritable(20);
                done += std::size_t(sent);
            }
            n += got;
        }
        // One report for each block, the last with the rest: a run of 5000 bytes counts 2048, 2048
        // and 904.
        for (std::size_t at = 0; at < n; at += kBlock) {
            BytesTransferred += std::min(kBlock, n - at);
            info(kInfoBlock, {});
            if (gone())
                return;
            ElapsedMs = sfNowMs() - m_startTick;
        }
        if (unreadable) {
            error(23);
            closeData();
            m_success = false;
            postReady();
            return;
        }
        if (end || n < kRun)
            break;
    }
    if (m_dataDone)
        return; // the server ended the data connection meanwhile: its end is already handled
    // Closing the data connection is what tells the server that the file is complete.
    closeData();
    info(kInfoTransferDone, "Transfer done");
    m_dataDone = true;
    if (m_replyDone)
        postReady();
}

// Runs when the server closes the data connection. If sendFile() is still active, the closed file
// stops it and m_dataDone keeps it from reporting the end twice.
void TStarFtp::transferEnd()
{
    closeData();
    info(kInfoTransferDone, "Transfer done");
    m_dataDone = true;
    if (m_replyDone)
        postReady();
}

void TStarFtp::Quit()
{
    if (!m_controlConnected) {
        info(kInfoNoConnection, {});
        return;
    }
    if (m_busy) {
        info(kInfoBusy, {});
        return;
    }
    m_error = 0;
    // Stays set until the posted quit job runs, so no store can begin while the connection is
    // being closed.
    m_busy = true;
    sendCommand("QUIT", 60);
}

// Drops both connections at once without sending QUIT; OnFtpQuit still follows through the message
// loop.
void TStarFtp::Disconnect()
{
    closeData();
    Close();
    m_controlConnected = false;
    m_busy = false;
    postQuit();
}

void TStarFtp::Abort()
{
    if (m_aborting)
        return;
    m_aborting = true;
    // An aborted store is no success, however the server's replies and its closing of the data
    // connection interleave with the sending.
    if (m_pending == Pending::FileStored)
        m_success = false;
    // Telnet's interrupt-process and data-mark signals, which FTP puts ahead of ABOR so that a
    // server busy with a transfer takes notice. The data mark goes out as urgent data.
    static const char ip[2] = {char(255), char(244)};
    static const char dm[2] = {char(255), char(242)};
    if (m_halted || !sendRaw(*this, ip, 2, false))
        return;
    if (m_halted || !sendRaw(*this, dm, 2, true))
        return;
    // The state is passed back unchanged, so the replies that follow are still handled as the end
    // of the running store.
    if (m_halted || !sendCommand("ABOR", m_state))
        return;
    if (!m_halted)
        sendRaw(*this, dm, 2, false);
}

} // namespace qvftp
