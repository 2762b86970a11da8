#pragma once
// Q7rmmuty, the family's utility library: callers bind its entries by ordinal.
//   5 Muty_IsPrintable(path): non-zero when a program of the system can print the file: a PDF
//     (the virtual printer's driver renders it), or a document that LibreOffice opens when
//     LibreOffice is installed; 0 when not.

#if defined(KV_Q7RMMUTY_BUILDING)
#define KV_Q7RMMUTY_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMMUTY_EXPORT
#endif

extern "C" {
KV_Q7RMMUTY_EXPORT int Muty_IsPrintable(const char* path);
using MutyIsPrintableProc = int (*)(const char* path);
}
