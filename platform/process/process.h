#pragma once
// Starting other programs, as CreateProcess, ShellExecute and WinExec do for the suite's
// programs, and waiting for them.
//
// Programs are always started with an argument vector (posix_spawn), never through a shell: an
// argument is handed over exactly as given, blanks, quotes and all. argv[0] is looked up on PATH
// unless it holds a '/'. A program that cannot be started fails at start() with its errno
// (ENOENT: not found; EACCES: not executable), as CreateProcess fails at once.
//
// Waiting takes a pump: the caller's message loop step, called between short waits so a window
// stays answerable while it waits for the program (the Windows pattern of MsgWaitForMultipleObjects
// in a loop). A Process that is destroyed while its program still runs leaves the program running
// (it is not the parent's to end, as on Windows closing the process handle ends nothing); a
// watcher of that one child collects it when it ends, so no zombie stays.
//
// Exit codes: the program's own exit status; a program ended by signal N gives 128 + N, as a
// shell reports it.

#include "platform/base/expected.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv::process {

// What GetExitCodeProcess answers for a program that has not ended (STILL_ACTIVE).
inline constexpr int kStillActive = 259;

struct StartOptions {
    std::string workingDir;                                   // empty: the caller's
    std::vector<std::pair<std::string, std::string>> env;     // set (or replace) in the child
    std::vector<std::string> unsetEnv;                        // removed from the child's environment
    std::string stdinPath;                                    // empty: inherited
    std::string stdoutPath;                                   // empty: inherited; created/truncated
    std::string stderrPath;                                   // empty: inherited; may equal stdoutPath
};

class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return m_pid; }
    bool valid() const { return m_pid > 0; }

    // True while the program runs.
    bool running();
    // The exit code, or kStillActive while the program runs.
    int exitCode();

    // Waits up to timeoutMs (< 0: without limit) for the program to end, calling pump (when
    // given) at least every sliceMs. True when it has ended.
    bool wait(int timeoutMs = -1, const std::function<void()>& pump = {}, int sliceMs = 50);

    // Ends the program (SIGTERM, then SIGKILL after graceMs) and collects it.
    void terminate(int graceMs = 2000);

private:
    friend Expected<Process> startWithOutput(const std::vector<std::string>& argv, const StartOptions& options,
                                             int stdoutFd);
    bool collect(bool block);

    int m_pid = 0;
    int m_pidfd = -1;
    int m_exit = kStillActive;
    bool m_done = false;
};

// Starts a program. argv must not be empty.
Expected<Process> start(const std::vector<std::string>& argv, const StartOptions& options = {});
// The same with the program's standard output on an open descriptor of the caller (stdoutFd >= 0
// takes the place of options.stdoutPath).
Expected<Process> startWithOutput(const std::vector<std::string>& argv, const StartOptions& options, int stdoutFd);

// Starts a program and waits for its end (pumping as Process::wait does). The exit code, or the
// start failure.
Expected<int> run(const std::vector<std::string>& argv, const StartOptions& options = {},
                  const std::function<void()>& pump = {});

// Runs a program and returns what it wrote to its standard output (its errors go to the log
// file of the caller's choice through options.stderrPath, else are inherited) and its exit code.
struct Output {
    int exitCode = 0;
    std::string text;
};
Expected<Output> capture(const std::vector<std::string>& argv, const StartOptions& options = {});

// The full path of a program found on PATH (or the name itself when it holds a '/' and is
// executable); empty when there is none.
std::string findProgram(const std::string& name);

// Opens a file or URL with the desktop's handler for its type (ShellExecute "open"): runs
// `xdg-open target` without waiting for the handler. Fails when xdg-open cannot be started.
Status openWithDesktop(const std::string& target);

} // namespace kv::process
