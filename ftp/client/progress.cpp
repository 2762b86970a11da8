/*
 * Turns transfer reports into what a progress display shows: a bar range, a bar position and
 * counter texts, chosen by mode and kind. startNewTransfer() sets one file's start values and
 * progress() then moves them, both working from the size field, while packet() brings its own
 * total. A large move runs two passes over one bar, joined through savedFirst. Apart from that,
 * log lines are kept in a bounded queue and error numbers become label texts.
 */
#include "ftp/client/progress.h"

namespace qvftp {
namespace {

constexpr std::uint64_t kCounterFrom = 1024000; // smaller files show no byte counter

// Both figures are whole kilobytes rounded down: 1536 of 1024000 bytes gives "1／1000KB".
std::string pgCounter(std::uint64_t done, std::uint64_t total)
{
    return std::to_string(done / 1024) + "／" + std::to_string(total / 1024) + "KB";
}

} // namespace

void ProgressView::startNewTransfer(bool secondPass)
{
    const std::uint64_t s = size;
    if (s == 0)
        return;
    if (mode == kLargeFile && kind == kMove) {
        // The bar spans both passes of a move: a 3000-byte file gets a range of 6000, the first
        // pass fills 0 to 3000 and the second goes on from there.
        barMax = 2 * s;
        if (secondPass) {
            barPos = savedFirst;
            transByte = pgCounter(0, s);
        } else {
            transByte.clear();
        }
    } else if (mode == kLargeFile) {
        if (s < kCounterFrom) {
            transByte.clear();
        } else {
            barMax = s;
            transByte = pgCounter(0, s);
        }
    } else if (mode == kSeveralItems) {
        transByte2 = s < kCounterFrom || (kind == kMove && !secondPass) ? std::string{} : pgCounter(0, s);
    }
}

void ProgressView::progress(std::uint64_t v, bool secondPass)
{
    const std::uint64_t s = size;
    if (s == 0)
        return;
    if (mode == kLargeFile && kind == kMove) {
        if (secondPass) {
            transByte = pgCounter(v, s);
            barPos = v + savedFirst;
        } else {
            barPos = v;
            // Remembers how far the first pass came; the second pass adds its own count to this.
            savedFirst = v;
            transByte.clear();
        }
    } else if (mode == kLargeFile) {
        if (s < kCounterFrom) {
            transByte.clear();
        } else {
            barPos = v;
            transByte = pgCounter(v, s);
        }
    } else if (mode == kSeveralItems) {
        transByte2 = s < kCounterFrom || (kind == kMove && !secondPass) ? std::string{} : pgCounter(v, s);
    }
}

void ProgressView::packet(std::uint64_t b, std::uint64_t t)
{
    if (mode == kLargeFile && kind == kMove) {
        barMax = 2 * t;
        barPos = b;
        savedFirst = b;
    } else if (mode == kLargeFile) {
        barMax = t;
        barPos = b;
        transByte = pgCounter(b, t);
    } else if (mode == kSeveralItems) {
        transByte2 = t < kCounterFrom ? std::string{} : pgCounter(b, t);
    }
}

void LogPane::add(std::string line)
{
    // The oldest line goes before the new one is added, so the queue never grows past kMaxLines.
    if (m_lines.size() >= kMaxLines)
        m_lines.pop_front();
    m_lines.push_back(std::move(line));
}

std::string ftpErrorText(int e, const std::string& addinfo)
{
    const char* label = nullptr;
    switch (e) {
    case 1: label = "ftpWinsockNotInitialized "; break;
    case 2: case 10: case 11: case 18:
        label = "ftpNetworkUnreachable,ftpAddressNotAvailable,ftpHostUnreachable,ftpNetworkDown "; break;
    case 3: case 16: label = "ftpInvalidAddress,ftpAddressResolutionError "; break;
    case 4: case 5: case 15: label = "ftpInternalError,ftpGeneralWinsockError,ftpUnknown "; break;
    case 6: case 7: case 17: label = "ftpPrematureDisconnect,ftpConnAborted,ftpConnReset "; break;
    case 8: label = "ftpConnectTimeOut "; break;
    case 9: label = "ftpOutofSockets "; break;
    case 12: label = "ftpConnectionRefused "; break;
    case 13: label = "ftpProtocolError "; break;
    case 14: label = "ftpCanceled "; break;
    case 21: case 24: label = "ftpFileNotFound,ftpFileOpen "; break;
    case 22: label = "ftpFileWrite "; break;
    case 23: label = "ftpFileRead "; break;
    case 26: label = "ftpServerDown "; break;
    case 27: label = "ftpAccessDenied "; break;
    case 28: label = "ftpDataError "; break;
    // Numbers without a case, such as 0 or 19, give an empty text, and addinfo is dropped with
    // them.
    default: return {};
    }
    return label + addinfo;
}

} // namespace qvftp
