#pragma once
// q7rmcapp: the linked-application library. CheckApp tells whether a path names a program the
// card program can start; AppExecute starts it with a work file and does not wait for it. Paths
// are the system's own (UTF-8), handed over as the caller's NUL-terminated buffers; nothing is
// written back into them.
//
// A program is an executable regular file (symbolic links followed). The program is started
// with the argument vector (program, work file), never through a shell, and runs on after the
// card program ends.

#include <cstdint>

extern "C" {
// 0 a usable program; -1 no such file; -3 a file that is not a program (a folder, a file without
// execute permission); -4 out of memory; -5 a missing argument.
int16_t CheckApp(char* path, int32_t instance);
// 0 started; -2 no such program; -3 not a program; -5 a missing argument; -6 the start failed.
// An empty file starts the program without an argument.
int16_t AppExecute(char* application, char* file);
}
