#pragma once
// The filing control library (Q7rmcCtl): the layer between the folder view and a folder's catalog
// and thumbnails. Its classes are exported whole; its small helpers are C exports.
//
// Conventions every member follows: 0 success, -1 (or the negative code a member lists) failure,
// and a failing member has already shown the user a numbered message (V7idized) so callers only
// test the result. IKvessaCtrl operations answer HRESULT values. Everything runs on the view's
// thread; nothing here locks. Paths are UTF-8 with '/', at most 259 bytes.

#include <cstdint>

#define KV_Q7RMCCTL_EXPORT __attribute__((visibility("default")))

class CWnd;  // the owner window: only handed on to the thumbnail library

// The status of a file as the control reads it (CFile::GetStatus). Times are 64-bit seconds;
// the created time is the birth time where the file system keeps one, else the last-write time.
struct CFileStatus {
    int64_t m_ctime = 0;
    int64_t m_mtime = 0;
    int64_t m_atime = 0;
    uint64_t m_size = 0;
    uint8_t m_attribute = 0;  // 0x10 folder, 0x01 read-only
    char m_szFullName[260] = {};

    // False when the file is missing or its status cannot be read.
    KV_Q7RMCCTL_EXPORT static bool GetStatus(const char* path, CFileStatus& out);
};
