// The error reporter, its log and the three mappings onto message ids.
#include "viewcomp/frame/reporter.h"

#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace ostcimgi {
namespace {

// A local static is built on first use, so a display can be installed even while other static
// objects are still being constructed.
MessageDisplay& display()
{
    static MessageDisplay d;
    return d;
}

int show(const std::string& text, UINT flags)
{
    const MessageDisplay& d = display();
    // Calling an empty std::function would throw, so the test comes first. The IDOK fallback is
    // given whatever buttons the flags ask for.
    return d ? d(text, kAppTitle, flags) : IDOK;
}

// At most 259 bytes of a piece, cut before a UTF-8 continuation byte.
std::string piece(std::string s)
{
    if (s.size() > 259) {
        // s[n] is the first byte to be dropped. If a three-byte character starts at 258, byte 259
        // is a continuation byte, so n steps back to 258 and the whole character goes.
        size_t n = 259;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        s.resize(n);
    }
    return s;
}

// Replaces the log in one step: a reader never sees half a report.
void writeLog(const std::string& content)
{
    const std::filesystem::path path = logFilePath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The temporary file sits beside the log because rename replaces a file in one step only
    // within one file system. mkstemp overwrites the X characters in place, so it needs the
    // writable buffer.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return; // the report is still shown
    // A short write counts as a failure, so a cut report never replaces the old log.
    bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    // fsync stands before "&& ok" so that it runs even after a failed write. It comes before the
    // rename so that the log's name does not end up on data that has not reached the disk.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    // On any failure the temporary file is removed and the previous log stays as it was.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
}

} // namespace

// Replaces the display for the whole process; an empty function brings back the silent IDOK
// answer.
void setMessageDisplay(MessageDisplay d)
{
    display() = std::move(d);
}

std::filesystem::path logFilePath()
{
    return kv::paths::stateDir() / "qv_image.log";
}

int ShowErrorAndLog(const char* functionLabel, const char* pointLabel, int messageId, DWORD systemError,
                    int information)
{
    const std::string text = LoadComponentString(messageId).value_or(kUnknownErrorText);
    char appErr[32];
    char apiErr[32];
    std::snprintf(appErr, sizeof appErr, "AppErr=%d", messageId);
    // The conversion to int prints large codes as negative numbers: 0x80004005 appears as
    // -2147467259.
    std::snprintf(apiErr, sizeof apiErr, "ApiErr=%d", int(systemError));
    std::string content;
    // Null labels become empty lines, so the log keeps its seven lines and each piece stays at its
    // place.
    for (const std::string& line : {piece(text), piece(functionLabel ? functionLabel : ""),
                                    piece(pointLabel ? pointLabel : ""), std::string(appErr), std::string(apiErr),
                                    std::string(), std::string()}) {
        content += line;
        content += "\r\n";
    }
    // The log is written before the box opens, so it is already there while the user reads the
    // message. The box gets the full text, not the shortened piece.
    writeLog(content);
    return show(text, MB_OK | (information ? MB_ICONINFORMATION : MB_ICONWARNING));
}

int ShowStringMessage(int stringId, UINT style)
{
    return show(LoadComponentString(stringId).value_or(kUnknownMessageText), style | MB_ICONINFORMATION);
}

// Codes without a case of their own fall to the default: 1515 lies in 1511 to 1520 and gives 1013,
// while 1529 gives the general 1065.
int MapServiceError(int error)
{
    switch (error) {
    case 1004: case 1506: case 1524: return 1053;
    case 1501: return 1063;
    case 1502: return 1025;
    case 1503: case 1523: return 1019;
    case 1504: return 1032;
    case 1505: return 1034;
    case 1507: case 1508: return 1022;
    case 1509: case 1521: return 1056;
    case 1522: return 1057;
    case 1525: case 1526: return 1004;
    case 1527: return 1064;
    case 1528: return 1013;
    case 1532: return 1069;
    default: return error >= 1511 && error <= 1520 ? 1013 : 1065;
    }
}

// The same code can map differently than in MapServiceError: 1504 gives 1032 there, but 1071 here
// for fax output.
int MapOutputError(int error, int outputKind)
{
    // The kind is compared as a whole value, not as a set of bits: kOutputFtp | kOutputPrint is 3
    // and gives 1065.
    auto byKind = [outputKind](int ftp, int print, int mail, int fax) {
        switch (outputKind) {
        case kOutputFtp: return ftp;
        case kOutputPrint: return print;
        case kOutputMail: return mail;
        case kOutputFax: return fax;
        default: return 1065;
        }
    };
    switch (error) {
    case 1501: return 1020;
    case 1502: return 1025;
    case 1503: return 1019;
    case 1504: case 1505: case 1506: return byKind(1046, 1047, 1070, 1071);
    case 1507: case 1508: return 1022;
    case 1509: case 1521: return 1056;
    case 1510: return byKind(1044, 1014, 1045, 1072);
    default: return error >= 1511 && error <= 1520 ? 1050 : 1065;
    }
}

// Only these three results have their own message; every other value, success included, gives
// 1065.
int MapComError(HRESULT result)
{
    if (result == E_NOINTERFACE)
        return 1024;
    if (result == CLASS_E_NOAGGREGATION)
        return 1026;
    if (result == REGDB_E_CLASSNOTREG)
        return 1015;
    return 1065;
}

// The log receives the mapped id, not the service's code: error 1502 is logged as AppErr=1025. The
// system error passes through unchanged.
int ReportServiceError(const char* functionLabel, const char* pointLabel, int error, DWORD systemError,
                       int information)
{
    return ShowErrorAndLog(functionLabel, pointLabel, MapServiceError(error), systemError, information);
}

int ReportOutputError(const char* functionLabel, const char* pointLabel, int error, DWORD systemError,
                      int information, int outputKind)
{
    return ShowErrorAndLog(functionLabel, pointLabel, MapOutputError(error, outputKind), systemError, information);
}

// The HRESULT itself is not logged; a caller who wants it in the log has to pass it as
// systemError.
int ReportComError(const char* functionLabel, const char* pointLabel, HRESULT result, DWORD systemError,
                   int information)
{
    return ShowErrorAndLog(functionLabel, pointLabel, MapComError(result), systemError, information);
}

} // namespace ostcimgi
