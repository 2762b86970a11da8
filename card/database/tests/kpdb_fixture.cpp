#include "card/database/tests/kpdb_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_layout.h"

namespace fs = std::filesystem;

void PrintTo(const ShownMessage& m, std::ostream* os) { *os << "{" << m.number << ", " << m.errorNumber << ", " << m.proc << "}"; }

int16_t ScriptedHost::ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName)
{
    shown.push_back({number, errorNumber, procName});
    if (answers.empty()) return number == 2511 ? 7 : 1;
    const int16_t a = answers.front();
    answers.pop_front();
    return a;
}

bool ScriptedHost::ChooseFolder(std::string& folder)
{
    ++folderRequests;
    if (folders.empty() || !folders.front()) {
        if (!folders.empty()) folders.pop_front();
        return false;
    }
    folder = *folders.front();
    folders.pop_front();
    return true;
}

int16_t ScriptedHost::OpenFileDialog(const std::string&, const std::string&, const std::string&, const std::string&,
                                     std::string& chosen)
{
    ++fileRequests;
    if (files.empty() || !files.front()) {
        if (!files.empty()) files.pop_front();
        return 1;
    }
    chosen = *files.front();
    files.pop_front();
    return 0;
}

std::vector<int> ScriptedHost::numbers() const
{
    std::vector<int> n;
    for (const auto& m : shown) n.push_back(m.number);
    return n;
}

void CardDbTest::SetUp()
{
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kpcarddb-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    ::chmod(m_dir.c_str(), 0755);  // the write-protection test runs a child as another user
    const char* home = std::getenv("KELVARA_HOME");
    if (home) m_savedHome = home;
    ::setenv("KELVARA_HOME", (m_dir + "/home").c_str(), 1);
    fs::create_directories(m_dir + "/install");
    fs::create_directories(m_dir + "/data");
    m_host.installDir = m_dir + "/install";
    m_host.dataParent = m_dir + "/data";
    m_savedHost = KpDB_SetHost(&m_host);
    DbLastError = 0;
    DbDamagedPath.clear();
}

void CardDbTest::TearDown()
{
    if (DbOpened || MainDb.Status) KpDB_Close(MainDb);
    KpDB_SetHost(m_savedHost);
    if (m_savedHome) ::setenv("KELVARA_HOME", m_savedHome->c_str(), 1);
    else ::unsetenv("KELVARA_HOME");
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(m_dir, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_dir, ec);
}

std::string CardDbTest::newDb(const std::string& name)
{
    const std::string p = path(name);
    EXPECT_EQ(KpDB_Create(p, 0, ""), 0);
    return p;
}

std::string sqlite3Tool(const std::string& file, const std::string& sql)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "<pipe>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::dup2(pipefd[1], 2);
        ::close(pipefd[0]);
        ::execlp("sqlite3", "sqlite3", file.c_str(), sql.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
