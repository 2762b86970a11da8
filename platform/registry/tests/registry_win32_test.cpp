/*
 * Calls the Reg functions as a Win32 program would and checks result codes, sizes and the exact
 * bytes left in the caller's buffers. The fixture gives each test a new TempHome and an open
 * handle, m_key, to a key just created in it; the tests write through that handle and read back
 * through it or through further handles. Buffers are filled with a marker byte beforehand, so a
 * write beyond what was promised shows. Expected sizes count the terminating zero for data but not
 * for names, which is the difference callers most easily get wrong.
 */
#include "platform/registry/registry.h"

#include "platform/registry/tests/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace registry_win32_test {

namespace {

const char* const kWin32Key = "Software\\Ostrel\\Kelvara Pro\\V5.5L10";

// Gives the address only; the size passed along decides whether the terminator counts.
const BYTE* text(const char* s)
{
    return reinterpret_cast<const BYTE*>(s);
}

// GoogleTest builds a new fixture object for each test, and m_home is constructed before SetUp
// runs, so the key is created in an empty hive and must be reported as new. A test must not close
// m_key itself, because TearDown expects the close to succeed.
class Win32Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kWin32Key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &m_key, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    }
    void TearDown() override { EXPECT_EQ(RegCloseKey(m_key), ERROR_SUCCESS); }

    TempHome m_home;
    HKEY m_key = 0;
};

TEST_F(Win32Registry, QueryValueGivesMissingTooSmallAndExactResults)
{
    const DWORD funcnum = 7;
    // "/home/u/desk" has 12 characters, so 13 counts the terminator, just as 8 does for "default".
    ASSERT_EQ(RegSetValueExA(m_key, "Desk View Folder", 0, REG_SZ, text("/home/u/desk"), 13), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(m_key, "FUNCNUM", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&funcnum), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(m_key, nullptr, 0, REG_SZ, text("default"), 8), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(m_key, "Stamps", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    struct Case {
        const char* name;
        const char* value;
        DWORD bufferSize; // 0xFFFFFFFF: no buffer, ask for the size
        LONG result;
        DWORD type;
        DWORD reportedSize;
        std::string data; // what the buffer holds afterwards ("~" bytes are untouched)
    };
    const DWORD kAsk = 0xFFFFFFFF;
    // With 12 bytes the text alone would fit, yet nothing may be written: a caller must never get
    // text without its zero. Where the buffer is larger, the bytes after the terminator keep their
    // '~': 20 bytes hold 13 of value and 7 untouched.
    const Case cases[] = {
        {"missing value", "EndWindow", 64, ERROR_FILE_NOT_FOUND, 0, 64, std::string(64, '~')},
        {"size only", "Desk View Folder", kAsk, ERROR_SUCCESS, REG_SZ, 13, ""},
        {"exact fit with terminator", "Desk View Folder", 13, ERROR_SUCCESS, REG_SZ, 13, std::string("/home/u/desk\0", 13)},
        {"text fits, terminator does not", "Desk View Folder", 12, ERROR_MORE_DATA, REG_SZ, 13, std::string(12, '~')},
        {"far too small, nothing written", "Desk View Folder", 4, ERROR_MORE_DATA, REG_SZ, 13, std::string(4, '~')},
        {"name ignores case", "desk view folder", 20, ERROR_SUCCESS, REG_SZ, 13, std::string("/home/u/desk\0~~~~~~~", 20)},
        {"dword", "FUNCNUM", 4, ERROR_SUCCESS, REG_DWORD, 4, std::string("\x07\0\0\0", 4)},
        {"dword into 2 bytes", "FUNCNUM", 2, ERROR_MORE_DATA, REG_DWORD, 4, "~~"},
        {"default value", nullptr, 8, ERROR_SUCCESS, REG_SZ, 8, std::string("default\0", 8)},
        {"binary with no data", "Stamps", 4, ERROR_SUCCESS, REG_BINARY, 0, "~~~~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD type = 0;
        std::vector<BYTE> buffer(c.bufferSize == kAsk ? 0 : c.bufferSize, '~');
        // Starts as the buffer's capacity and comes back as the value's size. For a missing value
        // it is not touched, hence the 64 expected in the first case.
        DWORD size = c.bufferSize == kAsk ? 0 : c.bufferSize;
        const LONG r = RegQueryValueExA(m_key, c.value, nullptr, &type, c.bufferSize == kAsk ? nullptr : buffer.data(), &size);
        EXPECT_EQ(r, c.result);
        // A missing value has no type, and the call leaves the variable alone.
        if (r != ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(type, c.type);
        }
        EXPECT_EQ(size, c.reportedSize);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.data);
    }
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(m_key, "FUNCNUM", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS) << "existence test";
    // A buffer without its size is refused, as there is no telling how much may be written. size
    // merely lends a non-null address here.
    EXPECT_EQ(RegQueryValueExA(m_key, "FUNCNUM", nullptr, nullptr, reinterpret_cast<BYTE*>(&size), nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Win32Registry, StringsReadBackTerminatedHoweverTheyWereCounted)
{
    // Writers count the terminator, leave it out, or pass a whole fixed buffer with stale bytes
    // after it; every reader gets the text and one terminating zero.
    char fixed[32];
    std::memset(fixed, 'X', sizeof fixed);
    // strcpy replaces the first 11 bytes, terminator included, and the other 21 stay 'X'. They are
    // passed to the registry as part of the value and must not come back.
    std::strcpy(fixed, "kviwrt.ini");
    struct Case { const char* name; const BYTE* data; DWORD size; };
    const Case cases[] = {
        {"counted with terminator", text("kviwrt.ini"), 11},
        {"counted without terminator", text("kviwrt.ini"), 10},
        {"whole buffer", reinterpret_cast<const BYTE*>(fixed), sizeof fixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RegSetValueExA(m_key, "Ini", 0, REG_SZ, c.data, c.size), ERROR_SUCCESS);
        char out[64];
        std::memset(out, '~', sizeof out);
        DWORD size = sizeof out;
        ASSERT_EQ(RegQueryValueExA(m_key, "Ini", nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size), ERROR_SUCCESS);
        // 10 characters and the zero, whichever way the writer counted. The byte at index 11 is
        // the first one past them.
        EXPECT_EQ(size, 11u);
        EXPECT_STREQ(out, "kviwrt.ini");
        EXPECT_EQ(out[11], '~');
    }
}

TEST_F(Win32Registry, HandlesFollowOpenCreateDeleteAndAccessRules)
{
    // Starts as a value other than 0, so the check below proves that a failed open clears it.
    HKEY missing = 0x1234;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nothing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, 0u);

    HKEY reopened = 0;
    DWORD disposition = 0;
    // The same key in another spelling: it is opened, not created, and gets an id of its own, so
    // closing it leaves m_key valid.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\ostrel\\kelvara pro\\v5.5l10", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &reopened, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    EXPECT_NE(reopened, m_key);
    EXPECT_EQ(RegCloseKey(reopened), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(reopened), ERROR_INVALID_HANDLE);

    HKEY reader = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kWin32Key, 0, KEY_READ, &reader), ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(reader, "EndWindow", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    // The value does not exist, since the write above was refused, but the missing right is
    // reported first.
    EXPECT_EQ(RegDeleteValueA(reader, "EndWindow"), ERROR_ACCESS_DENIED);

    HKEY sub = 0;
    // Creates "output" on the way, which is why it can't be deleted until "qvoutmail" is gone.
    ASSERT_EQ(RegCreateKeyA(m_key, "output\\qvoutmail", &sub), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(m_key, "output"), ERROR_ACCESS_DENIED) << "subkeys remain";
    EXPECT_EQ(RegDeleteKeyA(m_key, "output\\qvoutmail"), ERROR_SUCCESS);
    // The id is still in the table, so the result is not ERROR_INVALID_HANDLE; the path behind it
    // is gone, and a write must not create it again.
    EXPECT_EQ(RegSetValueExA(sub, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_KEY_DELETED)
        << "a handle to a deleted key does not bring it back";
    EXPECT_EQ(RegQueryValueExA(sub, "x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(m_key, "output"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(m_key, "output"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyA(m_key, "\\x", &sub), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegDeleteValueA(m_key, "never"), ERROR_FILE_NOT_FOUND);
    // Lies in the range of ids that can be handed out, but these count up from 0x104 in steps of 4
    // and are nowhere near it in a test run.
    EXPECT_EQ(RegQueryValueExA(0x0BAD0000u, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    RegCloseKey(sub);
    RegCloseKey(reader);
}

TEST_F(Win32Registry, EnumerationAndKeyInfo)
{
    const DWORD zero = 0;
    ASSERT_EQ(RegSetValueExA(m_key, "FUNCNUM", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(m_key, "F0", 0, REG_SZ, text("MAIL|2|0|1"), 11), ERROR_SUCCESS);
    for (const char* k : {"output", "Inprint", "ENV"}) {
        HKEY h = 0;
        ASSERT_EQ(RegCreateKeyA(m_key, k, &h), ERROR_SUCCESS);
        RegCloseKey(h);
    }

    std::vector<std::string> keys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Has to be set again in each round, because the call replaces the capacity with the
        // length of the name.
        DWORD cch = sizeof name;
        const LONG r = RegEnumKeyExA(m_key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(cch, std::strlen(name));
        keys.push_back(name);
    }
    // Sorted without regard to case, not in the order of creation used above.
    EXPECT_EQ(keys, (std::vector<std::string>{"ENV", "Inprint", "output"}));
    char small[3];
    DWORD cch = sizeof small;
    // Index 1 is "Inprint", which needs 8 characters with its zero.
    EXPECT_EQ(RegEnumKeyExA(m_key, 1, small, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    struct Expect { const char* name; DWORD type; DWORD size; };
    const Expect values[] = {{"FUNCNUM", REG_DWORD, 4}, {"F0", REG_SZ, 11}};
    for (DWORD i = 0; i < 2; ++i) {
        char name[32];
        DWORD nameLen = sizeof name, type = 0, size = 0;
        // A size without a data buffer asks for the size only, while the name is still delivered.
        // Values come in the order written, so FUNCNUM is first.
        ASSERT_EQ(RegEnumValueA(m_key, i, name, &nameLen, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_STREQ(name, values[i].name);
        EXPECT_EQ(type, values[i].type);
        EXPECT_EQ(size, values[i].size);
    }
    char name[32];
    DWORD nameLen = sizeof name;
    BYTE data[4];
    DWORD size = sizeof data;
    // F0 needs 11 bytes and data has 4. The name was delivered before that was noticed.
    EXPECT_EQ(RegEnumValueA(m_key, 1, name, &nameLen, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    // The call before left the length of "F0", 2, in it; a caller restores the capacity before
    // going on.
    nameLen = sizeof name;
    EXPECT_EQ(RegEnumValueA(m_key, 2, name, &nameLen, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subKeys = 0, maxSubKey = 0, count = 0, maxName = 0, maxData = 0;
    // Eight bytes, the size of a FILETIME, which the function fills through a void pointer.
    uint64_t written = 0;
    ASSERT_EQ(RegQueryInfoKeyA(m_key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &count, &maxName,
                               &maxData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    // "Inprint" is the longest subkey name and FUNCNUM the longest value name, 7 characters each
    // without the zero. The largest data is the text of F0, 10 characters and its zero.
    EXPECT_EQ(maxSubKey, 7u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(maxName, 7u);
    EXPECT_EQ(maxData, 11u);
    // The number is 1970-01-01 in FILETIME ticks. The hive was written just now, so its time is
    // later; a failed stat would give 0 and not pass.
    EXPECT_GT(written, 116444736000000000ull) << "a FILETIME after 1970";
}

} // namespace

}  // namespace registry_win32_test
