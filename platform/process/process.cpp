/*
 * Starts programs with posix_spawnp and follows each one by its pid and, where the kernel offers
 * it, a pidfd. start, run, capture and openWithDesktop all lead to startWithOutput, which builds
 * the child's files, signals and environment. Asking, waiting and terminating go through
 * collect(), which takes the exit status once and keeps it. A Process dropped while its program
 * runs passes the pid to a watcher thread or, if no thread can be had, to a locked list that the
 * next start goes through.
 */
#include "platform/process/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kv::process {

namespace {

// Programs whose Process was destroyed while they ran: collected by later calls.
std::mutex g_orphansLock;
std::vector<int> g_orphans;

// Asks about each listed pid without blocking and drops it once it is collected or is no longer
// our child (ECHILD). One still running gives 0 and stays. Waiting for named pids leaves the
// status of other children alone.
void collectOrphans()
{
    std::lock_guard lock(g_orphansLock);
    std::erase_if(g_orphans, [](int pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

// Follows the shell's convention: exit 3 gives 3, and death by SIGKILL (signal 9) gives 137.
int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// A pidfd becomes readable when the process ends, which lets wait() sleep until then. With -1
// wait() falls back to short sleeps.
int openPidFd(int pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// The child's environment: ours, with the options' changes.
std::vector<std::string> childEnvironment(const StartOptions& options)
{
    std::vector<std::string> out;
    // Inherited entries that are about to be replaced or removed are left out, so no name appears
    // twice with an old value.
    auto overridden = [&](std::string_view entry) {
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        for (const auto& [k, v] : options.env)
            if (k == name)
                return true;
        for (const auto& k : options.unsetEnv)
            if (k == name)
                return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!overridden(*e))
            out.emplace_back(*e);
    // Added after the filtering, so a name that is in both env and unsetEnv ends up set.
    for (const auto& [k, v] : options.env)
        out.push_back(k + "=" + v);
    return out;
}

} // namespace

namespace {
// A program left running by its Process is collected the moment it ends by a watcher of its own,
// which waits for that one child only: no zombie stays until the parent's next start, and no
// other child's exit status is taken from its own waiter (as a SIGCHLD SIG_IGN would).
void watchOrphan(int pid)
{
    try {
        // The thread holds only the pid, not the Process, which is being destroyed.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the next start collects it.
        std::lock_guard lock(g_orphansLock);
        g_orphans.push_back(pid);
    }
}
} // namespace

Process::~Process()
{
    // Neither kills nor waits. A program that has already ended is collected right here, so only a
    // running one costs a thread.
    if (m_pid > 0 && !m_done && !collect(false))
        watchOrphan(m_pid);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

// The source is left with pid 0 and no descriptor, so its destructor has nothing to collect or
// close.
Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_exit(std::exchange(other.m_exit, kStillActive)), m_done(std::exchange(other.m_done, false))
{
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        // Hands the program held until now to a temporary whose destructor treats it like any
        // dropped one; simply overwriting the members would leave it uncollected and leak its
        // descriptor.
        Process dropped(std::move(*this));
        m_pid = std::exchange(other.m_pid, 0);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_exit = std::exchange(other.m_exit, kStillActive);
        m_done = std::exchange(other.m_done, false);
    }
    return *this;
}

// Returns whether the program has ended, storing its code the first time. Later calls return
// early: once collected, the pid may belong to another process. An empty Process gives false.
bool Process::collect(bool block)
{
    if (m_done || m_pid <= 0)
        return m_done;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        if (r == m_pid) {
            m_exit = exitCodeOf(status);
            m_done = true;
            return true;
        }
        if (r == 0)
            return false;
        if (errno == EINTR)
            continue;
        // Collected by someone else (a SIGCHLD handler of a library): the code is lost.
        m_exit = -1;
        m_done = true;
        return true;
    }
}

bool Process::running()
{
    return m_pid > 0 && !collect(false);
}

int Process::exitCode()
{
    return collect(false) ? m_exit : kStillActive;
}

// Returns true once the program has ended, false on timeout; a negative timeout means no limit.
// With a pump the time is cut into slices and pump is called between them, for instance to keep a
// window alive.
bool Process::wait(int timeoutMs, const std::function<void()>& pump, int sliceMs)
{
    using Clock = std::chrono::steady_clock;
    if (m_pid <= 0)
        return true;
    if (!pump && timeoutMs < 0)
        return collect(true);
    // A slice of 0 would make the loop spin, and a negative one would make poll wait without end.
    sliceMs = std::max(1, sliceMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        if (collect(false))
            return true;
        if (pump)
            pump();
        int slice = sliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // One last look, because the program may have ended while pump ran.
            if (left <= 0)
                return collect(false);
            // The last slice is shortened to the time left: 250 ms in slices of 100 waits 100, 100
            // and 50.
            slice = int(std::min<long long>(slice, left));
        }
        if (m_pidfd >= 0) {
            pollfd p{m_pidfd, POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 10)));
        }
    }
}

// Asks with SIGTERM, then forces with SIGKILL after graceMs. The pid has just been seen
// uncollected by running(), so it cannot yet have been reused. A negative graceMs waits without
// limit and so never forces.
void Process::terminate(int graceMs)
{
    if (!running())
        return;
    ::kill(m_pid, SIGTERM);
    if (!wait(graceMs)) {
        ::kill(m_pid, SIGKILL);
        collect(true);
    }
}

Expected<Process> start(const std::vector<std::string>& argv, const StartOptions& options)
{
    return startWithOutput(argv, options, -1);
}

// A stdoutFd of 0 or more takes the place of options.stdoutPath; -1 leaves the choice to the
// options. The caller keeps and closes its descriptor.
Expected<Process> startWithOutput(const std::vector<std::string>& argv, const StartOptions& options, int stdoutFd)
{
    collectOrphans();
    if (argv.empty() || argv.front().empty())
        return fail(EINVAL, "no program to start");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } guard{&actions};
    // The actions run in the child in the order added, so relative paths for the files below are
    // taken from the new working folder.
    if (!options.workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
    if (!options.stdinPath.empty())
        posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else if (!options.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.stderrPath.empty()) {
        // Sharing descriptor 1 gives both streams one write position; opening the file twice would
        // let them overwrite each other.
        if (options.stderrPath == options.stdoutPath)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }

    // The child starts with default signal handling, whatever the caller ignores or blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Signals ignored by the parent would stay ignored in the new program, so all are reset
    // explicitly.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The pointers passed on refer to these strings, so they must stay unchanged until the spawn
    // call returns.
    std::vector<std::string> envText = childEnvironment(options);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawnp searches PATH; it reports a missing program or working folder as its result.
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail(rc, "cannot start " + argv.front() + ": " + std::strerror(rc));
    Process p;
    p.m_pid = pid;
    p.m_pidfd = openPidFd(pid);
    return p;
}

Expected<int> run(const std::vector<std::string>& argv, const StartOptions& options,
                  const std::function<void()>& pump)
{
    auto p = start(argv, options);
    if (!p)
        return fail(p.error().code, p.error().message);
    p->wait(-1, pump);
    return p->exitCode();
}

Expected<Output> capture(const std::vector<std::string>& argv, const StartOptions& options)
{
    // Through a pipe, read while the program runs so a large output cannot block it.
    int fds[2];
    // Close-on-exec keeps the pipe out of programs started meanwhile by other threads; one holding
    // the write end would keep the reading below from ever seeing the end.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(errno, "pipe");
    auto p = startWithOutput(argv, options, fds[1]);
    ::close(fds[1]);
    if (!p) {
        ::close(fds[0]);
        return fail(p.error().code, p.error().message);
    }
    Output out;
    char buf[65536];
    // Ends when all write ends are closed, which is why ours is closed above. Waiting for exit
    // first could hang: a program blocked on a full pipe never ends.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.text.append(buf, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(fds[0]);
    p->wait();
    out.exitCode = p->exitCode();
    return out;
}

// Returns the path as found, or an empty string. A name with a slash is tested as it stands and
// not looked up in PATH.
std::string findProgram(const std::string& name)
{
    if (name.empty())
        return {};
    auto executable = [](const std::string& path) {
        struct stat st {};
        // Folders usually carry the execute bit too, so only regular files count; stat follows
        // symbolic links.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos)
        return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty entry in PATH means the current folder: "/a::/b" is searched as /a, then ".",
        // then /b.
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (executable(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

// Success means only that xdg-open was started, not that it opened the target. On return the
// Process is dropped and a watcher collects the program when it ends.
Status openWithDesktop(const std::string& target)
{
    StartOptions opts;
    opts.stdinPath = "/dev/null";
    auto p = start({"xdg-open", target}, opts);
    if (!p)
        return fail(p.error().code, p.error().message);
    // The handler may run for as long as the user keeps it open: not waited for.
    return {};
}

} // namespace kv::process
