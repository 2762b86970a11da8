/*
 * Runs a child program to its end, collecting its output through a pipe, and builds a small
 * database query helper on top of that.
 */
#include "platform/base/testing/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv::testing {

int runProgram(const std::vector<std::string>& argv, std::string* out, bool withErrors)
{
    if (argv.empty())
        return -1;
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    // Reading ends only when every write end is closed, which is why the parent closes its own
    // first. Draining the pipe before waitpid keeps a child with much output from blocking on a
    // full pipe.
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    ::close(pipefd[0]);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out)
        *out = std::move(text);
    // A child ended by a signal gives -1, like a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sqlite3Tool(const std::string& file, const std::string& sql)
{
    std::string out;
    // A program under test may be writing the file: wait for its lock as its own readers do.
    runProgram({"sqlite3", "-cmd", ".timeout 5000", file, sql}, &out, true);
    // Trailing newlines go, so results compare directly with expected values.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace kv::testing
