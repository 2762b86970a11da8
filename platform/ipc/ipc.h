#pragma once
// Messages between the suite's programs, as they cooperate through top-level windows, named
// shared memory, named mutexes and DDE execute commands. Only processes of the same user take
// part: everything lives in the private runtime folder (mode 0700, see platform/paths), and a
// socket, lock or mapping owned by another user is never used.
//
// Window endpoints. A program registers a top-level window under a class name and a title; other
// processes find it (FindWindow by class and/or title, or iterate with "find next") and send it a
// message with wParam/lParam and an optional byte block. sendMessage waits for the integer answer
// up to a timeout, so a hung receiver cannot hang the sender; postMessage does not wait. The
// receiver delivers messages on the thread that calls Window::dispatch, its UI thread: the UI
// loop watches Window::fd() and calls dispatch() when it becomes readable. A message sent from
// the window's own thread calls the handler directly, as Windows does. Endpoints of processes
// that died are removed by the next lookup.

#include "platform/base/expected.h"
#include "platform/base/wintypes.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ipc {

// Error codes (kv::Error::code), besides errno values of system calls:
inline constexpr int kNoWindow = ENOENT;      // no such window, or its process has ended
inline constexpr int kTimedOut = ETIMEDOUT;   // the receiver did not answer in time
inline constexpr int kForeign = EACCES;       // the object belongs to another user
inline constexpr int kBadFrame = EPROTO;      // a damaged message

// A byte block larger than this is refused by both sides.
inline constexpr std::size_t kMaxMessageData = 16u << 20;
inline constexpr int kDefaultSendTimeoutMs = 10000;

struct Message {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::span<const uint8_t> data; // valid during the handler only
};

using Handler = std::function<LRESULT(const Message&)>;

class Window {
public:
    static Expected<std::unique_ptr<Window>> create(std::string_view className, std::string_view title,
                                                    Handler handler);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return m_hwnd; }
    const std::string& className() const { return m_class; }
    const std::string& title() const { return m_title; }

    // Readable when a message is waiting.
    int fd() const { return m_listen; }

    // Delivers the waiting messages on the calling thread, waiting up to waitMs for the first
    // (0: only what is already there). Returns how many were delivered.
    int dispatch(int waitMs = 0);

private:
    Window() = default;
    bool serveOne(int connection);

    HWND m_hwnd = 0;
    std::string m_class;
    std::string m_title;
    Handler m_handler;
    std::string m_dir;
    int m_listen = -1;
    int m_lock = -1;
};

// Top-level windows of this user, newest first. A className or title of nullopt matches any.
std::vector<HWND> windows(std::optional<std::string_view> className, std::optional<std::string_view> title);
// The first matching window after `after` in that order (0: the first); 0 when there is none.
HWND findWindow(std::optional<std::string_view> className, std::optional<std::string_view> title, HWND after = 0);
bool isWindow(HWND hwnd);

Expected<LRESULT> sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                              std::span<const uint8_t> data = {}, int timeoutMs = kDefaultSendTimeoutMs);
Status postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::span<const uint8_t> data = {});

// Named shared memory: one block of bytes, read and written by every process that maps it, as a
// named file mapping backed by the paging file. It exists while any process holds it open; the
// last one to close it removes it. Names may hold any characters.
class SharedMemory {
public:
    // Makes the block, or maps the existing one of that name (alreadyExisted() then tells so, and
    // the existing size wins). size 0 is refused (EINVAL).
    static Expected<SharedMemory> create(std::string_view name, std::size_t size);
    // Maps an existing block; kNoWindow's ENOENT when there is none.
    static Expected<SharedMemory> open(std::string_view name);

    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    ~SharedMemory();

    uint8_t* data() const { return static_cast<uint8_t*>(m_data); }
    std::size_t size() const { return m_size; }
    bool alreadyExisted() const { return m_existed; }

private:
    SharedMemory() = default;
    void close();

    int m_fd = -1;
    void* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_existed = false;
    std::string m_path;
};

// A named mutex as the suite uses it: created or opened under a name and held, never waited on.
// The first process to create it holds it until it destroys the object or ends (however it
// ends); every later one gets the object without holding it, as CreateMutex reports
// ERROR_ALREADY_EXISTS. Two simultaneous creations give exactly one holder.
class NamedMutex {
public:
    static Expected<NamedMutex> create(std::string_view name);
    // Whether some process holds the mutex of that name.
    static bool isHeld(std::string_view name);

    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    ~NamedMutex();

    bool held() const { return m_held; }

private:
    NamedMutex() = default;
    int m_fd = -1;
    bool m_held = false;
};

// "Am I the first instance?" for a program, on a named mutex held for the program's life.
class SingleInstance {
public:
    static Expected<SingleInstance> acquire(std::string_view name);
    bool isFirst() const { return m_mutex.held(); }

private:
    explicit SingleInstance(NamedMutex mutex) : m_mutex(std::move(mutex)) {}
    NamedMutex m_mutex;
};

// DDE execute: a program serves a named service; another sends it an execute text and returns
// without waiting for the command to run. The text arrives as sent.
class DdeServer {
public:
    using ExecuteHandler = std::function<void(std::string_view command)>;
    static Expected<std::unique_ptr<DdeServer>> create(std::string_view service, ExecuteHandler handler);

    int fd() const { return m_window->fd(); }
    int dispatch(int waitMs = 0) { return m_window->dispatch(waitMs); }

private:
    std::unique_ptr<Window> m_window;
};

// kNoWindow when nobody serves the service.
Status ddeExecute(std::string_view service, std::string_view command);

} // namespace kv::ipc

// The lookup functions by their Windows names; a null class or title matches any. Windows of
// this layer have no parent, so FindWindowExA takes 0 as parent.
HWND FindWindowA(const char* className, const char* title);
HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* title);
BOOL IsWindow(HWND hwnd);
