/*
 * Passes a text between processes in two halves. The sender fills a named block and then sends a
 * message that announces it; the receiver opens the block by name and copies the text out.
 */
#include "card/Q7rmrjmm/Q7rmrjmm.h"

#include "platform/base/log.h"
#include "platform/ipc/ipc.h"

#include <algorithm>
#include <cstring>

extern "C" int32_t JMemSleepSendMessageStr(const char* mapName, int32_t, int32_t, int32_t size, const char* data,
                                           int32_t* out1, HWND hwnd, uint32_t msg, uint32_t wParam, int32_t* out2)
{
    if (out1)
        *out1 = 0;
    if (out2)
        *out2 = 0;
    if (!mapName || !data || size <= 0)
        return 0;
    std::size_t length = std::strlen(data);
    // strlen leaves out the NUL, so a block of 260 bytes takes at most 259 bytes of text.
    if (length + 1 > std::size_t(size)) {
        kv::log::warning("Q7rmrjmm", "hand-over text longer than the block; not sent");
        return 0;
    }
    auto block = kv::ipc::SharedMemory::create(mapName, std::size_t(size));
    if (!block) {
        kv::log::warning("Q7rmrjmm", "hand-over block: " + block.error().message);
        return 0;
    }
    if (block->size() < length + 1)
        return 0;
    // Clearing the whole block supplies the terminating NUL, as the copy below moves only the
    // text. Both come before the message, so the receiver finds the text complete.
    std::memset(block->data(), 0, block->size());
    std::memcpy(block->data(), data, length);
    auto answer = kv::ipc::sendMessage(hwnd, msg, wParam, 0);
    if (!answer) {
        kv::log::warning("Q7rmrjmm", "hand-over message: " + answer.error().message);
        return 0;
    }
    return int32_t(*answer);
}

extern "C" int32_t JMemGetStr(const char* mapName, int32_t size, char* buffer)
{
    if (!mapName || !buffer || size <= 0)
        return -1;
    // From here on a failure leaves an empty string in the buffer.
    buffer[0] = '\0';
    auto block = kv::ipc::SharedMemory::open(mapName);
    if (!block)
        return -1;
    std::size_t limit = std::min(std::size_t(size) - 1, block->size());
    const uint8_t* p = block->data();
    std::size_t n = 0;
    while (n < limit && p[n] != 0)
        ++n;
    if (n == limit)
        return -1; // no end within the buffer: a cut path would name another file
    std::memcpy(buffer, p, n);
    buffer[n] = '\0';
    return 0;
}
