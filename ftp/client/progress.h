#pragma once
// What the transfer progress window and the log pane show, apart from the window: bar range
// and position and the two byte counters, driven by the own component's block reports and the
// event-style component's packet reports; the log pane's lines, capped; the error text the batch
// error record gets for an own-component error number.

#include <cstdint>
#include <deque>
#include <string>

namespace qvftp {

enum OperationKind : int { kDownload = 0, kUpload = 1, kDelete = 2, kMove = 3, kCopy = 4 };
enum ProgressMode : int { kNoWindow = 0, kSmallItem = 1, kLargeFile = 2, kSeveralItems = 3 };

struct ProgressView {
    int kind = kUpload;
    int mode = kNoWindow;
    std::uint64_t size = 0; // the current file's size
    std::uint64_t barMax = 100, barPos = 0, savedFirst = 0;
    std::string transByte, transByte2;

    void startNewTransfer(bool secondPass);
    void progress(std::uint64_t bytes, bool secondPass);
    void packet(std::uint64_t bytes, std::uint64_t total);
};

class LogPane {
public:
    static constexpr std::size_t kMaxLines = 1000;
    void add(std::string line);
    const std::deque<std::string>& lines() const { return m_lines; }

private:
    std::deque<std::string> m_lines;
};

// The FTP_Error label of an own-component error number ("ftpConnectionRefused " ...), followed
// by the addinfo; empty for numbers without a label.
std::string ftpErrorText(int error, const std::string& addinfo);

} // namespace qvftp
