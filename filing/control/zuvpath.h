#pragma once
// Path and file-kind helpers of the filing layer (C exports). Paths are UTF-8 with '/', at most
// 259 bytes; extensions compare without regard to case. Nothing here shows a message.

#include "filing/control/zuvctl.h"

extern "C" {
// folder := the path up to its last '/', name := the rest (both 260-byte buffers, zeroed first).
KV_Q7RMCCTL_EXPORT void zuv_SeparatePath(const char* path, char* folder, char* name);
// ext := the text after the last dot (the whole path without a dot); 260 bytes, zeroed first.
KV_Q7RMCCTL_EXPORT void zuv_GetExtent(const char* path, char* ext);
KV_Q7RMCCTL_EXPORT int zuv_IsExtensionHtml(const char* path);
KV_Q7RMCCTL_EXPORT int zuv_IsExtensionKVP(const char* path);
// out := the path with everything after its last dot replaced by "files".
KV_Q7RMCCTL_EXPORT void zuv_MakeFilesFolderName(const char* path, char* out);
KV_Q7RMCCTL_EXPORT int zuv_IsExistFilesFolder(const char* path);
// Zeroes size bytes of out; -1 when the path has no '/', else out := the path up to it and 0.
KV_Q7RMCCTL_EXPORT short zuv_GetParentPath(const char* path, char* out, unsigned long size);
// 1 when the view shows the file as an image. A PDF only when the image-file service, already
// loaded in the process, reads it (0 when the service is not loaded).
KV_Q7RMCCTL_EXPORT int zuv_CheckExtension(const char* path);
// 1 when the file is a TIFF with at least one LZW page, else 0.
KV_Q7RMCCTL_EXPORT int zuv_IsExistLZW(const char* path, void* handle, int* flag1, int* flag2);
// Page count: 1 for single-page formats, 0 when it cannot be read.
KV_Q7RMCCTL_EXPORT short zuv_GetTotalPageFromPath(const char* path, void* handle);
// Page count and bits per pixel of one page; 1 ok, 0 failure.
KV_Q7RMCCTL_EXPORT int zuv_GetPageAndColorFromPath(const char* path, unsigned long page, void* handle, int* pages,
                                                   short* colourBits);
// The library's displayable-extension text ("bmp tif ... pdf") and the trash folder.
KV_Q7RMCCTL_EXPORT const char* zuv_GetDispExtensionText();
KV_Q7RMCCTL_EXPORT const char* zuv_GetTrashPath();
}
