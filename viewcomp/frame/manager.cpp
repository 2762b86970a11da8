// The viewer's notices to the filing manager and the page-view block of outside programs.
#include "viewcomp/frame/manager.h"

#include "platform/ipc/ipc.h"

#include <algorithm>
#include <cstring>

namespace ostcimgi {
namespace {

// The scan plug-in's own viewer program.
constexpr ZuvWindowId kScanOptionManager{"Orlenta スキャナオプション MainFrameClass", "Orlenta スキャナオプション"};
// Same values as HOST_IMAGE_PROGRAM and HOST_SCAN_PLUGIN_VIEW in ostcimgi.h, which is not included
// here; change both places together or the notices stop reaching their windows.
constexpr int32_t kImageProgram = 0x40000008;
constexpr int32_t kScanPluginView = 0x40000002;
// A manager that hangs must not hang the viewer: its answers are not needed beyond the reflection.
constexpr int kNoticeTimeoutMs = 5000;

// Copies at most 259 bytes and writes no terminator: the NUL is the zero the block was filled
// with, so the block must be zeroed and reach `at` + 260.
void putField(std::vector<uint8_t>& block, size_t at, const std::string& text)
{
    const size_t n = std::min(text.size(), kReflectPathSize - 1);
    std::memcpy(block.data() + at, text.data(), n);
}

} // namespace

std::optional<ZuvWindowId> managerWindowOf(int32_t hostMode)
{
    if (hostMode == kImageProgram)
        return kZuvManagerWindow;
    if (hostMode == kScanPluginView)
        return kScanOptionManager;
    return std::nullopt;
}

ManagerWriteNotice::ManagerWriteNotice()
{
    const HWND manager = kv::ipc::findWindow(kZuvManagerWindow.className, kZuvManagerWindow.title);
    if (manager == 0)
        return;
    (void)kv::ipc::sendMessage(manager, kZuvMsgViewerWriteBegin, 0, 0, {}, kNoticeTimeoutMs);
    // Kept even when the begin message got no answer, so a manager that was merely slow still
    // receives the end message.
    m_manager = manager;
}

ManagerWriteNotice::~ManagerWriteNotice()
{
    if (m_manager != 0)
        (void)kv::ipc::sendMessage(m_manager, kZuvMsgViewerWriteEnd, 0, 0, {}, kNoticeTimeoutMs);
}

std::vector<uint8_t> makeReflectBlock(const std::vector<std::string>& paths)
{
    // 264 bytes plus 260 per path: two files make 784 bytes.
    std::vector<uint8_t> block(kReflectHead + kReflectPathSize * paths.size(), 0);
    if (!paths.empty()) {
        const std::string& first = paths.front();
        // "/scan/a.tif" gives "/scan"; "/a.tif" gives an empty folder.
        const size_t slash = first.rfind('/');
        putField(block, 0, slash == std::string::npos ? first : first.substr(0, slash));
    }
    const auto count = uint32_t(paths.size());
    // Little-endian whatever the machine: 258 files are stored as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        block[260 + size_t(i)] = uint8_t(count >> (8 * i));
    for (size_t i = 0; i < paths.size(); ++i)
        putField(block, kReflectHead + kReflectPathSize * i, paths[i]);
    return block;
}

int32_t sendReflection(int32_t hostMode, const std::vector<std::string>& paths)
{
    const auto manager = managerWindowOf(hostMode);
    if (!manager)
        return 1;
    if (paths.empty())
        return 0;
    const std::vector<uint8_t> block = makeReflectBlock(paths);
    auto mapping = kv::ipc::SharedMemory::create(kZuvReflectMapping, block.size());
    if (!mapping || mapping->size() < block.size())
        return 0;
    std::memcpy(mapping->data(), block.data(), block.size());
    // The mapping stays open until every window asked has answered: each copies it meanwhile.
    for (HWND w : kv::ipc::windows(manager->className, manager->title)) {
        auto answer = kv::ipc::sendMessage(w, kZuvMsgReflectImage, 0, LPARAM(block.size()));
        // A window that gives no answer, or answers 0, leaves the block to the next one.
        if (answer && *answer != 0)
            break;
    }
    return 0;
}

std::optional<std::string> readPageViewBlock(int64_t byteCount)
{
    // Checked before the cast to size_t, which would turn a negative count into a huge one.
    if (byteCount <= 0 || byteCount > int64_t(kReflectPathSize))
        return std::nullopt;
    auto mapping = kv::ipc::SharedMemory::open(kPageViewMapping);
    if (!mapping)
        return std::nullopt;
    // One byte more than the largest copy, so 260 bytes without a NUL still end as a string; text
    // after the first NUL is dropped.
    char path[kReflectPathSize + 1] = {};
    std::memcpy(path, mapping->data(), std::min(size_t(byteCount), mapping->size()));
    return std::string(path);
}

} // namespace ostcimgi
