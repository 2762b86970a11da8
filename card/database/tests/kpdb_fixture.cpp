/*
 * Builds the surroundings of a card database test and tears them down again. SetUp makes a
 * temporary folder, points KELVARA_HOME into it and installs the scripted host, whose queued
 * answers stand in for dialogs while its lists and counters record what was asked. OpenDbTest adds
 * a filled, open database and a field panel on top. TearDown runs in the reverse direction: slots
 * and panel first, then the database, the host, the environment and last the folder.
 */
#include "card/database/tests/kpdb_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_query.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void PrintTo(const ShownMessage& m, std::ostream* os) { *os << "{" << m.number << ", " << m.errorNumber << ", " << m.proc << "}"; }

// The message is recorded before an answer is chosen, so unanswered ones are listed too. With no
// queued answer, message 2511 gets 7 (No) and any other number gets 1.
int16_t ScriptedHost::ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName)
{
    shown.push_back({number, errorNumber, procName});
    if (answers.empty()) return number == 2511 ? 7 : 1;
    const int16_t a = answers.front();
    answers.pop_front();
    return a;
}

// An empty queue and a queued nullopt both cancel and leave folder untouched, but only the nullopt
// is consumed; pop_front on an empty deque would be undefined.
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

// Success is 0 here and cancel is 1, the opposite sense of ChooseFolder's bool.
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
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; m_dir is
    // taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    ::chmod(m_dir.c_str(), 0755);  // the write-protection test runs a child as another user
    const char* home = std::getenv("KELVARA_HOME");
    // Left empty when the variable was unset, which lets TearDown unset it again instead of
    // setting it to an empty text.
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
    // Owner rights are added back first, because remove_all cannot empty a folder that a test has
    // made read-only.
    for (const auto& e : fs::recursive_directory_iterator(m_dir, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_dir, ec);
}

std::string CardDbTest::newDb(const std::string& name)
{
    const std::string p = path(name);
    // EXPECT, since the ASSERT macros return without a value and so do not compile in a function
    // returning a string.
    EXPECT_EQ(KpDB_Create(p, 0, ""), 0);
    return p;
}

int32_t ScriptedHost::GetIdToTime()
{
    if (idSequence.empty()) return idBase;
    const int32_t v = idSequence.front();
    idSequence.pop_front();
    return v;
}

void OpenDbTest::openWith(const std::string& sql)
{
    m_db = newDb();
    if (!sql.empty()) {
        ASSERT_EQ(sqlite3Tool(m_db, sql), "");
    }
    CardDbPath = m_db;
    KoumokuTableInit(CardKoumokuTable());
    m_savedPanel = KpDB_SetFieldPanel(&m_panel);
    ASSERT_EQ(KpDB_Open(MainDb, DbTestFoldFld, m_db, false), 0);
}

void OpenDbTest::TearDown()
{
    KpDB_CloseQuerySlots();
    // The query slots are closed while the database is still open; the base TearDown closes it.
    KpDB_SetFieldPanel(m_savedPanel);
    CardDbPath.clear();
    CardDbTest::TearDown();
}

void OpenDbTest::writeImage(const std::string& name, const std::string& content)
{
    // Empty content means the default text, so this helper cannot make an empty file.
    std::ofstream(path(name), std::ios::binary) << (content.empty() ? "image " + name : content);
}

bool OpenDbTest::exists(const std::string& name) const { return fs::exists(path(name)); }

std::string OpenDbTest::content(const std::string& name) const
{
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool sameBytes(const std::string& a, const std::string& b)
{
    // The child becomes cmp, or leaves with 127 if cmp cannot be started. cmp exits with 0 only
    // for equal files, so a missing file also counts as different.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("cmp", "cmp", "-s", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
