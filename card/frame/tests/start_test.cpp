// Start-up and hand-over between real processes: the probe program is the card program with a
// fake main window.

#include "card/frame/subclass.h"
#include "platform/ipc/ipc.h"
#include "temp_home.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs the probe program as real child processes and learns what they did from two sources: the
// exit code, and the journal file that all probes of one test append to. start() records each
// child in m_running, wait() takes it out, and TearDown() ends those still listed.
class Start : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        fs::create_directories(home() / "install");
        writeFile(probeIni(), "[KPCARD]\nINSTALL=" + (home() / "install").string() + "\n");
        m_journal = home() / "journal";
    }
    // The probe programs read the settings file that the build's manifest names (the card
    // program's own identity), not the one of this process's test manifest.
    fs::path probeIni() const
    {
        // The manifest path is global to this process. It is emptied just long enough to ask for
        // the folder the probes will use, then set back, so the path must be worked out between
        // the two calls.
        q7rmcom::setManifestPath({});
        const fs::path ini = q7rmcom::settingsFolder() / "KVPROCD.INI";
        q7rmcom::setManifestPath(m_manifest);
        return ini;
    }
    void TearDown() override
    {
        // Children left over from a failed test are killed and reaped before the base class
        // removes the home folder they work in.
        for (pid_t p : m_running) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        TempHome::TearDown();
    }

    pid_t start(std::vector<std::string> args, std::vector<std::string> extraEnv = {})
    {
        // The child gets a copy of the current environment, including the KELVARA_HOME set for
        // this test, so that all probes share one home.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back("KPCARD_PROBE_JOURNAL=" + m_journal.string());
        for (auto& e : extraEnv)
            env.push_back(e);
        const char* probe = std::getenv("KPCARD_PROBE");
        // argv[0] is used as the program to run. posix_spawn() doesn't search PATH, so it has to
        // be a real path: the one in KPCARD_PROBE, or the probe next to this test binary.
        args.insert(args.begin(), probe ? std::string(probe)
                                        : (fs::read_symlink("/proc/self/exe").parent_path() / "kpcard_frame_probe").string());
        // These arrays only point into the strings of args and env. Both vectors must be complete
        // before the pointers are taken and must stay unchanged until the spawn. Each array ends
        // with a null pointer, as posix_spawn() requires.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
        m_running.push_back(pid);
        return pid;
    }
    int wait(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A reaped process id may be given to another process, so it must not stay in the list
        // that TearDown() kills.
        m_running.erase(std::remove(m_running.begin(), m_running.end(), pid), m_running.end());
        // -1 stands for a child that was ended by a signal, and can't be confused with an exit
        // code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        // Opened anew on each call to see what the probes have added since. Before the first line
        // is written the file doesn't exist, which gives an empty list.
        std::ifstream in(m_journal);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    int count(const std::string& line) const
    {
        auto l = lines();
        return int(std::count(l.begin(), l.end(), line));
    }
    bool waitFor(const std::string& line, int n = 1)
    {
        // Waits about 5 s at most, 100 rounds of 50 ms.
        for (int i = 0; i < 100; ++i) {
            if (count(line) >= n)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void closeFirst(pid_t first)
    {
        HWND w = kv::ipc::findWindow(kNinMainClass, std::nullopt);
        ASSERT_NE(w, 0u);
        // The posted message makes the probe leave its loop and return 0, which the wait below
        // checks.
        ASSERT_TRUE(kv::ipc::postMessage(w, 0x0010, 0, 0));
        EXPECT_EQ(wait(first), 0);
    }
    fs::path m_journal;
    std::vector<pid_t> m_running;
};

TEST_F(Start, SecondStartHandsOverAndDeleteFollowsTheLoad)
{
    pid_t first = start({});
    ASSERT_TRUE(waitFor("running"));
    fs::path plain = home() / "my cards" / "a.tif";
    fs::path scanned = home() / "scan.tif";
    writeFile(plain, "card");
    writeFile(scanned, "card");

    // Exit code 10 only says that the second program handed its file over. The first one journals
    // the load in its own time, hence the separate wait on the next line.
    EXPECT_EQ(wait(start({plain.string()})), 10);
    EXPECT_TRUE(waitFor("loaded " + plain.string()));
    EXPECT_TRUE(fs::exists(plain));

    // A path of more than 259 bytes (a folder named in Japanese) goes over whole.
    std::string folder;
    // The character takes 3 bytes in UTF-8, so each folder name has 135 bytes, under the usual
    // limit of 255 for one name. Two such folders make 270 bytes and pass 259 by themselves.
    for (int i = 0; i < 45; ++i)
        folder += "名";
    const fs::path deep = home() / folder / folder / "取引先の名刺.tif";
    writeFile(deep, "card");
    ASSERT_GT(deep.string().size(), 259u);
    EXPECT_EQ(wait(start({deep.string()})), 10);
    EXPECT_TRUE(waitFor("loaded " + deep.string()));

    EXPECT_EQ(wait(start({"-D", scanned.string()})), 10);
    EXPECT_TRUE(waitFor("loaded delete " + scanned.string()));
    // The probe journals the load before it removes the file, so the removal gets up to another
    // second.
    for (int i = 0; i < 50 && fs::exists(scanned); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(scanned));

    EXPECT_EQ(wait(start({"-LS"})), 10);
    EXPECT_TRUE(waitFor("scan"));
    closeFirst(first);
}

TEST_F(Start, FirstStartLoadsItsOwnDeleteFile)
{
    fs::path scanned = home() / "scan.tif";
    writeFile(scanned, "card");
    pid_t first = start({"-d", scanned.string()});
    ASSERT_TRUE(waitFor("loaded delete " + scanned.string()));
    for (int i = 0; i < 50 && fs::exists(scanned); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(scanned));
    closeFirst(first);
}

TEST_F(Start, BusyInstanceRefusesAndTheFileStays)
{
    pid_t first = start({}, {"KPCARD_PROBE_BUSY=1"});
    ASSERT_TRUE(waitFor("running"));
    fs::path scanned = home() / "scan.tif";
    writeFile(scanned, "card");
    // 11 means refused. The file was not taken over, so it must still be there for the person to
    // try again.
    EXPECT_EQ(wait(start({"-D", scanned.string()})), 11);
    EXPECT_TRUE(fs::exists(scanned));
    EXPECT_EQ(count("loaded delete " + scanned.string()), 0);
    closeFirst(first);
}

TEST_F(Start, TwoSimultaneousStartsLeaveOneInstance)
{
    fs::path scanned = home() / "scan.tif";
    writeFile(scanned, "card");
    // The winner's load waits for the gate, which opens well after its window is up, so the loser
    // meets it still loading however slowly the machine starts programs.
    const fs::path gate = home() / "load.gate";
    const std::string gateEnv = "KPCARD_PROBE_LOAD_GATE=" + gate.string();
    // Either process may win, so both get the same file and the same gate.
    pid_t a = start({"-D", scanned.string()}, {gateEnv});
    pid_t b = start({"-D", scanned.string()}, {gateEnv});
    // Waits up to 10 s for the first window; the pause after it gives the loser time to meet the
    // winner while that is still loading.
    for (int i = 0; i < 200 && kv::ipc::windows(std::string(kNinMainClass), std::nullopt).empty(); ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1500ms);
    writeFile(gate, "");
    ASSERT_TRUE(waitFor("running"));
    // Gives a wrongly started second instance time to journal its own "running" before the lines
    // are counted.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(count("running"), 1);
    EXPECT_EQ(kv::ipc::windows(std::string(kNinMainClass), std::nullopt).size(), 1u);
    // The file is loaded once, by the instance that runs, and only then deleted.
    EXPECT_TRUE(waitFor("loaded delete " + scanned.string()));
    EXPECT_EQ(count("missing delete " + scanned.string()), 0);
    // The loser may have been refused or may have handed its file over; both are accepted, but it
    // must be exactly one of them.
    EXPECT_EQ(count("refused") + count("handed over"), 1);
    HWND w = kv::ipc::findWindow(kNinMainClass, std::nullopt);
    ASSERT_TRUE(kv::ipc::postMessage(w, 0x0010, 0, 0));
    int ra = wait(a);
    int rb = wait(b);
    // Exactly one of the two ran and closed with 0; the loser ends with another code.
    EXPECT_TRUE((ra == 0) != (rb == 0)) << ra << " " << rb;
}

TEST_F(Start, NotInstalledEndsQuietly)
{
    // An empty value, a bare drive and "0" all count as not installed. The program must then end
    // with 12 before any window exists.
    for (const char* value : {"", "C:", "0"}) {
        writeFile(probeIni(), std::string("[KPCARD]\nINSTALL=") + value + "\n");
        EXPECT_EQ(wait(start({})), 12) << value;
    }
    EXPECT_EQ(count("running"), 0);
    EXPECT_EQ(kv::ipc::findWindow(kNinMainClass, std::nullopt), 0u);
}

} // namespace
