#pragma once
// What the viewer tells the filing manager and what an outside program tells the viewer through
// windows and named shared memory:
//   - the write notice: 0x481 to the manager before the viewer writes a document and 0x480 after,
//     always as a pair, so the manager's folder views never stay waiting for the end;
//   - the reflection notice: the files a scan saved, as REFLECT_INFO (folder[260], u32 count at
//     260, count x char[260] paths from 264) in the mapping "Message From Kv_Image For Reflection",
//     announced with 0x604 (lParam = the block's size) to each manager window in turn until one
//     takes it;
//   - the page-view block: a path another program puts into "Message From KvImage For PageView"
//     before it sends 1127 to the frame.
// The manager of HOST_IMAGE_PROGRAM is found by the class and title it registers (one table of
// the suite's windows); the scan plug-in's viewer has a manager of its own.

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostcimgi {

inline constexpr size_t kReflectHead = 264;
inline constexpr size_t kReflectPathSize = 260;
inline constexpr const char* kPageViewMapping = "Message From KvImage For PageView";
inline constexpr uint32_t kMsgPageView = 1127;
// The scanner's launch button asks the frame for an added scan by the launch settings.
inline constexpr uint32_t kMsgLaunchRequest = 1126;

// The manager window a host mode notifies, or nothing.
std::optional<ZuvWindowId> managerWindowOf(int32_t hostMode);

// 0x481 to the filing manager when it runs (nothing otherwise); the destructor sends 0x480 to the
// same window, on every path out of the write.
class ManagerWriteNotice {
public:
    ManagerWriteNotice();
    ~ManagerWriteNotice();
    ManagerWriteNotice(const ManagerWriteNotice&) = delete;
    ManagerWriteNotice& operator=(const ManagerWriteNotice&) = delete;
    bool sent() const { return m_manager != 0; }

private:
    HWND m_manager = 0;
};

// REFLECT_INFO for the files: the folder is the first path up to its last '/' (a path without one
// is taken whole); a path longer than its field is cut so that its NUL stays.
std::vector<uint8_t> makeReflectBlock(const std::vector<std::string>& paths);

// Sends the block to the host mode's manager windows, newest first, until one answers non-zero.
// 1 when the host mode has no manager (nothing sent), else 0.
int32_t sendReflection(int32_t hostMode, const std::vector<std::string>& paths);

// The path of the page-view block, read up to `byteCount` bytes (the count comes from another
// process: above 260, or 0 and below, it is refused), or nothing when refused or unreadable.
std::optional<std::string> readPageViewBlock(int64_t byteCount);

} // namespace ostcimgi
