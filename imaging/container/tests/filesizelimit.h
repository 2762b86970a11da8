#pragma once
// A full disk for the tests of the container writers, as an ordinary user: the file-size limit
// of the process makes every write past `bytes` fail (EFBIG; SIGXFSZ is ignored meanwhile), as
// writes fail on a file system that has no room left.

#include <csignal>
#include <sys/resource.h>
#include <utility>

namespace kvtest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }
    void lift()
    {
        if (!lifted_) {
            ::setrlimit(RLIMIT_FSIZE, &old_);
            std::signal(SIGXFSZ, handler_);
            lifted_ = true;
        }
    }

private:
    struct rlimit old_ {};
    void (*handler_)(int) = SIG_DFL;
    bool active_ = false;
    bool lifted_ = false;
};

} // namespace kvtest
