/*
 * Checks that a path names an executable regular file and starts such a file with at most one
 * argument, both entry points sharing one check and answering in numbers.
 */
#include "card/q7rmcapp/q7rmcapp.h"

#include "platform/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

namespace {

// 0, -1 (missing) or -3 (not an executable regular file).
int16_t programState(const char* path)
{
    struct stat st {};
    if (path[0] == '\0' || ::stat(path, &st) != 0)
        return -1;
    // The file type is tested as well because a folder with search permission also passes X_OK.
    if (!S_ISREG(st.st_mode) || ::access(path, X_OK) != 0)
        return -3;
    return 0;
}

} // namespace

extern "C" int16_t CheckApp(char* path, int32_t /*instance*/)
{
    if (!path)
        return -5;
    return programState(path);
}

extern "C" int16_t AppExecute(char* application, char* file)
{
    if (!application)
        return -5;
    try {
        switch (programState(application)) {
        // The shared check's -1 becomes -2 here, this function's own number for a missing program.
        case -1:
            return -2;
        case -3:
            return -3;
        default:
            break;
        }
        std::vector<std::string> argv{application};
        if (file && file[0] != '\0')
            argv.emplace_back(file);
        // The Process object goes out of scope at once: the program runs on, detached.
        auto started = kv::process::start(argv);
        // The file can vanish between the check and the start, so ENOENT still gives -2.
        if (!started)
            return started.error().code == ENOENT ? int16_t(-2) : int16_t(-6);
        return 0;
    } catch (const std::bad_alloc&) {
        return -6;
    } catch (...) {
        return -6;
    }
}
