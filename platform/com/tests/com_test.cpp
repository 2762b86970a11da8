/*
 * These tests drive the component layer from outside: GUID text, result codes, registration,
 * object creation and module unloading. Registration runs in a child process, the registration
 * tool, and the test process then reads the registry back, so both must resolve the same
 * KELVARA_HOME. The fixture sets that variable before each test body and drops idle modules
 * afterwards. Tests that create the test class register it first, because creation finds the
 * module through the registry. The last test skips the registry and calls the module's own exports
 * to follow its object and lock counts.
 */
#include "platform/com/com.h"
#include "platform/base/testing/process.h"
#include "platform/com/module.h"
#include "platform/com/tests/testcomp.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>


namespace fs = std::filesystem;
namespace reg = kv::registry;

namespace {

// The module must be built into the same folder as the test executable, since the path is derived
// from there and not from the working directory.
fs::path testModule()
{
    return kv::paths::programDir() / "kvcomtest.so";
}

fs::path tool()
{
    // With KV_BINARY_DIR set to /b this gives /b/bin/kvregsvr. Without it, a test program in
    // /b/tests goes up one folder and reaches the same path.
    const char* bin = std::getenv("KV_BINARY_DIR");
    return bin ? fs::path(bin) / "bin" / "kvregsvr" : kv::paths::programDir().parent_path() / "bin" / "kvregsvr";
}

int runTool(std::vector<std::string> args)
{
    // The tool's path takes the argv[0] place, because the tool starts reading its options at
    // index 1. An empty list therefore still starts the program, with argc 1.
    args.insert(args.begin(), tool().string());
    return kv::testing::runProgram(args);
}

// A class id that the test module does not serve, so its DllGetClassObject must refuse it.
CLSID unknownTestClass()
{
    return kv::com::guid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

// The subkey below the class key, holding the module path as its default value and the
// ThreadingModel value.
const std::string kServerKey = std::string("CLSID\\") + kTestCalcClsidText + "\\InProcServer32";

// Every test gets its own registry (and other per-user state) under a fresh KELVARA_HOME.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "kvcom-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and
        // m_home can be taken from it only after the call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        // Set before the test body runs, so that the tool started by it works on the same registry
        // as this process.
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        unsetenv("KELVARA_MACHINE_REGISTRY");
    }
    void TearDown() override
    {
        // Loaded modules belong to the process, not to the fixture. Letting go of idle ones here
        // keeps a later test's loadedServerCount from including this test's module.
        CoFreeUnusedLibraries();
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    void registerTestServer() { ASSERT_EQ(runTool({testModule().string()}), 0); }

    fs::path m_home;
};

TEST(Guid, ParsesAndFormatsTheRegistryForm)
{
    // The "short group" text is as long as a valid one, with just one hyphen moved, so a parser
    // that checked the length alone would wrongly accept it.
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    } cases[] = {
        {"upper", "{9F17D44C-9F70-4A9B-9545-EAF7A2BE62F9}", true},
        {"mixed case as written by servers", "{9F17D44C-9F70-4a9b-9545-EAF7A2BE62F9}", true},
        {"no braces", "9F17D44C-9F70-4a9b-9545-EAF7A2BE62F9", false},
        {"short group", "{9F17D44-C9F70-4a9b-9545-EAF7A2BE62F9}", false},
        {"not hex", "{9F17D44C-9F70-4a9g-9545-EAF7A2BE62F9}", false},
        {"trailing blank", "{9F17D44C-9F70-4a9b-9545-EAF7A2BE62F9} ", false},
        {"empty", "", false},
    };
    const GUID expected = kv::com::guid("{9F17D44C-9F70-4A9B-9545-EAF7A2BE62F9}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = kv::com::parseGuid(c.text);
        // This has to be an ASSERT: the lines below dereference g when the case expects success.
        ASSERT_EQ(g.has_value(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(IsEqualGUID(*g, expected));
            // Formatting gives upper case whatever case was parsed, so both accepted spellings
            // lead to one text.
            EXPECT_EQ(kv::com::formatGuid(*g), "{9F17D44C-9F70-4A9B-9545-EAF7A2BE62F9}");
        }
    }
    EXPECT_EQ(expected.Data1, 0x9F17D44Cu);
    // Data4 keeps the byte order of the text: its first byte comes from the start of "9545" and
    // its last from the final "F9".
    EXPECT_EQ(expected.Data4[0], 0x95);
    EXPECT_EQ(expected.Data4[7], 0xF9);
}

TEST(Errors, CodesAndPerThreadLastError)
{
    // ERROR_MOD_NOT_FOUND is 126, or 0x7E; combined with 0x80070000 it gives 0x8007007E.
    EXPECT_EQ(uint32_t(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)), 0x8007007Eu);
    // Zero needs its own case in the conversion, as adding the high bits to it would turn success
    // into a failure code.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_TRUE(FAILED(REGDB_E_CLASSNOTREG));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));

    SetLastError(ERROR_DISK_FULL);
    // Starts as a value other than ERROR_SUCCESS, so the check below passes only if the new thread
    // really stored its own last error.
    DWORD seenByOther = 1;
    std::thread([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_EQ(seenByOther, DWORD(ERROR_SUCCESS));
    // The other thread set ERROR_ACCESS_DENIED before it was joined, and this thread's value must
    // not have changed.
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

TEST_F(ComTest, RegistrationWritesAndRemovesTheClassKeys)
{
    registerTestServer();
    const std::string classKey = std::string("CLSID\\") + kTestCalcClsidText;
    EXPECT_EQ(reg::readString(reg::Hive::ClassesRoot, classKey, "").value_or(""), "Test Calculator");
    // The tool resolves the path before loading the module, and the server registers the path it
    // was loaded from, so the expected text is the canonical path.
    EXPECT_EQ(reg::readString(reg::Hive::ClassesRoot, kServerKey, "").value_or(""),
              fs::canonical(testModule()).string());
    EXPECT_EQ(reg::readString(reg::Hive::ClassesRoot, kServerKey, "ThreadingModel").value_or(""), "Apartment");
    // The key keeps the spelling the server wrote.
    auto keys = reg::subKeys(reg::Hive::ClassesRoot, "CLSID");
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, std::vector<std::string>{kTestCalcClsidText});

    // Registering again changes nothing.
    registerTestServer();
    // The two values are the default one with the path and ThreadingModel; a repeated registration
    // must overwrite them, not add more.
    EXPECT_EQ(reg::values(reg::Hive::ClassesRoot, kServerKey).value().size(), 2u);

    EXPECT_EQ(runTool({"-u", testModule().string()}), 0);
    EXPECT_FALSE(reg::keyExists(reg::Hive::ClassesRoot, classKey));
    // Unregistering what is not there is a failure, reported by the exit status.
    EXPECT_EQ(runTool({"-u", testModule().string()}), 1);
    // The path cannot be resolved, so the tool counts this module as failed without loading
    // anything.
    EXPECT_EQ(runTool({(m_home / "missing.so").string()}), 1);
    // No module named is a usage error, which has status 2 to tell it from a failed module.
    EXPECT_EQ(runTool({}), 2);
}

TEST_F(ComTest, CreatesThroughTheFactoryAndKeepsTheModuleUntilItAgrees)
{
    registerTestServer();
    ITestCalc* calc = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_ITestCalc,
                               reinterpret_cast<void**>(&calc)),
              S_OK);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->Add(40, 2), 42);
    EXPECT_EQ(kv::com::loadedServerCount(), 1);

    // A second object comes from the same loaded module.
    ITestCalc* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(kv::com::loadedServerCount(), 1);
    // Only the second object goes; calc is still alive and is what holds the module in the next
    // step.
    second->Release();

    // A live object keeps the module loaded.
    CoFreeUnusedLibraries();
    EXPECT_EQ(kv::com::loadedServerCount(), 1);
    // Zero means that this was the last reference, so the object has deleted itself and left the
    // module's count. The module can then agree to be unloaded.
    EXPECT_EQ(calc->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_EQ(kv::com::loadedServerCount(), 0);
}

TEST_F(ComTest, FailuresAreReportedAsWindowsGivesThem)
{
    registerTestServer();
    const CLSID unknownClass = kv::com::guid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    const CLSID brokenClass = kv::com::guid("{00112233-4455-6677-8899-AABBCCDDEEF0}");
    // Registration accepts a path with no file behind it, so the failure appears only when an
    // object is created.
    ASSERT_EQ(kv::com::registerInprocServer("{00112233-4455-6677-8899-AABBCCDDEEF0}", "Broken",
                                            (m_home / "gone.so").string()),
              S_OK);

    // A real object to pass as the outer one in the aggregation case; it must outlive the loop.
    ITestCalc* outer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc,
                               reinterpret_cast<void**>(&outer)),
              S_OK);

    struct Case {
        const char* name;
        CLSID clsid;
        IUnknown* outer;
        DWORD context;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"class not registered", unknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, REGDB_E_CLASSNOTREG},
        {"aggregation refused", CLSID_TestCalc, outer, CLSCTX_INPROC_SERVER, IID_ITestCalc, CLASS_E_NOAGGREGATION},
        {"interface the class does not make", CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
         E_NOINTERFACE},
        {"only a local server asked for", CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc,
         REGDB_E_CLASSNOTREG},
        {"registered module missing", brokenClass, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc,
         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded with a non-null value, so the null check after the call proves that a failed
        // creation clears the caller's pointer.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
    outer->Release();
}

TEST_F(ComTest, CanUnloadNowFollowsLiveObjectsAndLocks)
{
    // Loading the module directly gives the test its raw exports, with no creation call holding or
    // releasing objects in between.
    HMODULE module = LoadLibraryA(testModule().c_str());
    ASSERT_NE(module, 0u);
    auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnloadNow);

    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(getClassObject(unknownTestClass(), IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    // The baseline: nothing is alive or locked yet. The steps below move the counts to one object,
    // then two objects and one lock, and back to zero.
    EXPECT_EQ(canUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_TestCalc, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the factory counts as a live object";

    ITestCalc* calc = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, reinterpret_cast<void**>(&calc)), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // The factory goes, but the lock it took stays, because locks are counted for the module and
    // not for the factory.
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "an object is alive and the server is locked";
    calc->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "still locked";

    // This is a new factory object, yet it can undo the lock taken through the first one, since
    // both work on the same module counts.
    ASSERT_EQ(getClassObject(CLSID_TestCalc, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));
}

} // namespace
