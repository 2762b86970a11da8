// The request lock beside kviwrt.ini.
#include "output/vprinter/q7kvchg.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

extern "C" int Kviwrt_LockRequest(const char* iniFolder, int timeoutMs)
{
    if (!iniFolder || !*iniFolder)
        return -1;
    std::string path = iniFolder;
    if (path.back() != '/')
        path += '/';
    path += std::string(kKviwrtIniName) + ".lock";
    // Close-on-exec matters because a flock belongs to the open file: a child inheriting the
    // descriptor would keep the lock held.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    // A timeout of 0 still gets one attempt, as the deadline is looked at only after a failed
    // flock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (::flock(fd, timeoutMs < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return -1;
}

extern "C" void Kviwrt_UnlockRequest(int token)
{
    // The token is the descriptor itself, so it may be handed back only once; -1 is ignored.
    if (token >= 0) {
        ::flock(token, LOCK_UN);
        ::close(token);
    }
}
