/*
 * Checks the store beneath the Win32 functions by calling kv::registry with a hive and a path,
 * without handles. Each test starts with its own TempHome, which moves the hive files into a
 * directory of its own, so tests neither see each other's keys nor touch the user's. Most of them
 * write through the store and then look from another side: at the file itself, at a copy of it in
 * a new place, or from several processes at once. Failures are compared by error code, because the
 * Win32 layer picks its results from those codes.
 */
#include "platform/registry/registry.h"

#include "platform/registry/tests/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace registry_test {

namespace {

using kv::registry::Hive;
using kv::registry::Type;
namespace reg = kv::registry;
namespace fs = std::filesystem;

constexpr std::string_view kKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10";

// A view, not a copy: the text must outlive the span.
std::span<const uint8_t> bytes(std::string_view s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Binary mode keeps every byte as it is on disk, for exact comparison. A file that can't be opened
// reads as empty.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Registry, HivesLiveWhereTheEnvironmentSays)
{
    TempHome home;
    EXPECT_EQ(reg::hiveFile(Hive::CurrentUser), home.dir() / "config/registry/user.reg");
    EXPECT_EQ(reg::hiveFile(Hive::LocalMachine), home.dir() / "config/machine/machine.reg");
    EXPECT_EQ(reg::hiveFile(Hive::ClassesRoot), home.dir() / "config/machine/classes.reg");

    // The hive's file comes into being with the first write, so the mode can be checked only after
    // it.
    ASSERT_TRUE(reg::writeDword(Hive::CurrentUser, kKey, "ExeType", 1));
    struct stat st{};
    ASSERT_EQ(::stat(reg::hiveFile(Hive::CurrentUser).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's hive is private";

    // The variable is looked up at each call, so setting it moves the hive within a running
    // process. Nothing here creates the directory; the write below has to. It stays set for the
    // whole process until the unsetenv at the end.
    const fs::path machine = home.dir() / "shared-machine";
    ::setenv("KELVARA_MACHINE_REGISTRY", machine.c_str(), 1);
    EXPECT_EQ(reg::hiveFile(Hive::LocalMachine), machine / "machine.reg");
    ASSERT_TRUE(reg::writeString(Hive::LocalMachine, kKey, "Com_path", "/opt/kelvara"));
    EXPECT_TRUE(fs::exists(machine / "machine.reg"));
    EXPECT_FALSE(reg::readValue(Hive::CurrentUser, kKey, "Com_path")) << "hives are separate";
    ::unsetenv("KELVARA_MACHINE_REGISTRY");
}

TEST(Registry, MissingIsNotFoundAndDistinctFromAStoreFailure)
{
    TempHome home;
    // Makes the hive and the key exist, so that the cases below fail at different depths: no hive
    // file, no key, no value.
    ASSERT_TRUE(reg::writeString(Hive::CurrentUser, kKey, "UF0", "/home/u/Desk"));

    struct Case { const char* name; Hive hive; std::string_view path; std::string_view value; };
    const Case missing[] = {
        {"hive never written", Hive::ClassesRoot, "Software\\Other", "x"},
        {"key missing", Hive::CurrentUser, "Software\\Ostrel\\Nothing", "UF0"},
        {"value missing in an existing key", Hive::CurrentUser, kKey, "EndWindow"},
        {"default value never set", Hive::CurrentUser, kKey, ""},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.name);
        auto v = reg::readValue(c.hive, c.path, c.value);
        ASSERT_FALSE(v);
        // A caller falls back to its defaults on kNotFound, so all four depths must give this one
        // code.
        EXPECT_EQ(v.error().code, reg::kNotFound);
    }

    // A damaged hive is an error of its own and is never overwritten, so nothing more is lost.
    const fs::path file = reg::hiveFile(Hive::CurrentUser);
    // The quote opened on the key line is never closed, so the text can't be read as a hive.
    const std::string damaged = "KVREG 1 0123456789abcdef\nkey \"Software\nvalue oops\n";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    // The store wrote this file a moment ago and keeps a parsed copy of it. Getting kBadStore
    // rather than the old "UF0" shows that it noticed the change on disk.
    auto v = reg::readValue(Hive::CurrentUser, kKey, "UF0");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().code, reg::kBadStore);
    // The write must fail as well: carrying on as if the hive were empty would replace the damaged
    // file and whatever could still be rescued from it.
    auto w = reg::writeString(Hive::CurrentUser, kKey, "UF0", "x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().code, reg::kBadStore);
    EXPECT_EQ(readFile(file), damaged);
}

TEST(Registry, ValuesSurviveTheFileWhateverTheirBytes)
{
    TempHome home;
    struct Case { const char* name; Type type; std::string data; };
    // Data with zeros inside is built with an explicit length, since a plain literal would end at
    // its first zero. The case names serve as value names too, so they must differ from each
    // other.
    const Case cases[] = {
        {"plain text", Type::Sz, "Kelvara Pro"},
        {"quotes, backslashes, line breaks", Type::Sz, "C:\\a \"b\"\r\n\tc\\"},
        {"Japanese", Type::Sz, "名刺の退避 / 復元 ｷｬﾋﾞﾈｯﾄ"},
        {"bytes that are not UTF-8", Type::Sz, std::string("\x82\xa0\x83\x41\xff", 5)},
        {"expandable", Type::ExpandSz, "%HOME%/kelvara"},
        {"empty text", Type::Sz, ""},
        {"binary with zeros", Type::Binary, std::string("\x00\x20\x00\xA0\xff", 5)},
        {"binary with no data", Type::Binary, ""},
        {"dword", Type::Dword, std::string("\x0a\x00\x00\x00", 4)},
        {"type the store does not interpret", Type(7), std::string("a\0b\0\0", 5)},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(reg::writeValue(Hive::LocalMachine, kKey, c.name, c.type, bytes(c.data))) << c.name;
    ASSERT_TRUE(reg::writeString(Hive::LocalMachine, kKey, "", "default value"));

    // Read the hive back in a fresh location, so the bytes come from the file and not from the
    // parsed copy this process keeps.
    const fs::path saved = home.dir() / "saved.reg";
    fs::copy_file(reg::hiveFile(Hive::LocalMachine), saved);
    // A second home next to the first, which must stay alive because saved.reg lies in it. With
    // the variable set, the machine hive is looked for directly in other's directory, where no
    // file exists until the copy.
    TempHome other;
    ::setenv("KELVARA_MACHINE_REGISTRY", other.dir().c_str(), 1);
    fs::copy_file(saved, reg::hiveFile(Hive::LocalMachine));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = reg::readValue(Hive::LocalMachine, kKey, c.name);
        ASSERT_TRUE(v) << v.error().message;
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(std::string(v->data.begin(), v->data.end()), c.data);
    }
    EXPECT_EQ(reg::readString(Hive::LocalMachine, kKey, "").value_or(""), "default value");
    // The bytes 0a 00 00 00 are read with the lowest first, giving 10. The fallback 0 differs from
    // that, so a failed read can't pass.
    EXPECT_EQ(reg::readDword(Hive::LocalMachine, kKey, "dword").value_or(0), 10u);
    // Text is not converted to a number; asking for the wrong type has a code of its own, apart
    // from kNotFound.
    auto wrong = reg::readDword(Hive::LocalMachine, kKey, "plain text");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, reg::kWrongType);
    ::unsetenv("KELVARA_MACHINE_REGISTRY");
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    TempHome home;
    ASSERT_TRUE(reg::writeString(Hive::CurrentUser, "Software\\Ostrel\\ENV", "DispExtension", ".tif"));
    // Key and value differ from the first write in case only, so this must replace the data and
    // leave both spellings as they were.
    ASSERT_TRUE(reg::writeString(Hive::CurrentUser, "SOFTWARE\\ostrel\\env", "DISPEXTENSION", ".kvp"));
    // One trailing backslash in a path is accepted, while a leading or a doubled one is refused,
    // as the deletion test shows.
    EXPECT_EQ(reg::readString(Hive::CurrentUser, "software\\OSTREL\\Env\\", "dispextension").value_or(""), ".kvp");

    auto list = reg::values(Hive::CurrentUser, "Software\\Ostrel\\ENV");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "DispExtension");
    EXPECT_EQ(reg::subKeys(Hive::CurrentUser, "Software").value_or(std::vector<std::string>{}), std::vector<std::string>{"Ostrel"});

    // Subkeys enumerate in upper-case order ('_' sorts after letters), values in creation order.
    for (const char* k : {"b_key", "Alpha", "B", "bz"})
        ASSERT_TRUE(reg::createKey(Hive::CurrentUser, std::string("Order\\") + k));
    // F1 is written before F0 so that creation order and sorted order give different lists.
    for (const char* v : {"F1", "F0", "FUNCNUM"})
        ASSERT_TRUE(reg::writeDword(Hive::CurrentUser, "Order", v, 0));
    // In upper case "BZ" comes before "B_KEY" because 'Z' is 0x5A and '_' is 0x5F. Folding to
    // lower case would turn them round, as 'z' is 0x7A.
    EXPECT_EQ(reg::subKeys(Hive::CurrentUser, "Order").value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"Alpha", "B", "bz", "b_key"}));
    std::vector<std::string> names;
    for (const auto& v : reg::values(Hive::CurrentUser, "Order").value_or(std::vector<reg::NamedValue>{}))
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"F1", "F0", "FUNCNUM"}));
}

TEST(Registry, KeysAreCreatedAndDeletedAsOnWindowsNt)
{
    TempHome home;
    const std::string clsid = "CLSID\\{9F17D44C-9F70-4a9b-9545-EAF7A2BE62F9}";
    // Creates the missing parents as well, and returns true because the last key is new. The
    // fallback in each value_or is the opposite of what is expected, so an error can't pass for an
    // answer.
    EXPECT_EQ(reg::createKey(Hive::ClassesRoot, clsid + "\\InProcServer32").value_or(false), true);
    EXPECT_EQ(reg::createKey(Hive::ClassesRoot, clsid).value_or(true), false) << "already there";
    EXPECT_TRUE(reg::keyExists(Hive::ClassesRoot, "clsid"));
    ASSERT_TRUE(reg::values(Hive::ClassesRoot, clsid)) << "an empty key persists";

    struct Case { const char* name; std::string path; int code; };
    const Case refused[] = {
        {"key with subkeys", clsid, reg::kHasSubkeys},
        {"missing key", "CLSID\\{00000000-0000-0000-0000-000000000000}", reg::kNotFound},
        {"leading backslash", "\\CLSID", reg::kBadName},
        {"empty component", "CLSID\\\\x", reg::kBadName},
    };
    // Each refusal must leave the tree as it was; the keyExists check after the loop confirms it
    // for the deepest key.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto s = reg::deleteKey(Hive::ClassesRoot, c.path);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, c.code);
    }
    EXPECT_FALSE(reg::deleteKey(Hive::ClassesRoot, "")) << "a hive's root stays";
    EXPECT_TRUE(reg::keyExists(Hive::ClassesRoot, clsid + "\\InProcServer32"));

    // Children have to go before their parent. Deleting the last child does not remove the parent:
    // CLSID is still there afterwards, though empty.
    ASSERT_TRUE(reg::deleteKey(Hive::ClassesRoot, clsid + "\\inprocserver32"));
    ASSERT_TRUE(reg::deleteKey(Hive::ClassesRoot, clsid));
    EXPECT_FALSE(reg::keyExists(Hive::ClassesRoot, clsid));
    EXPECT_TRUE(reg::keyExists(Hive::ClassesRoot, "CLSID"));

    ASSERT_TRUE(reg::writeDword(Hive::ClassesRoot, "CLSID", "n", 1));
    // Written as "n" and deleted as "N": deletion ignores case like the other calls.
    ASSERT_TRUE(reg::deleteValue(Hive::ClassesRoot, "CLSID", "N"));
    auto again = reg::deleteValue(Hive::ClassesRoot, "CLSID", "n");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, reg::kNotFound);
}

// Desk, viewer and filing manager rewrite the same key; no process may lose another's write, and
// a reader must never meet a half-written hive.
TEST(Registry, ProcessesWritingTheSameKeyLoseNothing)
{
    TempHome home;
    constexpr int kWriters = 3;
    constexpr int kWrites = 40;
    const std::string key = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\FUNCNUM";
    // Written before the first fork, so the reader finds the value from its first read on and any
    // failure it meets comes from the concurrent writes.
    ASSERT_TRUE(reg::writeDword(Hive::CurrentUser, key, "FUNCNUM", 0));

    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // Each child inherits the parent's parsed copy of the hive. A writer that saved from that
        // copy without taking in the file's newer state would drop the values of the others.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
                // An EXPECT failing in a child would not reach the parent's results, so children
                // report by exit code: 1 for a writer, 2 for the reader. _exit also keeps them
                // from running the parent's cleanup.
                if (!reg::writeString(Hive::CurrentUser, key, name, name))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        for (int i = 0; i < 200; ++i) {
            // No writer touches FUNCNUM, so anything but 0, an error included, means the reader
            // saw a hive in an unfinished state.
            auto v = reg::readDword(Hive::CurrentUser, key, "FUNCNUM");
            if (!v || *v != 0)
                ::_exit(2);
        }
        ::_exit(0);
    }
    children.push_back(reader);
    // All children must have ended before the hive is checked, or values still being written would
    // count as lost.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
    }

    auto list = reg::values(Hive::CurrentUser, key);
    ASSERT_TRUE(list) << list.error().message;
    std::set<std::string> names;
    for (const auto& v : *list)
        names.insert(v.name);
    // 3 writers with 40 values each, and FUNCNUM: 121 names. The set would hide doubles, but the
    // loop below also asks for each name.
    EXPECT_EQ(names.size(), std::size_t(kWriters * kWrites + 1));
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_TRUE(names.contains("W" + std::to_string(w) + "_" + std::to_string(i))) << w << "/" << i;
    // Only the hive and its lock file may remain; a working file that a writer did not clear away
    // would show up here.
    for (const auto& e : fs::directory_iterator(reg::hiveFile(Hive::CurrentUser).parent_path()))
        EXPECT_TRUE(e.path().filename() == "user.reg" || e.path().filename() == "user.reg.lock")
            << "left behind: " << e.path();
}

} // namespace

}  // namespace registry_test
