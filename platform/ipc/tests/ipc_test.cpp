/*
 * Exercises the window, message, shared memory, single-instance and DDE calls of kv::ipc between
 * real processes. Each test body starts Helper objects, which run a second program and report by
 * lines on its standard output; the test reads those lines before it looks for the helper's
 * window, block or name. The Ipc fixture gives each test a fresh home folder through the
 * environment, so a helper has to be started after SetUp to meet the test in the same place. Some
 * tests end a helper with SIGKILL to check what its death leaves behind, and others use windows of
 * the test process itself.
 */
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ipc_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A 32-bit FNV-1a hash: XOR the byte in, then multiply, with unsigned wraparound. The tests
// compare it with the number a helper returns for a block, so one LRESULT vouches for every byte,
// zeros included.
uint32_t fnv(std::span<const uint8_t> data)
{
    uint32_t h = 2166136261u;
    for (uint8_t b : data)
        h = (h ^ b) * 16777619u;
    return h;
}

// A view, not a copy: the string behind it has to outlive the call that receives the span.
std::span<const uint8_t> bytes(std::string_view s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The other process: tests/kv_ipc_helper, started with an argument vector, talking by lines.
class Helper {
public:
    explicit Helper(std::vector<std::string> args)
    {
        args.insert(args.begin(), (kv::paths::programDir() / "kv_ipc_helper").string());
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of this and later helpers. The dup2
        // actions below make descriptors 0 and 1 without that flag, so just those two survive the
        // exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The pointers lead into the strings of `args`, which therefore must not change until
        // posix_spawn returns. The closing null pointer ends the vector, as exec requires.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // `environ` carries the KELVARA_HOME that SetUp has set, which is how the helper finds the
        // test's runtime folder. After a failed spawn the pid's value is unspecified, so it is set
        // back to -1.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. If it kept out[1] open, the read in readLine would
        // never see end of file after the helper has died.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Helper()
    {
        // -1 marks a helper that never started or has already been waited for. Passing -1 to
        // ::kill would signal every process the caller may signal, so this check has to stay.
        if (m_pid > 0)
            kill();
        if (m_out >= 0)
            close(m_out);
    }

    // Returns one line without its newline. Bytes after it stay in m_buffer for the next call: if
    // one read gives "ready\nexec", the result is "ready" and "exec" waits for its own newline.
    // Failures come back as "(timeout)" or "(eof)", which equal no line the tests expect, so a
    // comparison fails with a readable reason.
    std::string readLine(std::chrono::milliseconds wait = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            // Worked out anew on each round, so that output arriving in small pieces cannot
            // stretch the wait beyond the one deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return "(timeout)";
            char buf[256];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                return "(eof)";
            m_buffer.append(buf, std::size_t(n));
        }
    }
    // Waits for "ready <hwnd>" and returns the window.
    HWND readyWindow()
    {
        std::string line = readLine();
        // The number is decimal: "ready 65538" gives window 0x00010002. A timeout, end of file or
        // other line gives 0, which the tests treat as no window.
        return line.rfind("ready ", 0) == 0 ? HWND(std::stoul(line.substr(6))) : 0;
    }
    // Ends the helper the orderly way: its standard input closes.
    void finish()
    {
        closeInput();
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        // Waiting matters as much as the signal: once waitpid returns, the kernel has closed the
        // helper's descriptors and dropped its locks, so a test may check for the effects straight
        // away.
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        closeInput();
    }

private:
    void closeInput()
    {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Every test has its own runtime folder under a fresh KELVARA_HOME, shared with its helpers.
class Ipc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so `templ` holds the real folder name
        // afterwards.
        std::string templ = (fs::temp_directory_path() / "kvipc-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        setenv("KELVARA_HOME", m_home.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    fs::path m_home;
};

const std::string kClass = "Kelvara Pro Veduriz MainFrameClass";
const std::string kTitle = "Kelvara Pro Veduriz";

TEST_F(Ipc, FindWindowByClassAndTitleAcrossProcesses)
{
    // The three helpers start side by side, so their creation order is not fixed. The test waits
    // for all three windows first and then compares sets, not sequences.
    Helper a({"window", kClass, kTitle, "answer"});
    Helper b({"window", kClass, "Orlenta スキャナオプション", "answer"});
    Helper c({"window", kClass, kTitle, "answer"});
    HWND ha = a.readyWindow(), hb = b.readyWindow(), hc = c.readyWindow();
    ASSERT_TRUE(ha && hb && hc);

    // The "find next" loop visits every window of that class and title exactly once.
    std::set<HWND> seen;
    // Each step passes the last window found as the place to go on from. A repeated window makes
    // the insert fail and ends the test, so a walk that went in circles could not loop forever.
    for (HWND w = FindWindowA(kClass.c_str(), kTitle.c_str()); w != 0;
         w = FindWindowExA(0, w, kClass.c_str(), kTitle.c_str()))
        ASSERT_TRUE(seen.insert(w).second);
    EXPECT_EQ(seen, (std::set<HWND>{ha, hc}));

    EXPECT_EQ(FindWindowA(nullptr, "Orlenta スキャナオプション"), hb);
    EXPECT_EQ(kv::ipc::windows(kClass, std::nullopt).size(), 3u);
    EXPECT_EQ(FindWindowA(kClass.c_str(), "Kelvara Pro"), 0u) << "titles match whole";
    EXPECT_EQ(FindWindowA("kelvara pro veduriz mainframeclass", nullptr), 0u) << "class names keep their case";
    EXPECT_TRUE(IsWindow(hb));
}

TEST_F(Ipc, SendMessageAnswersAndTheBlockArrivesIntact)
{
    Helper receiver({"window", kClass, kTitle, "answer"});
    HWND hwnd = receiver.readyWindow();
    ASSERT_NE(hwnd, 0u);

    // 1044 bytes, nearly all zeros after a short UTF-8 path. Code that treated the block as a C
    // string would stop at the first zero and give another hash.
    std::string reflect(264 + 260 * 3, '\0');
    std::memcpy(reflect.data(), "/home/user/スキャン", std::strlen("/home/user/スキャン"));
    // 3 MiB is far more than a Linux socket buffer holds by default, so the frame has to travel in
    // many partial sends and reads. The i * 31 part repeats every 256 bytes; adding i >> 11
    // changes the pattern every 2048 bytes, so that misplaced chunks show in the hash.
    std::string large(3 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = char(i * 31 + (i >> 11));

    // Message 3 is answered with the sum of both parameters, 40 + 2 = 42, and message 2 with the
    // hash of its data. The sums with -5 and 1 << 40 would come out wrong if a parameter or the
    // answer lost its sign or its upper 32 bits.
    struct Case {
        const char* name;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        std::string data;
        LRESULT expected;
    } cases[] = {
        {"parameters", 3, 40, 2, "", 42},
        {"negative parameter", 3, 0, -5, "", -5},
        {"64-bit parameters", 3, WPARAM(1) << 40, 7, "", (LRESULT(1) << 40) + 7},
        {"no block", 1, 0, 0, "", 0},
        {"block with zeros and CP932-free Japanese", 2, 0, 0, reflect, LRESULT(fnv(bytes(reflect)))},
        {"large block", 2, 0, 0, large, LRESULT(fnv(bytes(large)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = kv::ipc::sendMessage(hwnd, c.msg, c.wParam, c.lParam, bytes(c.data));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.expected);
    }
    // One byte over the limit. The size is checked before any connection is made, so the receiver
    // sees nothing of this message.
    auto tooLarge = kv::ipc::sendMessage(hwnd, 1, 0, 0, std::vector<uint8_t>(kv::ipc::kMaxMessageData + 1));
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().code, EMSGSIZE);
}

TEST_F(Ipc, AReceiverThatDoesNotAnswerMakesSendTimeOut)
{
    Helper receiver({"window", kClass, kTitle, "hang"});
    HWND hwnd = receiver.readyWindow();
    ASSERT_NE(hwnd, 0u);

    auto start = std::chrono::steady_clock::now();
    // Connecting and writing this small frame need no action from the receiver, since the kernel
    // queues both. The 300 ms therefore run out while waiting for the answer.
    auto r = kv::ipc::sendMessage(hwnd, 3, 1, 1, {}, 300);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kv::ipc::kTimedOut);
    // The lower bound shows that the call really waited and did not fail early; the upper one
    // leaves room for a slow machine.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);

    // Posting does not wait for the receiver.
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(kv::ipc::postMessage(hwnd, 3, 1, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(Ipc, AKilledReceiversEndpointIsCleanedUp)
{
    Helper receiver({"window", kClass, kTitle, "answer"});
    HWND hwnd = receiver.readyWindow();
    ASSERT_NE(hwnd, 0u);
    fs::path endpoints = kv::paths::runtimeDir() / "windows";
    ASSERT_EQ(std::distance(fs::directory_iterator(endpoints), fs::directory_iterator()), 1);

    // The info and sock files outlive the process, but its lock does not. The lookup on the next
    // line notices the free lock and deletes the folder, so the directory count has to come after
    // it.
    receiver.kill();
    EXPECT_EQ(FindWindowA(kClass.c_str(), kTitle.c_str()), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(endpoints), fs::directory_iterator()), 0)
        << "the lookup removed the dead endpoint";
    auto r = kv::ipc::sendMessage(hwnd, 3, 1, 1, {}, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kv::ipc::kNoWindow);
    EXPECT_FALSE(kv::ipc::postMessage(hwnd, 3, 1, 1));
    EXPECT_FALSE(IsWindow(hwnd));

    // An endpoint still being made (its info file there, its lock not yet taken) is left to its
    // maker: a lookup at that moment removed it, and the new window never appeared.
    const fs::path making = endpoints / ".new-making";
    fs::create_directory(making);
    {
        std::ofstream info(making / "info");
    }
    // Owner read and write is the mode Window::create gives its own info file, so the lookup meets
    // what a real maker would leave at that moment: a private file with no lock on it. The folder
    // is only seconds old, well below the 60 second limit for leftovers.
    fs::permissions(making / "info", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(FindWindowA(kClass.c_str(), kTitle.c_str()), 0u);
    EXPECT_TRUE(fs::exists(making / "info"));
    fs::remove_all(making);
}

TEST_F(Ipc, OwnWindowGetsSendsDirectlyAndPostsOnDispatch)
{
    std::vector<std::pair<UINT, std::string>> got;
    auto w = kv::ipc::Window::create(kClass, kTitle, [&](const kv::ipc::Message& m) -> LRESULT {
        // The bytes are copied because the message's data is only valid while the handler runs.
        got.emplace_back(m.msg, std::string(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
        return 7;
    });
    ASSERT_TRUE(w) << w.error().message;
    HWND hwnd = (*w)->hwnd();

    // From the window's own thread a send cannot wait for its own dispatch: it is a direct call.
    EXPECT_EQ(kv::ipc::sendMessage(hwnd, 1026, 0, 0).value_or(0), 7);
    // The connection and its 41 bytes, a 36-byte header and "later", wait in the listening
    // socket's queue. That is why a thread can post to itself without blocking.
    ASSERT_TRUE(kv::ipc::postMessage(hwnd, 1027, 0, 0, bytes("later")));
    EXPECT_EQ(got.size(), 1u) << "a post waits for the dispatch";
    EXPECT_EQ((*w)->dispatch(1000), 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (std::pair<UINT, std::string>{1027, "later"}));

    // From another thread the message goes through the window's queue and waits for dispatch.
    std::thread sender([&] { EXPECT_EQ(kv::ipc::sendMessage(hwnd, 1028, 0, 0, {}, 5000).value_or(0), 7); });
    int delivered = 0;
    for (int i = 0; i < 50 && delivered == 0; ++i)
        delivered = (*w)->dispatch(100);
    sender.join();
    EXPECT_EQ(delivered, 1);

    w->reset();
    EXPECT_EQ(FindWindowA(kClass.c_str(), nullptr), 0u) << "a closed window is gone at once";
}

TEST_F(Ipc, OnlyOneOfSimultaneousStartsIsFirst)
{
    constexpr int kStarts = 6;
    // The helpers stay alive in this vector while all the lines are read. If one were destroyed
    // early, its name would be free and a later start could report "first" as well.
    std::vector<std::unique_ptr<Helper>> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.push_back(std::make_unique<Helper>(std::vector<std::string>{"instance", "Kelvara Pro Image"}));
    int first = 0, second = 0;
    std::size_t firstIndex = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::string line = starts[i]->readLine();
        if (line == "first") {
            ++first;
            firstIndex = i;
        } else if (line == "second") {
            ++second;
        }
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, kStarts - 1);
    EXPECT_TRUE(kv::ipc::NamedMutex::isHeld("Kelvara Pro Image"));

    // The first instance's end, however it ends, frees the name for the next start.
    starts[firstIndex]->kill();
    EXPECT_FALSE(kv::ipc::NamedMutex::isHeld("Kelvara Pro Image"));
    auto next = kv::ipc::SingleInstance::acquire("Kelvara Pro Image");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isFirst());
    auto again = kv::ipc::SingleInstance::acquire("Kelvara Pro Image");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isFirst()) << "the holder is this process; a second creation still does not hold it";
}

TEST_F(Ipc, SharedMemoryWrittenByOneProcessIsReadByTheOther)
{
    const std::string name = "Message From Kv_Image For Reflection";
    {
        Helper writer({"shm", name, "C:/scan/0001.tif|ページ"});
        ASSERT_EQ(writer.readLine(), "ready");
        auto shm = kv::ipc::SharedMemory::open(name);
        ASSERT_TRUE(shm) << shm.error().message;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(shm->data()), shm->size()), "C:/scan/0001.tif|ページ");

        // Created again while it exists: the same block, as a named mapping gives it.
        auto same = kv::ipc::SharedMemory::create(name, 4096);
        ASSERT_TRUE(same);
        EXPECT_TRUE(same->alreadyExisted());
        EXPECT_EQ(same->size(), shm->size());
        // `shm` and `same` keep the block alive past the writer's death; both close at the end of
        // this scope, which is what the lookup after it relies on.
        writer.kill();
        // Still there while this process holds it.
        EXPECT_TRUE(kv::ipc::SharedMemory::open(name));
    }
    // The last holder's close removed it; a block left by a killed holder is not found either.
    auto gone = kv::ipc::SharedMemory::open(name);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ENOENT);
    {
        // Here nobody but the killed writer ever opened the block, so no orderly close can have
        // removed it.
        Helper writer({"shm", "left behind", "x"});
        ASSERT_EQ(writer.readLine(), "ready");
        writer.kill();
    }
    EXPECT_FALSE(kv::ipc::SharedMemory::open("left behind"));

    // The other direction, during a message as the filing manager reads the block.
    Helper receiver({"window", kClass, kTitle, "answer"});
    HWND hwnd = receiver.readyWindow();
    auto block = kv::ipc::SharedMemory::create("Message From KvImage For PageView", 264 + 260);
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->alreadyExisted());
    // The cast keeps the low eight bits, so byte 37 is 259 - 256 = 3. The message carries only the
    // block's name; a matching hash proves that the receiver opened the block and read all 524
    // bytes.
    for (std::size_t i = 0; i < block->size(); ++i)
        block->data()[i] = uint8_t(i * 7);
    EXPECT_EQ(kv::ipc::sendMessage(hwnd, 4, 0, 0, bytes("Message From KvImage For PageView")).value_or(0),
              LRESULT(fnv({block->data(), block->size()})));
    EXPECT_EQ(kv::ipc::SharedMemory::create("empty", 0).error().code, EINVAL);
}

TEST_F(Ipc, DdeExecuteReturnsWithoutWaitingAndTheTextArrives)
{
    const std::string command = "[open(\"/home/user/a b.kvp\",\"/home/user/c.tif\")]";
    // Nobody serves the name yet, so the call has to fail at once instead of waiting for a server
    // to appear.
    EXPECT_EQ(kv::ipc::ddeExecute("KvView", command).error().code, kv::ipc::kNoWindow);

    Helper server({"dde", "KvView"});
    ASSERT_EQ(server.readLine(), "ready");
    ASSERT_TRUE(kv::ipc::ddeExecute("KvView", command));
    EXPECT_EQ(server.readLine(), "exec " + command);
}

TEST_F(Ipc, TheRuntimeFolderIsPrivate)
{
    auto w = kv::ipc::Window::create(kClass, kTitle, nullptr);
    ASSERT_TRUE(w);
    for (const fs::path& dir : {kv::paths::runtimeDir(), kv::paths::runtimeDir() / "windows"}) {
        // lstat looks at the folder itself and would not follow a link. The 0777 mask removes the
        // file type bits from st_mode before the comparison.
        struct stat st {};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    w->reset();

    // A folder that others can enter is not used.
    fs::path endpoints = kv::paths::runtimeDir() / "windows";
    chmod(endpoints.c_str(), 0755);
    auto refused = kv::ipc::Window::create(kClass, kTitle, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kv::ipc::kForeign);
    // With the folder refused, a lookup lists nothing, even though null for both names would match
    // any window.
    EXPECT_EQ(FindWindowA(nullptr, nullptr), 0u);
}

// Needs root: files of another user are made with chown, and a process of another user with setuid.
TEST_F(Ipc, AnotherUsersSocketIsNeverUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    constexpr uid_t kOther = 65534;
    int calls = 0;
    auto w = kv::ipc::Window::create(kClass, kTitle, [&](const kv::ipc::Message&) -> LRESULT { return ++calls; });
    ASSERT_TRUE(w);
    HWND hwnd = (*w)->hwnd();
    fs::path endpoint = kv::paths::runtimeDir() / "windows" / [&] {
        char n[16];
        std::snprintf(n, sizeof n, "%08X", unsigned(hwnd));
        return std::string(n);
    }();

    // Sender side: a socket that is not this user's is not connected to.
    ASSERT_EQ(chown((endpoint / "sock").c_str(), kOther, kOther), 0);
    // A separate thread is needed: a send from the window's own thread calls the handler directly
    // and would never look at the socket's owner.
    std::thread([&] {
        auto r = kv::ipc::sendMessage(hwnd, 1, 0, 0, {}, 1000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, kv::ipc::kForeign);
    }).join();
    ASSERT_EQ(chown((endpoint / "sock").c_str(), 0, 0), 0);

    // Receiver side: were the folders left open, a connection from another user is refused.
    fs::path runtime = kv::paths::runtimeDir();
    // Mode 0711 lets the other user pass through the folders, and connecting needs write
    // permission on the socket, hence 0777. With the file permissions out of the way, only the
    // receiver's check of the peer is left to refuse the connection.
    for (const fs::path& p : {m_home, runtime, runtime / "windows", endpoint})
        chmod(p.c_str(), 0711);
    chmod((endpoint / "sock").c_str(), 0777);
    std::string sockPath = (endpoint / "sock").string();
    pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit codes 2 and 3 tell the parent which step failed.
        if (setgid(kOther) != 0 || setuid(kOther) != 0)
            _exit(2);
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(3);
        // A well-formed post of message 1: magic, kind 2, message, then the window id at offset
        // 12, and zeros for the parameters and the data length. Nothing but its sender's user
        // gives a reason to refuse it.
        uint8_t frame[36] = {'K', 'V', 'M', '1', 2, 0, 0, 0, 1, 0, 0, 0};
        std::memcpy(frame + 12, &hwnd, 4);
        ssize_t ignored = write(s, frame, sizeof frame);
        (void)ignored;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The folders have to be private again before the lookups below, which would otherwise refuse
    // the folder and find nothing for the wrong reason.
    for (const fs::path& p : {m_home, runtime, runtime / "windows", endpoint})
        chmod(p.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's process could not connect";
    EXPECT_EQ((*w)->dispatch(500), 0);
    EXPECT_EQ(calls, 0);

    // Lookup side: an endpoint whose files are another user's is not listed.
    ASSERT_EQ(chown((endpoint / "info").c_str(), kOther, kOther), 0);
    EXPECT_EQ(FindWindowA(kClass.c_str(), kTitle.c_str()), 0u);
    ASSERT_EQ(chown((endpoint / "info").c_str(), 0, 0), 0);
    EXPECT_EQ(FindWindowA(kClass.c_str(), kTitle.c_str()), hwnd);
}

} // namespace

}  // namespace ipc_test
