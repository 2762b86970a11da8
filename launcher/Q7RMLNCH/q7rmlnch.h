#pragma once
// Q7RMLNCH, the family's launch library (stand-in): tells the launcher whether an application of
// the suite is installed and starts it. Loaded by file name ("Q7RMLNCH.DLL" finds Q7RMLNCH.so);
// both entries are bound by name.
//
// Applications (install bit, application code, program, arguments):
//     1     1  Kvessa   filing manager
//     2     2  Kpcard   business-card program; with kLaunchScanEvent: "/STI" (a scanner event)
//     4     4  KvOcr    OCR program
//     8     8  kvcopy   "/fax", only while the printing library finds a fax queue
//    16    16  kvcopy   "/copy"
//  8192    64  KvImage  image viewer
//  2048   128  KvView   image editor
// A program is installed when its file exists and may be run. Its path is the machine value under
// kZuvAppPathsKey named by the suite's application index (1 Kpcard, 2 KvOcr, 10 KvView,
// 12 KvImage; the index the settings library Q7RMMCOM answers by) or, for programs without an
// index, by the program's name ("Kvessa", "kvcopy"), when an installer wrote one; else the
// program beside this library.
//
// Programs are started with an argument vector, never through a shell, and not waited for.

#include <cstdint>

#define Q7RMLNCH_API extern "C" __attribute__((visibility("default")))

// OR-ed into the application code by the launcher's scan, copy and FAX launches.
inline constexpr uint32_t kLaunchScanEvent = 0x80000000u;

// Results of imfl_launch.
inline constexpr int32_t kLaunchStarted = 0;
inline constexpr int32_t kLaunchNoMemory = -1;
inline constexpr int32_t kLaunchCannotStart = -3;   // the program is missing, or no fax queue
inline constexpr int32_t kLaunchUnsupported = -4;   // an application code the library does not know
inline constexpr int32_t kLaunchNoSpace = -7;
inline constexpr int32_t kLaunchOther = -9;

// Non-zero when the application of that install bit is installed.
Q7RMLNCH_API int32_t imfl_inst_check(int32_t installBit);
// Starts the application of code | flags.
Q7RMLNCH_API int32_t imfl_launch(int32_t codeAndFlags);
