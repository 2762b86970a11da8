#pragma once
// `TStarSocket`: the client's own non-blocking TCP socket (IPv4), driven by readiness callbacks
// on the user-interface loop in place of a hidden window's socket messages. It knows no
// protocol: the FTP component derives from it for its control connection and owns two more for
// data.
//
// No operation raises or shows anything; each leaves a Winsock error number in `LastError`
// (0 = none; would-block is never an error), so owners keep the Windows error values: errno and
// resolver results are mapped to them (ECONNREFUSED 10061, ETIMEDOUT 10060, a name that does
// not resolve 11001, ...). Events arrive in the Windows order: a finished look-up, then connect,
// read, write, accept and close notifications; any notification stops the time limit. A close
// notification comes only once all data has been read, and never for a socket that `Close`
// already released.
//
// Time limits count whole seconds with a one-second timer whose period follows the forms
// runtime's time scale.

#include "platform/ui/fdwatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qvftp {

inline constexpr std::uint16_t kWsaWouldBlock = 10035;
inline constexpr std::uint16_t kWsaConnRefused = 10061;
inline constexpr std::uint16_t kWsaTimedOut = 10060;
inline constexpr std::uint16_t kWsaHostNotFound = 11001;

std::uint16_t wsaErrorFromErrno(int error);

// Resolves a host name to its first IPv4 address (network order) and calls `done` on the loop,
// unless the look-up was cancelled. Tests replace it; the default runs getaddrinfo on a worker.
struct LookupToken {
    bool cancelled = false;
};
using Resolver = std::function<void(const std::string& name, std::shared_ptr<LookupToken> token,
                                    std::function<void(std::uint16_t error, std::uint32_t address)> done)>;
void setResolver(Resolver resolver); // empty restores the default

class TStarSocket {
public:
    using Event = std::function<void(TStarSocket&)>;

    TStarSocket();
    virtual ~TStarSocket();
    TStarSocket(const TStarSocket&) = delete;
    TStarSocket& operator=(const TStarSocket&) = delete;

    // The sockets library of Linux is always there: starting marks it started.
    bool LoadWinsock(const std::string& name = {});
    bool StartWinsock();
    void StopWinsock();
    void UnloadWinsock();
    bool WinsockStarted() const { return m_started; }

    void CreateSocket();
    void SetAddress(const std::string& dotted);
    void SetPort(std::uint16_t port);
    void UseLookupAddress();
    std::string AddressText() const;
    void LookupHost(const std::string& name);
    void Connect();
    void Listen();
    void Accept(TStarSocket& listener);
    int Close();
    int Send(const void* buffer, int length);
    int SendUrgent(const void* buffer, int length);
    // Sends up to `length` bytes of the open file `fd` from `offset` (moved past what went)
    // straight from the file, not copied through the program. Returns what went, like Send (0
    // with no LastError: the buffer is full). `end`: the file has no more bytes. `refused`: the
    // system cannot send this file this way, or reading it failed; the caller sends the rest
    // through Send, after its own read (which then reports a failing read as one).
    int SendFile(int fd, std::int64_t& offset, int length, bool& end, bool& refused);
    int Receive(void* buffer, int length);
    std::string LocalAddressText() const;
    std::uint16_t LocalPort() const;
    void StartTimeout(int seconds);

    int handle() const { return m_socket; }
    bool lookupPending() const { return m_lookup != nullptr; }
    bool timerRunning() const { return m_timer.active(); }
    // Waits up to `ms` for the socket to take more data (a caller retrying a full buffer).
    void waitWritable(int ms) const;

    bool Connected = false;
    std::uint16_t LastError = 0;
    std::int32_t TimeOutConnect = 0;
    std::int32_t TimeOutArp = 0;

    Event OnLookupDone, OnConnect, OnClose, OnRead, OnWrite, OnAccept, OnTimeout;

protected:
    virtual void lookupDone();

private:
    int send(const void* buffer, int length, int flags);
    void ready(unsigned event);
    void stopTimer();
    void setWatch(unsigned events);

    std::uint16_t m_port = 0;       // network order
    std::uint32_t m_address = 0;    // network order
    std::uint32_t m_lookupAddress = 0;
    int m_socket = -1;
    bool m_started = false;
    bool m_connecting = false;
    bool m_listening = false;
    int m_countdown = 0;
    std::unique_ptr<kv::ui::FdWatch> m_watch;
    kv::ui::LoopTimer m_timer;
    std::shared_ptr<LookupToken> m_lookup;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qvftp
