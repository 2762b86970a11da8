#pragma once
// `TStarFtp` ("TFtp 1.4.2"): the client's own FTP component for uploads, over `TStarSocket`.
// Four operations (connect and log in, store one file, quit, abort), each returning at once and
// ending with the ready notice on the loop; callers pump (forms::doEvents) while `Busy()`, then
// read `Success`. Data connections are active: the component listens on the control
// connection's local address and sends PORT.
//
// It raises nothing: failures are `OnFtpError` with the component's error numbers and `Success`
// false; socket errors (Winsock numbers, see starsocket.h) map to them and halt the instance
// until the next `Connect`. The PASS line is reported to `OnFtpInfo` as "PASS ****", never with
// the password.

#include "ftp/client/starsocket.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvftp {

enum class TTransferType { BinaryTransfer, AsciiTransfer };

enum class TFTPServerType {
    ftpstDefault, ftpstAutoDetect, ftpstUNIX, ftpstULTRIX, ftpstU5000, ftpstSINTFTPD, ftpstVmsMultinet,
    ftpstVmsUcx, ftpstMVS, ftpstMacFtpd, ftpstClix, ftpstQVT, ftpstNCSA, ftpstChameleon, ftpstVM, ftpstVMVPS
};

// Info codes of OnFtpInfo.
enum FtpInfo : int {
    kInfoConnected = 0, kInfoNoConnection = 1, kInfoLookup = 2, kInfoResolved = 3, kInfoText = 4,
    kInfoCommand = 5, kInfoBusy = 6, kInfoBlock = 7, kInfoTransferDone = 9, kInfoLoggedIn = 11,
    kInfoDataAccepted = 12, kInfoRefused = 13
};

// Server classification of a SYST reply (the whole reply line).
TFTPServerType classifyServer(const std::string& reply);
// The component's error number of a Winsock number.
int ftpErrorFromWsa(int wsa);

class TStarFtp : public TStarSocket {
public:
    TStarFtp();
    ~TStarFtp() override;

    // Properties.
    void setFtpServer(const std::string& server);
    const std::string& FtpServer() const { return m_server; }
    std::uint16_t FtpPort = 21;
    std::string UserName, UserPassword, UserAccount;
    std::string LocalFile, RemoteFile;
    TTransferType TransferMode = TTransferType::BinaryTransfer;
    std::string InitialDirectory;
    std::string Version() const { return "TFtp 1.4.2"; }
    bool Success() const { return m_success; }
    TFTPServerType ServerType = TFTPServerType::ftpstDefault;
    bool Busy() const { return m_busy; }
    bool Halted() const { return m_halted; }
    bool ControlConnected() const { return m_controlConnected; }
    std::uint64_t BytesTransferred = 0;
    std::int64_t ElapsedMs = 0;
    int LastFtpError() const { return m_error; }

    // Events.
    std::function<void(TStarFtp&, int info, const std::string& addinfo)> OnFtpInfo;
    std::function<void(TStarFtp&, int error, const std::string& addinfo)> OnFtpError;
    std::function<void(TStarFtp&, int need, std::string& value)> OnFtpNeedInfo;
    std::function<void(TStarFtp&)> OnFtpReady, OnLoggedIn, OnFileStored, OnFtpQuit;

    void Connect();
    void Store();
    void Quit();
    void Abort();
    // Drops every connection at once: the end of a wait for a server that never closes after
    // QUIT. Busy ends, and the quit notice follows.
    void Disconnect();

protected:
    void lookupDone() override;

private:
    enum class Pending { None, LoggedIn, FileStored };

    void info(int code, const std::string& text);
    void error(int n);
    void fatal(int n);
    bool check(TStarSocket& s);
    void halt();
    bool sendCommand(const std::string& command, int nextState);
    bool sendRaw(TStarSocket& s, const char* data, int length, bool urgent);
    void readControl();
    void reply(const std::string& line);
    void postReady();
    void postQuit();
    void ready();
    void closeData();
    void connectAddress();
    void sendFile();
    void transferEnd();

    std::string m_server, m_numeric, m_host;
    bool m_success = true;
    bool m_busy = false;
    bool m_halted = false;
    bool m_controlConnected = false;
    int m_state = 100;
    Pending m_pending = Pending::None;
    int m_error = 0;
    bool m_multi = false;
    std::string m_multiCode;
    std::string m_leftover;
    bool m_inReply = false;
    bool m_dataDone = false, m_replyDone = false;
    bool m_aborting = false;
    std::FILE* m_file = nullptr;
    std::int64_t m_startTick = 0;
    std::int64_t m_lastPump = 0;
    std::vector<char> m_buffer;
    TStarSocket m_listener, m_data;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

} // namespace qvftp
