#pragma once
// Q7rmrjmm: hands a text to a window of another process through a named shared block and a
// sent message. The block and the window endpoint live in this user's private runtime folder,
// so only processes of the same user take part.
//
// The block carries the text as UTF-8, NUL-terminated: it is a path of this system and must
// reach the receiver unchanged. A text that does not fit the block is refused, never cut.

#include "platform/base/wintypes.h"

#include <cstdint>

extern "C" {
// Writes data into the block mapName of size bytes, sends msg/wParam to hwnd and waits for the
// answer, which it returns (the card program's receiver answers 1 for accepted). 0 when the block
// could not be written or the window did not answer; out1 and out2 are set to 0.
int32_t JMemSleepSendMessageStr(const char* mapName, int32_t reserved1, int32_t reserved2, int32_t size,
                                const char* data, int32_t* out1, HWND hwnd, uint32_t msg, uint32_t wParam,
                                int32_t* out2);
// Copies the block's text (at most size - 1 bytes, up to its NUL) into buffer, NUL-terminated.
// 0 on success; -1 when there is no such block or its text does not end within the buffer.
int32_t JMemGetStr(const char* mapName, int32_t size, char* buffer);
}
