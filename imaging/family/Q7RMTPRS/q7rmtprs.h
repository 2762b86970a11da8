#pragma once
// C entries of the fax codec libraries Q7RMTPRS and R7ORODAD (R7ORODAD exports Decode and
// EndDecode only). Callers bind them by name; the typedefs below are the shapes to cast to.
//
// Modes: 1 one-dimensional without EOLs, rows byte-aligned (TIFF compression 2); 2 T.4 MH;
// 3 T.4 MR; 5 T.6 MMR. Pixels: 1 bit, 0 white, 1 black, rows top-down. Every status is 0 on
// success and negative on failure (see kv::fax::Status).

#include "platform/base/wintypes.h"

#if defined(KV_FAX_BUILDING)
#define KV_FAX_EXPORT __attribute__((visibility("default")))
#else
#define KV_FAX_EXPORT
#endif

extern "C" {

// Codes `height` rows of `width` pixels, `sourceStride` bytes apart, with mode 2, 3 (with
// `k` >= 1; callers pass 2) or 5. Writes at most `capacity` bytes: a page that codes larger fails
// with -2 and `*codedLength` 0. `work` is not used.
KV_FAX_EXPORT SHORT Encode(INT mode, INT k, const BYTE* source, WORD width, WORD height, LONG sourceStride,
                           BYTE* output, DWORD capacity, INT* codedLength, void* work);

// Decodes a page of `width` x `height` pixels. Step 0 writes 1-bit rows of ((width + 31) / 32) * 4
// bytes; step -n (1..5) writes 8-bit grey rows, (width >> n) pixels padded to a multiple of 4
// bytes, (height >> n) rows: each pixel is the black count of its 2^n square times 255 / 4^n.
// The three result pointers may be null; on success they receive the output width, the output
// height and the coded bytes consumed.
KV_FAX_EXPORT SHORT DecodeZoom(INT mode, const BYTE* data, DWORD length, WORD width, WORD height, BYTE* dest,
                               INT* result1, INT* result2, INT* result3, INT step);

// DecodeZoom at step 0; callers pass the width rounded up to a multiple of 32.
KV_FAX_EXPORT SHORT Decode(INT mode, const BYTE* data, DWORD length, WORD width, WORD height, BYTE* dest,
                           INT* result1, INT* result2, INT* result3);

// Ends a decode. Decoding keeps no state between calls, so this only checks the mode.
KV_FAX_EXPORT SHORT EndDecode(INT mode);

using EncodeProc = SHORT (*)(INT, INT, const BYTE*, WORD, WORD, LONG, BYTE*, DWORD, INT*, void*);
using DecodeZoomProc = SHORT (*)(INT, const BYTE*, DWORD, WORD, WORD, BYTE*, INT*, INT*, INT*, INT);
using DecodeProc = SHORT (*)(INT, const BYTE*, DWORD, WORD, WORD, BYTE*, INT*, INT*, INT*);
using EndDecodeProc = SHORT (*)(INT);

} // extern "C"
