// The other process of the ipc tests. Reports on standard output, one line per event, and ends
// when its standard input closes (or when it is killed).
//   window <class> <title> answer|hang   a window that answers the test messages, or never does
//   instance <name>                      "first" or "second"
//   shm <name> <text>                    makes shared memory holding text
//   dde <service>                        serves DDE execute; prints "exec <text>" per command

#include "platform/ipc/ipc.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint32_t fnv(std::span<const uint8_t> data)
{
    uint32_t h = 2166136261u;
    for (uint8_t b : data)
        h = (h ^ b) * 16777619u;
    return h;
}

bool stdinClosed(int waitMs)
{
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char c;
    return ::read(0, &c, 1) <= 0;
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The test messages: 1 = data size, 2 = hash of the data, 3 = wParam + lParam, 4 = hash of the
// shared memory named by the data.
LRESULT answer(const kv::ipc::Message& m)
{
    switch (m.msg) {
    case 1:
        return LRESULT(m.data.size());
    case 2:
        return LRESULT(fnv(m.data));
    case 3:
        return LRESULT(m.wParam) + m.lParam;
    case 4: {
        auto shm = kv::ipc::SharedMemory::open(std::string(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
        return shm ? LRESULT(fnv({shm->data(), shm->size()})) : -1;
    }
    default:
        return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "window" && argc == 5) {
        auto w = kv::ipc::Window::create(argv[2], argv[3], answer);
        if (!w) {
            say("error " + w.error().message);
            return 1;
        }
        say("ready " + std::to_string((*w)->hwnd()));
        bool hang = std::strcmp(argv[4], "hang") == 0;
        while (!stdinClosed(hang ? 1000 : 0))
            if (!hang)
                (*w)->dispatch(50);
        return 0;
    }
    if (mode == "instance" && argc == 3) {
        auto i = kv::ipc::SingleInstance::acquire(argv[2]);
        say(!i ? "error" : i->isFirst() ? "first" : "second");
        while (!stdinClosed(1000)) {
        }
        return 0;
    }
    if (mode == "shm" && argc == 4) {
        auto shm = kv::ipc::SharedMemory::create(argv[2], std::strlen(argv[3]));
        if (!shm) {
            say("error " + shm.error().message);
            return 1;
        }
        std::memcpy(shm->data(), argv[3], shm->size());
        say("ready");
        while (!stdinClosed(1000)) {
        }
        return 0;
    }
    if (mode == "dde" && argc == 3) {
        auto server = kv::ipc::DdeServer::create(argv[2], [](std::string_view text) { say("exec " + std::string(text)); });
        if (!server) {
            say("error " + server.error().message);
            return 1;
        }
        say("ready");
        while (!stdinClosed(0))
            (*server)->dispatch(50);
        return 0;
    }
    std::fprintf(stderr, "usage: ipc_helper window|instance|shm|dde ...\n");
    return 2;
}
